// Matching single rule values against the input (match.cpp) and the tight loops that repeat or
// search for a literal without opening levels (literal_loops.cpp). For natives/parse/ only.
#pragma once
#include <cstdint>
#include <string>

#include "natives/parse/walk.h"

namespace zel::parse {

// Reads unit i of a text or binary buffer.
inline uint32_t unit_at(const SeriesBuf* b, uint32_t i) { return string::char_at(b, i); }
inline bool bitset_test(const Cell* bs, uint32_t cp) { return string::bitset_has(bs, cp); }
inline bool is_text_literal(uint32_t t) { return is_text_type(t); }

// A text literal's run: its own buffer from its head (a tag without its brackets).
struct TextRun {
    uint32_t node, from, count;
    bool tag;
};
TextRun text_run_of(const Cell* lit);

// The bytes a literal stands for on binary input (text as UTF-8, a tag with its brackets);
// false for a value that stands for no bytes (an integer outside 0-255).
bool literal_bytes(const Cell* lit, std::string& out);

// `parse/match-value`: the comparison used on block input.
bool match_value(const Cell* elem, const Cell* lit, int case_mode);

// Matches a literal at position p of the current input: units matched, or -1. On binary input
// pre, when given, holds the literal's bytes computed once by a loop.
int64_t match_at(const Walk& w, int32_t p, const Cell* lit, const std::string* pre = nullptr);

// The literal match step: moves past a match and sets the match flag.
void literal_match(Walk& w, const Cell* lit);

// The type match of a datatype! or typeset! rule.
void type_match(Walk& w, const Cell* rule);

// `parse/repeat-literal`: the repetition of a literal argument between min and max (-1: no
// maximum) times, without levels; true when the count lies within the bounds. Too few leave
// the input where it was.
bool repeat_literal(Walk& w, const Cell* lit, int32_t min, int32_t max);

// `parse/search-to-thru` of a literal: true when found; the input moves to the match (to) or
// past it (thru).
bool search_literal(Walk& w, const Cell* lit, bool thru);

}  // namespace zel::parse
