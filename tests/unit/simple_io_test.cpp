// Writing whole values to files as file! values see it, with values large enough for the
// file's room to be set aside first and for the bytes to be written in slices at once: the
// file holds exactly the value's bytes (a string's UTF-8), at the end with /append and at the
// offset with /seek, and a write the file size limit cuts short raises access/cannot-open and
// leaves the old file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/memory.h"
#include "datatypes/series/string.h"
#include "io/simple_io.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace zel;
using zel::test::TempDir;

namespace {

using SimpleIoTest = test::RuntimeTest;

std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void binary_of(Cell* out, const std::string& bytes) {
    uint32_t node = memory::new_series(bytes.size(), 1);
    std::memcpy(memory::buf(node)->data(), bytes.data(), bytes.size());
    memory::buf(node)->tail = uint32_t(bytes.size());
    set_series(out, TYPE_BINARY, node);
}

// Lines of ASCII with letters below U+0100, which the string holds in one byte each and the
// file gets in two.
std::string latin_utf8(size_t size) {
    std::string s;
    while (s.size() < size) s += "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e 0123456789\n";
    return s;
}

TEST_F(SimpleIoTest, LargeValuesAreWrittenByteForByte) {
    TempDir t("zel-simple-io-unit");
    std::string path = t.path + "/f";
    Cell file;
    string::from_utf8(&file, path, TYPE_FILE);
    std::string bytes(platform::PARALLEL_WRITE_MIN + (size_t(1) << 20) + 7, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 131 + (i >> 12));
    std::string text = latin_utf8(platform::PARALLEL_WRITE_MIN + 100);
    Cell bin, str;
    binary_of(&bin, bytes);
    string::from_utf8(&str, text);
    ASSERT_EQ(memory::buf(series_node(&str))->unit(), 1u);
    Cell seek;
    set_integer(&seek, 5);
    struct Case {
        const char* what;
        const Cell* data;
        const Cell* seek;
        bool append;
        std::string expected;
    };
    const Case cases[] = {
        {"binary", &bin, nullptr, false, bytes},
        {"string", &str, nullptr, false, text},
        {"binary appended", &bin, nullptr, true, "old contents" + bytes},
        {"binary at an offset", &bin, &seek, false, "old c" + bytes},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << "old contents";
        EXPECT_EQ("", test::raised_id([&] { simple_io::write(&file, c.data, nullptr, c.seek, c.append, false); }))
            << c.what;
        EXPECT_TRUE(whole_file(path) == c.expected) << c.what;
    }
}

// Text holding a code point that no UTF-8 reader would read back (should one ever get into
// a string) is refused before the file is touched, in either unit that can hold it.
TEST_F(SimpleIoTest, TextThatWouldNotReadBackIsRefusedBeforeWriting) {
    TempDir t("zel-simple-io-unit");
    std::string path = t.path + "/f";
    Cell file;
    string::from_utf8(&file, path, TYPE_FILE);
    for (uint32_t unit : {2u, 4u}) {
        for (uint32_t bad : {0xD800u, 0xDFFFu, 0x110000u}) {
            if (bad > 0xFFFF && unit == 2) continue;
            uint32_t node = string::new_node(16, unit);
            for (uint32_t c : {uint32_t('a'), uint32_t(0x20AC), bad, uint32_t('z')})
                string::put_char(node, memory::buf(node)->length(), c);
            Cell text;
            set_series(&text, TYPE_STRING, node);
            std::ofstream(path, std::ios::binary) << "old contents";
            EXPECT_EQ("invalid-char", test::raised_id([&] { simple_io::write(&file, &text, nullptr, nullptr, false, false); }))
                << std::hex << bad << " unit " << unit;
            EXPECT_EQ(whole_file(path), "old contents") << std::hex << bad << " unit " << unit;
        }
    }
}

// The file may not grow beyond a limit (in a child process, which the limit would otherwise
// outlive): the slices past it fail and the write raises access/cannot-open. Whichever way it
// is written (whole, appended to, at an offset), the old file stays as it was.
TEST_F(SimpleIoTest, LargeWritesCutShortRaise) {
    TempDir t("zel-simple-io-unit");
    std::string path = t.path + "/f";
    constexpr size_t limit = size_t(40) << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        Cell file, bin, seek;
        string::from_utf8(&file, path, TYPE_FILE);
        binary_of(&bin, std::string(limit + (size_t(8) << 20), 'z'));
        set_integer(&seek, 1);
        std::ofstream(path) << "old";
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        struct Case {
            bool append;
            const Cell* seek;
        };
        const Case cases[] = {{false, nullptr}, {true, nullptr}, {false, &seek}};
        int bit = 1;
        for (const Case& c : cases) {
            if (test::raised_id([&] { simple_io::write(&file, &bin, nullptr, c.seek, c.append, false); }) != "cannot-open")
                failures |= bit;
            if (whole_file(path) != "old") failures |= bit << 1;
            bit <<= 2;
        }
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "odd bits: no cannot-open, even bits: old file changed; "
                                         "1-2 whole write, 4-8 append, 16-32 seek";
}

}  // namespace
