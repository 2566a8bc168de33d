// Large text reads decoded by parts and slices: for every way the bytes are cut into parts and
// pieces, with the vector code and without, the string (its code points and its unit) or the
// error is the one the single-threaded in-place decoder gives for the same bytes. Characters
// of each width straddle the part boundaries at every offset; wide characters come only in
// the last part; malformed and cut sequences fall in the middle of a part, at its start and
// across a boundary. Through the file reader too, on files large enough to be read by
// several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "datatypes/series/utf8_slices.h"
#include "io/simple_io.h"
#include "platform/files.h"
#include "platform/parallel.h"
#include "test_support.h"

using namespace zel;

namespace {

using Bytes = std::vector<uint8_t>;

// What a decoding gave: the error's id and offending bytes, or the unit, the content and the
// bytes it left undecoded at the end (a sequence cut short).
struct Outcome {
    std::string error;
    Bytes error_bytes;
    uint32_t unit = 0;
    Bytes content;
    int32_t left = 0;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (!o.error.empty()) {
        os << "error " << o.error << " #{";
        for (uint8_t b : o.error_bytes) os << std::hex << int(b) << std::dec << ' ';
        return os << "}";
    }
    return os << "unit " << o.unit << ", " << o.content.size() << " bytes, " << o.left << " left";
}

uint32_t buffer_of(const Bytes& bytes) {
    uint32_t node = memory::new_series(bytes.empty() ? 1 : bytes.size(), 1);
    if (!bytes.empty()) std::memcpy(memory::buf(node)->data(), bytes.data(), bytes.size());
    return node;
}

// Runs the decoding (which gives the node of the text, and the bytes left to *left) under a
// catch site.
template <typename Fn>
Outcome outcome_of(Fn decode) {
    Outcome o;
    uint32_t node = 0;
    o.error = test::raised_id([&] { node = decode(&o.left); });
    if (!o.error.empty()) {
        Cell err = stack::unwind_value;
        const SeriesBuf* b = memory::buf(series_node(error::field(&err, error::F_ARG1)));
        o.error_bytes.assign(b->data(), b->data() + b->tail);
        return o;
    }
    const SeriesBuf* b = memory::buf(node);
    o.unit = b->unit();
    o.content.assign(b->data(), b->data() + b->tail);
    return o;
}

Outcome single_threaded(const Bytes& bytes, size_t n) {
    return outcome_of([&](int32_t* left) { return string::decode_utf8_in_place(buffer_of(bytes), n, left, false); });
}

// Bytes to read again: those given, as a file holds them.
struct BytesSource final : string::Utf8SliceDecoder::Source {
    const Bytes& bytes;
    std::atomic<int> reads{0};
    explicit BytesSource(const Bytes& b) : bytes(b) {}
    int64_t read_again(uint8_t* into, size_t n, size_t from) override {
        reads++;
        if (from >= bytes.size()) return 0;
        n = std::min(n, bytes.size() - from);
        std::memcpy(into, bytes.data() + from, n);
        return int64_t(n);
    }
};

// The parts start at `starts` (the first at 0) and end where the next starts (the last at
// `ends`, the end of the bytes unless given); each is handed over in pieces of `piece` bytes.
// With `threads`, as the file reader does: two threads take the parts in turn, and decode
// with each other in end; else the parts come one after the other from the last, and finish
// does the decoding. The read gives n bytes. With `again`, the decoder reads bytes again from
// there (the bytes themselves, unless a test changes them), else it copies them aside.
Outcome sliced(const Bytes& bytes, const std::vector<size_t>& starts, size_t piece, bool threads, size_t n,
               std::vector<size_t> ends = {}, const Bytes* again = nullptr) {
    for (size_t k = ends.size(); k < starts.size(); k++) ends.push_back(k + 1 < starts.size() ? starts[k + 1] : bytes.size());
    return outcome_of([&](int32_t* left) {
        uint32_t node = buffer_of(bytes);
        std::unique_ptr<BytesSource> source(again ? new BytesSource(*again) : nullptr);
        string::Utf8SliceDecoder decoder(memory::buf(node)->data(), source.get());
        auto feed = [&](size_t k) {
            for (size_t at = starts[k]; at < ends[k]; at += piece) decoder.piece(k, at, std::min(ends[k], at + piece));
        };
        if (threads) {
            decoder.begin(starts.size(), 2, bytes.size());
            EXPECT_TRUE(platform::run_together(2, [&](unsigned t) {
                for (size_t k = t; k < starts.size(); k += 2) feed(k);
                decoder.end(t);
            }));
        } else {
            decoder.begin(starts.size(), 0, bytes.size());
            for (size_t k = starts.size(); k-- > 0;) feed(k);
        }
        return decoder.finish(node, n, left);
    });
}

class Utf8SlicesTest : public test::RuntimeTest {
protected:
    void TearDown() override { string::Utf8SliceDecoder::use_vector_code(true); }

    // Every way of cutting: with and without the vector code, pieces of several sizes (a
    // vector block, odd sizes that end pieces inside characters, one piece per part), the
    // parts on threads or not.
    void expect_same(const Bytes& bytes, const std::vector<size_t>& starts, const std::string& what) {
        Outcome want = single_threaded(bytes, bytes.size());
        for (bool vector : {true, false}) {
            string::Utf8SliceDecoder::use_vector_code(vector);
            for (size_t piece : {size_t(64), size_t(77), size_t(1000), bytes.size()}) {
                for (bool threads : {false, true}) {
                    for (bool again : {false, true}) {
                        Outcome got = sliced(bytes, starts, piece, threads, bytes.size(), {}, again ? &bytes : nullptr);
                        ASSERT_EQ(got, want) << what << (vector ? ", vector code" : ", plain code") << ", pieces of "
                                             << piece << (threads ? ", on threads" : "")
                                             << (again ? ", read again" : ", copied aside");
                    }
                }
            }
        }
    }
};

void append(Bytes& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }

// Lines of ASCII with two letters below U+0100 each, as in a text file in a Latin script.
Bytes latin_text(size_t size) {
    Bytes b;
    while (b.size() < size) append(b, "Lines of ASCII, and two letters: \xC3\xA9t\xC3\xA9 0123456789\n");
    b.resize(size);
    while (!b.empty() && (b.back() & 0xC0) == 0xC0) b.pop_back();   // no lead left open
    return b;
}

// Parts of about a quarter of the bytes, at offsets that are no multiple of anything.
std::vector<size_t> quarters(size_t n) { return {0, n / 4 + 3, n / 2 + 1, 3 * n / 4 + 5}; }

// Writes the bytes at `at` over the text's own. Characters of the text they cut in two
// are turned into plain letters, so that the bytes placed are all that is unusual there.
void place(Bytes& text, size_t at, const std::string& bytes) {
    std::memcpy(text.data() + at, bytes.data(), bytes.size());
    for (size_t i = at > 4 ? at - 4 : 0; i < at; i++)
        if (text[i] >= 0x80) text[i] = 'a';
    for (size_t i = at + bytes.size(); i < std::min(text.size(), at + bytes.size() + 4); i++)
        if (text[i] >= 0x80) text[i] = 'b';
}

// The character placed so that it starts `before` bytes ahead of each part start but the
// first.
Bytes straddling(Bytes text, const std::vector<size_t>& starts, const std::string& ch, size_t before) {
    for (size_t k = 1; k < starts.size(); k++) place(text, starts[k] - before, ch);
    return text;
}

TEST_F(Utf8SlicesTest, CharactersOfEveryWidthStraddleEveryPartBoundary) {
    Bytes text = latin_text(20000);
    std::vector<size_t> starts = quarters(text.size());
    struct Width {
        const char* name;
        std::string ch;
    };
    for (const Width& w : {Width{"U+00E9", "\xC3\xA9"}, Width{"U+0101", "\xC4\x81"}, Width{"U+20AC", "\xE2\x82\xAC"},
                           Width{"U+1F600", "\xF0\x9F\x98\x80"}}) {
        // From wholly before the boundary to starting right at it.
        for (size_t before = 0; before <= w.ch.size(); before++) {
            Bytes bytes = straddling(text, starts, w.ch, before);
            expect_same(bytes, starts, std::string(w.name) + " starting " + std::to_string(before) + " bytes before");
        }
    }
}

TEST_F(Utf8SlicesTest, TextOfEachKindAndAByteOrderMark) {
    Bytes ascii(9000, 'x');
    for (size_t i = 0; i < ascii.size(); i += 71) ascii[i] = '\n';
    Bytes latin = latin_text(9000);
    Bytes latin_only;   // nothing but two-byte characters below U+0100
    while (latin_only.size() < 9000) append(latin_only, "\xC3\xA9\xC2\xA0\xC3\xBF");
    Bytes bom = {0xEF, 0xBB, 0xBF};
    Bytes bom_ascii = bom, bom_latin = bom;
    bom_ascii.insert(bom_ascii.end(), ascii.begin(), ascii.end());
    bom_latin.insert(bom_latin.end(), latin.begin(), latin.end());
    Bytes bom_twice = bom_latin;   // only the first mark is skipped; a second one is U+FEFF
    bom_twice.insert(bom_twice.begin() + 3, bom.begin(), bom.end());
    struct Case {
        const char* what;
        Bytes bytes;
    };
    for (const Case& c : {Case{"ASCII", ascii}, Case{"Latin", latin}, Case{"two-byte letters only", latin_only},
                          Case{"mark and ASCII", bom_ascii}, Case{"mark and Latin", bom_latin},
                          Case{"two marks", bom_twice}}) {
        expect_same(c.bytes, quarters(c.bytes.size()), c.what);
        expect_same(c.bytes, {0}, std::string(c.what) + ", one part");
        expect_same(c.bytes, {0, 3, 4, 5, 64, 65}, std::string(c.what) + ", tiny parts");
    }
}

TEST_F(Utf8SlicesTest, WideCharactersOnlyInTheLastPart) {
    Bytes text = latin_text(12000);
    std::vector<size_t> starts = quarters(text.size());
    struct Case {
        const char* what;
        size_t at;   // from the last part's start
        std::string chars;
    };
    for (const Case& c : {Case{"U+20AC at its start", 0, "\xE2\x82\xAC"}, Case{"U+0101 inside", 1000, "\xC4\x81"},
                          Case{"U+1F600 and U+20AC", 200, "\xF0\x9F\x98\x80xyz\xE2\x82\xAC"}}) {
        Bytes bytes = text;
        place(bytes, starts.back() + c.at, c.chars);
        expect_same(bytes, starts, c.what);
    }
    Bytes at_end = text;   // the very last bytes
    append(at_end, "\xF0\x9F\x98\x80");
    expect_same(at_end, starts, "U+1F600 as the last bytes");
}

TEST_F(Utf8SlicesTest, MalformedAndCutSequencesGiveTheSameErrorOrText) {
    Bytes text = latin_text(12000);
    std::vector<size_t> starts = quarters(text.size());
    size_t mid = starts[1] + 1500, edge = starts[2];
    struct Case {
        const char* what;
        size_t at;
        std::string bytes;
    };
    const Case cases[] = {
        {"lead without continuation, mid-part", mid, "\xC3("},
        {"overlong form", mid, "\xC0\x80"},
        {"surrogate", mid, "\xED\xA0\x80"},
        {"byte F5", mid, "\xF5\x80\x80\x80"},
        {"lone continuation opening a part", edge, "\x80"},
        {"continuation after a complete character at a part start", edge - 2, "\xC3\xA9\x80"},
        {"four continuation bytes opening a part", edge, "\x80\x80\x80\x80"},
        {"lead at a part end, no continuation after it", edge - 1, "\xC3" "a"},
        {"three-byte sequence broken after a part start", edge - 1, "\xE2\x82("},
    };
    for (const Case& c : cases) {
        Bytes bytes = text;
        place(bytes, c.at, c.bytes);
        expect_same(bytes, starts, c.what);
        place(bytes, starts[3] + 10, "\xFF");   // a second one, later: the first one counts
        expect_same(bytes, starts, std::string(c.what) + ", and a byte FF later");
    }
    // A sequence cut by the end stops the text there, with no error, and its bytes are told
    // as left; after a malformed one the error still comes first.
    Bytes cut = text;
    append(cut, "\xE2\x82");
    expect_same(cut, starts, "cut at the end");
    ASSERT_EQ(single_threaded(cut, cut.size()).left, 2);
    Bytes cut_after_wide = cut;
    place(cut_after_wide, starts[3] + 5, "\xC4\x81");
    expect_same(cut_after_wide, starts, "wide, then cut at the end");
    Bytes bad_then_cut = cut;
    place(bad_then_cut, mid, "\xFE");
    expect_same(bad_then_cut, starts, "malformed, then cut at the end");
}

// A read that came short: the text is the decoding of the bytes read. Without the reader's
// threads, finish may be told of fewer bytes than the parts covered; with them, a part stops
// before its end, the next one's start or the end of the bytes asked for.
TEST_F(Utf8SlicesTest, ReadsThatCameShortDecodeWhatWasRead) {
    Bytes text = latin_text(8000);
    std::vector<size_t> starts = quarters(text.size());
    for (size_t n : {text.size() - 1, starts[3], size_t(5000)})
        EXPECT_EQ(sliced(text, starts, 100, false, n), single_threaded(text, n)) << "ended at " << n;
    size_t short_second = starts[2] - 10, short_last = text.size() - 1000;
    EXPECT_EQ(sliced(text, starts, 100, true, short_second, {starts[1], short_second, starts[3], text.size()}),
              single_threaded(text, short_second));
    EXPECT_EQ(sliced(text, starts, 100, true, short_last, {starts[1], starts[2], starts[3], short_last}),
              single_threaded(text, short_last));
}

// Bytes read again that are no longer those read first (the file changed between the two
// reads) are told apart when they would not make the same characters: finish gives 0, and
// the caller reads the text again. Each change lies in the bytes of the first slice that the
// second slice's characters overwrite, which are read again; a long text has them in pieces.
TEST_F(Utf8SlicesTest, BytesReadAgainThatChangedAreToldApart) {
    for (size_t size : {size_t(12000), size_t(400000)}) {
        Bytes text = latin_text(size);
        std::vector<size_t> starts = quarters(text.size());
        // A two-byte character, and two ASCII letters, before the second slice's first part.
        size_t lead = starts[2] - 40, letters = starts[2] - 40;
        while (text[lead] < 0xC0) lead--;
        while (text[letters] >= 0x80 || text[letters + 1] >= 0x80) letters--;
        struct Case {
            const char* what;
            size_t at;
            std::string bytes;   // placed at `at`, unless the source is cut there
            bool cut;
        };
        for (const Case& c : {Case{"two letters for one", lead, "ab", false},
                              Case{"one letter for two", letters, "\xC3\xA9", false},
                              Case{"a character above U+00FF for one", lead, "\xC4\x81", false},
                              Case{"a character above U+00FF for two", lead, "\xE2\x82\xAC", false},
                              Case{"malformed", lead, "\xFF", false}, Case{"cut short", lead, "", true}}) {
            Bytes changed = text;
            if (c.cut) changed.resize(c.at);
            else std::memcpy(changed.data() + c.at, c.bytes.data(), c.bytes.size());
            for (bool threads : {false, true}) {
                uint32_t made = 1;
                std::string error = test::raised_id([&] {
                    uint32_t node = buffer_of(text);
                    BytesSource source(changed);
                    string::Utf8SliceDecoder decoder(memory::buf(node)->data(), &source);
                    decoder.begin(starts.size(), threads ? 2 : 0, text.size());
                    auto feed = [&](size_t k) {
                        size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
                        for (size_t at = starts[k]; at < end; at += 1000) decoder.piece(k, at, std::min(end, at + 1000));
                    };
                    if (threads) {
                        EXPECT_TRUE(platform::run_together(2, [&](unsigned t) {
                            for (size_t k = t; k < starts.size(); k += 2) feed(k);
                            decoder.end(t);
                        }));
                    } else {
                        for (size_t k = 0; k < starts.size(); k++) feed(k);
                    }
                    made = decoder.finish(node, text.size());
                    EXPECT_GT(source.reads.load(), 0) << "the bytes were read again";
                });
                EXPECT_EQ("", error) << c.what << ", " << size << " bytes";
                EXPECT_EQ(0u, made) << c.what << ", " << size << " bytes" << (threads ? ", on threads" : "");
            }
        }
        // Unchanged, the same text comes out, however many pieces the bytes are read in.
        EXPECT_EQ(sliced(text, starts, 1000, true, text.size(), {}, &text), single_threaded(text, text.size()));
    }
}

// ---- through the file reader ----

struct TempFile {
    std::string path;
    explicit TempFile(const Bytes& bytes) {
        char name[] = "/tmp/zel-slices-unit-XXXXXX";
        int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(ssize_t(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    ~TempFile() { ::unlink(path.c_str()); }
};

Outcome read_text(const std::string& path) {
    return outcome_of([&](int32_t*) {
        Cell file, out;
        string::from_utf8(&file, path, TYPE_FILE);
        simple_io::read(&out, &file, nullptr, nullptr, false, false);
        return series_node(&out);
    });
}

// Files large enough to be read by several threads: a character straddles every 64 KiB
// boundary (so every part, slice and piece boundary, wherever the reader cuts), starting up
// to three bytes before it.
TEST_F(Utf8SlicesTest, LargeFilesReadAsTextMatchTheSingleThreadedDecoder) {
    size_t size = platform::PARALLEL_READ_MIN + (size_t(3) << 20) + 12345;
    Bytes text = latin_text(size);
    const char* widths[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA0"};
    size_t turn = 0;
    for (size_t at = size_t(64) << 10; at + 8 < text.size(); at += size_t(64) << 10, turn++)
        place(text, at - turn % 4, widths[turn % 2 == 0 ? 0 : 3]);
    Bytes wide_late = text;   // wide characters near the end only
    place(wide_late, wide_late.size() - 100, std::string(widths[1]) + widths[2]);
    Bytes bad = text;   // malformed right after the middle of the file
    place(bad, bad.size() / 2 + 1, "\xC3x");
    Bytes marked = text;
    marked.insert(marked.begin(), {0xEF, 0xBB, 0xBF});
    struct Case {
        const char* what;
        const Bytes& bytes;
    };
    for (const Case& c : {Case{"Latin", text}, Case{"wide near the end", wide_late}, Case{"malformed", bad},
                          Case{"byte order mark", marked}}) {
        TempFile f(c.bytes);
        Outcome want = single_threaded(c.bytes, c.bytes.size());
        // Also when fewer reader threads could be made than the read planned for (none at
        // all: the calling thread reads and decodes alone).
        for (unsigned limit : {~0u, 2u, 0u}) {
            platform::limit_threads(limit);
            Outcome got = read_text(f.path);
            platform::limit_threads(~0u);
            EXPECT_EQ(got, want) << c.what << ", threads at most " << limit;
        }
    }
}

// A file read by several threads whose text ends inside a character is refused, with the
// bytes of that character (smaller files take the single-threaded road: files.zel).
TEST_F(Utf8SlicesTest, LargeFileEndingInsideACharacterIsRefused) {
    Bytes bytes = latin_text(platform::PARALLEL_READ_MIN + 4321);
    append(bytes, "\xE2\x82");
    TempFile f(bytes);
    Outcome got = read_text(f.path);
    EXPECT_EQ(got.error, "invalid-utf8");
    EXPECT_EQ(got.error_bytes, (Bytes{0xE2, 0x82}));
}

}  // namespace
