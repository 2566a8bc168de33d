// Feeds arbitrary rules and inputs to the parse engine. Two mode bytes come first: the first
// picks /case, /part and the input kind, the second the trace callback (none, or one of a few
// that recycle, edit the input or the engine's stack, or stop the walk). The rest is loaded
// as Zel source; the first value is the input (a string, binary or block; anything else makes
// a string of the whole text) and the second the rule block.
//
// Every rule is fuzzed, also those that may run for ever as the dialect allows (`while
// [none]`, `any [insert "x"]`, `any change "" "x"`, a paren that never fails): the engine's
// step hook stops the walk after a number of steps, or when memory has grown too much, as an
// interrupt would. The loaded code is bound to a context of its own, where only a few
// functions that end and touch no file or process have a value (the rest are unset), so
// parens may run too without reaching the world outside or changing the harness's words;
// its recycle collects the first 64 times an input calls it, then does nothing.
// Language errors are expected; crashes, hangs and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/block.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/symbol.h"
#include "datatypes/series/string.h"
#include "fuzz_support.h"
#include "parse_budget.h"
#include "datatypes/lexer/lexer.h"
#include "natives/parse/parse.h"

using namespace zel;

namespace {

constexpr int STEP_LIMIT = 20000;
constexpr size_t GROWTH_LIMIT = size_t(512) << 20;

// The words that keep their global value inside the rules: they end, and reach nothing
// outside the process. append, insert and change are left out: a paren holding many of them
// could double a series many times over within one step. Parse's own editing keywords grow
// the input by at most one insertion per step.
constexpr std::string_view KEPT_WORDS[] = {
    "none", "true", "false", "not", "if", "either", "unless", "all", "any",
    "+", "-", "*", "=", "<>", "<", ">", "add", "subtract",
    "head", "tail", "next", "back", "skip", "at", "index?", "length?", "empty?", "tail?",
    "first", "second", "last", "pick", "poke", "remove", "clear", "take", "reverse", "sort",
    "copy", "find", "select", "uppercase", "lowercase", "trim",
    "break", "continue", "throw", "return", "exit",
};

// Adds every word of the block, at any depth, to ctx. False for code the sandbox cannot
// close: nested too deep, or holding a map (whose blocks binding does not reach).
bool collect_words(uint32_t ctx, uint32_t block_node, int depth) {
    if (depth > 200) return false;
    for (uint32_t i = 0; i < memory::buf(block_node)->length(); i++) {
        const Cell* c = memory::buf(block_node)->cells() + i;
        uint32_t t = type_of(c);
        if (t == TYPE_MAP) return false;
        if (is_all_word_type(t)) context::add_word(ctx, word_symbol(c));
        else if (is_any_block_type(t) && !collect_words(ctx, series_node(c), depth + 1)) return false;
    }
    return true;
}

// Binds the code to a new object (kept in holder) holding its words; the kept words get
// their global values, every other word stays unset. False when the code is not run.
bool sandbox(Cell* holder, Cell* code) {
    uint32_t ctx = context::allocate(16, false, true, context::KIND_OBJECT);
    object::wrap(holder, ctx, object::next_class_id());
    if (!collect_words(ctx, series_node(code), 0)) return false;
    for (std::string_view name : KEPT_WORDS) {
        uint32_t s = symbol::intern(name);
        int32_t i = context::index_of(ctx, s, true);
        if (i < 0) continue;
        *context::value_at(ctx, i) = *context::value_at(context::global, context::global_index(s));
    }
    // recycle is the harness's own, which collects the first times an input asks.
    int32_t i = context::index_of(ctx, symbol::intern("recycle"), true);
    if (i >= 0) *context::value_at(ctx, i) = *context::value_at(context::global, context::global_index(symbol::intern("fuzz-parse-recycle")));
    context::bind_block(series_node(code), 0, ctx, false);
    return true;
}

// The trace callbacks; the second mode byte picks one (or none).
// Their counter starts from 0 at every input, so that a run repeats.
constexpr std::string_view TRACERS = R"(
    fuzz-parse-n: 0
    ; A collection costs milliseconds under the sanitizers: a paren that collects at every
    ; step would stretch the step budget to minutes. The first 64 calls of an input collect.
    fuzz-parse-recycles: 0
    fuzz-parse-recycle: does [
        fuzz-parse-recycles: fuzz-parse-recycles + 1
        if fuzz-parse-recycles <= 64 [recycle]
    ]
    fuzz-parse-tracers: reduce [
        func [event match? rule input stack] [true]
        func [event match? rule input stack] [
            fuzz-parse-n: fuzz-parse-n + 1
            if fuzz-parse-n // 256 = 0 [recycle]
            true
        ]
        func [event match? rule input stack] [
            fuzz-parse-n: fuzz-parse-n + 1
            switch fuzz-parse-n // 5 [
                1 [if not tail? input [remove input]]
                3 [insert input first head input]
                4 [clear skip head input 3]
            ]
            true
        ]
        func [event match? rule input stack] [
            fuzz-parse-n: fuzz-parse-n + 1
            if all [fuzz-parse-n // 3 = 0 not empty? stack] [
                poke stack 1 + (fuzz-parse-n // length? stack) pick reduce [none 1 "x" [a]] fuzz-parse-n // 4 + 1
            ]
            if fuzz-parse-n // 7 = 0 [clear skip stack fuzz-parse-n // 4]
            true
        ]
        func [event match? rule input stack] [
            fuzz-parse-n: fuzz-parse-n + 1
            fuzz-parse-n // 23 <> 0
        ]
    ]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::define_once(TRACERS);
    uint8_t mode, trace;
    if (!fuzz::take_mode(data, size, mode) || !fuzz::take_mode(data, size, trace, 1)) return 0;
    fuzz::run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, std::string_view(reinterpret_cast<const char*>(data), size));
        SeriesBuf* b = memory::buf(series_node(code));
        if (b->length() < 2) return;
        Cell* reset = stack::push_none();
        lexer::load_utf8(reset, "fuzz-parse-recycles: 0");
        interp::eval_block(reset, false);
        if (stack::unwinding()) return;
        Cell* holder = stack::push_none();
        if (!sandbox(holder, code)) return;
        b = memory::buf(series_node(code));
        Cell* input = stack::push_copy(b->cells());
        Cell* rules = stack::push_copy(b->cells() + 1);
        if (type_of(rules) != TYPE_BLOCK) return;
        uint32_t it = type_of(input);
        if (!(is_any_block_type(it) || is_text_type(it) || it == TYPE_BINARY) || (mode & 4))
            string::from_utf8(input, std::string_view(reinterpret_cast<const char*>(data), size));
        int64_t limit = (mode & 2) ? int64_t(series_head(input)) + (mode >> 4) : -1;
        Cell* callback = nullptr;
        if (trace % 6 != 0) {
            Cell* tracers = stack::push_none();
            lexer::load_utf8(tracers, "fuzz-parse-n: 0 fuzz-parse-tracers");
            interp::eval_block(tracers, false);
            if (stack::unwinding()) return;
            Cell* list = stack::top - 1;
            if (type_of(list) != TYPE_BLOCK) return;
            callback = stack::push_copy(memory::buf(series_node(list))->cells() + (trace % 6 - 1));
        }
        Cell* result = stack::push_none();
        fuzz::ParseBudget budget(STEP_LIMIT, GROWTH_LIMIT);
        parse::process(result, input, rules, (mode & 1) ? 2 : 0, limit, callback);
    });
    return 0;
}
