// Markers, the input edits of `remove`, `insert` and `change`, and copies of input ranges
// (edit.cpp). For natives/parse/ only.
#pragma once
#include <cstdint>
#include <utility>

#include "natives/parse/walk.h"

namespace zel::parse {

// Whether the value is a marker: a word or get-word holding a series of the input's type over
// the input's buffer. out receives the series.
bool marker_of(const Walk& w, const Cell* v, Cell* out);

// The input between a marker's position and the current one (either may come first), as
// [from, to) clipped to the input.
std::pair<int32_t, int32_t> marker_span(const Walk& w, const Cell* marker);

// The value an insert or change puts in, into w.aux: a paren's value, a word's value, or the
// value itself. False when an unwinding is pending.
bool edit_value(Walk& w, const Cell* v_in, bool& fired_paren);

// Runs the input type's insert action at index with the value in w.aux; returns the number
// of elements inserted.
int32_t insert_into_input(Walk& w, int32_t at, bool only);

// Changes count elements at index with w.aux; the input position becomes the series just
// after the new content.
void change_input(Walk& w, int32_t at, int32_t count, bool only);

// Removes count elements of the input at index (none when count is 0 or less).
void remove_from_input(Walk& w, int32_t at, int32_t count);

// A new series of the input's type holding the elements [from, to) of the input, into out.
void copy_range(Walk& w, int32_t from, int32_t to, Cell* out);

}  // namespace zel::parse
