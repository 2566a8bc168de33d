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
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel::platform {

namespace {

// One task on a thread of its own. `allowed` is the processors it may move to once it runs.
struct Job {
    const std::function<void(unsigned)>* task;
    unsigned index;
    pthread_t thread;
    const cpu_set_t* allowed;
};

void* run_job(void* arg) {
    const Job* job = static_cast<const Job*>(arg);
    if (job->allowed) pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), job->allowed);
    (*job->task)(job->index);
    return nullptr;
}

std::atomic<unsigned> thread_limit{~0u};

// The attributes of a call's threads: where each one starts and its stack.
//
// Each thread starts on a processor of its own, none on the caller's, and is free to move
// from there once it runs. Left to itself, the scheduler of a virtual machine placed new
// threads on processors already busy with the call's other threads, the caller's among them,
// and a thread that waited there for its neighbour's time slice held the whole call back by
// 2 to 3 ms: a 200 MiB text read took 16 to 17 ms (medians of 61 runs, timed in the process),
// 14.6 to 15 ms with its threads placed apart.
//
// Each stack is STACK bytes above a guard page that faults on an overflow. Where the mapping
// cannot be made, the threads get stacks of the library's own.
class ThreadAttributes {
public:
    static constexpr size_t STACK = size_t(1) << 20;

    explicit ThreadAttributes(unsigned count) : attrs_(count) {
        for (pthread_attr_t& a : attrs_) pthread_attr_init(&a);
        if (count == 0) return;
        map_stacks(count);
        place_apart(count);
    }
    ~ThreadAttributes() {
        for (pthread_attr_t& a : attrs_) pthread_attr_destroy(&a);
        if (base_) munmap(base_, bytes_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    // The attributes of the call's i-th thread (from 0).
    const pthread_attr_t* of(unsigned i) const { return &attrs_[i]; }
    // Lets the i-th thread start on any allowed processor (its own may have gone offline
    // since the call began); false when it could do so already.
    bool unplace(unsigned i) {
        if (!placed_) return false;
        pthread_attr_setaffinity_np(&attrs_[i], sizeof allowed_, &allowed_);
        return true;
    }
    // The processors the threads may move to, or null when they start where the system says.
    const cpu_set_t* allowed() const { return placed_ ? &allowed_ : nullptr; }

private:
    void map_stacks(unsigned count) {
        size_t guard = size_t(sysconf(_SC_PAGESIZE));
        size_t bytes = size_t(count) * (guard + STACK);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        bytes_ = bytes;
        for (unsigned i = 0; i < count; i++) {
            uint8_t* at = base_ + i * (guard + STACK);
            mprotect(at, guard, PROT_NONE);
            pthread_attr_setstack(&attrs_[i], at + guard, STACK);
        }
    }

    // Thread i starts on the i-th allowed processor other than the caller's, taken in turn
    // when there are more threads than such processors (a thread whose placement the system
    // refuses starts where it says).
    void place_apart(unsigned count) {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        int here = sched_getcpu();
        std::vector<int> others;
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &allowed_) && c != here) others.push_back(c);
        if (others.empty()) return;
        placed_ = true;
        for (unsigned i = 0; i < count; i++) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(others[i % others.size()], &one);
            pthread_attr_setaffinity_np(&attrs_[i], sizeof one, &one);
        }
    }

    std::vector<pthread_attr_t> attrs_;
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    cpu_set_t allowed_;
    bool placed_ = false;
};

// Starts job's thread, the index-th that its call makes (from 1), with its attributes.
bool start(Job& job, unsigned index, ThreadAttributes& attrs) {
    if (index > thread_limit.load(std::memory_order_relaxed)) return false;
    job.allowed = attrs.allowed();
    if (pthread_create(&job.thread, attrs.of(index - 1), run_job, &job) == 0) return true;
    return attrs.unplace(index - 1) && pthread_create(&job.thread, attrs.of(index - 1), run_job, &job) == 0;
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
    ThreadAttributes attrs(count - 1);
    unsigned started = 1;
    for (; started < count; started++) {
        jobs[started] = Job{&task, started, {}, nullptr};
        if (!start(jobs[started], started, attrs)) break;   // out of threads: the rest run here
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
    ThreadAttributes attrs(count - 1);
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&gated, made, {}, nullptr};
        if (!start(jobs[made], made, attrs)) break;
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
    ThreadAttributes attrs(count - 1);
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&task, made, {}, nullptr};
        if (!start(jobs[made], made, attrs)) break;
    }
    started(made);
    task(0);
    for (unsigned i = 1; i < made; i++) pthread_join(jobs[i].thread, nullptr);
    return made;
}

}  // namespace zel::platform
