// The core and platform layers on their own: this program links them alone (tests/CMakeLists.txt),
// whole, so a function the core declares and only an upper layer defines fails its link. The
// tests start the core's memory, collector and symbols without any datatype registered, and use
// the series primitives the core provides for itself.
#include <gtest/gtest.h>

#include <string>

#include "core/block.h"
#include "core/collector.h"
#include "core/case_map.h"
#include "core/externals.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"

using namespace zel;

namespace {

class CoreAlone : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        memory::init();
        externals::init();
        collector::init();
        symbol::init();
        stack::init();
    }
};

// Text written into one buffer piece by piece widens its unit as wider code points come, and
// reads back as the same UTF-8 after a collection has moved the buffer.
TEST_F(CoreAlone, TextBuffersWidenAndSurviveACollection) {
    struct Case { const char* piece; uint32_t unit_after; const char* text_after; } cases[] = {
        {"plain", 1, "plain"},
        {" caf\xC3\xA9", 1, "plain caf\xC3\xA9"},                        // U+00E9: one byte under the decode rule
        {" \xE2\x82\xAC", 2, "plain caf\xC3\xA9 \xE2\x82\xAC"},           // U+20AC
        {" \xF0\x9D\x84\x9E", 4, "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},   // U+1D11E
        {" \xC3", 4, "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD"},  // cut: U+FFFD
    };
    bool saved_stress = collector::state.stress;
    collector::state.stress = true;
    Cell text;
    string::init_cell(&text, 4);
    collector::RootGuard keep(&text);
    for (const Case& c : cases) {
        string::append_utf8(series_node(&text), c.piece);
        SeriesBuf* before = memory::buf(series_node(&text));
        collector::run_cycle();
        EXPECT_NE(before, memory::buf(series_node(&text))) << c.piece;
        EXPECT_EQ(memory::buf(series_node(&text))->unit(), c.unit_after) << c.piece;
        EXPECT_EQ(string::to_utf8(&text), c.text_after) << c.piece;
    }
    collector::state.stress = saved_stress;
}

// Case mapping over the whole range: ASCII without the tables, the direct tables of the BMP,
// the pair tables above it, and code points with no mapping.
TEST_F(CoreAlone, CaseMappingCoversTheWholeRange) {
    struct Case { uint32_t cp, upper, lower; } cases[] = {
        {'a', 'A', 'a'},         {'Z', 'Z', 'z'},          {'1', '1', '1'},
        {0xE9, 0xC9, 0xE9},      {0x3C9, 0x3A9, 0x3C9},    {0x42F, 0x42F, 0x44F},
        {0x10428, 0x10400, 0x10428}, {0x1E922, 0x1E900, 0x1E922},
        {0x4E2D, 0x4E2D, 0x4E2D}, {0x10FFFF, 0x10FFFF, 0x10FFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(case_map::upper_char(c.cp), c.upper) << std::hex << c.cp;
        EXPECT_EQ(case_map::lower_char(c.cp), c.lower) << std::hex << c.cp;
        uint32_t toggled = c.upper != c.cp ? c.upper : c.lower;
        EXPECT_EQ(case_map::toggle_char(c.cp), toggled) << std::hex << c.cp;
    }
}

// How a sort's comparator answered: true puts x first, false and none after, a number by its
// sign, anything else first.
TEST_F(CoreAlone, ComparatorAnswers) {
    Cell c;
    struct Case { void (*make)(Cell*); int32_t expected; } cases[] = {
        {[](Cell* x) { set_logic(x, true); }, -1},
        {[](Cell* x) { set_logic(x, false); }, 1},
        {[](Cell* x) { set_none(x); }, 1},
        {[](Cell* x) { set_integer(x, -7); }, -1},
        {[](Cell* x) { set_integer(x, 0); }, 0},
        {[](Cell* x) { set_integer(x, 3); }, 1},
        {[](Cell* x) { set_float(x, -0.5); }, -1},
        {[](Cell* x) { set_float(x, 0.0); }, 0},
        {[](Cell* x) { set_float(x, 2.5); }, 1},
        {[](Cell* x) { set_char(x, 'a'); }, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        cases[i].make(&c);
        EXPECT_EQ(block::comparator_answer(&c), cases[i].expected) << "case " << i;
    }
}

}  // namespace
