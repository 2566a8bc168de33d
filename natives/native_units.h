// The natives' bodies, declared from natives.def: the body of each native is
// `natives::<unit>::<function>` of its entry, defined in natives/<unit>.cpp, and natives::init
// puts it in its slot behind the argument-check wrapper. A body that is missing or defined in
// another unit's namespace fails the link.
#pragma once
#include "natives/natives.h"

namespace zel::natives {

#define ZEL_NATIVE(slot, word, fn, unit, ...) \
    namespace unit {                          \
    void fn(const int32_t* refs);             \
    }
#include "natives/natives.def"
#undef ZEL_NATIVE

}  // namespace zel::natives
