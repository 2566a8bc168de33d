// What the loops make of their count and of their blocks' values, shared by their natives and
// by the interpreter, which runs them in place in compiled blocks.
#pragma once
#include <cstdint>

#include "core/cell.h"
#include "core/error.h"

namespace zel::natives {

// loop/get-count: an integer! as it is; a float! truncated toward zero. A NaN, an infinity
// or a float outside the integer range raises script/type-limit.
inline int32_t loop_count(const Cell* c) {
    if (type_of(c) == TYPE_INTEGER) return int_value(c);
    double d = float_value(c);
    if (!(d > -2147483649.0 && d < 2147483648.0)) error::raise_type(error::ERR_SCRIPT_TYPE_LIMIT, TYPE_INTEGER);
    return int32_t(d);
}

// logic/arg-true: none! and false give false, everything else true; unset! raises
// script/no-return ("block did not return a value").
inline bool arg_true(const Cell* v) {
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NO_RETURN);
    return !is_falsy(v);
}

}  // namespace zel::natives
