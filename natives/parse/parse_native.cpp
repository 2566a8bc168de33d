// The `parse` native: checks the input's head, turns /part into an absolute end index and
// hands the call to the engine (natives/parse/parse.h).
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/series.h"
#include "natives/native_support.h"
#include "natives/native_units.h"
#include "natives/parse/parse.h"

namespace zel::natives {

namespace parse {

// `parse`: input, rules, /case, /part length, /trace callback.
void parse(const int32_t* refs) {
    Cell* input = arg(0);
    int case_mode = used(refs, 0) ? 2 : 0;
    int64_t limit = -1;
    {
        int32_t n = int32_t(memory::buf(series_node(input))->length());
        if (series_head(input) < 0) set_series_head(input, 0);
        if (series_head(input) > n) set_series_head(input, n);
    }
    if (Cell* part = ref_arg(refs, 1)) {
        int64_t at = series_head(input);
        uint32_t pt = type_of(part);
        // only a count or a position over the input: a float length is refused like any other value
        if (pt == TYPE_INTEGER) limit = at + int_value(part);
        else if (pt == type_of(input) && series_node(part) == series_node(input)) {
            limit = series_head(part);
        } else {
            // the report names the plain word part: "invalid part argument:"
            error::raise_invalid_refine(SYM_PART, part, TYPE_WORD);
        }
        if (limit < at) limit = at;
    }
    Cell* callback = ref_arg(refs, 2);
    Cell* result = stack::push_unset();
    if (!zel::parse::process(result, input, arg(1), case_mode, limit, callback)) return;
    stack::set_result(result);
}

}  // namespace parse

}  // namespace zel::natives
