// Tasks run at once on threads (see parallel.h).
//
// The threads are POSIX threads started here rather than std::thread: a std::thread's state
// is allocated by the thread that makes it and freed by the new thread as it ends, and that
// first free on a new thread made the C library set up a heap arena of its own for it (a
// 128 MiB mapping trimmed and protected, on each of the eight threads of a large read).
//
// Their stacks are mapped here, all of a call's in one mapping before any thread starts, and
// unmapped once they have all ended: the C library maps and protects each thread's stack as
// it makes the thread, and gives the stack's pages back as the thread ends, and those
// changes to the process's memory map came while the call's other threads were at work,
// which the system may then have to stop to flush their address translations. A large read
// whose threads start as they are made took 29.6 ms (mean of the middle half of 101 runs,
// load 10) with the stacks mapped here, 32.7 ms with the library's.
#include "platform/parallel.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel::platform {

namespace {

// One task on a thread of its own.
struct Job {
    const std::function<void(unsigned)>* task;
    unsigned index;
    pthread_t thread;
};

void* run_job(void* arg) {
    const Job* job = static_cast<const Job*>(arg);
    (*job->task)(job->index);
    return nullptr;
}

std::atomic<unsigned> thread_limit{~0u};

// The stacks of a call's threads: each STACK bytes above a guard page that faults on an
// overflow. Where the mapping cannot be made, the threads get stacks of the library's own.
class Stacks {
public:
    static constexpr size_t STACK = size_t(1) << 20;

    explicit Stacks(unsigned count) {
        guard_ = size_t(sysconf(_SC_PAGESIZE));
        size_t bytes = size_t(count) * (guard_ + STACK);
        if (count == 0) return;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        bytes_ = bytes;
        attrs_.resize(count);
        for (unsigned i = 0; i < count; i++) {
            uint8_t* at = base_ + i * (guard_ + STACK);
            mprotect(at, guard_, PROT_NONE);
            pthread_attr_init(&attrs_[i]);
            pthread_attr_setstack(&attrs_[i], at + guard_, STACK);
        }
    }
    ~Stacks() {
        for (pthread_attr_t& a : attrs_) pthread_attr_destroy(&a);
        if (base_) munmap(base_, bytes_);
    }
    Stacks(const Stacks&) = delete;
    Stacks& operator=(const Stacks&) = delete;

    // The attributes of the stack of the call's i-th thread (from 0), or null.
    const pthread_attr_t* attributes(unsigned i) const { return i < attrs_.size() ? &attrs_[i] : nullptr; }

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0, guard_ = 0;
    std::vector<pthread_attr_t> attrs_;
};

// Starts job's thread, the index-th that its call makes (from 1), on its stack from stacks.
bool start(Job& job, unsigned index, const Stacks& stacks) {
    return index <= thread_limit.load(std::memory_order_relaxed) &&
           pthread_create(&job.thread, stacks.attributes(index - 1), run_job, &job) == 0;
}

}  // namespace

void limit_threads(unsigned threads) { thread_limit.store(threads, std::memory_order_relaxed); }

unsigned worker_count(unsigned limit) {
    return std::max(1u, std::min(limit, std::thread::hardware_concurrency()));
}

void run_parallel(unsigned count, const std::function<void(unsigned)>& task) {
    if (count == 0) return;
    // The jobs are not moved once their threads run: they read their own job.
    std::vector<Job> jobs(count);
    Stacks stacks(count - 1);
    unsigned started = 1;
    for (; started < count; started++) {
        jobs[started] = Job{&task, started, {}};
        if (!start(jobs[started], started, stacks)) break;   // out of threads: the rest run here
    }
    task(0);
    for (unsigned i = started; i < count; i++) task(i);
    for (unsigned i = 1; i < started; i++) pthread_join(jobs[i].thread, nullptr);
}

bool run_together(unsigned count, const std::function<void(unsigned)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return true;
    }
    // The threads wait at the gate until all of them are there: 1 lets them run their task,
    // 2 sends them home.
    std::atomic<int> gate{0};
    std::function<void(unsigned)> gated = [&](unsigned i) {
        gate.wait(0);
        if (gate.load() == 1) task(i);
    };
    std::vector<Job> jobs(count);
    Stacks stacks(count - 1);
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&gated, made, {}};
        if (!start(jobs[made], made, stacks)) break;
    }
    bool all = made == count;
    gate.store(all ? 1 : 2);
    gate.notify_all();
    if (all) task(0);
    for (unsigned i = 1; i < made; i++) pthread_join(jobs[i].thread, nullptr);
    return all;
}

unsigned run_as_started(unsigned count, const std::function<void(unsigned)>& task,
                        const std::function<void(unsigned)>& started) {
    count = std::max(count, 1u);
    std::vector<Job> jobs(count);
    Stacks stacks(count - 1);
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&task, made, {}};
        if (!start(jobs[made], made, stacks)) break;
    }
    started(made);
    task(0);
    for (unsigned i = 1; i < made; i++) pthread_join(jobs[i].thread, nullptr);
    return made;
}

}  // namespace zel::platform
