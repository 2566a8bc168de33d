// block! cell operations, the shared series helpers and the mold cycle stack.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "startup/runtime.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/block.h"
#include "core/block_ops.h"
#include "core/cycle_stack.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "test_support.h"

using namespace zel;

namespace {

// Fixture with three helpers: ints builds an integer block, contents reads one back as a vector,
// and molded renders any value as UTF-8 text through the mold action.
class BlockTest : public test::StackTest {
protected:

    // A block of the integers given, at head 0.
    static Cell ints(std::initializer_list<int32_t> values) {
        Cell b;
        // The cell is sized for the value count up front, then each integer is appended in the
        // order given, so contents() returns the same list.
        block::init_cell(&b, int64_t(values.size()));
        for (int32_t v : values) {
            Cell i;
            set_integer(&i, v);
            block::append(series_node(&b), &i);
        }
        return b;
    }
    // Walks from the cell's head up to its tail and reads each cell with int_value, so it suits
    // only blocks that hold integers alone.
    static std::vector<int32_t> contents(const Cell& b) {
        std::vector<int32_t> out;
        for (const Cell* c = block::head(&b); c < block::tail(&b); c++) out.push_back(int_value(c));
        return out;
    }
    // Molds into a fresh string node and wraps that node in a string cell so that to_utf8 can read
    // it; only drops the outer brackets and flat ignores new-line flags, as the mold tests show.
    static std::string molded(const Cell& v, bool only = false, bool flat = false, int32_t limit = -1) {
        uint32_t node = string::new_node(16);
        actions::mold_into(&v, node, only, false, flat, limit);
        Cell s;
        set_series(&s, TYPE_STRING, node);
        return string::to_utf8(&s);
    }
};

TEST_F(BlockTest, RepeatFillDoublesTheFirstStretch) {
    // A value of 3 units repeated 5 times: copies of 3, 6 and 3 units after the first.
    uint8_t area[15] = {1, 2, 3};
    uint8_t* end = series::repeat_fill(area, 3, 5);
    EXPECT_EQ(end, area + 15);
    for (int i = 0; i < 15; i++) EXPECT_EQ(area[i], i % 3 + 1) << i;
    uint8_t one[4] = {7, 0, 0, 0};
    // With a count of 1 nothing is copied: the end is one unit past the start and the next byte
    // stays 0.
    EXPECT_EQ(series::repeat_fill(one, 1, 1), one + 1);
    EXPECT_EQ(one[1], 0);
}

TEST_F(BlockTest, CountToTailResetsAHeadPastTheTail) {
    Cell b = ints({1, 2, 3});
    Cell at = b;
    set_series_head(&at, 2);
    EXPECT_EQ(series::count_to_tail(&at), 1);
    // With the second argument true the count starts at index 0, so the whole length of 3 comes
    // back whatever the head.
    EXPECT_EQ(series::count_to_tail(&at, true), 3);
    set_series_head(&at, 7);
    // Head 7 lies past a tail of 3, so the count is 0 and the head is pulled back to 3, as the
    // next check shows.
    EXPECT_EQ(series::count_to_tail(&at), 0);
    EXPECT_EQ(series_head(&at), 3);
    set_series_head(&at, -2);
    // A negative head counts as if it were 0: all three cells remain.
    EXPECT_EQ(series::count_to_tail(&at), 3);
}

TEST_F(BlockTest, MoveHeadIndexStopsAtTheTail) {
    Cell b = ints({1, 2});
    // The result tells whether the head sits at the tail after the move; head 1 of 2 is not there
    // yet, so false.
    EXPECT_FALSE(series::move_head_index(&b, 1));
    EXPECT_EQ(series_head(&b), 1);
    EXPECT_TRUE(series::move_head_index(&b, 1));
    EXPECT_EQ(series_head(&b), 2);
    // Already at the tail, the head stays at 2 and the result is still true.
    EXPECT_TRUE(series::move_head_index(&b, 1));
    EXPECT_EQ(series_head(&b), 2);
}

TEST_F(BlockTest, PartCountFromIntegersAndPositions) {
    Cell b = ints({1, 2, 3, 4});
    Cell n;
    set_integer(&n, -3);
    // An integer part is passed through unchanged, sign included.
    EXPECT_EQ(series::part_count(&b, &n), -3);
    Cell later = b;
    set_series_head(&later, 3);
    set_series_head(&b, 1);
    // Two positions in the same series give the difference of their heads: 3 - 1 = 2, and -2 the
    // other way round.
    EXPECT_EQ(series::part_count(&b, &later), 2);
    EXPECT_EQ(series::part_count(&later, &b), -2);
    Cell other = ints({1});
    EXPECT_THROW(series::part_count(&b, &other), stack::Unwind);
    // The raise leaves its level pending; clearing it keeps the checks after this one from seeing
    // a stale unwind.
    stack::pending = stack::LEVEL_NONE;
}

TEST_F(BlockTest, SpecToSizeTruncatesAndChecksTheRange) {
    Cell c;
    set_float(&c, 2.9);
    // Floats are truncated toward zero: 2.9 gives 2 and -2.5 gives -2.
    EXPECT_EQ(make::spec_to_size(&c), 2);
    set_float(&c, -2.5);
    EXPECT_EQ(make::spec_to_size(&c), -2);
    set_integer(&c, 12);
    EXPECT_EQ(make::spec_to_size(&c), 12);
    // Values outside the 32-bit range and NaN raise instead of converting.
    for (double bad : {1e10, -3e9, std::nan("")}) {
        set_float(&c, bad);
        EXPECT_THROW(make::spec_to_size(&c), stack::Unwind) << bad;
        stack::pending = stack::LEVEL_NONE;
    }
}

TEST_F(BlockTest, AppendAndInsertCellsFromTheSameBuffer) {
    Cell b = ints({1, 2, 3});
    uint32_t node = series_node(&b);
    // The source lies in the buffer that grows: it must be read before the buffer moves.
    for (int round = 0; round < 4; round++) block::append_cells(node, memory::buf(node)->cells(), 3);
    // Each round appends the first three cells again: 3 + 4 × 3 = 15 cells, the last being the
    // original 3.
    EXPECT_EQ(block::length(&b), 15);
    EXPECT_EQ(contents(b)[14], 3);
    Cell c = ints({1, 2, 3});
    // The three source cells are read as they were before the insert shifted them, so 1 2 3 lands
    // after the first 1, giving 1 1 2 3 2 3.
    block::insert_cells(series_node(&c), 1, memory::buf(series_node(&c))->cells(), 3);
    EXPECT_EQ(contents(c), (std::vector<int32_t>{1, 1, 2, 3, 2, 3}));
}

TEST_F(BlockTest, CopyNodeStartsAtTheHead) {
    Cell b = ints({5, 6, 7});
    set_series_head(&b, 1);
    Cell c;
    // The copy starts at the head, so head 1 of [5 6 7] yields [6 7].
    set_series(&c, TYPE_BLOCK, block::copy_node(&b));
    EXPECT_EQ(contents(c), (std::vector<int32_t>{6, 7}));
    set_series_head(&b, 9);   // past the tail: an empty copy
    set_series(&c, TYPE_BLOCK, block::copy_node(&b));
    EXPECT_EQ(block::length(&c), 0);
}

TEST_F(BlockTest, CycleMarkersByType) {
    struct Case { uint32_t type; bool mold; const char* marker; } cases[] = {
        {TYPE_BLOCK, true, "[...]"}, {TYPE_HASH, true, "[...]"}, {TYPE_PAREN, true, "(...)"},
        {TYPE_MAP, true, "#[...]"}, {TYPE_PATH, true, "..."}, {TYPE_SET_PATH, true, "..."},
        {TYPE_BLOCK, false, "..."}, {TYPE_PAREN, false, "..."},
    };
    Cell b = ints({1});
    for (const Case& k : cases) {
        Cell v = b;
        retype(&v, k.type);
        uint32_t out = string::new_node(16);
        int32_t budget = 100;
        // When the node is not on the cycle stack, nothing is written, false comes back and the
        // budget is untouched.
        EXPECT_FALSE(cycle::emit_marker(&v, out, budget, k.mold));
        EXPECT_EQ(budget, 100);
        cycle::Scope inside(series_node(&v));
        // Inside the scope the node counts as being molded already, so the marker for its type is
        // written and its length comes off the budget: "(...)" leaves 95.
        EXPECT_TRUE(cycle::emit_marker(&v, out, budget, k.mold));
        EXPECT_EQ(string::node_to_utf8(out), k.marker);
        EXPECT_EQ(budget, 100 - int32_t(std::string(k.marker).size()));
    }
    uint32_t out = string::new_node(16);
    // Two levels of indent write eight spaces, four per level as in the mold tests, and the rest
    // of the budget comes back: 50 - 8 = 42.
    EXPECT_EQ(cycle::emit_indent(out, 2, 50), 42);
    EXPECT_EQ(string::node_to_utf8(out), "        ");
}

// The stack holds 999 entries; the push that would fill it empties it and raises too-deep.
// Popping an empty stack does nothing, and restore only ever drops entries.
TEST_F(BlockTest, CycleStackHoldsNineHundredNinetyNineEntries) {
    // Pushes 1 through MAX_DEPTH - 1, leaving the stack one entry short of full.
    for (uint32_t n = 1; n < cycle::MAX_DEPTH; n++) cycle::push(n);
    EXPECT_EQ(cycle::depth(), cycle::MAX_DEPTH - 1);
    EXPECT_TRUE(cycle::contains(1));
    EXPECT_TRUE(cycle::contains(cycle::MAX_DEPTH - 1));
    EXPECT_FALSE(cycle::contains(cycle::MAX_DEPTH));
    EXPECT_EQ(test::raised_id([] { cycle::push(cycle::MAX_DEPTH); }), "too-deep");
    EXPECT_EQ(cycle::depth(), 0u);
    EXPECT_FALSE(cycle::contains(1));
    cycle::pop();
    EXPECT_EQ(cycle::depth(), 0u);
    for (uint32_t n : {7u, 8u, 9u}) cycle::push(n);
    // Restoring to a depth above the current 3 changes nothing; restoring to 1 keeps only the
    // bottom entry, 7.
    cycle::restore(5);
    EXPECT_EQ(cycle::depth(), 3u);
    cycle::restore(1);
    EXPECT_EQ(cycle::depth(), 1u);
    EXPECT_TRUE(cycle::contains(7));
    EXPECT_FALSE(cycle::contains(8));
}

TEST_F(BlockTest, MoldFollowsNewLineFlags) {
    Cell b = ints({1, 2, 3});
    EXPECT_EQ(molded(b), "[1 2 3]");
    Cell* c = memory::buf(series_node(&b))->cells();
    set_new_line(&c[0], true);
    set_new_line(&c[2], true);
    // A flagged cell starts a new line indented by four spaces; once any cell is flagged, the
    // closing bracket also goes on a line of its own.
    EXPECT_EQ(molded(b), "[\n    1 2\n    3\n]");
    // Without the brackets there is no indent and no leading or trailing newline, only the break
    // before 3.
    EXPECT_EQ(molded(b, true), "1 2\n3");
    EXPECT_EQ(molded(b, false, true), "[1 2 3]");
    Cell outer;
    block::init_cell(&outer, 2);
    Cell one;
    set_integer(&one, 0);
    set_new_line(&one, true);
    block::append(series_node(&outer), &one);
    block::append(series_node(&outer), &b);
    // The inner block's own cell carries no flag, so it stays on 0's line while its contents are
    // indented one level deeper.
    EXPECT_EQ(molded(outer), "[\n    0 [\n        1 2\n        3\n    ]\n]");
}

TEST_F(BlockTest, MoldMarksASelfContainingBlock) {
    Cell b = ints({1});
    block::append(series_node(&b), &b);
    // The inner reference to the block being molded is replaced by the marker, and the cycle stack
    // is empty again afterwards.
    EXPECT_EQ(molded(b), "[1 [...]]");
    EXPECT_EQ(cycle::depth(), 0u);
    Cell fresh;
    // A deep copy of a cycle raises, and the check after it shows the unwinding also empties the
    // cycle stack.
    EXPECT_THROW(block_ops::copy_deep(&fresh, &b), stack::Unwind);
    stack::pending = stack::LEVEL_NONE;
    EXPECT_EQ(cycle::depth(), 0u);
}

TEST_F(BlockTest, CopyDeepCopiesNestedBlocks) {
    Cell inner = ints({1});
    Cell outer;
    block::init_cell(&outer, 2);
    block::append(series_node(&outer), &inner);
    block::append(series_node(&outer), &inner);   // shared, but not a cycle
    Cell copy;
    block_ops::copy_deep(&copy, &outer);
    const Cell* c = block::head(&copy);
    // Each occurrence of the shared inner block gets a separate copy, so neither copy is the
    // original and the two copies differ from each other.
    EXPECT_NE(series_node(&c[0]), series_node(&inner));
    EXPECT_NE(series_node(&c[1]), series_node(&inner));
    EXPECT_NE(series_node(&c[0]), series_node(&c[1]));
    EXPECT_EQ(contents(c[0]), std::vector<int32_t>{1});
}

TEST_F(BlockTest, FindWordMatchesEveryWordKind) {
    // Built by hand: [x: 1 :y 2 'z 3 w]
    Cell b;
    block::init_cell(&b, 7);
    uint32_t node = series_node(&b);
    const char* names[] = {"x", "y", "z"};
    uint32_t kinds[] = {TYPE_SET_WORD, TYPE_GET_WORD, TYPE_LIT_WORD};
    for (int k = 0; k < 3; k++) {
        Cell w, v;
        set_word(&w, kinds[k], 0, symbol::intern(names[k]), -1);
        set_integer(&v, k + 1);
        block::append(node, &w);
        block::append(node, &v);
    }
    Cell last;
    set_word(&last, TYPE_WORD, 0, symbol::intern("w"), -1);
    block::append(node, &last);
    for (int k = 0; k < 3; k++) {
        // Set-, get- and lit-words all match, and the result is the cell after the word, here its
        // integer value.
        Cell* r = block_ops::find_word(&b, symbol::intern(names[k]), false);
        ASSERT_NE(r, nullptr) << names[k];
        EXPECT_EQ(int_value(r), k + 1);
    }
    // With the last argument false "X" matches x; with it true the case must match and nothing is
    // found.
    EXPECT_EQ(block_ops::find_word(&b, symbol::intern("X"), false), block::head(&b) + 1);
    EXPECT_EQ(block_ops::find_word(&b, symbol::intern("X"), true), nullptr);
    // A word in the last cell has no following value, so the result is null.
    EXPECT_EQ(block_ops::find_word(&b, symbol::intern("w"), false), nullptr);   // the last cell
    EXPECT_EQ(block_ops::find_word(&b, symbol::intern("absent"), false), nullptr);
}

TEST_F(BlockTest, CompareByEveryOpCode) {
    using namespace actions;
    // a is less than b because 2 < 3 at the second cell; a is a prefix of longer, so it compares
    // as lesser.
    Cell a = ints({1, 2}), b = ints({1, 3}), longer = ints({1, 2, 0});
    struct Case { const Cell* x; const Cell* y; int32_t op; bool truth; } cases[] = {
        {&a, &b, OP_EQUAL, false},          {&a, &b, OP_NOT_EQUAL, true},
        {&a, &b, OP_STRICT_EQUAL, false},   {&a, &b, OP_LESSER, true},
        {&a, &b, OP_LESSER_EQUAL, true},    {&a, &b, OP_GREATER, false},
        {&a, &b, OP_GREATER_EQUAL, false},  {&a, &b, OP_SAME, false},
        {&a, &b, OP_FIND, false},           {&a, &longer, OP_LESSER, true},
        {&longer, &a, OP_GREATER, true},    {&a, &longer, OP_EQUAL, false},
        {&a, &a, OP_SAME, true},            {&a, &a, OP_STRICT_EQUAL, true},
    };
    for (const Case& c : cases) EXPECT_EQ(compare(c.x, c.y, c.op), c.truth) << c.op;
    EXPECT_LT(compare_raw(&a, &b, OP_SORT), 0);
    EXPECT_GT(compare_raw(&b, &a, OP_CASE_SORT), 0);
    // A path and a lit-path compare by content only under the lit-matching ops.
    Cell p = a, lp = a;
    retype(&p, TYPE_PATH);
    retype(&lp, TYPE_LIT_PATH);
    EXPECT_EQ(compare_raw(&p, &lp, OP_EQUAL_LIT), 0);
    EXPECT_EQ(compare_raw(&lp, &p, OP_STRICT_LIT), 0);
    EXPECT_EQ(compare_raw(&p, &lp, OP_EQUAL), -2);
    Cell later = a;
    set_series_head(&later, 1);
    // Same series at different heads is not the same; compare_raw orders the earlier head first.
    EXPECT_EQ(compare_raw(&a, &later, OP_SAME), -1);
    // Two blocks that contain themselves compare equal without recursing for ever.
    Cell x = ints({1}), y = ints({1});
    block::append(series_node(&x), &x);
    block::append(series_node(&y), &y);
    // Each block holds itself; the compare still finishes, and it leaves the cycle stack empty.
    EXPECT_TRUE(compare(&x, &y, OP_EQUAL));
    EXPECT_EQ(cycle::depth(), 0u);
}

}  // namespace
