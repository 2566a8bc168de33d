// Turns the bytes a terminal sends into keys: characters, control keys, the named keys of the
// escape sequences (arrows, Home, End, Delete ...) with their modifiers, and pasted text.
//
// Invariants: every byte is consumed exactly once; a sequence that is not understood is
// dropped whole (it never reaches the input line as text); invalid UTF-8 becomes U+FFFD, one
// per bad byte. Pure: no reading, no state beyond a paste under way, so it is unit tested.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::console {

struct Key {
    enum Kind {
        None,    // nothing (a sequence that was dropped)
        Char,    // a control character (below 32, or 127), or a character typed with Alt
        Named,   // an arrow or editing key: name holds its word (left, home, page-up ...)
        Text,    // printable text, typed or pasted: text holds it (UTF-8)
    };
    Kind kind = None;
    uint32_t code = 0;   // Char: the code point
    std::string name;    // Named
    std::string text;    // Text
    bool pasted = false; // Text that came between the bracketed-paste marks
    bool ctrl = false, shift = false, alt = false;
};

class KeyDecoder {
public:
    // Decodes the next key from the n bytes at p. Returns the bytes it took, or 0 when more
    // bytes are needed to decide (an escape sequence or a UTF-8 character cut short, or a
    // paste under way). With final set, no more bytes will come soon: what is there is decided
    // (a lone escape is the Escape key, a cut sequence is dropped).
    size_t decode(const uint8_t* p, size_t n, bool final, Key& out);
    // True while pasted text is being gathered (its end mark not yet seen).
    bool pasting() const { return pasting_; }
private:
    size_t decode_escape(const uint8_t* p, size_t n, bool final, Key& out);
    size_t decode_paste(const uint8_t* p, size_t n, bool final, Key& out);
    bool pasting_ = false;
    std::string paste_;
};

// Decodes one UTF-8 character at p (n bytes available). Returns its length and sets cp; an
// invalid byte gives U+FFFD and length 1; 0 when the character is cut short and !final.
size_t decode_utf8(const uint8_t* p, size_t n, bool final, uint32_t& cp);
// Appends the UTF-8 form of cp.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace zel::console
