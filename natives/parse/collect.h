// The targets of `collect` and the values `keep` puts into them (collect.cpp). For
// natives/parse/ only.
#pragma once
#include <cstdint>

#include "natives/parse/walk.h"

namespace zel::parse {

// A series a collect target may be (vector! and image! are not).
inline bool is_series_target(uint32_t t) {
    return is_any_block_type(t) || is_text_type(t) || t == TYPE_BINARY;
}

// Whether a collect target series can take the values of the current input.
bool target_compatible(const Walk& w, uint32_t t);

// The series a collect into/after target word holds, or nullptr when it holds none: no value,
// or a value that is no series (a paren may have set the word to anything meanwhile).
const Cell* target_series_of(const Cell* word_cell);

// Puts one kept value into the topmost collect target.
void keep_one(Walk& w, const Cell* value_in);

// `parse/keep-range`: keeps the input range [from, to) as characters into the text target of
// an into/after entry, where that differs from keeping a copy of the range (a tag's range, a
// binary's bytes); false (nothing done) otherwise.
bool keep_range(Walk& w, int32_t from, int32_t to);

}  // namespace zel::parse
