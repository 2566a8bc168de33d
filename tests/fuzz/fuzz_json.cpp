// Feeds arbitrary text to the JSON decoder (the json codec's decode, that is load-json) and
// writes what it accepts back with to-json: the text written must encode as UTF-8 that
// decodes back (no string may hold a lone surrogate), must load again to the same values
// (floats exactly), and writing those gives the same text (a number too large for a float
// made an infinity, written as null, which loads as none). Invalid JSON gives an error value;
// a bad escape or a number the lexer refuses raises its error. Crashes, hangs and sanitizer
// reports are the faults.
//
// The native decoder and encoder are also held to their reference, the codec's parse rules
// and encoder functions: the same value or error for the text, mark, last-lf and line-ct
// left alike, and the same text written (compact, ASCII-only or indented, as the input's
// length picks). The rules give up on nesting shallower than the native decoder does: the
// comparison skips a text they refuse for that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"

using namespace zel;

namespace {

// True when the check ran to its end and found the round trip broken or the native codec
// differing from the reference.
constexpr std::string_view CHECK = R"zel(
    fuzz-json-dec: context? first find body-of :load-json quote _out:
    fuzz-json-rules-load: func [input [string!]] bind [
        _out: _res: make block! 1
        clear stack
        mark: last-lf: input
        line-ct: 1
        either parse/case input json-value [first _out] [
            make error! form reduce [
                "Invalid JSON string." "Line:" line-ct "Index:" index? mark
                "Column:" (index? mark) - (index? last-lf)
                "Near:" either tail? mark ["<end of input>"] [mold copy/part mark 40]
            ]
        ]
    ] fuzz-json-dec
    fuzz-json-rules-write: func [data indent ascii /local output] bind [
        output: make string! 4000
        init-state indent ascii
        zel-to-json-value output :data
        output
    ] context? first find body-of :to-json quote init-state
    fuzz-json-outcome: func [r [any-type!]] [
        case [
            unset? get/any 'r ["(unset)"]
            error? :r [mold/all reduce [r/type r/id r/arg1 r/arg2 r/arg3]]
            true [mold/all :r]
        ]
    ]
    fuzz-json-positions: does [
        reduce [index? fuzz-json-dec/mark index? fuzz-json-dec/last-lf fuzz-json-dec/line-ct]
    ]
    fuzz-json-check: func [text [string!] mode [integer!] /local v j w b native at rules indent ascii] [
        set/any 'native try [load-json text]
        at: fuzz-json-positions
        set/any 'rules try [fuzz-json-rules-load text]
        unless all [error? get/any 'rules  rules/id = 'parse-stack] [
            unless (fuzz-json-outcome get/any 'native) == fuzz-json-outcome get/any 'rules [return true]
            ; a raised error leaves them part way
            if all [any [not error? get/any 'native  native/id = 'message]  at <> fuzz-json-positions] [
                return true
            ]
        ]
        v: system/codecs/json/decode text
        if error? :v [return false]
        j: to-json :v
        if error? b: try [to binary! j] [return true]
        unless j == to string! b [return true]
        if error? w: try [load-json j] [return true]
        if error? :w [return true]
        unless j == to-json :w [return true]
        indent: pick [#(none) #(none) "  " "^-é"] mode + 1
        ascii: odd? mode
        native: fuzz-json-outcome try [
            switch mode [0 [j] 1 [to-json/ascii :v] 2 [to-json/pretty :v indent] 3 [to-json/pretty/ascii :v indent]]
        ]
        set/any 'rules try [fuzz-json-rules-write :v indent ascii]
        unless all [error? get/any 'rules  rules/id = 'stack-overflow] [
            unless native == fuzz-json-outcome get/any 'rules [return true]
        ]
        ; an infinity is written as null
        if find mold/all :v "#INF" [return false]
        not (mold/all :v) == mold/all :w
    ]
)zel";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::define_once(CHECK);
    if (fuzz::check_finds_fault("fuzz-json-check", data, size, {int32_t(size % 4)})) std::abort();
    return 0;
}
