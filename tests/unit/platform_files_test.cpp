// The file services: listings (sorted, directories marked), partial reads and seeks, writes
// that report every failure, and delete that tells files from directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

using namespace zel;
using zel::test::TempDir;

namespace {

void write_file(const std::string& path, const std::string& text) {
    platform::OutputFile out(path, platform::OutputFile::Mode::TRUNCATE);
    ASSERT_TRUE(out.is_open());
    ASSERT_TRUE(out.write_all(text.data(), text.size()));
    ASSERT_TRUE(out.close());
}

std::string read_file(const std::string& path) {
    platform::InputFile in(path);
    std::string s(1024, '\0');
    int64_t n = in.read_fully(reinterpret_cast<uint8_t*>(s.data()), s.size());
    s.resize(n < 0 ? 0 : size_t(n));
    return s;
}

TEST(PlatformFiles, ListingsAreSortedByBytesWithDirectoriesMarked) {
    TempDir t("zel-files-unit");
    write_file(t / "b", "");
    write_file(t / "B", "");
    write_file(t / "a.txt", "");
    ASSERT_TRUE(platform::make_dir(t / "dir"));
    ASSERT_TRUE(platform::make_dir(t / "Z"));
    ASSERT_EQ(0, symlink((t / "dir").c_str(), (t / "link").c_str()));
    auto names = platform::list_dir(t.path);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ((std::vector<std::string>{"B", "Z/", "a.txt", "b", "dir/", "link/"}), *names);
    EXPECT_FALSE(platform::list_dir(t / "missing").has_value());
    EXPECT_FALSE(platform::list_dir(t / "b").has_value());
}

// A file replaced whole: created, then replaced keeping its permissions, never leaving a
// temporary file; a write that cannot be made says why and leaves the folder as it was.
TEST(PlatformFiles, ReplaceFileWritesWholeThroughATemporaryName) {
    TempDir t("zel-files-unit");
    std::string f = t / "cfg.zel";
    std::string reason;
    ASSERT_TRUE(platform::replace_file(f, "first", reason)) << reason;
    EXPECT_EQ("first", read_file(f));
    ASSERT_EQ(0, chmod(f.c_str(), 0600));
    ASSERT_TRUE(platform::replace_file(f, "second, longer", reason)) << reason;
    EXPECT_EQ("second, longer", read_file(f));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"cfg.zel"}), *platform::list_dir(t.path));
    // Through a link: the file it names is replaced, the link stays a link.
    ASSERT_EQ(0, symlink(f.c_str(), (t / "link").c_str()));
    ASSERT_TRUE(platform::replace_file(t / "link", "third", reason)) << reason;
    EXPECT_EQ("third", read_file(f));
    struct stat lst;
    ASSERT_EQ(0, lstat((t / "link").c_str(), &lst));
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    ASSERT_EQ(0, unlink((t / "link").c_str()));
    // The folder's name taken by a file: nothing can be written below it.
    write_file(t / "taken", "x");
    reason.clear();
    EXPECT_FALSE(platform::replace_file(t / "taken/cfg.zel", "data", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(platform::replace_file("", "data", reason));
    EXPECT_EQ((std::vector<std::string>{"cfg.zel", "taken"}), *platform::list_dir(t.path));
}

// The folder lock: taken, released, taken again; none on a folder that is not there.
TEST(PlatformFiles, FolderLockIsReleased) {
    TempDir t("zel-files-unit");
    int h = platform::lock_dir(t.path);
    ASSERT_GE(h, 0);
    platform::unlock_dir(h);
    h = platform::lock_dir(t.path);
    ASSERT_GE(h, 0);
    platform::unlock_dir(h);
    EXPECT_EQ(-1, platform::lock_dir(t / "missing"));
    platform::unlock_dir(-1);
}

// A handle that is no lock held now (released already, or any other descriptor of the
// process) is left alone: the descriptor stays open.
TEST(PlatformFiles, FolderUnlockLeavesOtherDescriptorsOpen) {
    TempDir t("zel-files-unit");
    int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    platform::unlock_dir(other);
    EXPECT_NE(-1, ::fcntl(other, F_GETFD));
    int h = platform::lock_dir(t.path);
    ASSERT_GE(h, 0);
    platform::unlock_dir(h);
    int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    platform::unlock_dir(h);
    EXPECT_NE(-1, ::fcntl(reused, F_GETFD));
    ::close(reused);
    ::close(other);
}

TEST(PlatformFiles, WriteModesTruncateAppendAndKeep) {
    TempDir t("zel-files-unit");
    std::string f = t / "f";
    write_file(f, "abcdef");
    {
        platform::OutputFile out(f, platform::OutputFile::Mode::KEEP);
        ASSERT_TRUE(out.seek(2));
        ASSERT_TRUE(out.write_all("XY", 2));
    }
    EXPECT_EQ("abXYef", read_file(f));
    {
        platform::OutputFile out(f, platform::OutputFile::Mode::APPEND);
        ASSERT_TRUE(out.write_all("!", 1));
    }
    EXPECT_EQ("abXYef!", read_file(f));
    write_file(f, "z");
    EXPECT_EQ("z", read_file(f));
}

TEST(PlatformFiles, FailedWritesAreReported) {
    TempDir t("zel-files-unit");
    EXPECT_FALSE(platform::OutputFile(t / "no/such/dir", platform::OutputFile::Mode::TRUNCATE).is_open());
    EXPECT_FALSE(platform::OutputFile(t.path, platform::OutputFile::Mode::TRUNCATE).is_open());
    EXPECT_FALSE(platform::OutputFile(std::string("a\0b", 3), platform::OutputFile::Mode::TRUNCATE).is_open());
    if (access("/dev/full", W_OK) == 0) {
        platform::OutputFile full("/dev/full", platform::OutputFile::Mode::KEEP);
        ASSERT_TRUE(full.is_open());
        std::string big(100000, 'x');
        EXPECT_FALSE(full.write_all(big.data(), big.size()));
    }
}

TEST(PlatformFiles, ReadsFromAnOffsetAndToTheEnd) {
    TempDir t("zel-files-unit");
    write_file(t / "f", "0123456789");
    platform::InputFile in(t / "f");
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(10u, in.size_hint());
    ASSERT_TRUE(in.seek(7));
    uint8_t buf[16];
    EXPECT_EQ(3, in.read_fully(buf, sizeof buf));
    EXPECT_EQ(0, in.read_fully(buf, sizeof buf));
    EXPECT_FALSE(platform::InputFile(t.path).is_open());
    EXPECT_FALSE(platform::InputFile(t / "missing").is_open());
}

TEST(PlatformFiles, DeleteTellsFilesFromDirectories) {
    TempDir t("zel-files-unit");
    write_file(t / "f", "x");
    ASSERT_TRUE(platform::make_dir(t / "d"));
    EXPECT_FALSE(platform::make_dir(t / "d"));
    EXPECT_FALSE(platform::delete_file(t / "d"));
    EXPECT_FALSE(platform::delete_dir(t / "f"));
    EXPECT_TRUE(platform::delete_file(t / "f"));
    EXPECT_FALSE(platform::delete_file(t / "f"));
    EXPECT_TRUE(platform::delete_dir(t / "d"));
    EXPECT_FALSE(platform::path_info(t / "d").has_value());
}

TEST(PlatformFiles, PathInfoGivesSizeDirectoryAndTime) {
    TempDir t("zel-files-unit");
    write_file(t / "f", "12345");
    auto info = platform::path_info(t / "f");
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->is_dir);
    EXPECT_EQ(5u, info->size);
    EXPECT_LE(std::abs(info->modified_seconds - int64_t(time(nullptr))), 60);
    EXPECT_TRUE(platform::path_info(t.path)->is_dir);
    EXPECT_TRUE(platform::rename_path(t / "f", t / "g"));
    EXPECT_FALSE(platform::rename_path(t / "f", t / "h"));
    EXPECT_EQ("12345", read_file(t / "g"));
}

}  // namespace

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

// What a large read tells its pieces: the parts begin names and the pieces of each.
struct Recorded final : platform::InputFile::Pieces {
    size_t parts = 0;
    unsigned threads = 0, ended = 0;
    std::vector<std::vector<std::pair<size_t, size_t>>> pieces;
    std::mutex lock;
    void begin(size_t p, unsigned t, size_t) override {
        parts = p;
        threads = t;
        pieces.assign(p, {});
    }
    void started(unsigned t) override { threads = t; }
    void piece(size_t part, size_t from, size_t to) override {
        std::lock_guard<std::mutex> hold(lock);
        pieces[part].push_back({from, to});
    }
    void end(unsigned) override {
        std::lock_guard<std::mutex> hold(lock);
        ended++;
    }
};

}  // namespace

// Reads large enough to be cut into parts read at once: every byte lands in its place, from
// an offset that is no multiple of a part, into destinations on a huge page and beside one,
// and the position ends after the bytes read (so that the next read continues there). The
// pieces of each part follow each other from the part's start, the parts each other from 0,
// and each part's bytes go to one huge page of the destination (no two threads fault in the
// same page).
TEST(PlatformFiles, LargeReadsKeepEveryByteInPlace) {
    TempDir t("zel-files-unit");
    std::string text(size_t(41) << 20, '\0');
    uint32_t x = 12345;
    for (char& c : text) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    write_file(t / "big", text);
    struct Case {
        uint64_t seek;
        size_t ask;
        size_t place;   // the destination's offset from a huge page
    };
    // A destination on a huge page of its own, aligned or not: a buffer a page longer.
    std::vector<uint8_t> room(text.size() + 2 * HUGE_PAGE);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(room.data()) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1));
    for (Case c : {Case{0, text.size(), 0}, Case{4097, text.size(), 48}, Case{3, size_t(35) << 20, HUGE_PAGE - 5},
                   Case{0, size_t(33) << 20, 1}}) {
        for (bool with_pieces : {false, true}) {
            std::string what = "from " + std::to_string(c.seek) + " into " + std::to_string(c.place) +
                               (with_pieces ? " past a huge page, with pieces" : " past a huge page");
            platform::InputFile in(t / "big");
            ASSERT_TRUE(in.seek(c.seek));
            uint8_t* into = aligned + c.place;
            std::memset(into, 0, c.ask);
            Recorded recorded;
            int64_t n = with_pieces ? in.read_fully(into, c.ask, recorded) : in.read_fully(into, c.ask);
            size_t expected = std::min(c.ask, text.size() - size_t(c.seek));
            ASSERT_EQ(int64_t(expected), n) << what;
            EXPECT_TRUE(std::memcmp(into, text.data() + c.seek, expected) == 0) << what;
            uint8_t next[4];
            int64_t rest = in.read_fully(next, sizeof next);
            EXPECT_EQ(int64_t(std::min<size_t>(4, text.size() - size_t(c.seek) - expected)), rest) << what;
            if (rest > 0) {
                EXPECT_EQ(text[size_t(c.seek) + expected], char(next[0])) << what;
            }
            if (!with_pieces) continue;
            EXPECT_GT(recorded.parts, 1u) << what;
            EXPECT_EQ(recorded.threads, recorded.ended) << what;
            size_t covered = 0;
            for (size_t k = 0; k < recorded.parts; k++) {
                const auto& ps = recorded.pieces[k];
                ASSERT_FALSE(ps.empty()) << what << ", part " << k;
                EXPECT_EQ(covered, ps.front().first) << what << ", part " << k;
                for (size_t j = 1; j < ps.size(); j++) EXPECT_EQ(ps[j - 1].second, ps[j].first) << what;
                covered = ps.back().second;
                uintptr_t first = reinterpret_cast<uintptr_t>(into + ps.front().first);
                uintptr_t last = reinterpret_cast<uintptr_t>(into + ps.back().second - 1);
                EXPECT_EQ(first / HUGE_PAGE, last / HUGE_PAGE) << what << ", part " << k;
                if (k > 0) {
                    EXPECT_EQ(0u, first % HUGE_PAGE) << what << ", part " << k;
                }
            }
            EXPECT_EQ(expected, covered) << what;
        }
    }
}

namespace {

std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string pattern(size_t n, uint32_t seed) {
    std::string text(n, '\0');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return text;
}

}  // namespace

// Writes large enough to be cut into slices written at once, with their room reserved first
// or not: every byte lands in its place, in a new file, from a seek into a longer file (whose
// other bytes stay), and at the end of a file opened to append; the position ends after the
// bytes written, so that the next write follows them.
TEST(PlatformFiles, LargeWritesKeepEveryByteInPlace) {
    TempDir t("zel-files-unit");
    std::string f = t / "f";
    std::string big = pattern(platform::PARALLEL_WRITE_MIN + (size_t(1) << 20) + 3, 7);
    std::string older = pattern(big.size() + (size_t(1) << 20), 11);
    using Mode = platform::OutputFile::Mode;
    struct Case {
        const char* what;
        Mode mode;
        uint64_t seek;
        std::string before;   // the file's content before the write
        std::string after;    // after the write and "tail"
    };
    const Case cases[] = {
        {"new file", Mode::TRUNCATE, 0, "", big + "tail"},
        {"in place over a longer file", Mode::TRUNCATE, 0, older, big + "tail"},
        {"in place over a shorter file", Mode::TRUNCATE, 0, "short", big + "tail"},
        {"seek into a longer file", Mode::KEEP, 4097, older,
         older.substr(0, 4097) + big + "tail" + older.substr(4097 + big.size() + 4)},
        {"append", Mode::APPEND, 0, "head", "head" + big + "tail"},
        {"replace a longer file", Mode::REPLACE, 0, older, big + "tail"},
    };
    for (const Case& c : cases) {
        for (bool reserve : {false, true}) {
            write_file(f, c.before);
            platform::OutputFile out(f, c.mode);
            ASSERT_TRUE(out.is_open()) << c.what;
            if (c.seek) {
                ASSERT_TRUE(out.seek(c.seek)) << c.what;
            }
            if (reserve) out.reserve(big.size());
            EXPECT_TRUE(out.write_all(big.data(), big.size())) << c.what;
            EXPECT_TRUE(out.write_all("tail", 4)) << c.what;
            EXPECT_TRUE(out.close()) << c.what;
            std::string got = whole_file(f);
            EXPECT_EQ(got.size(), c.after.size()) << c.what;
            EXPECT_TRUE(got == c.after) << c.what << (reserve ? ", room reserved" : "");
        }
    }
}

// A large write whose later slices fail (the file may not grow beyond a limit) reports the
// failure; the file written in place gets its old content back, and the room reserved for
// the write is given back when the file is closed. A file the failed write made is removed.
// Run in a child process, which the limit would otherwise outlive.
TEST(PlatformFiles, LargeWritesWhoseSlicesFailAreReported) {
    TempDir t("zel-files-unit");
    std::string f = t / "f";
    std::string made = t / "made";
    constexpr size_t limit = size_t(40) << 20;
    std::string big = pattern(limit + (size_t(8) << 20), 5);
    std::string old = pattern(size_t(1) << 20, 6);
    write_file(f, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        {
            platform::OutputFile out(f, platform::OutputFile::Mode::TRUNCATE);
            out.reserve(big.size());
            if (out.write_all(big.data(), big.size())) failures |= 1;   // must fail
            out.close();
        }
        struct stat st;
        if (stat(f.c_str(), &st) != 0 || uint64_t(st.st_size) != old.size()) failures |= 2;
        if (uint64_t(st.st_blocks) * 512 > old.size() + (size_t(1) << 20)) failures |= 4;   // room given back
        if (whole_file(f) != old) failures |= 8;
        {
            platform::OutputFile out(made, platform::OutputFile::Mode::KEEP);
            if (out.write_all(big.data(), big.size())) failures |= 1;
        }
        if (access(made.c_str(), F_OK) == 0) failures |= 16;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status))
        << "1: reported success, 2: wrong size, 4: room kept, 8: wrong bytes, 16: made file left";
}

// REPLACE: the new content takes the old one's place only when all of it was written. The
// file keeps its permissions; a symbolic link stays and the file it leads to is replaced; a
// FIFO is written in place; nothing is left beside the file.
TEST(PlatformFiles, ReplaceSwapsInTheWholeFile) {
    TempDir t("zel-files-unit");
    using Mode = platform::OutputFile::Mode;
    auto replace = [](const std::string& path, const std::string& text) {
        platform::OutputFile out(path, Mode::REPLACE);
        return out.is_open() && out.write_all(text.data(), text.size()) && out.close();
    };
    auto entries = [&] { return *platform::list_dir(t.path); };

    std::string f = t / "f";
    write_file(f, "old content");
    ASSERT_EQ(0, chmod(f.c_str(), 0640));
    struct stat before;
    ASSERT_EQ(0, stat(f.c_str(), &before));
    EXPECT_TRUE(replace(f, "new"));
    EXPECT_EQ("new", read_file(f));
    struct stat after;
    ASSERT_EQ(0, stat(f.c_str(), &after));
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ((std::vector<std::string>{"f"}), entries());
    // Run by root (as CI is), the owner and group of another user's file stay too.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(f.c_str(), 4321, 4322));
        EXPECT_TRUE(replace(f, "new"));
        ASSERT_EQ(0, stat(f.c_str(), &after));
        EXPECT_EQ(4321u, after.st_uid);
        EXPECT_EQ(4322u, after.st_gid);
        EXPECT_EQ(0640u, after.st_mode & 07777);
    }

    // Another user's file that this user may write keeps its owner: a user who cannot give
    // the new file that owner writes in place. Root plays that user in a child process.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(f.c_str(), 0, 4322));
        ASSERT_EQ(0, chmod(f.c_str(), 0666));
        ASSERT_EQ(0, chmod(t.path.c_str(), 0777));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(4323) != 0 || setuid(4324) != 0) _exit(2);
            _exit(replace(f, "by another user") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ("by another user", read_file(f));
        ASSERT_EQ(0, stat(f.c_str(), &after));
        EXPECT_EQ(0u, after.st_uid);
        EXPECT_EQ(4322u, after.st_gid);
        EXPECT_EQ((std::vector<std::string>{"f"}), entries());
        ASSERT_EQ(0, chmod(t.path.c_str(), 0700));
        ASSERT_EQ(0, chmod(f.c_str(), 0640));
        EXPECT_TRUE(replace(f, "new"));
    }

    // A name as long as a folder takes is replaced all the same.
    std::string longest = t / std::string(255, 'n');
    write_file(longest, "before");
    EXPECT_TRUE(replace(longest, "after"));
    EXPECT_EQ("after", read_file(longest));
    ASSERT_TRUE(platform::delete_file(longest));

    // A new file gets the permissions the process gives new files.
    mode_t mask = umask(022);
    EXPECT_TRUE(replace(t / "fresh", "x"));
    umask(mask);
    struct stat fresh;
    ASSERT_EQ(0, stat((t / "fresh").c_str(), &fresh));
    EXPECT_EQ(0644u, fresh.st_mode & 07777);
    ASSERT_TRUE(platform::delete_file(t / "fresh"));

    // Through a relative link, and a link to a link, into another folder.
    ASSERT_TRUE(platform::make_dir(t / "sub"));
    write_file(t / "sub/target", "target before");
    ASSERT_EQ(0, symlink("sub/target", (t / "link").c_str()));
    ASSERT_EQ(0, symlink((t / "link").c_str(), (t / "link2").c_str()));
    EXPECT_TRUE(replace(t / "link2", "through the links"));
    EXPECT_EQ("through the links", read_file(t / "sub/target"));
    struct stat link;
    ASSERT_EQ(0, lstat((t / "link").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(0, lstat((t / "link2").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ((std::vector<std::string>{"target"}), *platform::list_dir(t / "sub"));
    // A link to nothing yet makes the file it names.
    ASSERT_EQ(0, symlink("sub/later", (t / "dangling").c_str()));
    EXPECT_TRUE(replace(t / "dangling", "made"));
    EXPECT_EQ("made", read_file(t / "sub/later"));

    // A file with a second name (a hard link) is written in place: both names see the new
    // content and stay one file.
    std::string named = t / "named", other = t / "other-name";
    write_file(named, "shared before");
    ASSERT_EQ(0, ::link(named.c_str(), other.c_str()));
    EXPECT_TRUE(replace(named, "shared after"));
    EXPECT_EQ("shared after", read_file(other));
    struct stat one, two;
    ASSERT_EQ(0, stat(named.c_str(), &one));
    ASSERT_EQ(0, stat(other.c_str(), &two));
    EXPECT_EQ(one.st_ino, two.st_ino);
    ASSERT_TRUE(platform::delete_file(other));
    ASSERT_TRUE(platform::delete_file(named));

    // A FIFO is written in place: a reader at its other end gets the bytes.
    std::string fifo = t / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) _exit(read_file(fifo) == "into the fifo" ? 0 : 1);
    EXPECT_TRUE(replace(fifo, "into the fifo"));
    int status = 0;
    ASSERT_EQ(reader, waitpid(reader, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat fifo_st;
    ASSERT_EQ(0, lstat(fifo.c_str(), &fifo_st));
    EXPECT_TRUE(S_ISFIFO(fifo_st.st_mode));

    // A descriptor named by a path stands for a file already open: written in place, so that
    // the file that descriptor has open gets the bytes (here standard output sent to a file).
    std::string out_file = t / "stdout.txt";
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(2);
        bool ok = replace("/dev/stdout", "through /dev/stdout ") && replace("/proc/self/fd/1", "and /proc");
        // Standard output itself still writes into that file (from its own offset, 0).
        ok = ok && write(1, "!", 1) == 1;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("!nd /proc", read_file(out_file));
    ASSERT_TRUE(platform::delete_file(out_file));

    // Refused as before: a folder, a missing folder, a link loop.
    ASSERT_EQ(0, symlink((t / "loop").c_str(), (t / "loop").c_str()));
    for (const std::string& bad : {t / "sub", t / "missing/f", t / "loop"}) {
        platform::OutputFile out(bad, Mode::REPLACE);
        EXPECT_FALSE(out.is_open()) << bad;
        EXPECT_NE(0, out.error()) << bad;
    }

    // Abandoned before close: the old content stays and the temporary file goes.
    {
        platform::OutputFile out(f, Mode::REPLACE);
        ASSERT_TRUE(out.is_open());
        ASSERT_TRUE(out.write_all("half", 4));
    }
    EXPECT_EQ("new", read_file(f));
    EXPECT_EQ((std::vector<std::string>{"dangling", "f", "fifo", "link", "link2", "loop", "sub/"}), entries());
}

// A write that fails (here at the file size limit, in a child process the limit would
// otherwise outlive) leaves the old file whole and no temporary file, and tells why: EFBIG.
// In place (TRUNCATE) the same failure leaves the old file whole as well.
TEST(PlatformFiles, ReplaceThatFailsKeepsTheOldFile) {
    TempDir t("zel-files-unit");
    std::string f = t / "f";
    std::string old = pattern(size_t(300) << 10, 3);
    std::string big = pattern(size_t(2) << 20, 9);
    write_file(f, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {size_t(1) << 20, size_t(1) << 20};
        setrlimit(RLIMIT_FSIZE, &r);
        {
            platform::OutputFile out(f, platform::OutputFile::Mode::REPLACE);
            if (!out.is_open()) failures |= 1;
            bool wrote = out.write_all(big.data(), big.size());
            bool closed = out.close();
            if (wrote || closed) failures |= 2;
            if (out.error() != EFBIG) failures |= 4;
        }
        if (whole_file(f) != old) failures |= 8;
        auto names = platform::list_dir(t.path);
        if (!names || *names != std::vector<std::string>{"f"}) failures |= 16;
        {
            platform::OutputFile out(f, platform::OutputFile::Mode::TRUNCATE);
            if (out.write_all(big.data(), big.size()) || out.error() != EFBIG) failures |= 32;
        }
        if (whole_file(f) != old) failures |= 64;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not open, 2: reported success, 4: not EFBIG, 8: old file changed, "
                                         "16: temporary file left, 32: in place not EFBIG, 64: in place old file changed";
}
