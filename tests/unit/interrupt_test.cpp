// A pending interrupt (the user's Ctrl+C) stops natives that walk series without reaching a
// safe point of the interpreter: comparing, molding and forming blocks. The walk unwinds, the
// interrupt is taken (cleared), and the values walked are left as they were.
#include "core/interrupt.h"

#include <string>

#include "tests/unit/test_support.h"

namespace zel::test {
namespace {

class Interrupts : public StackTest {
protected:
    void TearDown() override {
        interrupt::clear();
        StackTest::TearDown();
    }
};

TEST_F(Interrupts, StopWalksOverBlocks) {
    collector::RootedCell a, b;
    *&a = eval_source("x: [1 [2 3] \"s\"] loop 3 [x: reduce [x x]] x");
    *&b = eval_source("y: [1 [2 3] \"s\"] loop 3 [y: reduce [y y]] y");
    std::string before = molded(&a);
    struct Case {
        const char* name;
        void (*walk)(Cell* a, Cell* b);
    } cases[] = {
        {"compare", [](Cell* x, Cell* y) { actions::compare_raw(x, y, actions::OP_EQUAL); }},
        {"mold", [](Cell* x, Cell*) {
             Cell out;
             actions::mold_value(&out, x);
         }},
        {"form", [](Cell* x, Cell*) {
             Cell out;
             actions::form_value(&out, x);
         }},
    };
    for (const Case& c : cases) {
        // Without an interrupt the walk ends normally.
        EXPECT_EQ(stack::capture([&] { c.walk(&a, &b); }), stack::LEVEL_NONE) << c.name;
        interrupt::requested = true;
        EXPECT_NE(stack::capture([&] { c.walk(&a, &b); }), stack::LEVEL_NONE) << c.name;
        EXPECT_FALSE(interrupt::requested) << c.name << ": the interrupt is taken";
        EXPECT_EQ(cycle::depth(), 0u) << c.name << ": the walk's cycle entries are gone";
        EXPECT_EQ(molded(&a), before) << c.name;
    }
}

}  // namespace
}  // namespace zel::test
