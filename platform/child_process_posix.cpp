// Running other programs on POSIX: posix_spawnp with pipes pumped by poll (see
// child_process.h).
#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>

#include "platform/process_exit.h"

extern char** environ;

namespace zel::platform {

namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// One standard stream of the child: the descriptor the child gets, and the parent's end of
// the pipe when there is one.
struct Stream {
    Fd child;
    Fd parent;
};

bool make_pipe(Stream& s, bool child_reads) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    s.child.reset(child_reads ? fds[0] : fds[1]);
    s.parent.reset(child_reads ? fds[1] : fds[0]);
    fcntl(s.parent.get(), F_SETFL, fcntl(s.parent.get(), F_GETFL) | O_NONBLOCK);
    return true;
}

bool open_into(Stream& s, const std::string& path, int flags) {
    if (path.find('\0') != std::string::npos) return false;
    s.child.reset(::open(path.c_str(), flags | O_CLOEXEC, 0666));
    return s.child.valid();
}

bool prepare_input(const ChildInput& in, Stream& s) {
    switch (in.kind) {
        case ChildInput::Kind::INHERIT: return true;
        case ChildInput::Kind::BYTES: return make_pipe(s, true);
        case ChildInput::Kind::FILE: {
            // A directory opens for reading here but is no input: it counts as a file that
            // cannot be opened.
            struct stat st;
            return open_into(s, in.path, O_RDONLY) && fstat(s.child.get(), &st) == 0 && !S_ISDIR(st.st_mode);
        }
    }
    return false;
}

bool prepare_output(const ChildOutput& out, Stream& s) {
    switch (out.kind) {
        case ChildOutput::Kind::DISCARD: return open_into(s, "/dev/null", O_WRONLY);
        case ChildOutput::Kind::CAPTURE: return make_pipe(s, false);
        case ChildOutput::Kind::FILE: return open_into(s, out.path, O_WRONLY | O_CREAT | O_APPEND);
    }
    return false;
}

// Starts argv with the three streams; returns the process id, or the negated errno.
pid_t spawn(const std::vector<std::string>& argv, Stream streams[3]) {
    if (argv.empty()) return -ENOENT;
    std::vector<char*> args;
    for (const std::string& a : argv) {
        if (a.find('\0') != std::string::npos) return -EINVAL;
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int k = 0; k < 3; k++)
        if (streams[k].child.valid()) posix_spawn_file_actions_adddup2(&actions, streams[k].child.get(), k);
    // The runtime ignores SIGPIPE; the child starts with every signal at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -err;
}

// Keeps n more bytes of a captured output; false when they would pass its limit or no memory
// is left for them (the output is then marked overflowed, and holds what fitted).
bool keep(ChildOutput& out, const char* bytes, size_t n) {
    size_t room = out.limit - std::min(out.limit, out.captured.size());
    bool fits = n <= room;
    try {
        out.captured.append(bytes, fits ? n : room);
    } catch (const std::bad_alloc&) {
        out.overflowed = true;
        return false;
    }
    if (!fits) out.overflowed = true;
    return fits;
}

// Writes the input and reads both outputs as each pipe is ready, until every pipe closed:
// PUMP_DONE when every pipe closed; PUMP_INTERRUPTED when an interrupt ended it before;
// PUMP_OVERFLOWED, with every pipe closed, as soon as a captured output overflows.
enum PumpEnd { PUMP_DONE, PUMP_INTERRUPTED, PUMP_OVERFLOWED };
PumpEnd pump(Stream streams[3], const std::string& input, ChildOutput* outputs[2], bool (*interrupted)(),
             void (*step)()) {
    size_t written = 0;
    if (streams[0].parent.valid() && input.empty()) streams[0].parent.reset();
    char chunk[65536];
    for (;;) {
        pollfd fds[3];
        int count = 0;
        int which[3];
        for (int k = 0; k < 3; k++) {
            if (!streams[k].parent.valid()) continue;
            fds[count] = {streams[k].parent.get(), short(k == 0 ? POLLOUT : POLLIN), 0};
            which[count++] = k;
        }
        if (count == 0) return PUMP_DONE;
        int ready = poll(fds, nfds_t(count), step ? CallRequest::STEP_MS : -1);
        if (ready < 0 && errno != EINTR) return PUMP_DONE;
        if (ready <= 0) {
            if (step) step();
            if (interrupted && interrupted()) return PUMP_INTERRUPTED;
            continue;
        }
        for (int i = 0; i < count; i++) {
            if (!fds[i].revents) continue;
            Stream& s = streams[which[i]];
            if (which[i] == 0) {
                ssize_t n = ::write(s.parent.get(), input.data() + written, input.size() - written);
                if (n > 0) written += size_t(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) s.parent.reset();
            } else {
                ssize_t n = ::read(s.parent.get(), chunk, sizeof chunk);
                if (n > 0) {
                    if (!keep(*outputs[which[i] - 1], chunk, size_t(n))) {
                        for (int k = 0; k < 3; k++) streams[k].parent.reset();
                        return PUMP_OVERFLOWED;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    s.parent.reset();
                }
            }
        }
    }
}

void reap_later(pid_t pid);

// Waits for the child's end; -2 when an interrupt came first. With an interrupt to watch
// for or a step to run, the wait polls a descriptor of the child (which a signal interrupts;
// waitpid itself is restarted by the handler), or looks every 10 ms where the system has
// none; the step runs between the looks.
int64_t wait_for(pid_t pid, bool (*interrupted)(), void (*step)()) {
    int status = 0;
    const bool watch = interrupted || step;
#ifdef SYS_pidfd_open
    if (watch) {
        int fd = int(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            struct Closer {
                int fd;
                ~Closer() { close(fd); }
            } closer{fd};
            pollfd p{fd, POLLIN, 0};
            for (;;) {
                int ready = poll(&p, 1, step ? CallRequest::STEP_MS : -1);
                if (ready > 0 || (ready < 0 && errno != EINTR)) break;
                if (step) step();
                if (interrupted && interrupted()) return -2;
            }
        }
    }
#endif
    for (;;) {
        pid_t got = waitpid(pid, &status, watch ? WNOHANG : 0);
        if (got == pid) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (step) step();
        if (interrupted && interrupted()) return -2;
        timespec tick{0, 10 * 1000000L};
        nanosleep(&tick, nullptr);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Children whose reaper thread could not start (the system had no memory for it): collected
// by the calls that follow, once they ended.
std::vector<pid_t> unreaped;

void reap_ended() {
    std::erase_if(unreaped, [](pid_t pid) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
    });
}

void* reap(void* child) {
    pid_t pid = pid_t(reinterpret_cast<intptr_t>(child));
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Collects a child nobody waits for once it ends, on a thread of its own with a small stack
// (it only waits).
void reap_later(pid_t pid) {
    reap_ended();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<size_t>(PTHREAD_STACK_MIN, size_t(256) << 10));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(intptr_t(pid))) == 0;
    pthread_attr_destroy(&attr);
    if (started) return;
    try {
        unreaped.push_back(pid);
    } catch (const std::bad_alloc&) {
        // Not even that: the child stays a zombie until this process ends.
    }
}

std::vector<std::string> shell_argv(const std::string& command) { return {"/bin/sh", "-c", command}; }

// The child a call waits for while the wait runs a step: the step may end the process (the
// window console closed), and the child is then asked to end with it, as Escape would have
// asked it.
pid_t waited_child = 0;

void end_waited_child() {
    if (waited_child > 0) kill(waited_child, SIGTERM);
    waited_child = 0;
}

// Keeps the waited child for end_waited_child while it is waited for.
struct WaitedChild {
    explicit WaitedChild(pid_t pid) {
        static const bool registered = (before_exit(end_waited_child), true);
        (void)registered;
        waited_child = pid;
    }
    ~WaitedChild() { waited_child = 0; }
};

}  // namespace

std::vector<std::string> split_command_line(std::string_view command) {
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) out.push_back(word);
    return out;
}

int64_t call(CallRequest& request) {
    signal(SIGPIPE, SIG_IGN);   // a child that stops reading must not end this process
    Stream streams[3];
    if (!prepare_input(request.input, streams[0]) || !prepare_output(request.output, streams[1]) ||
        !prepare_output(request.error, streams[2]))
        return -1;
    std::vector<std::string> argv = request.shell            ? shell_argv(request.command)
                                    : request.single_program ? std::vector<std::string>{request.command}
                                                             : split_command_line(request.command);
    // A file given without a folder is a file of the current folder when one is there (the
    // search path is the fallback, as for a program name); posix_spawnp would only search.
    if (!request.shell && request.single_program && !argv.empty() && argv[0].find('/') == std::string::npos) {
        struct stat st;
        if (::stat(argv[0].c_str(), &st) == 0 && S_ISREG(st.st_mode)) argv[0] = "./" + argv[0];
    }
    pid_t pid = spawn(argv, streams);
    // A program name that is not found may be one of the shell's own commands; a path that
    // names nothing cannot be, and fails at once.
    bool names_path = !argv.empty() && argv[0].find('/') != std::string::npos;
    if (pid == -ENOENT && !request.shell && !names_path) pid = spawn(shell_argv(request.command), streams);
    if (pid < 0) return -1;
    for (Stream& s : streams) s.child.reset();

    bool waited = request.wait || request.input.kind != ChildInput::Kind::INHERIT ||
                  request.output.kind != ChildOutput::Kind::DISCARD || request.error.kind != ChildOutput::Kind::DISCARD;
    if (!waited) {
        reap_later(pid);
        return pid;
    }
    ChildOutput* outputs[2] = {&request.output, &request.error};
    PumpEnd end;
    int64_t status;
    try {
        std::optional<WaitedChild> kept;
        if (request.step) kept.emplace(pid);
        end = pump(streams, request.input.bytes, outputs, request.interrupted, request.step);
        status = end == PUMP_DONE ? wait_for(pid, request.interrupted, request.step) : -2;
    } catch (...) {
        // The step left by an exception: the child is asked to end and collected whenever
        // it does; the pipes close as the streams go.
        kill(pid, SIGTERM);
        reap_later(pid);
        throw;
    }
    if (end == PUMP_OVERFLOWED) {
        // Output beyond its limit: the child is ended and collected; what it wrote up to the
        // limit stays captured.
        ::kill(pid, SIGKILL);
        wait_for(pid, nullptr, nullptr);
        return -1;
    }
    if (status == -2) {
        // Interrupted: the child is asked to end, and collected whenever it does.
        kill(pid, SIGTERM);
        reap_later(pid);
        return -1;
    }
    return status;
}

void open_with_default_application(std::string_view target) {
    Stream streams[3];
    if (!prepare_output(ChildOutput{}, streams[1]) || !prepare_output(ChildOutput{}, streams[2])) return;
    pid_t pid = spawn({"xdg-open", std::string(target)}, streams);
    if (pid > 0) reap_later(pid);
}

}  // namespace zel::platform
