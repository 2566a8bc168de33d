// The routines of the JSON codec: the decoder's `unescape` (JSON string escapes decoded in
// place), and the native decoder and encoder (json_decoder.cpp, json_encoder.cpp).
#include "library/json_codec.h"

#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/routines.h"
#include "core/text.h"
#include "library/json_internal.h"

namespace zel::library {

namespace {

// unescape: rewrites the string from its index with every escape decoded and cuts the tail
// (json::unescape_units says how). The buffer widens when a decoded character needs it. A bad
// escape raises invalid-data with the string, which is then left as it was.
void unescape(Cell* args) {
    Cell* str = &args[0];
    uint32_t node = series_node(str);
    uint32_t from = string::head_index(str);
    uint32_t to = string::total_length(str);
    std::vector<uint32_t> in;
    in.reserve(to - from);
    const SeriesBuf* b = memory::buf(node);
    for (uint32_t i = from; i < to; i++) in.push_back(string::char_at(b, i));
    std::vector<uint32_t> out;
    out.reserve(in.size());
    uint32_t widest = 0;
    if (!json::unescape_units(in.data(), in.size(), out, widest)) error::raise(error::ERR_SCRIPT_INVALID_DATA, str);
    string::truncate(node, from);
    for (uint32_t c : out) string::append_char(node, c, true);
}

}  // namespace

void define_json_routines() {
    routines::define("json-unescape", "str [string!] return: [string!]", unescape);
    routines::define("json-decode", "input [string!] out [block!] return: [block!]", json::decode_routine);
    routines::define("json-encode",
                     "output [string!] value [any-type!] indent [string! none!] ascii [logic! none!]",
                     json::encode_routine);
}

}  // namespace zel::library
