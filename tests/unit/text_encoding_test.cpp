// Text encodings beyond the string decoders: UTF-8 steps and bounded encoders, the encoders
// into a string's scratch buffer (UTF-8 with CR LF, UTF-16LE), code page 1251, text from C
// buffers, and the display widths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datatypes/series/char_width.h"
#include "datatypes/series/string.h"
#include "datatypes/series/unicode.h"
#include "core/utf8.h"
#include "test_support.h"

using namespace zel;

namespace {

using TextEncodingTest = test::StackTest;
using test::raised_id;
using Bytes = std::vector<uint8_t>;
using Cps = std::vector<uint32_t>;

// Appends each code point at the current length of a fresh node whose character width is unit
// bytes. The tests below build strings holding surrogates and 0x110000 with it, so the encoders
// are what refuse them.
void make(Cell* out, const Cps& cps, uint32_t unit = 1) {
    uint32_t node = string::new_node(16, unit);
    for (uint32_t c : cps) string::put_char(node, memory::buf(node)->length(), c);
    set_series(out, TYPE_STRING, node);
}

// Reads every character of the node from index 0 to its length, ignoring any series head.
Cps content(uint32_t node) {
    Cps out;
    const SeriesBuf* b = memory::buf(node);
    for (uint32_t i = 0; i < b->length(); i++) out.push_back(string::char_at(b, i));
    return out;
}

TEST_F(TextEncodingTest, Utf8StepsCountAndSkip) {
    Bytes text = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xFF, 'z'};
    const uint8_t* end = text.data() + text.size();
    // The six counted are 'a', the 2-, 3- and 4-byte sequences, the rejected 0xFF and 'z'.
    EXPECT_EQ(utf8::count_chars(text.data(), end), 6u);   // the rejected 0xFF counts as one
    // Skipping 2 characters passes 'a' (1 byte) and 0xC3 0xA9 (2 bytes), landing on byte 3. A
    // count past the end stops at end.
    EXPECT_EQ(utf8::skip_chars(text.data(), end, 2), text.data() + 3);
    EXPECT_EQ(utf8::skip_chars(text.data(), end, 99), end);
    int32_t cp;
    EXPECT_EQ(utf8::decode_step(text.data() + 6, end, cp), text.data() + 10);
    EXPECT_EQ(cp, 0x1F600);
    // At 0xFF the step consumes one byte and reports -1.
    EXPECT_EQ(utf8::decode_step(text.data() + 10, end, cp), text.data() + 11);
    EXPECT_EQ(cp, -1);
    // A rejected sequence is consumed up to and including the byte that broke it.
    struct { Bytes bytes; size_t used; } rejected[] = {
        {{0x80, 'a'}, 1}, {{0xC0, 0x80}, 1}, {{0xF5, 0x80}, 1}, {{0xE2, 'A', 'B'}, 2}, {{0xED, 0xA0, 0x80}, 2},
        {{0xE0, 0x9F, 0x80}, 2}, {{0xF0, 0x9F, 0x98, 'x'}, 4}, {{0xF4, 0x90, 0x80, 0x80}, 2}, {{0xF0, 0x9F, 0x98}, 3},
    };
    // For example, {0xE2, 'A', 'B'} consumes 2 bytes, the lead and the 'A' that broke it, while
    // the cut-off {0xF0, 0x9F, 0x98} consumes all 3.
    for (const auto& r : rejected) {
        const uint8_t* stop = r.bytes.data() + r.bytes.size();
        EXPECT_EQ(utf8::decode_step(r.bytes.data(), stop, cp), r.bytes.data() + r.used) << std::hex << int(r.bytes[0]);
        EXPECT_EQ(cp, -1);
    }
    Bytes swallowed = {0xE2, 'A', 'B', 0xC3, 0xA9};
    // 0xE2 'A' is counted as one rejected character, then 'B' and the 2-byte sequence follow,
    // giving 3.
    EXPECT_EQ(utf8::count_chars(swallowed.data(), swallowed.data() + swallowed.size()), 3u);
    struct { uint8_t lead; int length; } leads[] = {{'a', 0}, {0x80, 0}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4}, {0xFF, 4}};
    // Plain ASCII and a continuation byte both give 0, while 0xFF gives 4, as 0xF0 does.
    for (auto l : leads) EXPECT_EQ(utf8::sequence_length(l.lead), l.length) << int(l.lead);
}

TEST_F(TextEncodingTest, StrictDecodingOfTheEdgeCases) {
    struct Case { Bytes bytes; uint32_t cp; } cases[] = {
        {{0xEF, 0xBF, 0xBE}, 0xFFFE}, {{0xEF, 0xBF, 0xBF}, 0xFFFF}, {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF},
        {{0xC0, 0x80}, utf8::INVALID}, {{0xC1, 0xBF}, utf8::INVALID}, {{0xE0, 0x9F, 0xBF}, utf8::INVALID},
        {{0xED, 0xA0, 0x80}, utf8::INVALID}, {{0xED, 0xB0, 0x80}, utf8::INVALID}, {{0xF0, 0x8F, 0xBF, 0xBF}, utf8::INVALID},
        {{0xF4, 0x90, 0x80, 0x80}, utf8::INVALID}, {{0xF5, 0x80, 0x80, 0x80}, utf8::INVALID},
    };
    for (const Case& c : cases) {
        size_t len;
        // The noncharacters 0xFFFE and 0xFFFF and the top value 0x10FFFF decode. Overlong forms,
        // surrogates and values above 0x10FFFF are INVALID, and decode_or_replace turns those into
        // REPLACEMENT.
        EXPECT_EQ(utf8::decode(c.bytes.data(), c.bytes.size(), len), c.cp) << std::hex << int(c.bytes[1]);
        EXPECT_EQ(utf8::decode_or_replace(c.bytes.data(), c.bytes.size(), len),
                  c.cp == utf8::INVALID ? utf8::REPLACEMENT : c.cp);
    }
}

TEST_F(TextEncodingTest, DecodeOneSequenceTellsCutFromMalformed) {
    Bytes euro = {0xE2, 0x82, 0xAC};
    size_t count = 3;
    // count goes in as the bytes available and comes back as the bytes used.
    EXPECT_EQ(unicode::decode_utf8_sequence(euro.data(), count), 0x20ACu);
    EXPECT_EQ(count, 3u);
    count = 2;   // cut short by the end
    // A sequence cut short by count gives INVALID without raising, while a broken continuation
    // raises invalid-utf8.
    EXPECT_EQ(unicode::decode_utf8_sequence(euro.data(), count), utf8::INVALID);
    Bytes bad = {0xE2, 0x41, 0x41};
    count = 3;
    EXPECT_EQ(raised_id([&] { unicode::decode_utf8_sequence(bad.data(), count); }), "invalid-utf8");
}

TEST_F(TextEncodingTest, EncodersRefuseCodePointsBeyondUnicode) {
    uint8_t out[4];
    EXPECT_EQ(utf8::encode_char(0x20AC, out), 3);
    EXPECT_EQ(utf8::char_length(0x10FFFF), 4);
    EXPECT_EQ(raised_id([&] { utf8::encode_char(0x110000, out); }), "invalid-char");
    EXPECT_EQ(raised_id([&] { utf8::char_length(0x110000); }), "invalid-char");
    // Bounded: only the leading bytes that fit.
    uint8_t cut[4] = {0, 0, 0, 0};
    // With room for 2 bytes, only the first two of the euro sign's three bytes are written, and
    // cut[2] is untouched.
    EXPECT_EQ(utf8::encode_char_bounded(0x20AC, cut, 2), 2);
    EXPECT_EQ(cut[0], 0xE2);
    EXPECT_EQ(cut[1], 0x82);
    EXPECT_EQ(cut[2], 0);
    EXPECT_EQ(utf8::encode_char_bounded(0x20AC, cut, 0), 0);
    // A limit of 0 or below writes nothing and returns 0.
    EXPECT_EQ(utf8::encode_char_bounded(0x20AC, cut, -3), 0);
}

// No string may hold a surrogate or a value above 0x10FFFF, and should one come about, no
// encoder writes it: UTF-8 or UTF-16 of it would not read back. Each encoder refuses each
// such value in every unit that can hold it; the neighbours of the surrogates pass.
TEST_F(TextEncodingTest, EncodersRefuseWhatNoTextMayHold) {
    struct Encoder {
        const char* name;
        std::function<void(Cell*)> run;
    };
    uint8_t out[64];
    // Six encoders taking a whole string, with len -1 meaning all of it. The two that write into
    // memory share out.
    const Encoder encoders[] = {
        {"to-utf8-text", [](Cell* s) { int64_t len = -1; string::to_utf8_text(s, len); }},
        {"to-utf8-text-lines", [](Cell* s) { int64_t len = -1; string::to_utf8_text_lines(s, len, true); }},
        {"utf8-size", [](Cell* s) { string::utf8_size(series_node(s), 0, uint32_t(string::length(s))); }},
        {"encode-utf8-into", [&](Cell* s) { unicode::encode_utf8_into(s, out, -1, false); }},
        {"encode-utf8-bounded", [&](Cell* s) { unicode::encode_utf8_bounded(s, out, sizeof out, 0, false); }},
        {"to-utf16le", [](Cell* s) { string::to_utf16le(s, false); }},
    };
    for (uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u}) {
        uint8_t b4[4];
        EXPECT_EQ(raised_id([&] { utf8::encode_char(bad, b4); }), "invalid-char") << std::hex << bad;
        EXPECT_EQ(raised_id([&] { utf8::char_length(bad); }), "invalid-char") << std::hex << bad;
        EXPECT_EQ(raised_id([&] { utf8::encode_char_bounded(bad, b4, 4); }), "invalid-char") << std::hex << bad;
        for (uint32_t unit : {2u, 4u}) {
            // A 2-byte unit cannot hold 0x110000, so only the surrogates are tried there.
            if (bad > 0xFFFF && unit == 2) continue;
            for (const Encoder& e : encoders) {
                Cell s;
                // The bad value sits between two good characters, so an encoder must catch it
                // mid-string.
                make(&s, {'a', bad, 'b'}, unit);
                EXPECT_EQ(raised_id([&] { e.run(&s); }), "invalid-char") << e.name << " " << std::hex << bad << " unit " << unit;
            }
            Cell s;
            make(&s, {'a', bad}, unit);
            int64_t count = -1;
            // Instead of raising, the wide-text converter reports the bad value by returning
            // nullptr, with and without carriage returns added.
            EXPECT_EQ(unicode::to_wide_text_part(&s, count, false), nullptr) << std::hex << bad << " unit " << unit;
            count = -1;
            EXPECT_EQ(unicode::to_wide_text_part(&s, count, true), nullptr) << std::hex << bad << " unit " << unit;
        }
    }
    Cell near;
    // 0xD7FF and 0xE000 sit just below and just above the surrogate range, and every encoder
    // accepts them.
    make(&near, {0xD7FF, 0xE000}, 2);
    for (const Encoder& e : encoders) EXPECT_EQ(raised_id([&] { e.run(&near); }), "") << e.name;
    int64_t len = -1;
    EXPECT_EQ(std::string(string::to_utf8_text(&near, len)), "\xED\x9F\xBF\xEE\x80\x80");
}

TEST_F(TextEncodingTest, EncodeIntoMemoryWholeLimitedAndBounded) {
    Cell s;
    make(&s, {'a', 0xE9, 0x20AC, 0x1F600}, 4);
    uint8_t out[32];
    // Encoding all characters takes 1 + 2 + 3 + 4 = 10 bytes. The next line compares out as a
    // NUL-terminated C string.
    EXPECT_EQ(unicode::encode_utf8_into(&s, out, -1, true), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A limit of 2 characters covers 'a' and é, which is 3 bytes.
    EXPECT_EQ(unicode::encode_utf8_into(&s, out, 2, false), 3u);
    // A character limit of 0 encodes until the 5-byte bound, which cuts the euro sign after its
    // first two bytes.
    EXPECT_EQ(unicode::encode_utf8_bounded(&s, out, 5, 0, false), 5u);   // the euro sign cut after 2 bytes
    EXPECT_EQ(out[4], 0x82);
    // Keeping the last byte for a NUL leaves 4 bytes: 'a', é and one byte of the euro sign, with
    // the NUL in out[4].
    EXPECT_EQ(unicode::encode_utf8_bounded(&s, out, 5, 0, true), 4u);    // room for the NUL kept
    EXPECT_EQ(out[4], 0);
    // A character limit of 2 stops after 'a' and é, 3 bytes, well inside the 32-byte bound.
    EXPECT_EQ(unicode::encode_utf8_bounded(&s, out, 32, 2, false), 3u);
}

TEST_F(TextEncodingTest, Utf8TextInTheScratchBuffer) {
    Cell s;
    make(&s, {'a', '\n', 0xE9, 'b'});
    int64_t len = -1;
    const char* text = string::to_utf8_text(&s, len);
    EXPECT_EQ(std::string(text), "a\n\xC3\xA9" "b");
    // len goes in as -1 (all characters) and comes back as the byte count: 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(len, 5);
    uint32_t scratch = string::scratch_node(&s);
    ASSERT_NE(scratch, 0u);
    len = -1;
    // The _lines form writes CR LF for each LF, one byte more, so the length is 6.
    EXPECT_EQ(std::string(string::to_utf8_text_lines(&s, len, true)), "a\r\n\xC3\xA9" "b");
    EXPECT_EQ(len, 6);
    EXPECT_EQ(string::scratch_node(&s), scratch);   // the scratch buffer is reused
    // A positive len limits the characters taken: 2 gives "a\n".
    len = 2;
    EXPECT_EQ(std::string(string::to_utf8_text(&s, len)), "a\n");
    // From the head, in any unit.
    Cell wide;
    make(&wide, {'x', 0x1F600}, 4);
    // With the head at 1, 'x' is skipped and only the 4-byte sequence for 0x1F600 is produced.
    set_series_head(&wide, 1);
    len = -1;
    EXPECT_EQ(std::string(string::to_utf8_text(&wide, len)), "\xF0\x9F\x98\x80");
    Cell bad;
    make(&bad, {0x110000}, 4);
    len = -1;
    EXPECT_EQ(raised_id([&] { string::to_utf8_text(&bad, len); }), "invalid-char");
}

TEST_F(TextEncodingTest, WideTextAddsCarriageReturnsAndPairs) {
    Cell s;
    make(&s, {'a', '\n', 'b'});
    const uint16_t* w = unicode::to_wide_text(&s);
    // Each LF gets a CR in front, and the text ends in a 0 unit.
    EXPECT_EQ(std::vector<uint16_t>(w, w + 5), (std::vector<uint16_t>{0x61, 0x0D, 0x0A, 0x62, 0}));
    Cell pair;
    make(&pair, {0x10000, 'z'}, 4);
    int64_t count = -1;
    w = unicode::to_wide_text_part(&pair, count, false);
    // 0x10000 becomes the pair 0xD800 0xDC00, so two characters give three units, and count
    // returns units.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint16_t>(w, w + 4), (std::vector<uint16_t>{0xD800, 0xDC00, 'z', 0}));
    count = 1;
    unicode::to_wide_text_part(&pair, count, false);
    // Asked for one character, count comes back as 2, the two units of the pair.
    EXPECT_EQ(count, 2);
    // 2-byte units, from the head, up to the count: copied as they are, or with CRs added.
    Cell wide;
    make(&wide, {'x', 0x20AC, '\n', 0xE9, 'y'}, 2);
    set_series_head(&wide, 1);
    count = 3;
    // From head 1, three characters are copied unchanged as 2-byte units, with no CR before the
    // LF.
    w = unicode::to_wide_text_part(&wide, count, false);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint16_t>(w, w + 4), (std::vector<uint16_t>{0x20AC, 0x0A, 0xE9, 0}));
    count = -1;
    w = unicode::to_wide_text_part(&wide, count, true);
    // With CRs added, the four characters from the head give five units.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::vector<uint16_t>(w, w + 6), (std::vector<uint16_t>{0x20AC, 0x0D, 0x0A, 0xE9, 'y', 0}));
    Cell bad;
    make(&bad, {'a', 0x110000}, 4);
    count = -1;
    EXPECT_EQ(unicode::to_wide_text_part(&bad, count, false), nullptr);
    uint16_t units[8];
    // Each Latin-1 byte widens to one unit, é to 0xE9, and a 0 unit follows the two units counted.
    EXPECT_EQ(unicode::latin1_to_utf16("a\xE9", units), 2u);
    EXPECT_EQ(units[1], 0xE9);
    EXPECT_EQ(units[2], 0);
}

TEST_F(TextEncodingTest, CodePage1251) {
    Bytes text = {'A', 0xC0, 0xFF, 0x88, '\r', '\n', 0xB9, '\r', 'x'};
    // With the last argument true, both CR LF and a lone CR become a single LF, so 9 bytes give 8
    // characters.
    EXPECT_EQ(content(unicode::decode_cp1251(text.data(), text.size(), 0, true)),
              (Cps{'A', 0x410, 0x44F, 0x20AC, '\n', 0x2116, '\n', 'x'}));
    uint32_t node = unicode::decode_cp1251(text.data(), 2, 0, false);
    // A non-ASCII byte among the input needs 2-byte units, while ASCII-only input stays at 1-byte
    // units.
    EXPECT_EQ(memory::buf(node)->unit(), 2u);
    uint32_t ascii = unicode::decode_cp1251(text.data(), 1, 0, false);
    EXPECT_EQ(memory::buf(ascii)->unit(), 1u);
}

TEST_F(TextEncodingTest, TextFromCBuffers) {
    Cell s;
    Bytes utf8 = {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9};
    string::from_c_buffer(&s, utf8.data(), utf8.size(), string::ENCODING_UTF8);
    EXPECT_EQ(type_of(&s), uint32_t(TYPE_STRING));
    // The leading UTF-8 byte order mark (0xEF 0xBB 0xBF) is dropped.
    EXPECT_EQ(string::to_utf8(&s), "h\xC3\xA9");
    Bytes utf16 = {'h', 0, 0x00, 0xD8, 0x00, 0xDC};
    string::from_c_buffer(&s, utf16.data(), utf16.size(), string::ENCODING_UTF16LE);
    // The little-endian pair 0xD800 0xDC00 is joined into one character, 0x10000.
    EXPECT_EQ(content(series_node(&s)), (Cps{'h', 0x10000}));
    // An encoding id that from_c_buffer does not handle raises not-done.
    EXPECT_EQ(raised_id([&] { string::from_c_buffer(&s, utf8.data(), utf8.size(), 7); }), "not-done");
    // A high surrogate followed by 'A' rather than a low surrogate raises invalid-data.
    Bytes broken = {0x00, 0xD8, 0x41, 0x00};
    EXPECT_EQ(raised_id([&] { string::from_c_buffer(&s, broken.data(), broken.size(), string::ENCODING_UTF16LE); }),
              "invalid-data");
}

TEST_F(TextEncodingTest, DisplayWidths) {
    struct Case { uint32_t cp; int width, cjk; } cases[] = {
        {0, 0, 0}, {'A', 1, 1}, {'\t', 1, 1}, {0x7F, 1, 1}, {0x300, 0, 0}, {0x36F, 0, 0}, {0xAD, 1, 2},
        {0x1160, 0, 0}, {0x200B, 0, 0}, {0x4E00, 2, 2}, {0x1100, 2, 2}, {0xFF01, 2, 2}, {0x3FFFD, 2, 2},
        {0xA1, 1, 2}, {0x10FFFD, 1, 2}, {0xE01EF, 0, 0}, {0x1F600, 2, 2}, {0x10FFFF, 1, 1},
    };
    for (const Case& c : cases) {
        // of_cjk differs from of only in the cases tested as 1 and 2, such as 0xAD, 0xA1 and
        // 0x10FFFD, which take width 2 there.
        EXPECT_EQ(char_width::of(c.cp), c.width) << std::hex << c.cp;
        EXPECT_EQ(char_width::of_cjk(c.cp), c.cjk) << std::hex << c.cp;
    }
    const uint32_t ranges[][2] = {{5, 9}, {20, 20}};
    // Ranges are inclusive pairs, so 20 matches {20, 20}, while 10 (between the ranges), 4 (below)
    // and 21 (above) do not.
    EXPECT_TRUE(char_width::in_ranges(20, ranges, 2));
    EXPECT_FALSE(char_width::in_ranges(10, ranges, 2));
    EXPECT_FALSE(char_width::in_ranges(4, ranges, 2));
    EXPECT_FALSE(char_width::in_ranges(21, ranges, 2));
}

}  // namespace
