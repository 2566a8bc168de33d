// mold and load round trips. The values come from the input in one of two ways (the first
// byte chooses): the rest is loaded as Zel source and what loads is kept, or the rest drives a
// generator that builds values of most datatypes (nested in blocks, parens, paths, maps and
// hashes). The values, in a block, are molded (plain, /all, /flat); the text must load, and
// molding what it loaded must give the same text. Values that are made by `make` and mold as
// that make (vector!, bitset!, typeset!, hash!, image!) must also come back from evaluating
// their mold.
//
// Some texts are exact only to a number of digits, as their Parts write them: time! seconds
// (6 significant digits, also inside a date!), percent! (13), money! (2, or 5 with /all),
// point coordinates (7) and the float elements of a vector (7 or 16). Where such a value
// occurs the first mold may differ from the second; from there on the text must be stable.
// Times of 2^31 hours or more are not generated: the hours of a time's text are an integer!.
//
// Made only from text that loads as their datatype, because their mold writes the text as it
// stands (no quotes or escapes): word types, issue!, tag!, email! and ref!. url! values get a
// scheme: without one a url molds as a bare word or file. Left out, because their mold is not
// meant to load back (a description, or code that may evaluate): functions and the other
// callables, objects, errors, handles, events and ports. Map values are only values with a
// literal form: a value molded as `make ...` would take three places among the map's keys and
// values. Loaded text reaches every type the lexer makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"

using namespace zel;

namespace {

constexpr std::string_view CHECK = R"(
    fuzz-mold-src: #{}
    fuzz-mold-depth: 0

    ; The generator's bytes; 0 once they run out.
    fz-byte: does [either tail? fuzz-mold-src [0] [fuzz-mold-src: next fuzz-mold-src first back fuzz-mold-src]]
    fz-bytes: func [n /local b] [
        b: copy/part fuzz-mold-src n
        fuzz-mold-src: skip fuzz-mold-src n
        head insert/dup tail b #{00} n - length? b
    ]
    fz-pick: func [b [block!]] [pick b 1 + (fz-byte // length? b)]
    fz-int: does [to integer! fz-bytes 4]
    fz-small: does [(fz-byte // 200) - 100]
    fz-float: does [
        switch/default fz-byte // 4 [
            0 [to float! fz-bytes 8]
            1 [(to float! fz-int) / (1 + fz-byte)]
            2 [fz-pick [0.0 -0.0 0.1 1e300 -1e-300 5e-324 1.7976931348623157e308 1.#INF -1.#INF 1.#NaN]]
        ] [(to float! fz-small) * power 10.0 fz-small]
    ]
    ; A time's hours are an integer! in its text: larger times have no literal.
    fz-time: func [/local t] [
        t: to time! fz-float
        either attempt [(absolute t/hour) < 2147483647] [t] [to time! fz-int]
    ]
    fz-char: does [
        to char! switch/default fz-byte // 6 [
            0 [32 + (fz-byte // 95)]
            1 [fz-byte]
            2 [fz-pick [0 9 10 13 27 30 34 40 41 91 93 94 123 125 127 133 160 173 8232 12288 65279 65533]]
            3 [128 + (fz-byte * 256 + fz-byte // 55000)]
        ] [65536 + (fz-byte * 4096 + (fz-byte * 16) // 1048575)]
    ]
    fz-text: func [/local s] [s: copy "" loop fz-byte // 24 [append s fz-char] s]
    ; A value of the type loaded from generated text between prefix and suffix, else the default.
    fz-loaded: func [prefix suffix type default /local v] [
        v: attempt [load/all rejoin [prefix fz-text suffix]]
        either all [block? v  1 = length? v  type = type? first v] [first v] [default]
    ]
    fz-word: func [type] [
        switch to word! type [
            word! [fz-loaded "" "" word! 'w]
            set-word! [fz-loaded "" ":" set-word! first [s:]]
            lit-word! [fz-loaded "'" "" lit-word! first ['l]]
            get-word! [fz-loaded ":" "" get-word! first [:g]]
            refinement! [fz-loaded "/" "" refinement! /r]
            issue! [fz-loaded "#" "" issue! #i]
        ]
    ]
    fz-series: func [type /local b] [
        b: make type 4
        fuzz-mold-depth: fuzz-mold-depth + 1
        loop fz-byte // 6 [append/only b fz-value]
        fuzz-mold-depth: fuzz-mold-depth - 1
        b
    ]
    fz-path: func [type /local p] [
        p: make path! 4
        append p fz-word word!
        loop 1 + (fz-byte // 3) [
            append p switch fz-byte // 4 [0 [fz-word word!] 1 [fz-small] 2 [fz-word get-word!] 3 [fz-series paren!]]
        ]
        to type p
    ]
    ; A map's values are values with a literal form. A word key molds as a set-word, so it is
    ; made from text that loads as one: some words do not (%% is a word, %%: a file and a colon).
    fz-map: func [/local m v] [
        m: make map! 4
        loop fz-byte // 5 [
            v: fz-value
            if find [vector! bitset! typeset! hash! image!] to word! type? :v [v: fz-text]
            put m fz-pick reduce [to word! fz-word set-word! fz-small fz-text fz-char fz-float] :v
        ]
        m
    ]
    fz-vector: does [
        switch fz-byte // 4 [
            0 [make vector! reduce ['integer! fz-pick [8 16 32] collect [loop fz-byte // 8 [keep fz-small]]]]
            1 [make vector! reduce ['float! fz-pick [32 64] collect [loop fz-byte // 8 [keep fz-float]]]]
            2 [make vector! reduce ['char! fz-pick [8 16 32] collect [loop fz-byte // 8 [keep to char! fz-byte]]]]
            3 [make vector! collect [loop fz-byte // 8 [keep fz-int]]]
        ]
    ]
    fz-value: does [
        if fuzz-mold-depth > 6 [return fz-int]
        switch/default fz-byte // 36 [
            0 [fz-int]
            1 [fz-float]
            2 [to percent! fz-float]
            3 [to money! rejoin [fz-pick ["" "-" "USD" "-EUR"] "$" absolute fz-int // 100000000 "." fz-byte fz-byte fz-byte]]
            4 [fz-char]
            5 [fz-text]
            6 [to file! fz-text]
            7 [to url! rejoin [fz-pick ["http://" "ftp:" "mailto:" "a+b-c.d:"] fz-text]]
            8 [fz-bytes fz-byte // 40]
            9 [fz-word word!]
            10 [fz-word set-word!]
            11 [fz-word lit-word!]
            12 [fz-word get-word!]
            13 [fz-word refinement!]
            14 [fz-word issue!]
            15 [fz-time]
            16 [make date! reduce [fz-small + 2000 1 + (fz-byte // 12) 1 + (fz-byte // 28)]]
            17 [make date! reduce [fz-byte * 64 - 8000 1 + (fz-byte // 12) 1 + (fz-byte // 28) to time! fz-int // 86400 to time! (fz-small // 60) * 900]]
            18 [as-pair fz-int fz-int]
            19 [make tuple! collect [loop 3 + (fz-byte // 10) [keep fz-byte]]]
            20 [as-point2D fz-float fz-float]
            21 [as-point3D fz-float fz-float fz-float]
            22 [fz-pick reduce [true false none]]
            23 [fz-pick reduce [integer! block! string! none! map! point3D!]]
            24 [fz-series block!]
            25 [fz-series paren!]
            26 [fz-path fz-pick [path! lit-path! get-path! set-path!]]
            27 [fz-map]
            28 [fz-vector]
            29 [make bitset! fz-bytes fz-byte // 12]
            30 [make hash! fz-series block!]
            31 [make typeset! fz-pick [[integer! float!] [] [block! map! string!]]]
            32 [make image! as-pair fz-byte // 3 fz-byte // 3]
            33 [fz-loaded "<" ">" tag! <t>]
            34 [fz-loaded "" "" email! a@b]
            35 [fz-loaded "@" "" ref! @r]
        ] [fz-text]
    ]

    ; Whether a value holds, at any depth, a value whose text is exact only to some digits.
    fz-lossy-types: [time! percent! money! point2D! point3D! vector! date!]
    fuzz-mold-lossy?: func [v /local t] [
        t: to word! type? :v
        if find fz-lossy-types t [return true]
        if any [any-block? :v  t = 'hash!] [foreach x v [if fuzz-mold-lossy? :x [return true]]]
        if t = 'map! [foreach [k x] body-of v [if any [fuzz-mold-lossy? :k fuzz-mold-lossy? :x] [return true]]]
        false
    ]

    fz-mold: func [v how] [
        switch how [plain [mold :v] all [mold/all :v] flat [mold/flat :v]]
    ]

    ; True when a mold does not load, or loads to values that mold otherwise.
    fuzz-mold-differs?: func [vals [block!] /local lossy m1 m2 m3 r] [
        lossy: try [fuzz-mold-lossy? vals]
        foreach how [plain all flat] [
            m1: try [fz-mold vals how]
            if error? m1 [return false]
            r: try [load m1]
            if error? r [return true]
            m2: fz-mold r how
            if all [m1 <> m2  lossy = false] [return true]
            r: try [load m2]
            if error? r [return true]
            if m2 <> fz-mold r how [return true]
        ]
        false
    ]

    ; Values made by make come back from evaluating their mold.
    fuzz-mold-remade?: func [v /local r] [
        if not find [vector! bitset! typeset! hash! image!] to word! type? :v [return true]
        r: try [do load mold :v]
        if error? r [return false]
        any [(mold :v) == mold :r  all [fuzz-mold-lossy? :v  (mold :r) == mold do load mold :r]]
    ]

    fuzz-mold-check: func [data [binary!] generate [integer!] /local vals v text] [
        either generate = 1 [
            fuzz-mold-src: data
            fuzz-mold-depth: 0
            vals: copy []
            while [not tail? fuzz-mold-src] [
                v: try [fz-value]
                if error? :v [return false]
                append/only vals :v
                if not fuzz-mold-remade? :v [return true]
            ]
        ] [
            text: attempt [to string! data]
            if none? text [return false]
            vals: try [load/all text]
            if error? vals [return false]
        ]
        fuzz-mold-differs? vals
    ]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::define_once(CHECK);
    uint8_t mode;
    if (!fuzz::take_mode(data, size, mode)) return 0;
    if (fuzz::check_finds_fault("fuzz-mold-check", data, size, {mode & 1}, fuzz::Text::BINARY)) std::abort();
    return 0;
}
