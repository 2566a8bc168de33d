// Moves of a few bytes, inline where a short text is copied (a word split out of a text, a
// map key's memo): overlapping word moves instead of a library call or a byte loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

// Moves n bytes (w <= n <= 2w) from d to to as two overlapping moves of w bytes: the head's
// and the tail's, both read before either is written.
template <size_t w>
[[gnu::always_inline]] inline void move_two_overlapping(uint8_t* to, const uint8_t* d, size_t n) {
    uint8_t head[w], tail[w];
    std::memcpy(head, d, w);
    std::memcpy(tail, d + n - w, w);
    std::memcpy(to, head, w);
    std::memcpy(to + n - w, tail, w);
}

// Moves n bytes (at most 32) from d to to, reading and writing nothing past either end: two
// overlapping moves of the widest size that fits, as a word split out of a text is short.
[[gnu::always_inline]] inline void move_short(uint8_t* to, const uint8_t* d, size_t n) {
    if (n >= 16) {
        move_two_overlapping<16>(to, d, n);
    } else if (n >= 8) {
        move_two_overlapping<8>(to, d, n);
    } else if (n >= 4) {
        move_two_overlapping<4>(to, d, n);
    } else {
        for (size_t i = 0; i < n; i++) to[i] = d[i];
    }
}

}  // namespace zel
