// Files and directories on POSIX (see files.h).
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/descriptor_write.h"
#include "platform/parallel.h"
#include "platform/process.h"
#include "platform/random.h"

namespace zel::platform {

namespace {

// A path the system can take: not empty and without NUL bytes.
bool usable(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

// open(2), which waits for the other end when path names a FIFO: an interrupt (Ctrl+C)
// ends that wait, and the open then fails.
int open_interruptibly(std::string_view path, int flags, mode_t mode = 0) {
    std::string name(path);
    InterruptibleCalls calls;
    for (;;) {
        if (calls.interrupted()) return -1;
        int fd = ::open(name.c_str(), flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Opens path for reading; -1 when it cannot be opened, names a directory or holds a NUL.
// no_wait keeps a FIFO without a writer from blocking the open.
int open_regular(std::string_view path, struct stat* st, bool no_wait = false) {
    if (!usable(path)) return -1;
    int flags = O_RDONLY | O_CLOEXEC;
    int fd = no_wait ? ::open(std::string(path).c_str(), flags | O_NONBLOCK) : open_interruptibly(path, flags);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || S_ISDIR(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<uint64_t> file_size(std::string_view path) {
    struct stat st;
    int fd = open_regular(path, &st, true);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return uint64_t(st.st_size);
}

std::optional<PathInfo> path_info(std::string_view path) {
    if (!usable(path)) return std::nullopt;
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
    PathInfo info;
    info.is_dir = S_ISDIR(st.st_mode);
    info.size = uint64_t(st.st_size);
    info.modified_seconds = int64_t(st.st_mtim.tv_sec);
    info.modified_nanos = int32_t(st.st_mtim.tv_nsec);
    return info;
}

InputFile::InputFile(std::string_view path) {
    struct stat st;
    fd_ = open_regular(path, &st);
    if (fd_ < 0) return;
    if (S_ISREG(st.st_mode))
        size_ = uint64_t(st.st_size);
    else
        may_wait_ = true;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t InputFile::read(uint8_t* into, size_t n) {
    if (may_wait_) {
        // A pipe, FIFO or terminal may wait for its writer for ever: an interrupt ends the
        // wait, and the read fails.
        InterruptibleCalls calls;
        for (;;) {
            if (calls.interrupted()) return -1;
            ssize_t got = ::read(fd_, into, n);
            if (got >= 0) return int64_t(got);
            if (errno != EINTR) return -1;
        }
    }
    for (;;) {
        ssize_t got = ::read(fd_, into, n);
        if (got >= 0) return int64_t(got);
        if (errno != EINTR) return -1;
    }
}

namespace {

// The most a single read asks for: the system caps a single read below 2 GiB anyway.
constexpr size_t MAX_SINGLE_READ = size_t(1) << 30;
// A large read is cut into parts of this size (a huge page of the destination each, which
// no two threads then share). When their bytes are wanted while they are in the cache, parts
// are read a piece of PIECE bytes at a time (well inside a processor's second-level cache).
constexpr size_t PART = size_t(2) << 20;
constexpr size_t PIECE = size_t(256) << 10;

// Reads [offset, offset + n) with pread until it is all in or the file ends; the count
// read, -1 on a read error. With pieces, tells them of each piece read, as bytes of part
// `part` from destination offset `at`.
int64_t pread_fully(int fd, uint8_t* into, size_t n, uint64_t offset, InputFile::Pieces* pieces, size_t part,
                    size_t at) {
    size_t done = 0;
    while (done < n) {
        size_t want = std::min<size_t>(n - done, pieces ? PIECE : MAX_SINGLE_READ);
        ssize_t got = ::pread(fd, into + done, want, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        if (pieces) pieces->piece(part, at + done, at + done + size_t(got));
        done += size_t(got);
    }
    return int64_t(done);
}

}  // namespace

int64_t InputFile::read_fully(uint8_t* into, size_t n) { return read_parts(into, n, nullptr); }

int64_t InputFile::read_fully(uint8_t* into, size_t n, Pieces& pieces) { return read_parts(into, n, &pieces); }

// A large read is spread over a few threads: most of its time goes to the system clearing
// the fresh pages of the destination on first touch, and that work spreads over the
// processors (up to eight of them: 200 MiB then reads in about the time a copy through a
// small buffer takes). The threads take the parts in order, each the next one left, rather
// than a fixed share each: on a busy machine one thread or another is held back for a few
// milliseconds now and then, and a fixed share then made the whole read wait for it. Each
// part fills one huge page of the destination, so that no two threads fault in the same
// page (two threads faulting in the same fresh huge page may each clear one, and the one
// that comes second throws its page away). The threads start reading as soon as each is made:
// making eight took 0.4 to 1 ms on a busy machine, which the read used to wait for.
int64_t InputFile::read_parts(uint8_t* into, size_t n, Pieces* pieces) {
    // Only a large read of a regular file asks how many processors there are.
    off_t at = size_ > 0 && n >= PARALLEL_READ_MIN ? lseek(fd_, 0, SEEK_CUR) : off_t(-1);
    unsigned threads = at < 0 ? 1 : worker_count(MAX_IO_THREADS);
    if (threads > 1) {
        // Part k covers [start(k), start(k + 1)): the destination's huge page k, counted from
        // the one `into` lies in.
        size_t lead = reinterpret_cast<uintptr_t>(into) % PART;
        size_t parts = (n + lead + PART - 1) / PART;
        auto start = [&](size_t k) { return k == 0 ? 0 : std::min(n, k * PART - lead); };
        std::vector<int64_t> got(parts, 0);
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        if (pieces) pieces->begin(parts, threads, n);
        run_as_started(
            threads,
            [&](unsigned thread) {
                for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < parts;) {
                    size_t from = start(i), to = start(i + 1);
                    got[i] = pread_fully(fd_, into + from, to - from, uint64_t(at) + from, pieces, i, from);
                    if (got[i] < 0) failed.store(true, std::memory_order_relaxed);
                }
                if (pieces) pieces->end(thread);
            },
            [&](unsigned made) {
                if (pieces && made < threads) pieces->started(made);
            });
        // The bytes count up to the first part that came short (the file ended there).
        size_t done = 0;
        for (size_t i = 0; i < parts; i++) {
            if (got[i] < 0) return -1;
            done += size_t(got[i]);
            if (done < start(i + 1)) break;
        }
        if (failed.load()) return -1;
        lseek(fd_, at + off_t(done), SEEK_SET);
        return int64_t(done);
    }
    if (pieces) pieces->begin(1, 1, n);
    size_t done = 0;
    int64_t result = 0;
    while (done < n) {
        size_t want = std::min<size_t>(n - done, pieces ? PIECE : MAX_SINGLE_READ);
        int64_t got = read(into + done, want);
        if (got < 0) {
            result = -1;
            break;
        }
        if (got == 0) break;
        if (pieces) pieces->piece(0, done, done + size_t(got));
        done += size_t(got);
    }
    if (pieces) pieces->end(0);
    return result < 0 ? -1 : int64_t(done);
}

int64_t InputFile::read_at(uint8_t* into, size_t n, uint64_t offset) {
    if (n > uint64_t(INT64_MAX) || offset > uint64_t(INT64_MAX) - n) return -1;
    return pread_fully(fd_, into, n, offset, nullptr, 0, 0);
}

bool InputFile::seek(uint64_t offset) {
    return offset <= uint64_t(INT64_MAX) && lseek(fd_, off_t(offset), SEEK_SET) >= 0;
}

namespace {

// A name of the system's own file systems: a descriptor or device named by a path (/dev/stdout,
// /proc/self/fd/1) stands for a file already open, which is written in place.
bool is_system_name(const std::string& path) {
    return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/", 0) == 0;
}

// The file a path leads to once its symbolic links are followed (a relative link from the
// link's own folder), that file's name even when it does not exist yet. Nothing after too
// many links (a loop, errno ELOOP), or when the path or a link goes through a name of the
// system's own file systems (errno 0).
std::optional<std::string> follow_links(std::string path) {
    for (int hops = 0; hops < 40; hops++) {
        if (is_system_name(path)) {
            errno = 0;
            return std::nullopt;
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0 || size_t(n) >= to.size()) return std::nullopt;
        to.resize(size_t(n));
        if (to.empty()) return std::nullopt;
        if (to[0] != '/') {
            size_t slash = path.rfind('/');
            if (slash != std::string::npos) to = path.substr(0, slash + 1) + to;
        }
        path = to;
    }
    errno = ELOOP;
    return std::nullopt;
}

// A name for a temporary file beside path: its folder, a dot, its name (at most 200 bytes of
// it, so that the whole stays within the longest name a folder takes) and a random suffix.
std::string temporary_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    uint8_t random[6] = {};
    if (!secure_random_bytes(random, sizeof random)) {
        static std::atomic<uint32_t> counter{0};
        uint32_t c = counter++ ^ uint32_t(getpid()) << 12;
        std::memcpy(random, &c, sizeof c);
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (uint8_t b : random) suffix += digits[b % 36];
    return folder + "." + name + "." + suffix + ".tmp";
}

// Whether the file system of path stores what is written, rather than being the kernel's
// window on its own state (/proc, /sys and the like), whose files look regular but are read
// and written as commands: never read back, cut or written again to undo a write.
bool holds_plain_files(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x9fa0:        // proc
        case 0x62656572:    // sysfs
        case 0x64626720:    // debugfs
        case 0x74726163:    // tracefs
        case 0x27e0eb:      // cgroup
        case 0x63677270:    // cgroup2
        case 0x73636673:    // securityfs
        case 0x62656570:    // configfs
        case 0xcafe4a11:    // bpf
        case 0x6165676c:    // pstore
        case 0xde5e81e4:    // efivarfs
            return false;
        default:
            return true;
    }
}

}  // namespace

OutputFile::OutputFile(std::string_view path, Mode mode) {
    if (!usable(path)) {
        failed(ENOENT);
        return;
    }
    if (mode == Mode::REPLACE) {
        if (open_replacement(std::string(path))) return;
        if (fd_ >= 0 || error_) return;
        // Written in place after all (a special file, or a folder that takes no new file).
        mode = Mode::TRUNCATE;
    }
    // A regular file (or a new one) is opened to read too where allowed, so that the bytes a
    // write covers can be kept; a truncating open cuts nothing yet (close does, once every
    // write is in). Anything else (a FIFO above all, which an open to read and write would
    // not wait for) is opened to write only, and truncated as it is opened.
    std::string name(path);
    struct stat before;
    bool found = ::stat(name.c_str(), &before) == 0;
    bool missing = !found && errno == ENOENT;
    bool regular = missing || (found && S_ISREG(before.st_mode) && holds_plain_files(name));
    int flags = O_CREAT | O_CLOEXEC;
    if (mode == Mode::APPEND) flags |= O_APPEND;
    if (mode == Mode::TRUNCATE && !regular) flags |= O_TRUNC;
    bool readable = false;
    if (missing) {
        // Made here, or by someone else meanwhile (then theirs, never removed below).
        fd_ = open_interruptibly(path, flags | O_RDWR | O_EXCL, 0666);
        missing = fd_ >= 0;
    }
    if (regular && fd_ < 0) fd_ = open_interruptibly(path, flags | O_RDWR, 0666);
    readable = fd_ >= 0;
    if (fd_ < 0) fd_ = open_interruptibly(path, flags | O_WRONLY, 0666);
    if (fd_ < 0) {
        failed(errno);
        return;
    }
    append_ = mode == Mode::APPEND;
    struct stat st;
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        failed(EISDIR);
        return;
    }
    if (!regular || !S_ISREG(st.st_mode)) return;   // a device, FIFO or kernel file: written as it comes
    undo_.active = true;
    undo_.readable = readable;
    undo_.old_size = uint64_t(st.st_size);
    undo_.cut_at_close = mode == Mode::TRUNCATE;
    if (missing) undo_.made = name;
}

bool OutputFile::save_old_bytes(uint64_t at, size_t n) {
    uint64_t end = at + n;
    if (end > undo_.end) undo_.end = end;
    if (!undo_.active || append_ || at >= undo_.old_size || n == 0) return true;
    if (!undo_.readable) return true;   // only the old size can come back
    size_t keep = size_t(std::min<uint64_t>(end, undo_.old_size) - at);
    std::string old(keep, '\0');
    size_t done = 0;
    while (done < keep) {
        ssize_t got = ::pread(fd_, old.data() + done, keep - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed(errno);
            return false;
        }
        if (got == 0) break;   // cut meanwhile: what is left is all there is to keep
        done += size_t(got);
    }
    old.resize(done);
    undo_.saved.emplace_back(at, std::move(old));
    return true;
}

void OutputFile::restore_old_content(int fd) {
    for (auto it = undo_.saved.rbegin(); it != undo_.saved.rend(); ++it) {
        const std::string& old = it->second;
        size_t done = 0;
        while (done < old.size()) {
            ssize_t w = ::pwrite(fd, old.data() + done, old.size() - done, off_t(it->first + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += size_t(w);
        }
    }
    (void)!ftruncate(fd, off_t(undo_.old_size));
    // A file this write made is not left behind.
    if (!undo_.made.empty()) ::unlink(undo_.made.c_str());
}

// Opens the temporary file that replaces path at close. True when it is open; false with
// error_ set when the write cannot be done at all; false with nothing set when the file is to
// be written in place instead.
bool OutputFile::open_replacement(const std::string& path) {
    // What the path names, its links followed by the system; then the file to replace, found
    // by following them here, which must be that same file.
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        failed(errno);
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        failed(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) return false;
    // A file with more than one name is written in place: a new file would take this name
    // only, and the other names would keep the old content.
    if (exists && st.st_nlink > 1) return false;
    std::optional<std::string> real = follow_links(path);
    if (!real) {
        if (errno == 0 || exists) return false;   // in place
        failed(errno);
        return false;
    }
    struct stat found;
    if (exists && (::stat(real->c_str(), &found) != 0 || found.st_dev != st.st_dev || found.st_ino != st.st_ino))
        return false;
    // A file that may not be written is not replaced either, though its folder would allow it.
    if (exists && ::faccessat(AT_FDCWD, real->c_str(), W_OK, AT_EACCESS) != 0) {
        failed(errno);
        return false;
    }
    for (int tries = 0; tries < 100; tries++) {
        std::string temp = temporary_name(*real);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            // A folder that takes no new file, of a file that may be written: in place.
            if (exists && (errno == EACCES || errno == EPERM)) return false;
            failed(errno);
            return false;
        }
        if (exists) {
            // A file whose owner and group this process cannot give the new one (another
            // user's file it may write) is written in place rather than taken over.
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                ::close(fd);
                ::unlink(temp.c_str());
                return false;
            }
            (void)!fchmod(fd, st.st_mode & 07777);
        }
        fd_ = fd;
        target_ = *real;
        temp_ = std::move(temp);
        return true;
    }
    failed(EEXIST);
    return false;
}

OutputFile OutputFile::standard_output() {
    OutputFile out;
    out.fd_ = STDOUT_FILENO;
    out.owned_ = false;
    return out;
}

OutputFile::~OutputFile() {
    // A replacement never closed was not finished: the file stays as it was.
    if (!temp_.empty()) failed(ECANCELED);
    close();
}

bool OutputFile::seek(uint64_t offset) {
    return fd_ >= 0 && offset <= uint64_t(INT64_MAX) && lseek(fd_, off_t(offset), SEEK_SET) >= 0;
}

void OutputFile::reserve(uint64_t n) {
#ifdef FALLOC_FL_KEEP_SIZE
    struct stat st;
    if (fd_ < 0 || n == 0 || n > uint64_t(INT64_MAX) || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    off_t at = append_ ? st.st_size : lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || uint64_t(at) > uint64_t(INT64_MAX) - n) return;
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, off_t(n)) == 0) reserved_end_ = uint64_t(at) + n;
#else
    (void)n;
#endif
}

namespace {

// Writes [offset, offset + n) with pwrite, retrying short writes; the count written, which
// is n unless a write failed.
// *err takes the system's error number of a failed write.
size_t pwrite_fully(int fd, const uint8_t* from, size_t n, uint64_t offset, int* err) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, from + done, std::min<size_t>(n - done, MAX_SINGLE_READ), off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *err = w < 0 ? errno : EIO;
            break;
        }
        done += size_t(w);
    }
    return done;
}

}  // namespace

bool OutputFile::write_all(const void* data, size_t n) {
    if (fd_ < 0) return false;
    if (undo_.active && !append_) {
        off_t pos = lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || !save_old_bytes(uint64_t(pos), n)) {
            failed(pos < 0 ? errno : 0);
            return false;
        }
    }
    // A large write to a regular file is cut into slices written at once by threads of
    // their own: together the writers get through the system's handling of the new pages
    // faster, above all while it is still writing out other files (a 200 MiB write over a
    // file just written took 10 to 20% less time). A file opened to append cannot be written
    // at an offset: its writes all go to the end.
    struct stat st;
    off_t at = !append_ && n >= PARALLEL_WRITE_MIN && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)
                   ? lseek(fd_, 0, SEEK_CUR)
                   : off_t(-1);
    unsigned threads = at < 0 ? 1 : worker_count(MAX_IO_THREADS);
    if (threads > 1) {
        size_t step = size_t(2) << 20;
        size_t slice = (n / threads + step - 1) / step * step;
        size_t wrote[MAX_IO_THREADS] = {};
        int errs[MAX_IO_THREADS] = {};
        run_parallel(threads, [&](unsigned i) {
            size_t from = std::min(n, i * slice), to = std::min(n, from + slice);
            wrote[i] = pwrite_fully(fd_, static_cast<const uint8_t*>(data) + from, to - from, uint64_t(at) + from,
                                    &errs[i]);
        });
        for (unsigned i = 0; i < threads; i++)
            if (errs[i]) failed(errs[i]);
        // The position ends after the bytes written in a row from the start: all of them
        // unless a slice failed.
        size_t done = 0;
        for (unsigned i = 0; i < threads; i++) {
            done += wrote[i];
            if (done < std::min(n, (i + 1) * slice)) break;
        }
        lseek(fd_, at + off_t(done), SEEK_SET);
        if (done != n) failed(EIO);
        return done == n;
    }
    if (write_fully(fd_, data, n)) return true;
    failed(errno);
    return false;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    if (!owned_) return true;
    // In place: a truncating write ends the file where its writes ended; a failure gives
    // the file its old content back.
    if (undo_.active && !error_ && undo_.cut_at_close && ftruncate(fd, off_t(undo_.end)) != 0) failed(errno);
    if (undo_.active && error_) restore_old_content(fd);
    undo_ = Undo{};
    // Reserved room beyond what the writes filled (they failed, or wrote less) is given back:
    // cutting a file at its own size frees the blocks set aside beyond its end.
    struct stat st;
    if (reserved_end_ && fstat(fd, &st) == 0 && uint64_t(st.st_size) < reserved_end_)
        (void)!ftruncate(fd, st.st_size);
    bool closed = ::close(fd) == 0 || errno == EINTR;
    if (!closed) failed(errno);
    if (temp_.empty()) return closed;
    // The replacement takes the file's place only when all of it was written.
    std::string temp = std::move(temp_);
    temp_.clear();
    if (closed && !error_ && ::rename(temp.c_str(), target_.c_str()) == 0) return true;
    if (!error_) failed(errno);
    ::unlink(temp.c_str());
    return false;
}

bool delete_file(std::string_view path) {
    if (!usable(path)) return false;
    std::string p(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(p.c_str()) == 0;
}

bool delete_dir(std::string_view path) {
    return usable(path) && ::rmdir(std::string(path).c_str()) == 0;
}

bool rename_path(std::string_view from, std::string_view to) {
    if (!usable(from) || !usable(to)) return false;
    std::string f(from), t(to);
    // The system refuses in one step when the new name is taken; a file system that cannot
    // say so gets the test first.
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(t.c_str(), &st) == 0 || errno != ENOENT) return false;
    return ::rename(f.c_str(), t.c_str()) == 0;
}

bool replace_file(std::string_view path, std::string_view data, std::string& reason) {
    if (!usable(path)) {
        reason = "not a usable file name";
        return false;
    }
    OutputFile out(path, OutputFile::Mode::REPLACE);
    bool ok = out.is_open() && out.write_all(data.data(), data.size());
    ok = out.close() && ok;
    if (!ok) reason = std::strerror(out.error() ? out.error() : EIO);
    return ok;
}

namespace {

// The descriptors lock_dir handed out and unlock_dir has not released: a handle is only a
// number that language code passes back, so unlock_dir closes none that is not among them
// (never the standard output or a file another part of the program has open).
std::vector<int>& held_locks() {
    static std::vector<int> held;
    return held;
}

}  // namespace

int lock_dir(std::string_view path) {
    if (!usable(path)) return -1;
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (int i = 0; i < 500; i++) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held_locks().push_back(fd);
            return fd;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        ::usleep(10000);
    }
    ::close(fd);
    return -1;
}

void unlock_dir(int handle) {
    auto& held = held_locks();
    auto it = std::find(held.begin(), held.end(), handle);
    if (it == held.end()) return;
    held.erase(it);
    ::flock(handle, LOCK_UN);
    ::close(handle);
}

bool make_dir(std::string_view path) {
    return usable(path) && ::mkdir(std::string(path).c_str(), 0777) == 0;
}

std::optional<std::vector<std::string>> list_dir(std::string_view path) {
    if (!usable(path)) return std::nullopt;
    std::string base(path);
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return std::nullopt;
    if (base.back() != '/') base += '/';
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            is_dir = ::stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) name += '/';
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zel::platform
