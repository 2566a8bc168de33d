// Feeds arbitrary Zel source to the preprocessor (expand-directives/clean): directives,
// named and pattern macros, #do code and their nesting. Language errors (macro errors,
// directive errors, stack-overflow) are expected; crashes, hangs and sanitizer reports are
// not.
//
// Code that #do and macros run is kept from the world outside and from the harness's own
// words by a filter: an input runs only when every word in it is either one of a few
// functions that end and reach nothing outside the process, or a name the global context
// does not set (a set-word must name such a fresh word, so no input redefines a global).
// #include and #include-binary read files and are left out.
//
// Expansion is a parse walk, so the engine's step hook bounds it (a macro whose result holds
// two calls of itself doubles at every step otherwise), with the same budget of memory
// growth as the parse harness. Function calls are not parse steps: recursion that branches
// could run for minutes, so a guard of CPU time stops an input as an interrupt would.
#include <sys/time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/context.h"
#include "core/interrupt.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "fuzz_support.h"
#include "parse_budget.h"
#include "datatypes/lexer/lexer.h"
#include "natives/parse/parse.h"

using namespace zel;

namespace {

constexpr int STEP_LIMIT = 20000;
constexpr size_t GROWTH_LIMIT = size_t(256) << 20;
constexpr long CPU_GUARD_MS = 1000;

// Functions that end and touch neither files, processes nor the harness's state, and the
// words the directives' own code needs.
constexpr std::string_view ALLOWED_WORDS[] = {
    "none", "true", "false", "not", "if", "either", "unless", "all", "any", "on", "off",
    "+", "-", "*", "=", "<>", "<", ">", "<=", ">=", "add", "subtract", "multiply",
    "head", "tail", "next", "back", "skip", "at", "index?", "length?", "empty?", "tail?",
    "first", "second", "last", "pick", "poke", "remove", "clear", "take", "reverse",
    "copy", "find", "select", "uppercase", "lowercase", "trim", "reduce", "compose", "quote",
    "to", "block!", "paren!", "word!", "integer!", "string!", "path!", "any-type!",
    "value?", "block?", "word?", "integer?", "string?", "paren?", "type?", "form", "mold",
    "func", "function", "does", "has", "keep", "recycle", "return", "exit", "throw", "catch",
    "local",
};

bool allowed_symbol(uint32_t sym) {
    for (std::string_view name : ALLOWED_WORDS)
        if (symbol::intern(name) == sym) return true;
    return false;
}

// True when the global context gives the word no value (a name the input may make its own).
bool fresh_word(uint32_t sym) {
    int32_t i = context::index_of(context::global, sym, true);
    return i < 0 || type_of(context::value_at(context::global, uint32_t(i))) == TYPE_UNSET;
}

bool forbidden_directive(const Cell* c) {
    if (type_of(c) != TYPE_ISSUE) return false;
    uint32_t s = word_symbol(c);
    return s == symbol::intern("include") || s == symbol::intern("include-binary");
}

// Walks the code (blocks, parens and paths at any depth). False for code the filter refuses,
// or nested too deep, or holding a map (whose blocks the walk does not reach).
bool harmless(uint32_t block_node, int depth) {
    if (depth > 100) return false;
    for (uint32_t i = 0; i < memory::buf(block_node)->length(); i++) {
        const Cell* c = memory::buf(block_node)->cells() + i;
        uint32_t t = type_of(c);
        if (t == TYPE_MAP || forbidden_directive(c)) return false;
        if (t == TYPE_SET_WORD) {
            if (!fresh_word(word_symbol(c))) return false;
        } else if (is_all_word_type(t) && t != TYPE_ISSUE && t != TYPE_REFINEMENT) {
            if (!allowed_symbol(word_symbol(c)) && !fresh_word(word_symbol(c))) return false;
        } else if (is_any_block_type(t) && !harmless(series_node(c), depth + 1)) {
            return false;
        }
    }
    return true;
}

void on_cpu_guard(int) { interrupt::request(); }

// Arms the CPU-time guard for one input and disarms it (and forgets a late interrupt) after.
struct CpuGuard {
    CpuGuard() {
        static bool installed = false;
        if (!installed) {
            installed = true;
            std::signal(SIGVTALRM, on_cpu_guard);
        }
        itimerval t{};
        t.it_value.tv_sec = CPU_GUARD_MS / 1000;
        t.it_value.tv_usec = (CPU_GUARD_MS % 1000) * 1000;
        // Again and again after that: #do and macro calls run under try, which takes one
        // interrupt as an error and goes on.
        t.it_interval.tv_usec = 50 * 1000;
        setitimer(ITIMER_VIRTUAL, &t, nullptr);
    }
    ~CpuGuard() {
        itimerval off{};
        setitimer(ITIMER_VIRTUAL, &off, nullptr);
        interrupt::clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, std::string_view(reinterpret_cast<const char*>(data), size));
        if (type_of(code) != TYPE_BLOCK || !harmless(series_node(code), 0)) return;
        Cell* call = stack::push_none();
        lexer::load_utf8(call, "expand-directives/clean");
        block::append(series_node(call), code);
        fuzz::ParseBudget budget(STEP_LIMIT, GROWTH_LIMIT);
        CpuGuard guard;
        interp::eval_block(call, false);
    });
    return 0;
}
