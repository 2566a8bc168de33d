// The scalar datatypes beyond the numbers: the cell layouts the lexer and the datatypes
// share (pair!, tuple!, time!, points), the texts of handle! and triple! (which language code
// cannot make), the time text, and the bitset internals (bit order, growth by the complement
// flag, the spec measure, the set operations on complemented bitsets).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/actions.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "startup/runtime.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "datatypes/scalar/bitset.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/time.h"
#include "datatypes/scalar/triple.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/scalar/typeset.h"
#include "core/block.h"
#include "datatypes/series/string.h"
#include "datatypes/lexer/lexer.h"
#include "test_support.h"

using namespace zel;

namespace {

using ScalarTypes = test::RuntimeTest;
using test::formed;
using test::molded;
using test::raised_id;

// The first value the lexer reads from the text.
Cell loaded(const char* text) {
    // Copies out the head cell of the loaded block. The tests use it only for scalar literals,
    // which they check through the cell's own words and payload bytes.
    Cell blk;
    lexer::load_utf8(&blk, text);
    return *block::head(&blk);
}

std::string bytes_of(const Cell* bs) {
    std::string s;
    // Each byte is appended on its own, so zero bytes are kept and the whole buffer can be
    // compared at once.
    for (const uint8_t* p = bitset::data_start(bs); p < bitset::data_end(bs); p++) s += char(*p);
    return s;
}

}  // namespace

TEST_F(ScalarTypes, LexerLiteralsUseTheDatatypeLayouts) {
    Cell p = loaded("-3x2147483647");
    EXPECT_EQ(type_of(&p), uint32_t(TYPE_PAIR));
    EXPECT_EQ(pair::x_of(&p), -3);
    EXPECT_EQ(pair::y_of(&p), INT32_MAX);
    // The unused data word stays zero, as word 2 does for the tuple and the point below.
    EXPECT_EQ(data_word(&p, 0), 0u);

    Cell t = loaded("1.2.3.250");
    EXPECT_EQ(type_of(&t), uint32_t(TYPE_TUPLE));
    EXPECT_EQ(tuple::count(&t), 4u);
    // The count is held in header bits, matching what tuple::count returns.
    EXPECT_EQ((t.header & HEADER_TUPLE_COUNT_MASK) >> HEADER_TUPLE_COUNT_SHIFT, 4u);
    const uint8_t* b = payload_bytes(&t);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 250);
    // The byte after the fourth is zero, so a short tuple leaves the rest of its payload clear.
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(data_word(&t, 2), 0u);

    Cell tm = loaded("-1:30");
    EXPECT_EQ(type_of(&tm), uint32_t(TYPE_TIME));
    // The minus applies to the whole time: 1 hour 30 minutes is 5400 seconds, read as -5400.
    EXPECT_EQ(time::cell_value(&tm), -5400.0);

    Cell p2 = loaded("(1.5, -2)");
    EXPECT_EQ(type_of(&p2), uint32_t(TYPE_POINT2D));
    EXPECT_EQ(point::component(&p2, 0), 1.5f);
    EXPECT_EQ(point::component(&p2, 1), -2.0f);
    EXPECT_EQ(data_word(&p2, 2), 0u);

    Cell p3 = loaded("(1, 2, 3)");
    EXPECT_EQ(type_of(&p3), uint32_t(TYPE_POINT3D));
    EXPECT_EQ(point::component(&p3, 2), 3.0f);
}

TEST_F(ScalarTypes, TupleCountKeepsTheOtherHeaderBits) {
    Cell t;
    const uint8_t data[] = {9, 8, 7, 6, 5};
    tuple::write_cell(&t, data, 5);
    set_new_line(&t, true);
    // set_count rewrites only the count bits, so the new-line flag and the type survive.
    tuple::set_count(&t, 3);
    EXPECT_TRUE(has_new_line(&t));
    EXPECT_EQ(type_of(&t), uint32_t(TYPE_TUPLE));
    EXPECT_EQ(tuple::count(&t), 3u);
    // Fewer than three bytes are padded; more than twelve are cut.
    tuple::write_cell(&t, data, 1);
    // One byte is padded to three, so the tuple forms as 9.0.0.
    EXPECT_EQ(tuple::count(&t), 3u);
    EXPECT_EQ(formed(&t), "9.0.0");
    uint8_t many[16] = {};
    tuple::write_cell(&t, many, 16);
    // Sixteen bytes are cut to twelve, all of them zero here.
    EXPECT_EQ(tuple::count(&t), 12u);
    EXPECT_TRUE(tuple::all_zero(&t));
    // A header whose count field says 15 still reads as 12 bytes.
    t.header |= tuple::COUNT_MASK;
    EXPECT_EQ(tuple::count(&t), 12u);
}

TEST_F(ScalarTypes, TuplePushFromIntegersTakesTheLowBytes) {
    const int32_t ints[] = {256 + 7, -1};
    // 263 = 256 + 7 keeps its low byte 7, and -1 gives 255. Two values are padded to three, hence
    // 7.255.0. The tuple is pushed onto the stack and dropped after the check.
    Cell* t = tuple::push_from_ints(2, ints);
    EXPECT_EQ(formed(t), "7.255.0");
    stack::drop(1);
}

TEST_F(ScalarTypes, HandleText) {
    Cell h;
    handle::write_cell(&h, 255, handle::PLAIN);
    EXPECT_EQ(data_word(&h, 2), 0xFFFFFFFFu);
    // form writes eight uppercase hex digits and an h. A plain mold gives only handle!, while mold
    // with true adds the #[...] wrapper and a subtype name when there is one.
    EXPECT_EQ(formed(&h), "000000FFh");
    EXPECT_EQ(molded(&h), "handle!");
    EXPECT_EQ(molded(&h, true), "#[handle! 000000FFh]");
    handle::write_cell(&h, 0xA1B2C3, handle::WINDOW);
    EXPECT_EQ(molded(&h, true), "#[handle! 00A1B2C3h window]");
    handle::write_cell(&h, 1, handle::RICH_TEXT);
    EXPECT_EQ(molded(&h, true), "#[handle! 00000001h rich-text]");
    // An unknown subtype has no name and never reads outside the table.
    handle::write_cell(&h, 1, 99);
    EXPECT_EQ(molded(&h, true), "#[handle! 00000001h]");
}

TEST_F(ScalarTypes, HandleComparison) {
    Cell a, b, n;
    handle::write_cell(&a, 5, handle::WINDOW);
    handle::write_cell(&b, 5, handle::FONT);
    set_integer(&n, 5);
    // Handles compare by value alone, so different subtypes are equal, and an integer! 5 is not
    // equal to a handle! 5.
    EXPECT_TRUE(actions::compare(&a, &b, actions::OP_EQUAL));
    EXPECT_FALSE(actions::compare(&a, &n, actions::OP_EQUAL));
    EXPECT_TRUE(actions::compare(&a, &n, actions::OP_NOT_EQUAL));
    handle::write_cell(&b, 0xFFFFFFFF, handle::PLAIN);   // -1 in signed order
    // 0xFFFFFFFF compares as -1, so it is less than 5.
    EXPECT_TRUE(actions::compare(&b, &a, actions::OP_LESSER));
}

TEST_F(ScalarTypes, TripleText) {
    Cell t;
    triple::write_cell(&t, 1, -2, 3);
    EXPECT_EQ(formed(&t), "make triple! [1 -2 3]");
    // form and mold give the same text.
    EXPECT_EQ(molded(&t), "make triple! [1 -2 3]");
    triple::write_cell(&t, INT32_MIN, 0, INT32_MAX);
    EXPECT_EQ(molded(&t), "make triple! [-2147483648 0 2147483647]");
}

// The lowest integer prints in full wherever it stands; form and mold hand back the budget
// lowered by the characters they wrote, for triples and handles alike.
TEST_F(ScalarTypes, TripleAndHandleTextBudgets) {
    struct Case { int32_t a, b, c; const char* text; } cases[] = {
        {INT32_MIN, 1, 2, "make triple! [-2147483648 1 2]"},
        {1, INT32_MIN, 2, "make triple! [1 -2147483648 2]"},
        {1, 2, INT32_MIN, "make triple! [1 2 -2147483648]"},
        {0, 0, 0, "make triple! [0 0 0]"},
    };
    for (const Case& c : cases) {
        Cell t;
        triple::write_cell(&t, c.a, c.b, c.c);
        EXPECT_EQ(formed(&t), c.text);
        // Each call writes into a fresh string, so its count starts from empty.
        uint32_t out = string::new_node(16);
        // form_into and mold_into return the budget less what they wrote: "make triple! [0 0 0]"
        // is 20 characters, leaving 80 of 100.
        EXPECT_EQ(actions::form_into(&t, out, 100), 100 - int32_t(std::strlen(c.text)));
        out = string::new_node(16);
        EXPECT_EQ(actions::mold_into(&t, out, false, false, false, 100), 100 - int32_t(std::strlen(c.text)));
    }
    Cell h;
    handle::write_cell(&h, 0xABCD, handle::MONITOR);
    uint32_t out = string::new_node(16);
    // 0000ABCDh is 9 characters and handle! is 7, so 41 and 43 of the 50 remain. The mold with the
    // fourth argument true writes the full #[...] form with its subtype.
    EXPECT_EQ(actions::form_into(&h, out, 50), 50 - 9);
    out = string::new_node(16);
    EXPECT_EQ(actions::mold_into(&h, out, false, false, false, 50), 50 - 7);
    out = string::new_node(16);
    EXPECT_EQ(actions::mold_into(&h, out, false, true, false, 50), 50 - int32_t(std::strlen("#[handle! 0000ABCDh monitor]")));
}

TEST_F(ScalarTypes, TimeText) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3723, "1:02:03"},    {0.5, "0:00:00.5"},    {90000, "25:00:00"}, {-61, "-0:01:01"},
        {59.25, "0:00:59.25"}, {1e-7, "0:00:00"},    {-0.0, "0:00:00"},   {36000.125, "10:00:00.125"},
        {1e20, "27777777777777776:46:40"},
    };
    // Hours are not wrapped at 24 (90000 s forms as 25:00:00), and fractional seconds keep only
    // their needed digits. Values like 1e-7 and -0.0 form as 0:00:00 with no minus.
    for (const Case& c : cases) {
        Cell t;
        time::write_cell(&t, c.seconds);
        EXPECT_EQ(formed(&t), c.text) << c.seconds;
    }
    Cell t;
    time::write_cell(&t, INFINITY);
    EXPECT_EQ(formed(&t), "1.#INF");
    time::write_cell(&t, NAN);
    EXPECT_EQ(formed(&t), "1.#NaN");
}

TEST_F(ScalarTypes, TimeFieldsAndTheirSetRule) {
    // The sign stays with the hours: -5400 s is -1 hour and 30 minutes, not -30 minutes.
    EXPECT_EQ(time::hours(-5400), -1.0);
    EXPECT_EQ(time::minutes(-5400), 30.0);
    Cell v;
    set_integer(&v, 5);
    // Field 2 is minutes: 3723 s is 1:02:03, and setting minutes to 5 gives 1:05:03 = 3600 + 300 +
    // 3 = 3903. Field 3 is seconds, so 1.5 gives 3600 + 120 + 1.5 = 3721.5.
    EXPECT_EQ(time::with_field(3723, 2, &v), 3903.0);   // 1:02:03 -> 1:05:03
    set_float(&v, 1.5);
    EXPECT_EQ(time::with_field(3723, 3, &v), 3721.5);
    // Field 1 refuses the float 1.5 with invalid-arg, while field 3 accepted it.
    EXPECT_EQ(raised_id([&] { time::with_field(3723, 1, &v); }), "invalid-arg");
    Cell f;
    time::field(&f, 3723.5, 3);
    EXPECT_EQ(type_of(&f), uint32_t(TYPE_FLOAT));
    EXPECT_EQ(float_value(&f), 3.5);
    // Reading field 1 of 1e20 seconds raises type-limit, while field 3 of 3723.5 gave float! 3.5.
    EXPECT_EQ(raised_id([&] { time::field(&f, 1e20, 1); }), "type-limit");
}

TEST_F(ScalarTypes, BitsetBitOrderIsMostSignificantFirst) {
    Cell bs;
    bitset::init_cell(&bs, 2, false);
    Cell spec;
    set_integer(&spec, 0);
    bitset::process_spec(&spec, &bs, bitset::OP_SET, bitset::Origin::OTHER);
    set_integer(&spec, 9);
    bitset::process_spec(&spec, &bs, bitset::OP_SET, bitset::Origin::OTHER);
    // Bit 0 is the top bit of byte 0 (0x80), and bit 9 = 8 + 1 is the second-highest bit of byte 1
    // (0x40).
    EXPECT_EQ(bytes_of(&bs), std::string("\x80\x40", 2));
    EXPECT_TRUE(bitset::has(&bs, 9));
    EXPECT_FALSE(bitset::has(&bs, 10));
    // In a plain bitset, a bit past the buffer such as 1000 is absent.
    EXPECT_FALSE(bitset::has(&bs, 1000));
    // Two bytes hold bits 0 to 15, so 16 and -1 lie outside.
    EXPECT_TRUE(bitset::bit_outside(&bs, 16));
    EXPECT_TRUE(bitset::bit_outside(&bs, -1));
    EXPECT_FALSE(bitset::bit_outside(&bs, 15));
}

TEST_F(ScalarTypes, BitsetGrowthFillsByTheComplementFlag) {
    Cell plain, comp;
    bitset::init_cell(&plain, 1, false);
    bitset::init_cell(&comp, 1, true);
    EXPECT_TRUE(bitset::is_complemented(&comp));
    bitset::grow_to_bit(&plain, 17);
    bitset::grow_to_bit(&comp, 17);
    // Bit 17 lies in byte 2 (17 / 8 = 2), so the buffer grows to 3 bytes. New bytes are 0 for a
    // plain bitset and 0xFF for a complemented one.
    EXPECT_EQ(bitset::byte_length(&plain), 3u);
    EXPECT_EQ(bytes_of(&plain), std::string(3, '\0'));
    EXPECT_EQ(bytes_of(&comp), std::string(3, '\xFF'));
    // Growing never shrinks, and a complemented bitset answers beyond its buffer.
    bitset::grow_to_bit(&comp, 3);
    EXPECT_EQ(bitset::byte_length(&comp), 3u);
    // The bytes hold membership directly, and the flag decides the bits past the end: in a
    // complemented bitset they are all present.
    EXPECT_TRUE(bitset::has(&comp, 1u << 30));
    // Setting a bit beyond a complemented buffer changes nothing; clearing one grows it.
    Cell spec;
    set_integer(&spec, 100);
    // Bit 100 is already present in the complemented bitset, so setting it leaves 3 bytes.
    // Clearing it grows the buffer to 13 bytes (100 / 8 = 12, plus one), filled with 0xFF, so bit
    // 99 stays present.
    bitset::process_spec(&spec, &comp, bitset::OP_SET, bitset::Origin::OTHER);
    EXPECT_EQ(bitset::byte_length(&comp), 3u);
    bitset::process_spec(&spec, &comp, bitset::OP_CLEAR, bitset::Origin::OTHER);
    EXPECT_EQ(bitset::byte_length(&comp), 13u);
    EXPECT_FALSE(bitset::has(&comp, 100));
    EXPECT_TRUE(bitset::has(&comp, 99));
}

TEST_F(ScalarTypes, BitsetSpecMeasureAndTest) {
    Cell blk;
    lexer::load_utf8(&blk, R"(#"a" 3 - 40 "xyz" [7])");
    // The measure is the highest bit the spec needs: 'z' from "xyz" lies above both 'a' and 40,
    // the top of the range 3 - 40. An empty spec measures -1.
    EXPECT_EQ(bitset::process_spec(&blk, nullptr, bitset::OP_MEASURE, bitset::Origin::MAKE), int64_t('z'));
    Cell empty;
    lexer::load_utf8(&empty, "");
    EXPECT_EQ(bitset::process_spec(&empty, nullptr, bitset::OP_MEASURE, bitset::Origin::MAKE), -1);
    Cell bs;
    bitset::init_cell(&bs, 16, false);
    bitset::process_spec(&blk, &bs, bitset::OP_SET, bitset::Origin::OTHER);
    // OP_TEST answers 1 when every bit in the spec is present.
    EXPECT_EQ(bitset::process_spec(&blk, &bs, bitset::OP_TEST, bitset::Origin::OTHER), 1);
    for (uint32_t bit : {3u, 7u, 40u, uint32_t('a'), uint32_t('y')}) EXPECT_TRUE(bitset::has(&bs, bit)) << bit;
    // The range 3 - 40 includes both its ends but not 2 or 41, and no part of the spec gives 'b'.
    for (uint32_t bit : {2u, 41u, uint32_t('b')}) EXPECT_FALSE(bitset::has(&bs, bit)) << bit;
    Cell neg;
    set_integer(&neg, -1);
    // Testing a negative bit answers 0, while setting one raises out-of-range.
    EXPECT_EQ(bitset::process_spec(&neg, &bs, bitset::OP_TEST, bitset::Origin::OTHER), 0);
    EXPECT_EQ(raised_id([&] { bitset::process_spec(&neg, &bs, bitset::OP_SET, bitset::Origin::OTHER); }),
              "out-of-range");
    Cell word;
    lexer::load_utf8(&word, "foo");
    const Cell* w = block::head(&word);
    // A word is refused with an error id chosen by the origin: bad-make-arg for MAKE, bad-to-arg
    // for TO and invalid-arg otherwise.
    EXPECT_EQ(raised_id([&] { bitset::process_spec(w, nullptr, bitset::OP_MEASURE, bitset::Origin::MAKE); }),
              "bad-make-arg");
    EXPECT_EQ(raised_id([&] { bitset::process_spec(w, nullptr, bitset::OP_MEASURE, bitset::Origin::TO); }),
              "bad-to-arg");
    EXPECT_EQ(raised_id([&] { bitset::process_spec(w, &bs, bitset::OP_TEST, bitset::Origin::OTHER); }),
              "invalid-arg");
}

TEST_F(ScalarTypes, BitsetSetOperationsFollowMembership) {
    // a = {0, 1} plain; b = everything but {1} (complemented, one byte).
    Cell a, b;
    bitset::init_cell(&a, 1, false);
    bitset::data_start(&a)[0] = 0xC0;
    bitset::init_cell(&b, 1, true);
    // 0xBF is 10111111, which holds every bit of the byte but bit 1; past the end everything is
    // present.
    bitset::data_start(&b)[0] = 0xBF;
    struct Case {
        int32_t op;
        bool complemented;
        uint32_t length;
        uint8_t first;
    } cases[] = {
        {9, true, 1, 0xFF},    // union: everything
        {10, false, 1, 0x80},  // intersect: {0}
        {11, false, 1, 0x40},  // exclude: {1}
        {12, true, 1, 0x7F},   // difference: everything but {0}
        {6, false, 1, 0x80},   // and~
    };
    for (const Case& c : cases) {
        Cell r;
        bitset::set_operation(&r, c.op, &a, &b);
        EXPECT_EQ(bitset::is_complemented(&r), c.complemented) << c.op;
        EXPECT_EQ(bitset::byte_length(&r), c.length) << c.op;
        EXPECT_EQ(bitset::data_start(&r)[0], c.first) << c.op;
    }
    // The operands are untouched, and the result may replace an operand.
    EXPECT_EQ(bitset::data_start(&a)[0], 0xC0);
    // r starts as a copy of a and is also the first operand, yet the union still comes out
    // complemented and a's byte stays 0xC0.
    Cell r = a;
    bitset::set_operation(&r, 9, &r, &b);
    EXPECT_TRUE(bitset::is_complemented(&r));
    EXPECT_EQ(bitset::data_start(&a)[0], 0xC0);
    // and~ of a longer plain operand with a shorter one ends at the common length; with a
    // shorter complemented operand the longer operand's bytes are kept.
    Cell wide;
    bitset::init_cell(&wide, 4, false);
    std::memset(bitset::data_start(&wide), 0x11, 4);
    bitset::set_operation(&r, 6, &wide, &a);
    // Against plain a, the and~ ends at a's single byte. Against complemented b, which holds
    // everything past its end, all four bytes of wide are kept, and 0x11 AND 0xBF is still 0x11.
    EXPECT_EQ(bitset::byte_length(&r), 1u);
    bitset::set_operation(&r, 6, &wide, &b);
    EXPECT_EQ(bitset::byte_length(&r), 4u);
    EXPECT_EQ(bytes_of(&r), std::string("\x11\x11\x11\x11", 4));
    Cell n;
    set_integer(&n, 1);
    // An integer! operand raises invalid-type, where the typeset version raises invalid-arg.
    EXPECT_EQ(raised_id([&] { bitset::set_operation(&r, 9, &a, &n); }), "invalid-type");
}

TEST_F(ScalarTypes, BitsetSurvivesACollection) {
    collector::RootedCell bs;
    bitset::init_cell(&bs, 8, true);
    bitset::data_start(&bs)[7] = 0x0F;
    // RootedCell keeps the bitset reachable during run_cycle, and the flag, length and last byte
    // must come through unchanged.
    collector::run_cycle();
    EXPECT_TRUE(bitset::is_complemented(&bs));
    EXPECT_EQ(bitset::byte_length(&bs), 8u);
    EXPECT_EQ(bitset::data_start(&bs)[7], 0x0F);
}

TEST_F(ScalarTypes, TypesetSetOperation) {
    Cell a, b, r;
    typeset::clear_cell(&a);
    typeset::clear_cell(&b);
    // r holds a datatype! only as the argument of add_type; it is overwritten as the result below.
    set_datatype(&r, TYPE_INTEGER);
    typeset::add_type(&a, &r);
    set_datatype(&r, TYPE_FLOAT);
    typeset::add_type(&b, &r);
    // a is {integer!} and b is {float!}, so the union has 2 types and the intersection 0.
    typeset::set_operation(&r, 9, &a, &b);
    EXPECT_EQ(typeset::count(&r), 2u);
    typeset::set_operation(&r, 10, &a, &b);
    EXPECT_EQ(typeset::count(&r), 0u);
    // r, now empty, is the result and the first operand at once; its difference with {float!} has
    // 1 type.
    typeset::set_operation(&r, 12, &r, &b);
    EXPECT_EQ(typeset::count(&r), 1u);
    Cell dt;
    set_datatype(&dt, TYPE_INTEGER);
    // A datatype operand works as a one-type typeset, so excluding integer! from a leaves 0.
    // unique (8) then gives a as it is, with 1 type.
    typeset::set_operation(&r, 11, &a, &dt);
    EXPECT_EQ(typeset::count(&r), 0u);
    typeset::set_operation(&r, 8, &a, &b);
    EXPECT_EQ(typeset::count(&r), 1u);
    Cell n;
    set_integer(&n, 1);
    EXPECT_EQ(raised_id([&] { typeset::set_operation(&r, 9, &a, &n); }), "invalid-arg");
}
