// Tasks run at once on threads (see parallel.h).
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace zel::platform {

unsigned worker_count(unsigned limit) {
    return std::max(1u, std::min(limit, std::thread::hardware_concurrency()));
}

void run_parallel(unsigned count, const std::function<void(unsigned)>& task) {
    std::vector<std::thread> workers;
    workers.reserve(count);
    unsigned started = 1;
    for (; started < count; started++) {
        try {
            workers.emplace_back(task, started);
        } catch (const std::system_error&) {
            break;   // out of threads: the rest run here
        }
    }
    if (count > 0) task(0);
    for (unsigned i = started; i < count; i++) task(i);
    for (std::thread& w : workers) w.join();
}

bool run_together(unsigned count, const std::function<void(unsigned)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return true;
    }
    // The threads wait at the gate until all of them are there: 1 lets them run their task,
    // 2 sends them home.
    std::atomic<int> gate{0};
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (unsigned i = 1; i < count; i++) {
        try {
            workers.emplace_back([&, i] {
                gate.wait(0);
                if (gate.load() == 1) task(i);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    bool all = workers.size() == count - 1;
    gate.store(all ? 1 : 2);
    gate.notify_all();
    if (all) task(0);
    for (std::thread& w : workers) w.join();
    return all;
}

}  // namespace zel::platform
