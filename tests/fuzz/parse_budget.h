// Bounds the parse walks of one fuzz input (and what their rules and parens run): the engine's
// step hook stops the walk after a number of steps, or once memory has grown by more than a
// limit since the input began, as an interrupt would. Rules may loop for ever as the dialect
// allows; a harness checks what they do on the way, not that they end.
#pragma once
#include <cstddef>

#include "core/memory.h"
#include "natives/parse/parse.h"

namespace zel::fuzz {

class ParseBudget {
public:
    ParseBudget(int steps, size_t growth) {
        steps_left = steps;
        growth_limit = growth;
        reserved_at_start = memory::total_reserved();
        parse::set_step_hook(spent);
    }
    ~ParseBudget() { parse::set_step_hook(nullptr); }
    ParseBudget(const ParseBudget&) = delete;
    ParseBudget& operator=(const ParseBudget&) = delete;

private:
    static bool spent() {
        return --steps_left < 0 || memory::total_reserved() > reserved_at_start + growth_limit;
    }
    static inline int steps_left = 0;
    static inline size_t growth_limit = 0;
    static inline size_t reserved_at_start = 0;
};

}  // namespace zel::fuzz
