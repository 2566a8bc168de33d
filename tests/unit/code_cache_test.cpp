// The contract of compiled blocks: a block's code compares its cells only when the code epoch
// has moved, so whoever changes a series behind it moves the epoch (note_series_change), and
// the code cache verifier stops the process when a change came without it.
#include <gtest/gtest.h>

#include "core/callable.h"
#include "core/code.h"
#include "core/collector.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/lexer/lexer.h"
#include "test_support.h"

using namespace zel;

namespace {

// Compiled blocks run only with the code cache and the fast routes on (the default modes).
class CodeCacheTest : public test::StackTest {
protected:
    void SetUp() override {
        test::StackTest::SetUp();
        if (!interp::code_cache || !interp::fast_paths) GTEST_SKIP() << "no compiled blocks in this mode";
    }
};

// Evaluates the block as a loop's round does (eval_block_again: the caller changed nothing
// since the last round); its value.
int32_t run_again(const Cell* block) {
    interp::eval_block_again(block, false);
    Cell v = *(stack::top - 1);
    stack::top--;
    return type_of(&v) == TYPE_INTEGER ? int_value(&v) : -1;
}

// A block compiled and found current at the present epoch; its second cell is the integer 2
// of "x: 1 + 2 x".
void compiled_block(collector::RootedCell& block) {
    lexer::load_utf8(&block, "x: 1 + 2 x");
    for (int i = 0; i < 3; i++) {
        interp::eval_block(&block, false);
        stack::top--;
    }
    ASSERT_EQ(run_again(&block), 3);
}

void change_operand(const Cell* block, int32_t to) {
    Cell* two = memory::buf(series_node(block))->cells() + series_head(block) + 3;
    ASSERT_EQ(type_of(two), TYPE_INTEGER);
    set_integer(two, to);
}

// Noted, the change is seen: the code is compared again and the new cell counts.
TEST_F(CodeCacheTest, ANotedChangeIsSeen) {
    collector::RootedCell block;
    compiled_block(block);
    change_operand(&block, 40);
    interp::note_series_change();
    EXPECT_EQ(run_again(&block), 41);
}

// Not noted, the change breaks the contract: the verifier stops the process.
TEST_F(CodeCacheTest, TheVerifierStopsOnAChangeWithoutTheEpoch) {
    EXPECT_DEATH(
        {
            interp::verify_code_cache(true);
            collector::state.stress = false;   // a collection would move the epoch itself
            collector::RootedCell block;
            compiled_block(block);
            change_operand(&block, 40);
            run_again(&block);
        },
        "Code cache verifier: the cells or guarded words of a compiled block changed");
}

// A block the collector finds dead takes its code along: the code would otherwise keep the
// functions it calls alive (they are marked from it) and its memory until the node is used by
// another block.
TEST_F(CodeCacheTest, ADeadBlocksCodeGoesWithIt) {
    collector::RootedCell define;
    lexer::load_utf8(&define, "code-cache-f: func [x] [x + 1]");
    interp::eval_block(&define, false);
    stack::top--;
    const size_t calling = interp::calling_codes.size();
    uint32_t node;
    {
        collector::RootedCell block;
        lexer::load_utf8(&block, "code-cache-f 1");
        for (int i = 0; i < 3; i++) {
            interp::eval_block(&block, false);
            stack::top--;
        }
        node = series_node(&block);
        ASSERT_LT(node, interp::code_table_size);
        ASSERT_NE(interp::code_table[node].code, nullptr);
        ASSERT_EQ(interp::calling_codes.size(), calling + 1);
    }
    collector::run_cycle();
    EXPECT_EQ(interp::code_table[node].code, nullptr);
    EXPECT_EQ(interp::calling_codes.size(), calling);
}

// Every block whose cells a code compares (its own, a branch's, a paren's) is marked for good
// when the code is made, through a growth of its buffer and the collector's moves; a copy of it
// is no code's source, nor is a block no code was made from. Changes to an unmarked block need
// not move the epoch (appends from compiled code), so a mark missing here would be stale code.
TEST_F(CodeCacheTest, TheBlocksACodeComparesAreMarkedForGood) {
    collector::RootedCell block, other;
    lexer::load_utf8(&block, "x: 1 + 2 if x > 0 [x: x + (1)] x");
    lexer::load_utf8(&other, "x: 1 + 2");
    for (int i = 0; i < 3; i++) {
        interp::eval_block(&block, false);
        stack::top--;
    }
    const uint32_t node = series_node(&block);
    ASSERT_LT(node, interp::code_table_size);
    ASSERT_NE(interp::code_table[node].code, nullptr);
    const Cell* cells = memory::buf(node)->cells();
    ASSERT_EQ(type_of(cells + 8), TYPE_BLOCK);
    const uint32_t branch = series_node(cells + 8);
    const Cell* inner = memory::buf(branch)->cells();
    ASSERT_EQ(type_of(inner + 3), TYPE_PAREN);
    const uint32_t paren = series_node(inner + 3);
    auto marked = [](uint32_t n) { return (memory::buf(n)->flags & F_CODE_SOURCE) != 0; };
    for (uint32_t n : {node, branch, paren}) EXPECT_TRUE(marked(n)) << "node " << n;
    EXPECT_FALSE(marked(series_node(&other)));
    EXPECT_FALSE(marked(memory::duplicate_series(node)));
    memory::grow(branch, size_t(memory::buf(branch)->size) * 4);
    collector::run_cycle();
    for (uint32_t n : {node, branch, paren}) EXPECT_TRUE(marked(n)) << "node " << n;
}

// Evaluates the block three times: compiled by then, and the functions it calls compiled too.
interp::Code* compiled_code(collector::RootedCell& block, const char* source) {
    lexer::load_utf8(&block, source);
    for (int i = 0; i < 3; i++) {
        interp::eval_block(&block, false);
        stack::top--;
    }
    uint32_t node = series_node(&block);
    return node < interp::code_table_size ? interp::code_table[node].code : nullptr;
}

// The instructions a comparison of the code's cells just before proves current leave theirs
// out, and those that anything else leads to (a jump, the landing after a call) keep it.
TEST_F(CodeCacheTest, OnlyInstructionsReachedRightAfterAComparisonLeaveItOut) {
    collector::RootedCell define;
    lexer::load_utf8(&define, "code-cache-g: func [n] [if n > 5 [return 5] n]");
    interp::eval_block(&define, false);
    stack::top--;
    collector::RootedCell block;
    interp::Code* code =
        compiled_code(block, "x: (code-cache-g 1) + (code-cache-g 2) either x > 2 [code-cache-g x] [0]");
    ASSERT_NE(code, nullptr);
    const void* const* usual = interp::flat_handlers();
    const void* const* current = interp::flat_current_handlers();
    std::vector<interp::FlatOp> trusted, kept;
    for (const interp::FlatIns& ins : code->flat) {
        if (current[ins.op] == usual[ins.op]) continue;
        (ins.handler == current[ins.op] ? trusted : kept).push_back(ins.op);
    }
    using enum interp::FlatOp;
    // The first call after the set-word's step, the op's frame after the first paren, the
    // second call after the op's frame and the call that begins the branch's step; the steps
    // themselves (the set-word's, the conditional, the branch's) and nothing else keep theirs.
    EXPECT_EQ(trusted, (std::vector<interp::FlatOp>{F_CALL_PURE, F_OP_OPEN, F_CALL_PURE, F_CALL_PURE}));
    EXPECT_EQ(kept, (std::vector<interp::FlatOp>{F_STEP_COND}));
    EXPECT_EQ(run_again(&block), 3);
    // A function's body begins with the form of its first step that knows it current: its call
    // found it so.
    collector::RootedCell call;
    compiled_code(call, "code-cache-g 7");
    collector::RootedCell get;
    lexer::load_utf8(&get, ":code-cache-g");
    interp::eval_block(&get, false);
    Cell g = *(stack::top - 1);
    stack::top--;
    ASSERT_EQ(type_of(&g), TYPE_FUNCTION);
    Cell body = memory::buf(callable_aux(&g))->cells()[callable::AUX_BODY];
    interp::Code* callee = interp::code_table[series_node(&body)].code;
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(callee->entry_handler, current[interp::F_STEP_COND]);
    EXPECT_EQ(callee->flat[0].jump()->handler, usual[interp::F_STEP_COND]);
}


// Steps the walker takes among compiled ones (set-paths here) are reached only through an
// F_NEXT, one for each block and position, which names the position the walker's step reads
// from the run; the other jumps never lead straight to the walker's step.
TEST_F(CodeCacheTest, TheWalkersStepIsReachedOnlyThroughItsPosition) {
    collector::RootedCell define;
    lexer::load_utf8(&define, "code-cache-o: make object! [a: 0]");
    interp::eval_block(&define, false);
    stack::top--;
    struct Case {
        const char* source;
        std::vector<uint32_t> walked;   // the positions of the walked steps jumped to, in order
        int32_t value;
    };
    const Case cases[] = {
        // first in the block, then between compiled steps
        {"code-cache-o/a: 1 x: 2 code-cache-o/a: x x: x + 1 code-cache-o/a: x x", {0, 4, 10}, 3},
        // after a conditional done in place and after a loop
        {"x: 1 if x > 0 [x: x + 1] code-cache-o/a: x repeat i 2 [x: x + i] code-cache-o/a: x x", {7, 13}, 5},
        // the same walked step reached from two jumps (a conditional's two ways) has one F_NEXT
        {"x: 1 either x > 0 [x: 2] [x: 3] code-cache-o/a: x x", {8}, 2},
    };
    for (const Case& c : cases) {
        collector::RootedCell block;
        interp::Code* code = compiled_code(block, c.source);
        ASSERT_NE(code, nullptr) << c.source;
        std::vector<uint32_t> walked;
        for (const interp::FlatIns& ins : code->flat) {
            const interp::FlatIns* to = ins.jump();
            if (ins.op == interp::F_NEXT) {
                EXPECT_EQ(to->op, interp::F_WALK) << c.source;
                EXPECT_EQ(to->a, ins.a) << c.source;   // its own block's walker step
                walked.push_back(ins.c);
            } else {
                EXPECT_NE(to->op, interp::F_WALK) << c.source << ": instruction " << int(ins.op);
            }
        }
        EXPECT_EQ(walked, c.walked) << c.source;
        EXPECT_EQ(run_again(&block), c.value) << c.source;
    }
}

}  // namespace
