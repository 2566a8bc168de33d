// char!: one Unicode code point (0 to 0x10FFFF) that text can hold: never a surrogate
// (D800-DFFF), which no UTF-8 reader takes. A child of integer!: it reuses the integer
// arithmetic, but every result must stay such a code point (else math/overflow); make and to
// refuse a number outside them with script/out-of-range, and random draws among them only.
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::char_ {

constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;

// `char/math`: the binary math actions of a char! first argument on the stack arguments.
void math(int32_t op);

}  // namespace zel::char_
