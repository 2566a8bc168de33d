// The parse engine's own stacks: every call releases its entries however it ends (a result, an
// error, a stopping callback, an unwinding from a paren or from the callback), nested calls
// leave the outer call's entries as they were, and the walk survives a collection that moves
// the input, the rules and the collected block under it. A step hook stops rules that never
// end as an interrupt does.
#include "natives/parse/parse.h"

#include <cmath>
#include <string>

#include "core/memory_frames.h"

#include "tests/unit/test_support.h"

namespace zel::test {
namespace {

class ParseStacks : public StackTest {};

TEST_F(ParseStacks, EveryWayOutReleasesTheCallsEntries) {
    const char* cases[] = {
        "parse \"abc\" [\"a\" some [\"b\" | \"c\"]]",
        "parse [a [b]] ['a into ['b]]",
        "parse \"ab\" [collect [keep skip keep skip]]",
        "parse \"a\" [\"a\" (1 / 0)]",                        // an error from a paren
        "parse \"a\" [into [\"a\"]]",                          // an error from the engine
        "r: [\"a\" r] s: copy \"\" loop 4000 [append s \"a\"] parse s r",   // the stack limit
        "loop 1 [parse \"a\" [[[(break)]]]]",                  // break through parse
        "f: does [parse \"a\" [some [(return 1)]]] f",         // return through parse
        "catch [parse [a] [into ['a] | (throw 1)]]",
        "parse/trace \"ab\" [\"a\" \"b\"] func [e m r i s] [e <> 'match]",   // a stopping callback
        "loop 1 [parse/trace \"ab\" [\"a\"] func [e m r i s] [break]]",     // break from the callback
        "parse \"ab\" [\"a\" (parse \"x\" [[\"x\"]]) \"b\"]",  // nested calls
    };
    for (const char* src : cases) {
        eval_source(src);
        EXPECT_EQ(parse::rule_stack_cells(), 0u) << src;
        EXPECT_EQ(parse::series_stack_cells(), 0u) << src;
    }
}

TEST_F(ParseStacks, ANestedCallLeavesTheOuterLevelsAsTheyWere) {
    // The paren runs inside three open levels; the inner call's levels go above a mark and
    // are gone when the outer walk goes on.
    Cell r = eval_source(
        "inner: none "
        "parse \"ab\" [[\"a\" [(inner: parse \"xy\" [some [\"x\" | \"y\"]]) \"b\"]]] inner");
    EXPECT_EQ(molded(&r), "true");
    EXPECT_EQ(parse::rule_stack_cells(), 0u);
}

TEST_F(ParseStacks, TheWalkSurvivesCollectionsAtEveryParen) {
    // The paren allocates enough to ask for collections, which move the input, the rules and
    // the collect block; the walk re-derives everything from nodes and indexes.
    Cell r = eval_source(
        "s: copy \"\" loop 300 [append s \"ab1\"] "
        "n: 0 out: parse s [collect [any [keep some #\"a\" (loop 20 [copy \"garbage\" n: n + 1]) "
        "| keep copy x some \"b\" (recycle) | skip]]] "
        "reduce [length? out n first out last out]");
    EXPECT_EQ(molded(&r), "[600 6000 #\"a\" \"b\"]");
}

TEST_F(ParseStacks, GarbageTheRulesMakeIsCollectedWhileTheWalkRuns) {
    // Each pass copies the rest of an n-value block: 8 n^2 bytes of garbage in all, eight times
    // what the collector lets accumulate between two collections, made without a paren, so
    // that only the walk's own safe points can collect it. What the rules keep is intact.
    collector::run_cycle();
    int n = int(std::sqrt(double(memory::frames.collection_budget))) + 1;
    if (collector::state.stress) n = 300;   // collections come every few fetches anyway
    eval_source("b: append/dup copy [] [x] " + std::to_string(n));
    uint32_t before = collector::state.cycles;
    Cell r = eval_source("parse b [any [ahead [copy x to end] skip]]");
    uint32_t during = collector::state.cycles - before;
    EXPECT_EQ(molded(&r), "true");
    EXPECT_GE(during, 3u);
    r = eval_source("out: parse b [collect [any [ahead [copy x to end] keep skip]]] reduce [length? out x]");
    EXPECT_EQ(molded(&r), "[" + std::to_string(n) + " []]");   // the last pass copied the empty rest
}

// Counts the walk's steps and stops the call at the bound.
int hook_steps = 0;
bool stop_at_500() { return ++hook_steps > 500; }

TEST_F(ParseStacks, AStepHookStopsEndlessRulesAsAnInterruptDoes) {
    // Rules the dialect lets run for ever: without progress, with an edit at every round,
    // with a paren that never fails. Each is stopped by the halt request, which a catch of
    // that name receives; the stacks are released.
    const char* cases[] = {
        "parse \"a\" [while [insert \"x\" (n: n + 1)]]",
        "parse \"a\" [any [change \"\" \"x\"]]",
        "parse [a] [while [(n: n + 1)]]",
    };
    parse::set_step_hook(stop_at_500);
    for (const char* src : cases) {
        hook_steps = 0;
        Cell r = eval_source(std::string("n: 0 catch/name [") + src + "] 'console");
        EXPECT_EQ(molded(&r), "halt-request") << src;
        EXPECT_EQ(hook_steps, 501) << src;
        EXPECT_EQ(parse::rule_stack_cells(), 0u) << src;
        EXPECT_EQ(parse::series_stack_cells(), 0u) << src;
    }
    parse::set_step_hook(nullptr);
    // Unset again, parse runs as ever.
    Cell r = eval_source("parse \"ab\" [\"a\" \"b\"]");
    EXPECT_EQ(molded(&r), "true");
}

}  // namespace
}  // namespace zel::test
