// The runtime's support entry points: typeset checks naming the calling word and argument,
// checked word and slot access, and the switch lookup.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/actions.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/routines.h"
#include "startup/runtime.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/support.h"
#include "core/symbol.h"
#include "core/typeset_bits.h"
#include "core/word.h"
#include "core/block.h"
#include "datatypes/series/string.h"
#include "datatypes/lexer/lexer.h"
#include "test_support.h"

using namespace zel;

namespace {

// Starts from a typeset cell with no bits set and sets one bit per listed type id, so
// typeset_of({TYPE_INTEGER, TYPE_BLOCK}) admits exactly those two types.
Cell typeset_of(std::initializer_list<uint32_t> types) {
    Cell ts{TYPE_TYPESET, 0, 0, 0};
    for (uint32_t t : types) typeset_bits::add(&ts, t);
    return ts;
}

// A routine whose second argument must be an integer! or a block! (checked by the runtime's
// typeset check, as a routine body written in C++ does for an any-type! argument).
void checked_routine(Cell* args) {
    // The typeset is rebuilt on every call. Index 1 is the zero-based argument position that the
    // error reports, so a failure here is named "second" (see the F_ARG3 check below).
    Cell ts = typeset_of({TYPE_INTEGER, TYPE_BLOCK});
    support::check_value(&ts, 1, &args[1]);
    // args[0] carries the call's result. `checked-routine 1 2` therefore evaluates to 2, the
    // second argument.
    args[0] = args[1];
}

class SupportTest : public test::RuntimeTest {
protected:
    static void SetUpTestSuite() {
        RuntimeTest::SetUpTestSuite();
        // Both arguments are declared any-type!, so the interpreter lets a string through and only
        // check_value inside the body rejects it.
        routines::define("checked-routine", "first [any-type!] second [any-type!]", checked_routine);
    }

    // Runs fn under a catch site; the id of the error it raised, or "".
    template <typename Fn>
    static std::string raised_id(Fn fn) {
        // The snapshot is restored whether or not fn raised, so a throw that leaves frames or
        // cells pushed does not leak into the next check.
        stack::Saved saved;
        std::string id;
        try {
            fn();
        } catch (stack::Unwind&) {
            // last_error is kept so arg_text can read the error's fields after the catch. A call
            // that raises nothing leaves the previous error in place.
            last_error = stack::unwind_value;
            id = std::string(symbol::spelling(error::id_symbol(&last_error)));
            // Clearing the pending level ends the unwind here; otherwise the stack would still be
            // marked as unwinding after the catch.
            stack::pending = stack::LEVEL_NONE;
        }
        saved.restore();
        return id;
    }

    // Returns the last value left on the stack, or the error cell itself when the source raised,
    // so tests tell the two apart by type.
    static Cell eval(std::string_view src) {
        Cell result;
        set_none(&result);
        std::string id = raised_id([&] {
            Cell code;
            lexer::load_utf8(&code, src);
            // Rooting the loaded block keeps it alive if evaluation allocates and triggers a
            // collection.
            collector::RootGuard keep(&code);
            interp::eval_block(&code, false);
            // The result is read inside the lambda because raised_id restores the stack, and so
            // discards this cell, once fn returns.
            result = *(stack::top - 1);
        });
        if (!id.empty()) result = last_error;
        return result;
    }

    // Renders one field of last_error as comparable text: a datatype as "datatype " plus its id,
    // any word kind by its spelling, and anything else as "type " plus its type id.
    static std::string arg_text(error::Field f) {
        const Cell* a = error::field(&last_error, f);
        if (type_of(a) == TYPE_DATATYPE) return "datatype " + std::to_string(datatype_value(a));
        if (is_all_word_type(type_of(a))) return std::string(symbol::spelling(word_symbol(a)));
        return "type " + std::to_string(type_of(a));
    }

    static Cell last_error;
};

Cell SupportTest::last_error;

TEST_F(SupportTest, TypesetBitsAreTakenMostSignificantFirst) {
    // Type ids 0-7 live in the first byte, id 0 in its top bit.
    Cell ts{TYPE_TYPESET, 0x10, 0, 0};   // byte 0 = 0x10: bit for id 3 (none!) only
    // none is in the typeset; logic is not, so only the second check raises.
    Cell none, logic;
    set_none(&none);
    set_logic(&logic, true);
    EXPECT_EQ(raised_id([&] { support::check_value(&ts, 0, &none); }), "");
    EXPECT_EQ(raised_id([&] { support::check_value(&ts, 0, &logic); }), "expect-arg");
    // The error's second field holds the datatype of the rejected value.
    EXPECT_EQ(arg_text(error::F_ARG2), "datatype " + std::to_string(TYPE_LOGIC));
    // 0x01 is the lowest bit of byte 0, which is mask 0x80 >> 7, so it stands for id 7.
    Cell first_byte{TYPE_TYPESET, 0x01, 0, 0};   // mask 0x80 >> 7: id 7 (string!)
    EXPECT_TRUE(typeset_bits::has(&first_byte, TYPE_STRING));
    // Id 0 would need mask 0x80 in byte 0, which is clear here.
    EXPECT_FALSE(typeset_bits::has(&first_byte, 0));
}

TEST_F(SupportTest, TypeErrorsNameTheCallingWordAndTheArgument) {
    // An integer second argument passes the routine's own check, and the call returns it.
    Cell r = eval("checked-routine 1 2");
    ASSERT_EQ(type_of(&r), uint32_t(TYPE_INTEGER));
    EXPECT_EQ(int_value(&r), 2);
    // A string second argument fails. eval returns the error cell, whose fields name the routine,
    // the offending datatype and the argument.
    r = eval(R"(checked-routine 1 "no")");
    ASSERT_EQ(type_of(&r), uint32_t(TYPE_ERROR));
    EXPECT_EQ(std::string(symbol::spelling(error::id_symbol(&r))), "expect-arg");
    EXPECT_EQ(arg_text(error::F_ARG1), "checked-routine");
    EXPECT_EQ(arg_text(error::F_ARG2), "datatype " + std::to_string(TYPE_STRING));
    EXPECT_EQ(arg_text(error::F_ARG3), "second");
}

TEST_F(SupportTest, ArgumentChecksSkipUnusedRefinementsAndCatchUnset) {
    Cell ints = typeset_of({TYPE_INTEGER});
    stack::Saved saved;
    // The anonymous native frame gives the index-based checks below a frame whose slot 0 is a and
    // slot 1 is flag.
    stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_NATIVE);
    Cell* a = stack::push();
    set_logic(a, true);
    Cell* flag = stack::push();
    set_logic(flag, false);
    // Index -1 marks an argument that is not in use, so no check is made even though the typeset
    // would fail.
    EXPECT_EQ(raised_id([&] { support::check_arg_type(-1, &ints, 0); }), "");   // unused
    // Index 0 refers to a, a logic!, which the integer-only typeset rejects.
    EXPECT_EQ(raised_id([&] { support::check_arg_type(0, &ints, 0); }), "expect-arg");
    // With the refinement flag false, a is not checked. Once the flag is true, the same logic
    // value raises.
    EXPECT_EQ(raised_id([&] { support::check_arg_type_opt(flag, &ints, 1, a); }), "");
    set_logic(flag, true);
    EXPECT_EQ(raised_id([&] { support::check_arg_type_opt(flag, &ints, 1, a); }), "expect-arg");
    Cell unset;
    set_unset(&unset);
    // An unset value raises expect-arg with unset!'s datatype in the second field, while any set
    // value such as a passes.
    EXPECT_EQ(raised_id([&] { support::check_not_unset(0, &unset); }), "expect-arg");
    EXPECT_EQ(arg_text(error::F_ARG2), "datatype " + std::to_string(TYPE_UNSET));
    EXPECT_EQ(raised_id([&] { support::check_not_unset(0, a); }), "");
    EXPECT_EQ(raised_id([&] { support::bad_make_arg(TYPE_NATIVE, a); }), "bad-make-arg");
    // Dropping the frame and the two pushed cells here leaves the stack as the fixture found it.
    saved.restore();
}

TEST_F(SupportTest, SettingAWordToUnsetRaisesAndLeavesTheWord) {
    eval("support-word: 5");
    Cell w;
    word::make_global(&w, TYPE_WORD, "support-word");
    stack::Saved saved;
    stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_NATIVE);
    // set_word_value takes its value from the top of the stack. An unset there raises need-value,
    // and the word keeps 5.
    stack::push_unset();
    EXPECT_EQ(raised_id([&] { support::set_word_value(&w); }), "need-value");
    EXPECT_EQ(int_value(word::value_cell(&w)), 5);
    Cell* v = stack::push();
    set_integer(v, 6);
    // The _keep form assigns 6 but leaves the value on the stack.
    support::set_word_value_keep(&w);
    EXPECT_EQ(stack::top, v + 1);   // keep: the stack is left alone
    EXPECT_EQ(int_value(word::value_cell(&w)), 6);
    // The plain form assigns and then drops the stack back to the frame's base.
    support::set_word_value(&w);
    EXPECT_EQ(stack::top, stack::base);   // reset to the arguments base
    EXPECT_EQ(int_value(support::word_value_checked(&w)), 6);
    Cell unset_word;
    word::make_global(&unset_word, TYPE_WORD, "support-never-set-word");
    // A word that was made but never assigned raises no-value on a checked read.
    EXPECT_EQ(raised_id([&] { support::word_value_checked(&unset_word); }), "no-value");
    saved.restore();
}

TEST_F(SupportTest, SlotsOfObjectsAndIdleFunctions) {
    Cell obj = eval("support-obj: make object! [a: 1 b: 2]");
    ASSERT_EQ(type_of(&obj), uint32_t(TYPE_OBJECT));
    collector::RootGuard keep(&obj);
    uint32_t ctx = object_ctx(&obj);
    // b's slot index in the object's context, used for every slot call below.
    int32_t b = context::index_of(ctx, symbol::intern("b"), true);
    stack::Saved saved;
    stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_NATIVE);
    Cell* v = stack::push();
    set_integer(v, 20);
    // Like set_word_value, set_slot takes its value (20) from the top of the stack.
    support::set_slot(ctx, b);
    EXPECT_EQ(int_value(support::get_slot_checked(ctx, b)), 20);
    // Finds the context word whose index is b and reads its changed flag, which the store above
    // must have set.
    bool flagged = false;
    for (uint32_t k = 0; k < context::word_count(ctx); k++)
        if (word_index(context::word_at(ctx, k)) == b)
            flagged = word_changed(context::word_at(ctx, k));
    EXPECT_TRUE(flagged);
    stack::push_unset();
    // Storing an unset raises need-value naming the slot's word "b", and the slot keeps 20.
    EXPECT_EQ(raised_id([&] { support::set_slot_checked(ctx, b); }), "need-value");
    EXPECT_EQ(arg_text(error::F_ARG1), "b");
    EXPECT_EQ(int_value(support::get_slot_checked(ctx, b)), 20);
    set_integer(stack::push(), 30);
    // The _reset form stores 30 and drops the stack back to the frame's base.
    support::set_slot_reset(ctx, b);
    EXPECT_EQ(stack::top, stack::base);
    EXPECT_EQ(int_value(support::get_slot_checked(ctx, b)), 30);

    // A function that is not running has no values to read.
    Cell fn = eval("support-fn: func [x] [x]");
    ASSERT_EQ(type_of(&fn), uint32_t(TYPE_FUNCTION));
    // Slot 0 of the idle function's context is x. Reading it raises not-defined with x named in
    // the first field.
    EXPECT_EQ(raised_id([&] { support::get_slot_checked(callable_ctx(&fn), 0); }), "not-defined");
    EXPECT_EQ(arg_text(error::F_ARG1), "x");
    saved.restore();
}

// The switch lookup over (value, cases) pushed as the arguments of a call.
std::string lookup(const char* value_src, const char* cases_src, int mode, bool skip) {
    Cell value, cases;
    lexer::load_utf8(&value, value_src);
    // Each loaded block stays rooted while the second load, the frame and the mold allocate.
    collector::RootGuard keep_value(&value);
    lexer::load_utf8(&cases, cases_src);
    collector::RootGuard keep_cases(&cases);
    stack::Saved saved;
    stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_NATIVE);
    // A loaded source is a block, so its head is the value itself: "1" gives the integer 1, "[1]"
    // gives the block [1]. The value and the cases block go in as the call's two arguments.
    stack::push_copy(block::head(&value));
    stack::push_copy(block::head(&cases));
    support::block_access(mode, skip);
    // In mode 1 the answer is read from the top of the stack; otherwise it is read from the base
    // slot. In mode 0 exactly one cell is left there.
    Cell answer = mode == 1 ? *(stack::top - 1) : *stack::base;
    if (mode == 0) {
        EXPECT_EQ(stack::top, stack::base + 1);
    }
    saved.restore();
    // The answer is molded into a fresh string, rooted while mold_into allocates, so each case
    // compares as source text such as "[found]" or "none".
    uint32_t node = string::new_node(32);
    Cell text;
    set_series(&text, TYPE_STRING, node);
    collector::RootGuard keep_text(&text);
    actions::mold_into(&answer, node);
    return string::node_to_utf8(node);
}

TEST_F(SupportTest, SwitchLookup) {
    struct Case {
        const char* value;
        const char* cases;
        int mode;
        bool skip;
        const char* expected;
    } cases[] = {
        {"1", "[1 2 [found]]", 1, true, "[found]"},
        {"2", "[1 2 [found]]", 1, true, "[found]"},
        {"3", "[1 2 [found]]", 1, true, "none"},
        {"[1]", "[[1] [found]]", 1, true, "none"},           // a block value finds nothing
        {"1", "[1 [a] 2 [b]]", 1, false, "[a]"},            // the cell after the match
        {"b", "[a 1 b]", 1, false, "b"},                     // the last cell: itself
        {R"("B")", R"(["a" 1 "b" 2])", 0, false, "2"},      // equal ignores case
        {"1.0", "[1 [int] 1.0 [float]]", 1, true, "[float]"},   // types must agree
        {"x", "[1 x y x z]", 0, false, "none"},              // mode 0 walks by 2: 1, y, z
        {"y", "[1 x y x z]", 0, false, "x"},
        {"1", "[1]", 1, true, "none"},                       // no block after the match
    };
    // Each failure message shows the value and the cases block it was looked up in.
    for (const Case& c : cases)
        EXPECT_EQ(lookup(c.value, c.cases, c.mode, c.skip), c.expected) << c.value << " in " << c.cases;
}

TEST_F(SupportTest, RuntimeWordsAreInternedAndGlobal) {
    // sym maps each runtime word id to an interned symbol with the spelling shown, including
    // non-word spellings such as "|" and "<lexer-callback>".
    EXPECT_EQ(symbol::spelling(sym(SYM_PUT_ED)), "put-ed");
    EXPECT_EQ(symbol::spelling(sym(SYM_BAR)), "|");
    EXPECT_EQ(symbol::spelling(sym(SYM_LEXER_CALLBACK)), "<lexer-callback>");
    EXPECT_EQ(symbol::spelling(sym(SYM_OOO)), "ooo");
    EXPECT_TRUE(runtime_words::is_global_word(SYM_LINUX));
    EXPECT_FALSE(runtime_words::is_global_word(SYM_X));
    // An index of at least 0 means the symbol has a slot in the global context.
    EXPECT_GE(context::index_of(context::global, sym(SYM_SWAPED), true), 0);
    EXPECT_GE(context::index_of(context::global, sym(SYM_CAT_INTERNAL), true), 0);
    Cell r;
    // make_word builds a word cell of the requested kind, here a refinement, bound to the runtime
    // word's symbol.
    runtime_words::make_word(&r, SYM_PART, TYPE_REFINEMENT);
    EXPECT_EQ(type_of(&r), uint32_t(TYPE_REFINEMENT));
    EXPECT_EQ(word_symbol(&r), sym(SYM_PART));
}

}  // namespace
