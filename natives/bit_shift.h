// The bit shift of 32-bit integers behind the `shift` native and the library's shift-left,
// shift-right and shift-logical routines (and so the <<, >> and >>> ops).
#pragma once
#include <cstdint>

namespace zel::natives {

enum class Shift { ARITHMETIC_RIGHT, LEFT, LOGICAL_RIGHT };

// A negative count counts as 0; a count above 31 shifts every bit out (an arithmetic right
// shift of a negative number then leaves -1).
inline int32_t shift_bits(int32_t data, int32_t bits, Shift kind) {
    if (bits < 0) bits = 0;
    switch (kind) {
    case Shift::LEFT: return bits > 31 ? 0 : int32_t(uint32_t(data) << bits);
    case Shift::LOGICAL_RIGHT: return bits > 31 ? 0 : int32_t(uint32_t(data) >> bits);
    case Shift::ARITHMETIC_RIGHT: break;
    }
    return bits > 31 ? (data < 0 ? -1 : 0) : data >> bits;
}

}  // namespace zel::natives
