// The text console's terminal pieces that need no terminal: key decoding from bytes and the
// layout of the edited line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/line_view.h"
#include "console/console_routines.h"
#include "startup/runtime.h"

using zel::console::Key;
using zel::console::KeyDecoder;

namespace {

// Every key the bytes give, decided as if no more bytes came.
std::vector<Key> decode_all(const std::string& bytes) {
    KeyDecoder d;
    std::vector<Key> keys;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = 0;
    for (int guard = 0; guard < 10000; guard++) {
        Key k;
        size_t used = d.decode(p + at, bytes.size() - at, true, k);
        if (used == 0 && k.kind == Key::None) break;
        at += used;
        if (k.kind != Key::None) keys.push_back(k);
        if (at >= bytes.size() && !d.pasting()) break;
    }
    return keys;
}

std::string describe(const Key& k) {
    std::string s;
    switch (k.kind) {
        case Key::Char: s = "char:" + std::to_string(k.code); break;
        case Key::Named: s = k.name; break;
        case Key::Text: s = (k.pasted ? "paste:" : "text:") + k.text; break;
        default: s = "none";
    }
    if (k.ctrl) s += "+ctrl";
    if (k.shift) s += "+shift";
    if (k.alt) s += "+alt";
    return s;
}

std::string describe_all(const std::string& bytes) {
    std::string out;
    for (const Key& k : decode_all(bytes)) out += (out.empty() ? "" : " ") + describe(k);
    return out;
}

}  // namespace

TEST(ConsoleKeys, SequencesBecomeNamedKeysAndNothingElse) {
    struct Case {
        const char* bytes;
        const char* keys;
    } cases[] = {
        {"\x1b[A", "up"},
        {"\x1b[B\x1b[C\x1b[D", "down right left"},
        {"\x1bOA\x1bOH\x1bOF", "up home end"},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", "home end home end"},
        {"\x1b[3~\x1b[2~\x1b[5~\x1b[6~", "delete insert page-up page-down"},
        {"\x1b[1;5C\x1b[1;5D", "right+ctrl left+ctrl"},
        {"\x1b[1;2D\x1b[1;3C", "left+shift right+alt"},
        {"\x1b[3;5~", "delete+ctrl"},
        // function keys, cursor reports and unknown sequences are dropped whole
        {"\x1b[15~\x1b[12;40R\x1bOP", ""},
        {"a\x1b[99zb", "text:a text:b"},
        // a lone escape is the Escape key; escape before a key is Alt with it
        {"\x1b", "char:27"},
        {"\x1b\x1b", "char:27 char:27"},
        {"\x1b" "b", "char:98+alt"},
        {"\x1b\x7f", "char:127+alt"},
        // control characters are keys of their own; printable runs are one text
        {"\x03\x04\r\t", "char:3 char:4 char:13 char:9"},
        {"abc", "text:abc"},
        {"ab\rcd", "text:ab char:13 text:cd"},
        {"\x1b[Z", "char:9+shift"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_all(c.bytes), c.keys) << "bytes of " << c.keys;
}

TEST(ConsoleKeys, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(describe_all("a\xff" "b"), "text:a\xef\xbf\xbd" "b");
    // a cut sequence, an overlong form and a surrogate
    EXPECT_EQ(describe_all("\xc3"), "text:\xef\xbf\xbd");
    EXPECT_EQ(describe_all("\xc0\xaf"), "text:\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(describe_all("\xed\xa0\x80"), "text:\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(describe_all("\xe6\x9c\xab"), "text:\xe6\x9c\xab");
}

TEST(ConsoleKeys, BracketedPasteIsOnePieceOfText) {
    EXPECT_EQ(describe_all("\x1b[200~print 1\rprint 2\n\x1b[201~x"), "paste:print 1\rprint 2\n text:x");
    // escape sequences inside a paste are text of the paste, not keys
    EXPECT_EQ(describe_all("\x1b[200~a\x1b[Ab\x1b[201~"), "paste:a\x1b[Ab");
    // a paste whose end mark never comes is given as it is
    EXPECT_EQ(describe_all("\x1b[200~abc"), "paste:abc");
}

TEST(ConsoleKeys, BytesCutShortWaitForTheRest) {
    KeyDecoder d;
    Key k;
    const uint8_t esc[] = {0x1b, '['};
    EXPECT_EQ(d.decode(esc, 2, false, k), 0u);
    const uint8_t half[] = {0xe6, 0x9c};
    EXPECT_EQ(d.decode(half, 2, false, k), 0u);
    // The paste's end mark split over two reads.
    std::string first = "\x1b[200~abc\x1b[20";
    size_t used = d.decode(reinterpret_cast<const uint8_t*>(first.data()), first.size(), false, k);
    EXPECT_EQ(k.kind, Key::None);
    EXPECT_TRUE(d.pasting());
    std::string rest = first.substr(used) + "1~";
    for (int i = 0; i < 5 && d.pasting(); i++) {
        used = d.decode(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), false, k);
        rest = rest.substr(used);
    }
    EXPECT_EQ(describe(k), "paste:abc");
}

TEST(ConsoleLine, LayoutWrapsWideCharactersAndPlacesTheCaret) {
    zel::runtime::init_for_tests(zel::console::define_routines);
    zel::console::LineState s;
    // ">> " and "ab末c": the wide character does not straddle the row's end.
    for (uint32_t cp : {U'>', U'>', U' ', U'a', U'b', U'末', U'c'}) s.text.push_back(cp);
    s.caret = 6;
    struct Case {
        int columns, start;
        int caret_row, caret_col, rows;
    } cases[] = {
        {80, 0, 0, 7, 1},
        {6, 0, 1, 2, 2},   // 末 would take columns 5 and 6 of a 6-wide row: it moves down
        {5, 0, 1, 2, 2},
        {1, 0, 6, 0, 8},   // one column: every character on a row of its own
        {10000, 0, 0, 7, 1},
        {80, 78, 1, 5, 2},  // the prompt starts at column 78 after other output
    };
    for (const Case& c : cases) {
        zel::console::Layout l = zel::console::layout_line(s, c.columns, c.start);
        EXPECT_EQ(l.caret_row, c.caret_row) << c.columns << " columns";
        EXPECT_EQ(l.caret_col, c.caret_col) << c.columns << " columns";
        EXPECT_EQ(l.rows, c.rows) << c.columns << " columns";
    }
    // Hidden input takes one column per character, whatever the character.
    s.mask_from = 3;
    zel::console::Layout l = zel::console::layout_line(s, 80, 0);
    EXPECT_EQ(l.width[5], 1);
    EXPECT_EQ(zel::console::shown_as(s, 5, l.width[5]), "*");
}

TEST(ConsoleLine, LayoutEndsARowAtALineFeed) {
    zel::runtime::init_for_tests(zel::console::define_routines);
    // The prompt "ab", a line feed and "> ", then the input "xy": the line feed starts a new
    // row and takes no column; a row filled to the width is not followed by an empty one.
    struct Case {
        std::u32string text;
        int columns;
        int caret_row, caret_col, rows;
    } cases[] = {
        {U"ab\n> xy", 80, 1, 4, 2},
        {U"ab\n\n> xy", 80, 2, 4, 3},   // an empty row between
        {U"abcde\n> xy", 5, 1, 4, 2},    // the row filled to the width: no empty row
        {U"abcd\n> xy", 5, 1, 4, 2},
        {U"\n> xy", 80, 1, 4, 2},        // a leading line feed: the prompt on the next row
        {U"ab\n", 80, 1, 0, 2},          // the caret after a final line feed
    };
    for (const Case& c : cases) {
        zel::console::LineState s;
        s.text.assign(c.text.begin(), c.text.end());
        s.caret = s.text.size();
        zel::console::Layout l = zel::console::layout_line(s, c.columns, 0);
        EXPECT_EQ(l.caret_row, c.caret_row) << c.text.size() << " characters, " << c.columns << " columns";
        EXPECT_EQ(l.caret_col, c.caret_col) << c.text.size() << " characters, " << c.columns << " columns";
        EXPECT_EQ(l.rows, c.rows) << c.text.size() << " characters, " << c.columns << " columns";
    }
    zel::console::LineState s;
    s.text = {U'a', U'\n', U'b'};
    int w = -1;
    EXPECT_EQ(zel::console::shown_as(s, 1, w), "");
    EXPECT_EQ(w, 0);
}

TEST(ConsoleLine, NearestTerminalColour) {
    EXPECT_EQ(zel::console::nearest_256(0, 0, 0), 16);
    EXPECT_EQ(zel::console::nearest_256(255, 0, 0), 196);
    EXPECT_EQ(zel::console::nearest_256(128, 128, 128), 244);
    EXPECT_EQ(zel::console::nearest_256(255, 255, 255), 231);
    // Out of range components are taken as the nearest end of 0-255.
    EXPECT_EQ(zel::console::nearest_256(INT32_MAX, 0, 0), 196);
    EXPECT_EQ(zel::console::nearest_256(300, -5, INT32_MIN), 196);
    EXPECT_EQ(zel::console::nearest_256(INT32_MAX, INT32_MAX, INT32_MAX), 231);
}
