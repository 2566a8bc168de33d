// The contract of compiled blocks: a block's code compares its cells only when the code epoch
// has moved, so whoever changes a series behind it moves the epoch (note_series_change), and
// the code cache verifier stops the process when a change came without it.
#include <gtest/gtest.h>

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

}  // namespace
