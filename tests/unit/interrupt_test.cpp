// A pending interrupt (the user's Ctrl+C) stops natives that walk series without reaching a
// safe point of the interpreter: comparing, molding and forming blocks. The walk unwinds, the
// interrupt is taken (cleared), and the values walked are left as they were.
#include "core/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/externals.h"
#include "core/interpreter.h"
#include "core/memory.h"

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

// Runs `body` with each interpreter route's name: compiled blocks, the walker alone, and the
// general route a tracer takes; the routes' settings are restored afterwards.
template <class Body>
void in_every_route(Body body) {
    struct Route {
        const char* name;
        bool code_cache, fast_paths;
    } routes[] = {{"compiled", true, true}, {"walker", false, true}, {"general", false, false}};
    bool saved_cache = interp::code_cache, saved_fast = interp::fast_paths;
    for (const Route& r : routes) {
        interp::code_cache = r.code_cache;
        interp::fast_paths = r.fast_paths;
        body(r.name);
    }
    interp::code_cache = saved_cache;
    interp::fast_paths = saved_fast;
}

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

// A loop that never ends by itself, whatever its blocks hold (nothing, one value, an
// expression), stops at an interrupt that comes while it runs, in every interpreter route:
// compiled blocks, the walker alone, and the general route a tracer takes. The interrupt
// comes from another thread, as a signal handler would raise it; a loop it does not stop
// ends the process after a generous wait, so the failure cannot hang the suite.
TEST_F(Interrupts, StopEveryEndlessLoop) {
    const char* loops[] = {
        "forever []",
        "forever [1]",
        "forever [x: 1]",
        "while [true] []",
        "while [true] [1]",
        "until [false]",
        "loop 2000000000 []",
        "loop 2000000000 [1]",
        "repeat i 2000000000 []",
        "foreach x [1 2 3] [] forever []",
        "f: does [forever []] f",
        "g: func [n] [loop n []] g 2000000000",
        "h: func [] [n: 0 while [true] [n: n + 1]] h",
        "k: func [] [until [false]] k",
        "b: [] forever b",
    };
    in_every_route([&](const char* mode) {
        for (const char* src : loops) {
            std::atomic<bool> done{false};
            std::string what = std::string(src) + " (" + mode + ")";
            std::thread watcher([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                interrupt::request();
                for (int i = 0; i < 2000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!done) {
                    std::fprintf(stderr, "an interrupt did not stop %s\n", what.c_str());
                    std::_Exit(1);
                }
            });
            bool raised = false;
            Cell r = eval_source(src, &raised);
            done = true;
            watcher.join();
            EXPECT_TRUE(raised) << what;
            // No catch waits for the halt request here: it comes as the error of a throw
            // without a catch.
            EXPECT_NE(molded(&r).find("arg1: 'halt-request"), std::string::npos) << what;
            EXPECT_FALSE(interrupt::requested) << what;
        }
    });
}

// An interrupt that comes while a collection runs is kept for the next safe point: here a
// resource released by the collection's sweep requests it, as a signal arriving then would.
// The loop allocates nothing, so no later collection would bring the request back; it must
// stop at once (a loop that does not ends the process after a generous wait).
TEST_F(Interrupts, RequestDuringCollectionIsKept) {
    static uint32_t kind = externals::register_kind("test-interrupting", [](void*) { interrupt::request(); });
    in_every_route([&](const char* mode) {
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            for (int i = 0; i < 6000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                std::fprintf(stderr, "an interrupt that came during a collection was lost (%s)\n", mode);
                std::_Exit(1);
            }
        });
        static int resource;
        externals::table().add_record(&resource, kind);   // unmarked: released by the next sweep
        memory::collection_wanted = true;
        bool raised = false;
        Cell r = eval_source("until [false]", &raised);
        done = true;
        watcher.join();
        EXPECT_TRUE(raised) << mode;
        EXPECT_NE(molded(&r).find("arg1: 'halt-request"), std::string::npos) << mode;
    });
}

// The periodic step may ask for itself again from its hook: the next safe point then runs it
// again, in every interpreter route, whether or not a collection came between. A budget of
// safe points built on that (the preprocessor fuzz harness's) stops recursion that never
// reaches a loop's round, where the step is looked at anyway.
struct CountingStep {
    static inline long count = 0;
    static inline long stop_after = 0;
    static void step() {
        count++;
        interrupt::tick_due = true;
        if (stop_after && count >= stop_after) interrupt::request();
    }
};

TEST_F(Interrupts, PeriodicStepAskedAgainRunsAtTheNextSafePoints) {
    struct Case {
        const char* name;
        const char* src;
        long stop_after;    // 0: runs to its end
        long at_least;      // steps counted
    } cases[] = {
        // A recursion of 500 calls, each body at least one safe point.
        {"recursion", "f: func [n] [either n > 0 [f n - 1] [0]] f 500", 0, 500},
        // Recursion that allocates (64 MB in all), so that collections come between the steps.
        {"recursion that collects", "g: func [n] [either n > 0 [append copy [] make block! 20000 g n - 1] [0]] g 200", 0, 200},
        // Recursion that branches (2^17 calls): the step's interrupt stops it on the way.
        {"branching recursion stopped", "h: func [n] [either n > 0 [h n - 1 h n - 1] [0]] h 16", 20000, 20000},
    };
    in_every_route([&](const char* mode) {
        for (const Case& c : cases) {
            std::string what = std::string(c.name) + " (" + mode + ")";
            CountingStep::count = 0;
            CountingStep::stop_after = c.stop_after;
            interrupt::tick_hook = CountingStep::step;
            interrupt::request_tick();
            bool raised = false;
            Cell r = eval_source(c.src, &raised);
            interrupt::tick_hook = nullptr;
            interrupt::tick_due = false;
            EXPECT_GE(CountingStep::count, c.at_least) << what;
            EXPECT_EQ(raised, c.stop_after != 0) << what << ": " << molded(&r).substr(0, 200);
            if (c.stop_after) EXPECT_NE(molded(&r).find("arg1: 'halt-request"), std::string::npos) << what;
            else EXPECT_EQ(molded(&r).substr(0, 200), "0") << what;
            EXPECT_FALSE(interrupt::requested) << what;
        }
    });
}

}  // namespace
}  // namespace zel::test
