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
// could run for minutes, so a budget of the interpreter's safe points (counted by the
// periodic step, asked for at every one) stops an input as an interrupt would. A count, not
// a clock: where it stops depends on the input alone, so that a seed repeats its run.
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
constexpr long SAFE_POINT_LIMIT = 300000;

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

// Counts the safe points one input reaches and asks for the periodic step again at once, so
// that the next safe point counts too; past the limit, every one requests an interrupt.
struct SafePointBudget {
    static inline long left = 0;
    static void step() {
        interrupt::tick_due = true;
        if (--left < 0) interrupt::request();
    }
    SafePointBudget() {
        left = SAFE_POINT_LIMIT;
        interrupt::tick_hook = step;
        interrupt::request_tick();
    }
    ~SafePointBudget() {
        interrupt::tick_hook = nullptr;
        interrupt::tick_due = false;
        interrupt::clear();
    }
    SafePointBudget(const SafePointBudget&) = delete;
    SafePointBudget& operator=(const SafePointBudget&) = delete;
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
        SafePointBudget guard;
        interp::eval_block(call, false);
    });
    return 0;
}
