// Key decoding (see key_decoder.h).
#include "console/key_decoder.h"

#include <cstring>

namespace zel::console {

namespace {

constexpr uint8_t ESC = 0x1b;
constexpr char PASTE_END[] = "\x1b[201~";
constexpr size_t PASTE_END_LEN = sizeof PASTE_END - 1;

// The modifier parameter of a sequence ("1;5C" has 5): 1 + shift 1, alt 2, ctrl 4.
void set_modifiers(Key& k, int m) {
    if (m < 2) return;
    m -= 1;
    k.shift = m & 1;
    k.alt = m & 2;
    k.ctrl = m & 4;
}

void named(Key& k, const char* name) {
    k.kind = Key::Named;
    k.name = name;
}

// The key of a CSI sequence with its parameters and final byte.
void csi_key(Key& k, int p1, int p2, uint8_t final) {
    switch (final) {
        case 'A': named(k, "up"); break;
        case 'B': named(k, "down"); break;
        case 'C': named(k, "right"); break;
        case 'D': named(k, "left"); break;
        case 'H': named(k, "home"); break;
        case 'F': named(k, "end"); break;
        case 'Z':   // Shift+Tab
            k.kind = Key::Char;
            k.code = 9;
            k.shift = true;
            return;
        case '~':
            switch (p1) {
                case 1: case 7: named(k, "home"); break;
                case 4: case 8: named(k, "end"); break;
                case 2: named(k, "insert"); break;
                case 3: named(k, "delete"); break;
                case 5: named(k, "page-up"); break;
                case 6: named(k, "page-down"); break;
                default: return;   // function keys and the rest: dropped
            }
            set_modifiers(k, p2);
            return;
        default:
            return;   // cursor reports, focus events and the rest: dropped
    }
    // "ESC [ 1 ; m X": the modifiers are the second parameter.
    set_modifiers(k, p2);
}

}  // namespace

size_t decode_utf8(const uint8_t* p, size_t n, bool final, uint32_t& cp) {
    uint8_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
    else {
        cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < len; i++) {
        if (i >= n) {
            if (final) break;
            return 0;
        }
        if ((p[i] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (n < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return 1;
    }
    return len;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

size_t KeyDecoder::decode(const uint8_t* p, size_t n, bool final, Key& out) {
    out = Key();
    if (pasting_) return decode_paste(p, n, final, out);
    if (n == 0) return 0;
    if (p[0] == ESC) return decode_escape(p, n, final, out);
    if (p[0] < 0x20 || p[0] == 0x7f) {
        out.kind = Key::Char;
        out.code = p[0];
        return 1;
    }
    // A run of printable characters is one piece of text: typed fast or pasted without the
    // paste marks, it is inserted at once.
    size_t i = 0;
    while (i < n && p[i] != ESC && p[i] >= 0x20 && p[i] != 0x7f) {
        uint32_t cp;
        size_t len = decode_utf8(p + i, n - i, final, cp);
        if (len == 0) break;   // a character cut short: it comes with the next bytes
        append_utf8(out.text, cp);
        i += len;
    }
    if (i == 0) return 0;
    out.kind = Key::Text;
    return i;
}

size_t KeyDecoder::decode_escape(const uint8_t* p, size_t n, bool final, Key& out) {
    if (n == 1) {
        if (!final) return 0;
        out.kind = Key::Char;
        out.code = ESC;
        return 1;
    }
    uint8_t second = p[1];
    if (second == '[') {
        // CSI: parameters (digits and ;), intermediates, then a final byte 0x40..0x7E.
        size_t i = 2;
        int params[4] = {0, 0, 0, 0};
        int count = 0;
        bool digits = false;
        while (i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';' || p[i] == '?' || p[i] == '<' ||
                         (p[i] >= 0x20 && p[i] <= 0x2F))) {
            if (p[i] >= '0' && p[i] <= '9') {
                if (count < 4 && params[count] < 100000) params[count] = params[count] * 10 + (p[i] - '0');
                digits = true;
            } else if (p[i] == ';') {
                if (count < 3) count++;
            }
            i++;
        }
        if (i >= n) {
            if (!final) return 0;
            return n;   // a sequence cut short: dropped
        }
        uint8_t fin = p[i];
        size_t used = i + 1;
        if (fin < 0x40 || fin > 0x7E) return used - 1 > 0 ? used - 1 : 1;   // broken: drop what was read
        (void)digits;
        if (fin == '~' && params[0] == 200) {
            pasting_ = true;
            paste_.clear();
            return used;
        }
        if (fin == '~' && params[0] == 201) return used;   // an end mark without a start
        csi_key(out, params[0], params[1], fin);
        return used;
    }
    if (second == 'O') {
        // SS3: ESC O and one letter (arrows, Home, End, F1-F4 on some terminals).
        if (n < 3) {
            if (!final) return 0;
            return n;
        }
        switch (p[2]) {
            case 'A': named(out, "up"); break;
            case 'B': named(out, "down"); break;
            case 'C': named(out, "right"); break;
            case 'D': named(out, "left"); break;
            case 'H': named(out, "home"); break;
            case 'F': named(out, "end"); break;
            default: break;
        }
        return 3;
    }
    if (second == ESC) {
        // Escape pressed twice, or Escape before a sequence: the first one is the Escape key.
        out.kind = Key::Char;
        out.code = ESC;
        return 1;
    }
    // Alt with a key: ESC and the key's bytes.
    Key inner;
    size_t used = decode(p + 1, n - 1, final, inner);
    if (used == 0) return 0;
    if (inner.kind == Key::Text) {
        // Only the first character goes with Alt.
        uint32_t cp;
        size_t len = decode_utf8(p + 1, n - 1, true, cp);
        out.kind = Key::Char;
        out.code = cp;
        out.alt = true;
        return 1 + len;
    }
    out = inner;
    out.alt = true;
    return 1 + used;
}

size_t KeyDecoder::decode_paste(const uint8_t* p, size_t n, bool final, Key& out) {
    // Gathers up to the end mark; the end mark may be split over reads.
    size_t i = 0;
    while (i < n) {
        if (p[i] == ESC) {
            size_t have = n - i;
            size_t cmp = have < PASTE_END_LEN ? have : PASTE_END_LEN;
            if (std::memcmp(p + i, PASTE_END, cmp) == 0) {
                if (have < PASTE_END_LEN && !final) {
                    paste_.append(reinterpret_cast<const char*>(p), i);
                    return i;   // wait for the rest of the mark
                }
                if (have >= PASTE_END_LEN) {
                    paste_.append(reinterpret_cast<const char*>(p), i);
                    pasting_ = false;
                    out.kind = Key::Text;
                    out.pasted = true;
                    // Invalid UTF-8 in pasted text is replaced, as in typed text.
                    const uint8_t* q = reinterpret_cast<const uint8_t*>(paste_.data());
                    size_t m = paste_.size();
                    for (size_t k = 0; k < m;) {
                        uint32_t cp;
                        size_t len = decode_utf8(q + k, m - k, true, cp);
                        append_utf8(out.text, cp);
                        k += len;
                    }
                    paste_.clear();
                    return i + PASTE_END_LEN;
                }
            }
        }
        i++;
    }
    paste_.append(reinterpret_cast<const char*>(p), n);
    if (final) {
        // The end mark never came: what was pasted is given as it is.
        pasting_ = false;
        out.kind = Key::Text;
        out.pasted = true;
        const uint8_t* q = reinterpret_cast<const uint8_t*>(paste_.data());
        for (size_t k = 0; k < paste_.size();) {
            uint32_t cp;
            size_t len = decode_utf8(q + k, paste_.size() - k, true, cp);
            append_utf8(out.text, cp);
            k += len;
        }
        paste_.clear();
    }
    return n;
}

}  // namespace zel::console
