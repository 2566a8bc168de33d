// Files and directories: the services behind file! reads and writes, size?, exists?,
// delete, rename, query and directory listings. Paths are native POSIX paths in UTF-8; a
// path holding a NUL byte names nothing.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::platform {

// `platform/file-size`: the size in bytes of the file at path. Nothing for a directory, or
// for a file that cannot be opened for reading.
std::optional<uint64_t> file_size(std::string_view path);

// What stat tells about a path (symbolic links followed).
struct PathInfo {
    bool is_dir = false;
    uint64_t size = 0;
    int64_t modified_seconds = 0;   // last write, seconds since 1970-01-01 UTC
    int32_t modified_nanos = 0;
};
// Nothing when the path names nothing reachable.
std::optional<PathInfo> path_info(std::string_view path);

// The most threads a large read or write is spread over (see InputFile::read_fully and
// OutputFile::write_all), and the sizes from which they are (below them one read or write
// is as fast).
constexpr unsigned MAX_IO_THREADS = 8;
constexpr size_t PARALLEL_READ_MIN = size_t(32) << 20;
constexpr size_t PARALLEL_WRITE_MIN = size_t(32) << 20;

// A file opened for reading from its start; closed by the destructor.
class InputFile {
public:
    explicit InputFile(std::string_view path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False when the file could not be opened (missing, a directory, not readable).
    bool is_open() const { return fd_ >= 0; }
    // The size the file had when it was opened (0 for pipes and special files, which are
    // read to their end all the same).
    uint64_t size_hint() const { return size_; }
    // Reads up to n bytes; returns the count read, 0 at the end, -1 on a read error.
    int64_t read(uint8_t* into, size_t n);
    // Reads until n bytes are in or the file ends; the count read, -1 on a read error. A large
    // read of a regular file is cut into parts, each of them the bytes that go to one 2 MiB
    // huge page of the destination (the first from `into` to the next such page), which
    // threads of their own (at most MAX_IO_THREADS) take one after the other as they are done
    // with the last, so that a thread the system holds back does not hold back the read; the
    // position ends after the bytes read all the same.
    int64_t read_fully(uint8_t* into, size_t n);
    // What a read does with its bytes as they arrive, on the threads that read them.
    class Pieces {
    public:
        // Before the read starts: the n bytes asked for are cut into `parts` parts read by
        // `threads` threads (1 and 1 when the read is not cut).
        virtual void begin(size_t parts, unsigned threads, size_t n) = 0;
        // When fewer threads than begin named could be made: the threads that read and call
        // end, numbered from 0. It comes on thread 0 before that thread reads or calls end,
        // while the other threads may be reading already (the parts the missing threads would
        // have read are read by the others).
        virtual void started(unsigned threads) = 0;
        // Bytes [from, to) of the destination, of part `part`, are in: called on the thread
        // that read them, right after reading them (while they are still in its cache). Parts
        // are numbered from 0 in the order of their bytes, the first starting at 0 and each
        // ending where the next starts (the last at n); each is read by one thread, its
        // pieces in order from its start, one after the other, stopping early where its read
        // came short. Different parts are read at once.
        virtual void piece(size_t part, size_t from, size_t to) = 0;
        // On each thread, numbered from 0, once it has no part left to read. The threads run
        // at once, so they may wait for each other here (thread 0 comes here after started).
        virtual void end(unsigned thread) = 0;

    protected:
        ~Pieces() = default;
    };
    // read_fully telling pieces of the bytes as they arrive.
    int64_t read_fully(uint8_t* into, size_t n, Pieces& pieces);
    // Reads up to n bytes from offset, until they are in or the file ends, without moving the
    // read position; the count read, -1 on a read error.
    int64_t read_at(uint8_t* into, size_t n, uint64_t offset);
    // Moves the read position to offset from the start; false when the file cannot seek.
    bool seek(uint64_t offset);

private:
    int64_t read_parts(uint8_t* into, size_t n, Pieces* pieces);
    int fd_ = -1;
    uint64_t size_ = 0;
    bool may_wait_ = false;   // not a regular file: a read may wait for a writer
};

// A file opened for writing: created when missing; truncated unless it is opened to append
// or to write at an offset. Closed by close() or the destructor.
//
// A regular file written in place (TRUNCATE, APPEND, KEEP) is given back its old content when
// a write fails: the bytes a write covers are read first and kept, and on a failure (seen by
// close() or the destructor) they are written back and the file is cut to its old size; a
// file the open made is removed. TRUNCATE therefore cuts the file only at close, after the
// last write succeeded. A file that may be written but not read keeps no bytes: only its old
// size comes back. Kernel files (/proc, /sys and the like) are written as they come.
//
// REPLACE writes the whole file anew without touching it until the writing is done: a
// regular file (or one still missing) is written as a temporary file in the same folder,
// which close() renames over it when every write and the close succeeded; on any failure,
// and when the object goes without close(), the temporary file is removed and the file is as
// it was. The temporary file takes the file's permissions (and, where the system allows, its
// owner and group). A symbolic link is followed: the file it leads to is replaced, the link
// stays. A FIFO, device or other special file is written in place, as TRUNCATE does. When
// the folder does not let a file be made in it but the file may be written, the file is
// written in place too.
class OutputFile {
public:
    enum class Mode { TRUNCATE, APPEND, KEEP, REPLACE };
    OutputFile(std::string_view path, Mode mode);
    // The process's standard output, never closed here.
    static OutputFile standard_output();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept
        : fd_(other.fd_), owned_(other.owned_), append_(other.append_), reserved_end_(other.reserved_end_),
          error_(other.error_), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
          undo_(std::move(other.undo_)) {
        other.fd_ = -1;
        other.temp_.clear();
    }

    bool is_open() const { return fd_ >= 0; }
    bool seek(uint64_t offset);
    // Sets aside room for the n bytes about to be written from the current position (from
    // the end in a file opened to append), so that the file system allocates their blocks
    // at once instead of write by write, and has none left to allocate and flush when the
    // file is closed. The size of the file is not changed: it grows as the writes land. Only
    // a hint: nothing happens for a file that is not a regular file or a file system that
    // cannot. Room the writes leave unfilled is given back when the file is closed.
    void reserve(uint64_t n);
    // Writes every byte (retrying short writes); false when any byte could not be written.
    // The position ends after the bytes written. A large write to a regular file not opened
    // to append is cut into slices written at once by threads of their own (at most
    // MAX_IO_THREADS).
    bool write_all(const void* data, size_t n);
    // Closes the file; false when the system reports that data could not be written (or, for
    // REPLACE, when a write failed before or the new file could not take the old one's place).
    bool close();
    // The system's error number of the first failure (opening, writing, closing, replacing):
    // ENOSPC when the file system is full, EFBIG when the file passed the size limit; 0 when
    // nothing failed.
    int error() const { return error_; }

private:
    OutputFile() = default;
    bool open_replacement(const std::string& path);
    // Keeps the old bytes of [at, at + n) before a write covers them.
    bool save_old_bytes(uint64_t at, size_t n);
    // Puts the old content back after a failure.
    void restore_old_content(int fd);
    // Keeps the first failure's error number (EIO when the system gave none).
    void failed(int err) {
        if (!error_) error_ = err ? err : EIO;
    }
    int fd_ = -1;
    bool owned_ = true;
    bool append_ = false;
    uint64_t reserved_end_ = 0;   // the end of the room reserve set aside (0: none)
    int error_ = 0;
    std::string target_;   // REPLACE: the file the temporary file replaces at close
    std::string temp_;     // REPLACE: the temporary file while it is written (empty: none)
    // What a regular file written in place needs to be put back as it was.
    struct Undo {
        bool active = false;         // a regular file written in place
        bool cut_at_close = false;   // TRUNCATE: cut to the end written at close
        bool readable = false;       // the old bytes can be read back
        uint64_t old_size = 0;
        uint64_t end = 0;            // the furthest end a write reached
        std::vector<std::pair<uint64_t, std::string>> saved;   // old bytes by offset
        std::string made;            // the path, when the open made the file
    } undo_;
};

// Removes a file (not a directory); false when nothing was removed.
bool delete_file(std::string_view path);
// Removes an empty directory; false when nothing was removed.
bool delete_dir(std::string_view path);
// Renames or moves; false when the system refuses or when something exists already at the
// new name (it is never replaced).
bool rename_path(std::string_view from, std::string_view to);
// Writes data as the whole new content of the file at path, as OutputFile's REPLACE mode
// does: path names at every moment either its old content or the new (never half a file,
// never no file). False with the reason on failure; the temporary file is gone then.
bool replace_file(std::string_view path, std::string_view data, std::string& reason);
// An exclusive lock between processes on a directory, for a read, change and write of a
// file in it that must not interleave with another process's: waits up to about five
// seconds for another holder, then goes on without the lock (-1). A lock held by a process
// that ends is released with it. Release with unlock_dir, which ignores a handle that is not
// a lock held now (-1, one released already, any other descriptor).
int lock_dir(std::string_view path);
void unlock_dir(int handle);
// Creates one directory level; false when it exists already or cannot be made.
bool make_dir(std::string_view path);
// The names in a directory but "." and "..", each directory's name ending in "/", sorted
// by the bytes of the names. Nothing when the directory cannot be read.
std::optional<std::vector<std::string>> list_dir(std::string_view path);

}  // namespace zel::platform
