// Work spread over the processors: a few tasks run at once on threads of their own, for
// large pieces of work that touch no runtime state (reading a file in slices, decoding its
// text). Nothing here allocates series memory or evaluates code. A call's threads start on
// processors apart from each other and from the caller's, and may move once they run.
#pragma once
#include <functional>

namespace zel::platform {

// How many tasks large work is cut into: the processors there are, at least 1 and at most
// limit.
unsigned worker_count(unsigned limit);

// Runs task(0) .. task(count - 1), task(0) on the calling thread and each other on a thread
// of its own, and returns when every one has ended. Tasks whose thread cannot be started
// run on the calling thread after task(0), so every task runs in any case; tasks that wait
// for each other need run_together. A task must not throw.
void run_parallel(unsigned count, const std::function<void(unsigned)>& task);

// The same when every task runs at once, or none: the threads are started first, and when
// one cannot be, no task runs and the answer is false. Tasks may then wait for each other.
bool run_together(unsigned count, const std::function<void(unsigned)>& task);

// For tasks that take their work from a common pool, so that a task that does not run
// leaves nothing undone: task(1) .. task(k - 1) each start on a thread of their own as soon
// as it is made, then started(k) is called and task(0) runs on the calling thread; returns
// k once every task that ran has ended. k is count unless a thread could not be made (the
// tasks from there on then do not run), and at least 1. The first tasks are at work while
// the later threads are still being made. A task must not throw.
unsigned run_as_started(unsigned count, const std::function<void(unsigned)>& task,
                        const std::function<void(unsigned)>& started);

// For tests: each call above makes at most `threads` threads besides the calling one, as if
// the system refused the others (until it is called again; the default is no limit).
void limit_threads(unsigned threads);

}  // namespace zel::platform
