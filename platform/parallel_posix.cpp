// Tasks run at once on threads (see parallel.h).
//
// The threads are POSIX threads started here rather than std::thread: a std::thread's state
// is allocated by the thread that makes it and freed by the new thread as it ends, and that
// first free on a new thread made the C library set up a heap arena of its own for it (a
// 128 MiB mapping trimmed and protected, on each of the eight threads of a large read).
#include "platform/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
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

// Starts job's thread, the index-th that its call makes (from 1).
bool start(Job& job, unsigned index) {
    return index <= thread_limit.load(std::memory_order_relaxed) &&
           pthread_create(&job.thread, nullptr, run_job, &job) == 0;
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
    unsigned started = 1;
    for (; started < count; started++) {
        jobs[started] = Job{&task, started, {}};
        if (!start(jobs[started], started)) break;   // out of threads: the rest run here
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
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&gated, made, {}};
        if (!start(jobs[made], made)) break;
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
    unsigned made = 1;
    for (; made < count; made++) {
        jobs[made] = Job{&task, made, {}};
        if (!start(jobs[made], made)) break;
    }
    started(made);
    task(0);
    for (unsigned i = 1; i < made; i++) pthread_join(jobs[i].thread, nullptr);
    return made;
}

}  // namespace zel::platform
