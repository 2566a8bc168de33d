// port! values whose scheme's actor is a handle!: language code cannot make a handle, so the
// scheme is registered here with one. Such a port is made, and every action on it is refused.
#include "core/word.h"
#include "datatypes/scalar/handle.h"
#include "test_support.h"

namespace zel {
namespace {

class PortTest : public test::StackTest {};

TEST_F(PortTest, HandleActorIsAcceptedButServesNoAction) {
    Cell h;
    handle::write_cell(&h, 7, handle::PLAIN);
    word::set_global("port-test-handle", &h);
    bool raised = false;
    Cell p = test::eval_source(
        "register-scheme object [name: 'handled title: \"\" info: none actor: port-test-handle]\n"
        "port-test-port: make port! [scheme: 'handled]",
        &raised);
    ASSERT_FALSE(raised) << test::molded(&p);
    EXPECT_EQ(TYPE_PORT, type_of(&p));
    for (const char* action : {"length? port-test-port", "read port-test-port", "write port-test-port 1",
                               "open port-test-port", "close port-test-port", "query port-test-port",
                               "swap port-test-port 1", "read handled://x", "open handled://x"}) {
        Cell e = test::eval_source(action, &raised);
        ASSERT_TRUE(raised) << action;
        const Cell* id = error::field(&e, error::F_ID);
        EXPECT_EQ("no-port-action", std::string(symbol::spelling(word_symbol(id)))) << action;
    }
}

}  // namespace
}  // namespace zel
