// Tasks on threads, with as many threads as the system gives: run_parallel runs every task
// once in any case, run_together all of them at once or none, and run_as_started tells how
// many run before task 0 starts, the tasks that run taking all of a shared pool of work.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel.h"

using namespace zel;

namespace {

// Threads beyond `threads` fail to be made while it lives.
struct ThreadLimit {
    explicit ThreadLimit(unsigned threads) { platform::limit_threads(threads); }
    ~ThreadLimit() { platform::limit_threads(~0u); }
};

}  // namespace

TEST(Parallel, TasksRunWhateverThreadsCanBeMade) {
    constexpr unsigned POOL = 1000;
    for (unsigned count : {1u, 2u, 5u, 8u}) {
        for (unsigned limit : {~0u, 0u, 1u, 3u}) {
            ThreadLimit hold(limit);
            unsigned made = std::min(count - 1, limit);   // threads besides the caller's
            std::string what = std::to_string(count) + " tasks, at most " +
                               (limit == ~0u ? std::string("any") : std::to_string(limit)) + " threads";

            std::vector<std::atomic<int>> ran(count);
            platform::run_parallel(count, [&](unsigned i) { ran[i]++; });
            for (unsigned i = 0; i < count; i++) EXPECT_EQ(1, ran[i].load()) << what << ", run_parallel task " << i;

            // Each task waits for all the others: they only end when they run at once.
            std::vector<std::atomic<int>> together(count);
            std::atomic<unsigned> arrived{0};
            bool all = platform::run_together(count, [&](unsigned i) {
                together[i]++;
                arrived++;
                while (arrived.load() < count) std::this_thread::yield();
            });
            EXPECT_EQ(made == count - 1, all) << what;
            for (unsigned i = 0; i < count; i++)
                EXPECT_EQ(all ? 1 : 0, together[i].load()) << what << ", run_together task " << i;

            std::vector<std::atomic<int>> took(count), items(POOL);
            std::atomic<unsigned> next{0};
            unsigned told = 0;
            bool told_first = false;
            unsigned k = platform::run_as_started(
                count,
                [&](unsigned i) {
                    if (i == 0) told_first = told != 0;
                    took[i]++;
                    for (unsigned item; (item = next++) < POOL;) items[item]++;
                },
                [&](unsigned n) { told = n; });
            EXPECT_EQ(made + 1, k) << what;
            EXPECT_EQ(k, told) << what;
            EXPECT_TRUE(told_first) << what;
            for (unsigned i = 0; i < count; i++)
                EXPECT_EQ(i < k ? 1 : 0, took[i].load()) << what << ", run_as_started task " << i;
            for (unsigned item = 0; item < POOL; item++) ASSERT_EQ(1, items[item].load()) << what << ", item " << item;
        }
    }
}

// The threads start on processors apart from each other, but no task stays tied to one: each
// may run on every processor the process may, including more threads than processors.
TEST(Parallel, TasksMayRunOnEveryAllowedProcessor) {
    cpu_set_t allowed;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    unsigned count = 2 * std::thread::hardware_concurrency() + 1;
    std::vector<int> same(count, -1);
    platform::run_parallel(count, [&](unsigned i) {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) == 0) same[i] = CPU_EQUAL(&mine, &allowed) ? 1 : 0;
    });
    for (unsigned i = 0; i < count; i++) EXPECT_EQ(1, same[i]) << "task " << i;
}
