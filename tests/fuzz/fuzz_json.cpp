// Feeds arbitrary text to the JSON decoder (the json codec's decode, that is load-json) and
// writes what it accepts back with to-json: the text written must encode as UTF-8 that
// decodes back (no string may hold a lone surrogate), must load again to the same values
// (floats exactly), and writing those gives the same text (a number too large for a float
// made an infinity, written as null, which loads as none). Invalid JSON gives an error value;
// a bad escape or a number the lexer refuses raises its error. Crashes, hangs and sanitizer
// reports are the faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"

using namespace zel;

namespace {

// True when the check ran to its end and found the round trip broken.
constexpr std::string_view CHECK = R"(
    fuzz-json-check: func [text [string!] /local v j w b] [
        v: system/codecs/json/decode text
        if error? :v [return false]
        j: to-json :v
        if error? b: try [to binary! j] [return true]
        unless j == to string! b [return true]
        if error? w: try [load-json j] [return true]
        if error? :w [return true]
        unless j == to-json :w [return true]
        ; an infinity is written as null
        if find mold/all :v "#INF" [return false]
        not (mold/all :v) == mold/all :w
    ]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::define_once(CHECK);
    if (fuzz::check_finds_fault("fuzz-json-check", data, size)) std::abort();
    return 0;
}
