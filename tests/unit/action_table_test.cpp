// The action table generated from actions.def: registrations are checked against each
// action's signature at compile time, and refinement positions have names.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/actions.h"
#include "console/console_routines.h"
#include "startup/runtime.h"
#include "core/def_specs.h"
#include "core/symbol.h"
#include "natives/natives.h"
#include "test_support.h"

using namespace zel;

namespace {

int32_t mold_shaped(const Cell*, uint32_t, bool, bool, bool, const Cell*, int32_t, int32_t) { return 0; }
void unary_shaped(Cell*) {}

template <typename Tag, typename Fn>
constexpr bool registers(Tag tag, Fn fn) {
    return requires(actions::TypeSpec & spec) { actions::put(spec, tag, fn); };
}

// A handler registers only for an action whose signature it has; INHERIT and nullptr fit all.
static_assert(registers(ACT_MOLD, &mold_shaped));
static_assert(!registers(ACT_MOLD, &unary_shaped));
static_assert(registers(ACT_NEGATE, &unary_shaped));
static_assert(!registers(ACT_NEGATE, &mold_shaped));
static_assert(!registers(ACT_FORM, &mold_shaped));
static_assert(registers(ACT_FORM, actions::INHERIT));
static_assert(registers(ACT_FIND, nullptr));

TEST(ActionTable, PutStoresHandlerInheritAndNothing) {
    actions::TypeSpec spec{};
    actions::put(spec, ACT_MOLD, &mold_shaped);
    actions::put(spec, ACT_NEGATE, actions::INHERIT);
    actions::put(spec, ACT_CLEAR, &unary_shaped);
    actions::put(spec, ACT_CLEAR, nullptr);
    EXPECT_EQ(spec.handlers[ACT_MOLD - 1], reinterpret_cast<actions::Handler>(&mold_shaped));
    EXPECT_EQ(spec.handlers[ACT_NEGATE - 1], actions::INHERIT);
    EXPECT_EQ(spec.handlers[ACT_CLEAR - 1], nullptr);
}

TEST(ActionTable, RefinementPositionsFollowTheSpecOrder) {
    EXPECT_EQ(actions::ref::FIND::part, 0);
    EXPECT_EQ(actions::ref::FIND::match, 10);
    EXPECT_EQ(actions::ref::MOLD::part, 3);
    EXPECT_EQ(actions::ref::WRITE::as, 7);
    EXPECT_STREQ(actions::ref::ROUND::names, "(to, even, down, half_down, floor, ceiling, half_ceiling)");
    EXPECT_STREQ(actions::ref::ADD::names, "()");
}

// The dispatcher table comes from actions.def: every action has its dispatcher but set-path
// and compare, which are not callable, and no number outside the list has one.
TEST(ActionTable, DispatchersFromTheDefFile) {
    runtime::init_for_tests(console::define_routines);
    for (int n = -1; n <= ACTION_COUNT + 2; n++) {
        bool listed = n >= 1 && n <= ACTION_COUNT && n != ACT_SET_PATH && n != ACT_COMPARE;
        EXPECT_EQ(actions::is_callable(n), listed) << n;
        if (n >= 0 && n <= ACTION_COUNT) {
            EXPECT_EQ(actions::dispatchers[n] != nullptr, listed) << n;
        }
    }
    EXPECT_EQ(ACTION_COUNT, 62);
}

// The natives table comes from natives.def: every listed slot holds its own entry, and the
// slots past the list hold the one that raises not-done.
TEST(NativeTable, FilledFromTheDefFile) {
    runtime::init_for_tests(console::define_routines);
    natives::NativeFn unfilled = natives::table[natives::SLOT_COUNT];
    std::vector<natives::NativeFn> seen;
    for (int slot = 1; slot <= natives::HIGHEST_SLOT; slot++) {
        EXPECT_NE(natives::table[slot], unfilled) << slot;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), natives::table[slot]), 0) << slot;
        seen.push_back(natives::table[slot]);
    }
    for (int slot = natives::HIGHEST_SLOT + 1; slot <= natives::SLOT_COUNT; slot++)
        EXPECT_EQ(natives::table[slot], unfilled) << slot;
    EXPECT_EQ(natives::HIGHEST_SLOT, 107);
}

TEST(SpecCheck, RefinementWordsFromTheCxxNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(def_specs::refinement_words("(to, even, half_down, case_)"), (V{"to", "even", "half-down", "case"}));
    EXPECT_EQ(def_specs::refinement_words("()"), V{});
    EXPECT_EQ(def_specs::refinement_words(""), V{});
}

TEST(SpecCheck, TheLibraryAgreesWithTheDefFiles) {
    runtime::init_for_tests(console::define_routines);
    EXPECT_EQ(def_specs::check(TYPE_ACTION, def_specs::actions()), "");
    EXPECT_EQ(def_specs::check(TYPE_NATIVE, natives::expected_specs()), "");
}

// Each way a spec can drift from its list is reported, naming the word.
TEST(SpecCheck, DetectsAMismatch) {
    runtime::init_for_tests(console::define_routines);
    test::eval_source(
        "probe-action: make action! [[series value /part range /only /case] 31]"
        " probe-native: make native! [[value /all] 4]"
        " probe-other: 7");
    struct Case {
        uint32_t type;
        def_specs::Expected e;
        const char* fragment;  // in the message, "" when they agree
    };
    const Case cases[] = {
        {TYPE_ACTION, {"probe-action", 31, "(part, only, case_)"}, ""},
        {TYPE_ACTION, {"probe-action", 31, "(part, case_, only)"}, "refinements are /part /only /case"},
        {TYPE_ACTION, {"probe-action", 31, "(part, only)"}, "the C++ list has /part /only"},
        {TYPE_ACTION, {"probe-action", 31, "(part, only, case_, same)"}, "refinements"},
        {TYPE_ACTION, {"probe-action", 32, "(part, only, case_)"}, "slot 31"},
        {TYPE_NATIVE, {"probe-native", 4, "(all)"}, ""},
        {TYPE_NATIVE, {"probe-native", 4, ""}, "the C++ list has none"},
        {TYPE_NATIVE, {"probe-action", 31, "(part, only, case_)"}, "does not hold a native!"},
        {TYPE_NATIVE, {"probe-other", 7, ""}, "does not hold"},
        {TYPE_NATIVE, {"probe-unset-word", 7, ""}, "does not hold"},
    };
    for (const auto& c : cases) {
        std::string m = def_specs::compare(c.type, c.e);
        if (!*c.fragment) {
            EXPECT_EQ(m, "") << c.e.word;
            continue;
        }
        EXPECT_NE(m.find(c.fragment), std::string::npos) << m;
        EXPECT_EQ(m.rfind(c.e.word, 0), 0u) << m;
    }
    EXPECT_NE(def_specs::check(TYPE_ACTION, {{"probe-action", 31, "(part)"}, {"probe-action", 31, "(part, only, case_)"}}),
              "");
}

}  // namespace

// Rows of the registry after start-up: symbol! answers only compare, context! nothing, and a
// child type holds its parent's handler wherever it inherits.
TEST(ActionTable, RegisteredRowsAfterStartUp) {
    runtime::init_for_tests(console::define_routines);
    for (int a = 1; a <= ACTION_COUNT; a++) {
        if (a == int(ACT_COMPARE)) EXPECT_NE(actions::handler_of(TYPE_SYMBOL, a), nullptr);
        else EXPECT_EQ(actions::handler_of(TYPE_SYMBOL, a), nullptr) << "symbol! action " << a;
        EXPECT_EQ(actions::handler_of(TYPE_CONTEXT, a), nullptr) << "context! action " << a;
    }
    // set-word! overrides only mold; refinement! has no index?.
    EXPECT_EQ(actions::handler_of(TYPE_SET_WORD, int(ACT_FORM)), actions::handler_of(TYPE_WORD, int(ACT_FORM)));
    EXPECT_EQ(actions::handler_of(TYPE_SET_WORD, int(ACT_COMPARE)), actions::handler_of(TYPE_WORD, int(ACT_COMPARE)));
    EXPECT_NE(actions::handler_of(TYPE_SET_WORD, int(ACT_MOLD)), actions::handler_of(TYPE_WORD, int(ACT_MOLD)));
    EXPECT_NE(actions::handler_of(TYPE_WORD, int(ACT_INDEX_Q)), nullptr);
    EXPECT_EQ(actions::handler_of(TYPE_REFINEMENT, int(ACT_INDEX_Q)), nullptr);
}

// symbol! compares the spellings of two entries as texts, case-insensitively unless strict.
TEST(ActionTable, SymbolEntriesCompareTheirSpellings) {
    runtime::init_for_tests(console::define_routines);
    auto entry = [](const char* text) { return *symbol::entry(symbol::intern(text)); };
    Cell lower = entry("symcmp-abc"), upper = entry("SYMCMP-ABC"), other = entry("symcmp-abd");
    EXPECT_EQ(actions::compare_raw(&lower, &upper, actions::OP_EQUAL), 0);
    EXPECT_NE(actions::compare_raw(&lower, &upper, actions::OP_STRICT_EQUAL), 0);
    EXPECT_LT(actions::compare_raw(&upper, &other, actions::OP_LESSER), 0);
    EXPECT_EQ(actions::compare_raw(&lower, &lower, actions::OP_SAME), 0);
    EXPECT_NE(actions::compare_raw(&lower, &upper, actions::OP_SAME), 0);
    Cell number;
    set_integer(&number, 1);
    EXPECT_EQ(actions::compare_raw(&lower, &number, actions::OP_EQUAL), -2);
}
