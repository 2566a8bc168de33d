// Scalar internals: the random generator, the integer arithmetic core, decimal text, the
// approximate float equality, the float arithmetic core, and the typeset helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/actions.h"
#include "core/error.h"
#include "startup/runtime.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset_bits.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/random.h"
#include "datatypes/scalar/typeset.h"
#include "core/block.h"
#include "test_support.h"

using namespace zel;

namespace {

// The tempering of a draw, written out independently of the generator.
uint32_t temper(uint32_t y) {
    // Right shifts go through int32_t, so they are arithmetic: a word with bit 31 set fills the
    // vacated high bits with ones. For example, sar(0x80000000, 11) gives 0xFFF00000, where a
    // plain unsigned shift would give 0x00100000.
    auto sar = [](uint32_t w, int k) { return uint32_t(int32_t(w) >> k); };
    // Each of the four xor steps reads the y left by the step before, so their order is part of
    // the expected value.
    y ^= sar(y, 11);
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= sar(y, 18);
    return y;
}

using test::raised_id;
using ScalarErrors = test::RuntimeTest;

}  // namespace

// The first draw after seeding must equal the seed passed alone through temper, which pins the
// first output without rebuilding the rest of the state. The uint32_t cast compares the bit
// pattern of draw's signed result.
TEST(Random, StartsFromTheSeed19650218AndTempersTheSeedingWordsFirst) {
    random::seed(19650218u);
    EXPECT_EQ(uint32_t(random::draw()), temper(19650218u));
    // Seeding with 0: the first draw is the tempered 0, the second the tempered state[1] = 1.
    random::seed(0);
    // Tempering 0 leaves 0, since every step xors in a shift of zero, so the first draw after
    // seed(0) is 0 itself.
    EXPECT_EQ(random::draw(), 0);
    EXPECT_EQ(uint32_t(random::draw()), temper(1));
}

// The five values are fixed for this seed, so any change to seeding, to tempering or to the way
// uniform_int reduces a draw to the bound 10 shows up here.
TEST(Random, UniformIntegersAfterStartUp) {
    random::seed(19650218u);
    const int32_t expected[] = {3, 1, 7, 1, 3};
    for (int32_t e : expected) EXPECT_EQ(random::uniform_int(10, false), e);
}

TEST(Random, DrawsStayBelowBit31AcrossTwists) {
    random::seed(12345);
    // 3 * 624 + 10 = 1882 draws. Each must be non-negative as an int32_t, that is, have bit 31
    // clear, and ASSERT stops at the first failure and reports its index.
    for (int i = 0; i < 3 * 624 + 10; i++) {
        int32_t d = random::draw();
        ASSERT_GE(d, 0) << "draw " << i;
    }
}

TEST(Random, UniformIntegerBounds) {
    random::seed(7);
    // A bound of 1, -1 or 0 has only one allowed answer. A negative bound such as -6 must give a
    // value from -6 to -1, and INT32_MIN, whose negation does not fit in int32_t, must still give
    // a negative value.
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(random::uniform_int(1, false), 1);
        EXPECT_EQ(random::uniform_int(-1, false), -1);
        EXPECT_EQ(random::uniform_int(0, false), 0);
        int32_t r = random::uniform_int(-6, false);
        ASSERT_TRUE(r >= -6 && r <= -1) << r;
        int32_t m = random::uniform_int(INT32_MIN, false);
        ASSERT_TRUE(m <= -1) << m;
        // With the second argument true and a bound of 100, the value lies in 1..100; the loop
        // checks only the range, not how evenly values spread.
        int32_t s = random::uniform_int(100, true);
        ASSERT_TRUE(s >= 1 && s <= 100) << s;
    }
    // Reseeding replays the same sequence.
    random::seed(99);
    // Two draws are recorded and then compared after reseeding with 99, so seed must reset all the
    // state the draws depend on.
    int32_t a = random::draw(), b = random::draw();
    random::seed(99);
    EXPECT_EQ(random::draw(), a);
    EXPECT_EQ(random::draw(), b);
}

// Integer results that fit stay integer!, and those that overflow become float! holding the exact
// double. For example, 2147483647 + 1 gives 2147483648.0 instead of wrapping to -2147483648.
TEST(IntegerCore, ArithmeticKeepsIntegersAndTurnsToFloatOnOverflow) {
    using namespace integer;
    // value is a double so that one field serves both kinds of result; integer expectations are
    // converted back with int32_t(c.value).
    struct Case { int32_t a, b, op; bool is_float; double value; };
    // 46341 * 46341 = 2147488281 is just above 2147483647 (46340 squared is 2147395600), so it is
    // the smallest square that turns to float. Division stays integer only when exact (6 / 2 = 3)
    // and otherwise gives a float (7 / 2 = 3.5). The remainder takes the dividend's sign, so -7
    // rem 2 is -1 and 7 rem -2 is 1. In binary 12 is 1100 and 10 is 1010, which give 8, 14 and 6.
    const Case cases[] = {
        {2, 3, OP_ADD, false, 5},
        {2147483647, 1, OP_ADD, true, 2147483648.0},
        {-2147483648, -1, OP_ADD, true, -2147483649.0},
        {-2147483648, 1, OP_SUBTRACT, true, -2147483649.0},
        {2147483647, -1, OP_SUBTRACT, true, 2147483648.0},
        {65536, 65536, OP_MULTIPLY, true, 4294967296.0},
        {-65536, 65536, OP_MULTIPLY, true, -4294967296.0},
        {-2147483648, 1, OP_MULTIPLY, false, -2147483648.0},
        {46341, 46341, OP_MULTIPLY, true, 2147488281.0},
        {7, 2, OP_DIVIDE, true, 3.5},
        {6, 2, OP_DIVIDE, false, 3},
        {-7, 2, OP_DIVIDE, true, -3.5},
        {-7, 2, OP_REMAINDER, false, -1},
        {7, -2, OP_REMAINDER, false, 1},
        {12, 10, OP_AND, false, 8},
        {12, 10, OP_OR, false, 14},
        {12, 10, OP_XOR, false, 6},
    };
    for (const Case& c : cases) {
        Cell r;
        // The type is asserted before the value, so a case with the wrong result type stops there
        // instead of reading the payload through the wrong accessor.
        arith(c.a, c.b, c.op, &r);
        if (c.is_float) {
            ASSERT_EQ(type_of(&r), uint32_t(TYPE_FLOAT)) << c.a << " op " << c.op << " " << c.b;
            EXPECT_EQ(float_value(&r), c.value) << c.a << " op " << c.op << " " << c.b;
        } else {
            ASSERT_EQ(type_of(&r), uint32_t(TYPE_INTEGER)) << c.a << " op " << c.op << " " << c.b;
            EXPECT_EQ(int_value(&r), int32_t(c.value)) << c.a << " op " << c.op << " " << c.b;
        }
    }
    // Without a result cell, division truncates.
    EXPECT_EQ(arith(100, 3, OP_DIVIDE, nullptr), 33);
}

// The cases cover each sign, digit-count boundaries such as 9/10 and 99/100, and -2147483648,
// which has no positive int32_t counterpart.
TEST(IntegerCore, DecimalText) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {2147483647, "2147483647"}, {-2147483648, "-2147483648"},
        {-1000000, "-1000000"}, {9, "9"}, {99, "99"}, {100, "100"}, {-99, "-99"}, {12345, "12345"},
        {1000000000, "1000000000"}, {-2147483647, "-2147483647"},
    };
    for (auto& [n, text] : cases) EXPECT_EQ(integer::to_decimal_text(n).view(), text);
}

// The accepted range is exactly -2147483648 to 2147483647. Half a unit past either end
// (2147483647.5, -2147483648.5) is already out, as are NaN and infinity.
TEST(IntegerCore, FloatRange) {
    EXPECT_FALSE(integer::float_out_of_range(2147483647.0));
    EXPECT_FALSE(integer::float_out_of_range(-2147483648.0));
    EXPECT_TRUE(integer::float_out_of_range(2147483647.5));
    EXPECT_TRUE(integer::float_out_of_range(-2147483648.5));
    EXPECT_TRUE(integer::float_out_of_range(2147483648.0));
    EXPECT_TRUE(integer::float_out_of_range(-2147483649.0));
    EXPECT_TRUE(integer::float_out_of_range(std::nan("")));
    EXPECT_TRUE(integer::float_out_of_range(HUGE_VAL));
}

TEST(FloatCore, ApproximateEquality) {
    struct Case { double x, y; bool equal; };
    // ulp1 is the next double above 1.0, one unit in the last place away.
    const double ulp1 = std::nextafter(1.0, 2.0);
    double ten_ulps = 1.0, eleven_ulps;
    // ten_ulps lies ten representable doubles above 1.0 and eleven_ulps one further, so the pair
    // of cases below fixes the relative tolerance at exactly ten steps.
    for (int i = 0; i < 10; i++) ten_ulps = std::nextafter(ten_ulps, 2.0);
    eleven_ulps = std::nextafter(ten_ulps, 2.0);
    // 1e-300 and -1e-300 differ in sign yet compare equal through an absolute tolerance, while
    // 1e-15 and 2e-15 do not, so that tolerance is below 1e-15. NaN equals nothing, itself
    // included.
    const Case cases[] = {
        {0.1 + 0.2, 0.3, true},
        {1.0, ulp1, true},
        {1.0, ten_ulps, true},
        {1.0, eleven_ulps, false},
        {0.0, -0.0, true},
        {1e-300, -1e-300, true},           // within the absolute tolerance
        {1e-15, 2e-15, false},
        {std::nan(""), std::nan(""), false},
        {std::nan(""), 1.0, false},
        {1.0, 1.5, false},
        {-1.0, -std::nextafter(1.0, 2.0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(float_::almost_equal(c.x, c.y), c.equal) << c.x << " " << c.y;

    // The 32-bit version follows the same rules: one step apart is equal, 1.001f is not, NaN is
    // never equal, and the two zeros are equal.
    EXPECT_TRUE(float_::almost_equal32(1.0f, std::nextafter(1.0f, 2.0f)));
    EXPECT_FALSE(float_::almost_equal32(1.0f, 1.001f));
    EXPECT_FALSE(float_::almost_equal32(std::nanf(""), std::nanf("")));
    EXPECT_TRUE(float_::almost_equal32(0.0f, -0.0f));
    // HUGE_VALF - HUGE_VALF is NaN, yet equal infinities must compare equal while opposite ones
    // must not.
    EXPECT_TRUE(float_::almost_equal32(HUGE_VALF, HUGE_VALF));
    EXPECT_FALSE(float_::almost_equal32(HUGE_VALF, -HUGE_VALF));
}

TEST(FloatCore, RemainderOfSpecialValues) {
    using integer::OP_REMAINDER;
    // These are the results std::fmod gives for the same operands. The sign follows the dividend,
    // an infinite divisor returns the dividend, and an infinite dividend, a NaN or a zero divisor
    // gives NaN.
    EXPECT_EQ(float_::arith(5.5, 2.0, OP_REMAINDER), 1.5);
    EXPECT_EQ(float_::arith(-5.5, 2.0, OP_REMAINDER), -1.5);
    EXPECT_EQ(float_::arith(5.0, HUGE_VAL, OP_REMAINDER), 5.0);
    EXPECT_TRUE(std::isnan(float_::arith(HUGE_VAL, HUGE_VAL, OP_REMAINDER)));
    EXPECT_TRUE(std::isnan(float_::arith(5.0, std::nan(""), OP_REMAINDER)));
    EXPECT_TRUE(std::isnan(float_::arith(5.0, 0.0, OP_REMAINDER)));
    // Unlike the integer core, float division by zero raises nothing: 1 / 0 is +infinity and 0 / 0
    // is NaN.
    EXPECT_EQ(float_::arith(1.0, 0.0, integer::OP_DIVIDE), HUGE_VAL);
    EXPECT_TRUE(std::isnan(float_::arith(0.0, 0.0, integer::OP_DIVIDE)));
}

TEST_F(ScalarErrors, IntegerCoreRaisesMathErrors) {
    using namespace integer;
    Cell r;
    EXPECT_EQ(raised_id([&] { arith(7, 0, OP_DIVIDE, &r); }), "zero-divide");
    EXPECT_EQ(raised_id([&] { arith(7, 0, OP_REMAINDER, &r); }), "zero-divide");
    // -2147483648 / -1 would be 2147483648, one past the largest int32_t. This overflow is raised
    // rather than turned to float as addition overflow is, and the remainder raises too although
    // its true value is 0.
    EXPECT_EQ(raised_id([&] { arith(INT32_MIN, -1, OP_DIVIDE, &r); }), "overflow");
    EXPECT_EQ(raised_id([&] { arith(INT32_MIN, -1, OP_REMAINDER, &r); }), "overflow");
    EXPECT_EQ(raised_id([&] { abs_checked(INT32_MIN); }), "overflow");
    EXPECT_EQ(raised_id([&] { from_double_checked(1e10); }), "type-limit");
    EXPECT_EQ(raised_id([&] { from_double_checked(std::nan("")); }), "type-limit");
    EXPECT_EQ(abs_checked(-5), 5);
    // -1.9 gives -1, so the conversion truncates toward zero rather than flooring.
    EXPECT_EQ(from_double_checked(-1.9), -1);
}

TEST_F(ScalarErrors, FloatCoreRefusesBitwiseOps) {
    EXPECT_EQ(raised_id([] { float_::arith(1.0, 2.0, integer::OP_AND); }), "cannot-use");
}

namespace {

// Runs the binary math of a first operand on the stack arguments, as the action dispatcher
// would, and gives the error id (or "") and the first argument cell afterwards.
struct MathCall {
    // Empty when fn raised nothing.
    std::string error;
    // A copy of the first argument slot, taken after fn returns or unwinds, showing what fn left
    // there.
    Cell result;
};
template <typename Fn>
MathCall run_math(const Cell& x, const Cell& y, Fn fn) {
    Cell* saved_base = stack::base;
    Cell* saved_top = stack::top;
    // A new frame opens at the current top, so x and y become the first and second arguments at
    // stack::base and nothing below is touched.
    stack::base = stack::top;
    *stack::push() = x;
    *stack::push() = y;
    MathCall call;
    call.error = raised_id(fn);
    // The result is copied before the pointers are restored, since restoring top discards both
    // pushed cells whatever fn did to the stack.
    call.result = *stack::base;
    stack::base = saved_base;
    stack::top = saved_top;
    return call;
}

}  // namespace

TEST_F(ScalarErrors, MathRefusesUnsupportedOperandsWithoutChangingTheFirst) {
    Cell one, none_cell, pct, chr, half;
    set_integer(&one, 1);
    set_none(&none_cell);
    // The percent! payload is the stored 0.5 itself: 0.5 percent plus 1 gives 1.5 below, with no
    // scaling.
    set_float_bits(&pct, TYPE_PERCENT, 0.5);
    set_char(&chr, 'a');
    set_float(&half, 0.5);

    MathCall c = run_math(one, none_cell, [] { integer::math(integer::OP_ADD); });
    EXPECT_EQ(c.error, "invalid-type");
    // A refused operation leaves the first argument as it was, still integer! 1.
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_INTEGER));
    EXPECT_EQ(int_value(&c.result), 1);

    c = run_math(half, none_cell, [] { float_::math(integer::OP_MULTIPLY); });
    EXPECT_EQ(c.error, "invalid-type");
    EXPECT_EQ(float_value(&c.result), 0.5);

    // A char! second operand is refused when the first is percent!.
    c = run_math(pct, chr, [] { float_::math(integer::OP_ADD); });
    EXPECT_EQ(c.error, "invalid-type");
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_PERCENT));

    // Results land in the first argument with the type the rules give.
    c = run_math(one, half, [] { integer::math(integer::OP_ADD); });
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_FLOAT));
    EXPECT_EQ(float_value(&c.result), 1.5);

    c = run_math(pct, one, [] { float_::math(integer::OP_ADD); });
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_PERCENT));
    EXPECT_EQ(float_value(&c.result), 1.5);

    // Operand order decides the type. percent! first keeps percent!, but integer! first with a
    // percent! second gives float!; both have the value 1.5.
    c = run_math(one, pct, [] { integer::math(integer::OP_ADD); });
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_FLOAT));
    EXPECT_EQ(float_value(&c.result), 1.5);

    // The integer arithmetic hands a float operand to the float arithmetic, which has no
    // bitwise operations.
    c = run_math(one, half, [] { integer::math(integer::OP_AND); });
    EXPECT_EQ(c.error, "cannot-use");
    // The refusal leaves the integer! 1 in place even though the float arithmetic raised the
    // error.
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_INTEGER));

    // 1 / 1 is exact, so the result stays integer! rather than becoming the float! an inexact
    // quotient gives.
    c = run_math(one, one, [] { integer::math(integer::OP_DIVIDE); });
    EXPECT_EQ(type_of(&c.result), uint32_t(TYPE_INTEGER));
    EXPECT_EQ(int_value(&c.result), 1);
}

TEST_F(ScalarErrors, TypesetSetOperationsTakeTypesetsOrDatatypes) {
    // Starts from a cleared cell so that only the listed types are set.
    auto ts = [](std::initializer_list<uint32_t> types) {
        Cell c;
        typeset::clear_cell(&c);
        for (uint32_t t : types) typeset_bits::add(&c, t);
        return c;
    };
    // fc overlaps num only in float!, so intersect, exclude and difference each give a different
    // answer.
    Cell ints = ts({TYPE_INTEGER}), num = ts({TYPE_INTEGER, TYPE_FLOAT}), fc = ts({TYPE_FLOAT, TYPE_CHAR});
    Cell float_type;
    set_datatype(&float_type, TYPE_FLOAT);
    struct Case { Cell a, b; int32_t op; Cell expected; };
    // The op codes are the ones the trailing comments name. unique (8) returns the first operand
    // as it is, and a datatype second operand such as float! acts as the typeset of that one type.
    const Case cases[] = {
        {ints, float_type, 9, num},                                   // union with a datatype
        {ints, num, 8, ints},                                         // unique: the first as it is
        {num, fc, 10, ts({TYPE_FLOAT})},                              // intersect
        {num, fc, 11, ts({TYPE_INTEGER})},                            // exclude
        {num, fc, 12, ts({TYPE_INTEGER, TYPE_CHAR})},                 // difference
        {num, fc, 7, ts({TYPE_INTEGER, TYPE_CHAR})},                  // xor~
        {num, float_type, 6, ts({TYPE_FLOAT})},                       // and~
        {ints, fc, 5, ts({TYPE_INTEGER, TYPE_FLOAT, TYPE_CHAR})},     // or~
    };
    for (const Case& c : cases) {
        MathCall call = run_math(c.a, c.b, [&] { typeset::bitwise_op(c.op); });
        EXPECT_EQ(call.error, "") << "op " << c.op;
        EXPECT_EQ(type_of(&call.result), uint32_t(TYPE_TYPESET));
        // Twelve bytes are the three 32-bit words that set_data_word fills below, so a stray bit
        // in any word fails the case.
        EXPECT_TRUE(std::memcmp(payload_bytes(&call.result), payload_bytes(&c.expected), 12) == 0) << "op " << c.op;
    }
    Cell one;
    set_integer(&one, 1);
    // An integer! second operand is refused with invalid-arg, where the numeric math above reports
    // invalid-type.
    EXPECT_EQ(run_math(ints, one, [] { typeset::bitwise_op(9); }).error, "invalid-arg");
}

TEST_F(ScalarErrors, TypesetHelpers) {
    Cell num;
    typeset::clear_cell(&num);
    typeset_bits::add(&num, TYPE_FLOAT);
    typeset_bits::add(&num, TYPE_INTEGER);
    EXPECT_EQ(typeset::count(&num), 2u);

    Cell blk;
    // The block lists integer! before float! although float! was added first, so its order comes
    // from the bits and not from the order of adding.
    typeset::types_to_block(&num, &blk);
    ASSERT_EQ(block::length(&blk), 2);
    EXPECT_EQ(symbol::spelling(word_symbol(block::head(&blk))), "integer!");
    EXPECT_EQ(symbol::spelling(word_symbol(block::head(&blk) + 1)), "float!");

    // Every type but unset!, and bits above the registered types never count.
    Cell holder;
    // holder is the block that append_all_but_unset and append_from_spec add their typeset to;
    // each returns a pointer to the typeset cell it added.
    block::init_cell(&holder, 2);
    Cell* all = typeset::append_all_but_unset(series_node(&holder));
    EXPECT_FALSE(typeset_bits::has(all, TYPE_UNSET));
    EXPECT_TRUE(typeset_bits::has(all, TYPE_INTEGER));
    // Every registered type but unset! is set, hence one fewer than highest_type().
    EXPECT_EQ(typeset::count(all), actions::highest_type() - 1);
    Cell full;
    typeset::clear_cell(&full);
    for (int i = 0; i < 3; i++) set_data_word(&full, i, 0xFFFFFFFFu);
    // With all 96 bits set, the count is still highest_type(), so bits above the last registered
    // type are not counted.
    EXPECT_EQ(typeset::count(&full), actions::highest_type());

    // A type block of a function argument: datatypes, typesets, nested blocks skipped.
    Cell spec;
    block::init_cell(&spec, 3);
    Cell dt, inner;
    set_datatype(&dt, TYPE_CHAR);
    block::append(series_node(&spec), &dt);
    block::init_cell(&inner, 1);
    block::append(series_node(&spec), &inner);
    block::append(series_node(&spec), &num);
    Cell* made = typeset::append_from_spec(series_node(&holder), &spec);
    // Three types: char! from the datatype, and integer! and float! from num; the nested block
    // adds nothing.
    EXPECT_EQ(typeset::count(made), 3u);
    EXPECT_TRUE(typeset_bits::has(made, TYPE_CHAR));

    Cell bad;
    block::init_cell(&bad, 1);
    Cell one;
    set_integer(&one, 1);
    block::append(series_node(&bad), &one);
    // An integer! in a type spec is neither a datatype, a typeset nor a block, and it raises
    // invalid-type-spec.
    EXPECT_EQ(raised_id([&] { typeset::append_from_spec(series_node(&holder), &bad); }), "invalid-type-spec");
}

TEST_F(ScalarErrors, TruthTests) {
    Cell unset_cell, none_cell, false_cell, zero;
    set_unset(&unset_cell);
    set_none(&none_cell);
    set_logic(&false_cell, false);
    set_integer(&zero, 0);
    // Only none! and a false logic! test false; integer 0 is true. unset! is true when the second
    // argument is false and raises no-value when it is true.
    EXPECT_FALSE(logic::truth_of(&none_cell, true, &zero));
    EXPECT_FALSE(logic::truth_of(&false_cell, true, &zero));
    EXPECT_TRUE(logic::truth_of(&zero, true, &zero));
    EXPECT_TRUE(logic::truth_of(&unset_cell, false, &zero));
    EXPECT_EQ(raised_id([&] { logic::truth_of(&unset_cell, true, &zero); }), "no-value");

    // The result-slot tests: unset! is an error for arg_true only.
    Cell* saved_base = stack::base;
    Cell* saved_top = stack::top;
    // This is a one-value frame: base holds the tested value and top sits just above it.
    stack::base = stack::top;
    const std::pair<Cell, int> slots[] = {{none_cell, 0}, {false_cell, 0}, {zero, 1}};
    for (const auto& [value, truth] : slots) {
        *stack::base = value;
        stack::top = stack::base + 1;
        EXPECT_EQ(logic::arg_true(), truth == 1);
        EXPECT_EQ(logic::arg_false(), truth == 0);
        EXPECT_EQ(logic::stack_top_true(), truth == 1);
        EXPECT_EQ(logic::stack_top_falsy(), truth == 0);
    }
    *stack::base = unset_cell;
    stack::top = stack::base + 1;
    EXPECT_FALSE(logic::arg_false());
    // In the slot form, unset! is not false for arg_false, and arg_true refuses it with no-return
    // rather than no-value.
    EXPECT_EQ(raised_id([] { logic::arg_true(); }), "no-return");
    // The caller's frame pointers are restored so the runtime fixture sees the stack as it was.
    stack::base = saved_base;
    stack::top = saved_top;
}
