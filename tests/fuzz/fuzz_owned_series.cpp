// Series actions with generated arguments on series owned by an object whose change handlers
// change them while the actions run. The object holds a block, a string, a binary, a vector,
// a map, a hash and a block of series; its on-deep-change* (called before and after every
// change inside them) and on-change* (called when a field is set) clear, grow, shrink, sort,
// reverse or replace the series being changed, the value going in or another series, move
// from one series to another, set a field to a new series, or run the collector amid garbage
// (which moves every buffer), reacting at most two levels deep. The input bytes pick the
// actions (append, insert, change, remove, take, clear, poke, reverse, sort, sort with a
// comparator that reacts too, move, swap, trim, put, path sets, random, with /part /dup /only
// /skip /last /deep and counts from -3), their series, positions and values, and what each
// handler call does. Language errors are expected; crashes and sanitizer reports are faults,
// and so is a series that no longer reads back whole (an element cannot be reached or molded,
// or a hash! or map! does not find its key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"

using namespace zel;

namespace {

constexpr std::string_view CHECK = R"(
    fz-src: #{}
    fz-obj: none
    fz-depth: 0
    fz-fields: [blk str bin vec map hsh nest]

    ; The generator's bytes; 0 once they run out.
    fz-byte: does [either tail? fz-src [0] [fz-src: next fz-src first back fz-src]]
    fz-pick: func [b [block!]] [pick b 1 + (fz-byte // length? b)]
    fz-count: does [(fz-byte // 24) - 3]
    fz-char: does [to char! fz-pick [97 98 122 0 233 255 256 8364 65533 66560 128512]]
    fz-word: does [fz-pick [a b c d]]

    ; A field's series, at a position of its own (maps and the rest as they are).
    fz-series: func [/local f s] [
        f: fz-pick fz-fields
        s: get in fz-obj f
        if all [series? :s  0 = (fz-byte // 3)] [s: at head s fz-count]
        :s
    ]

    ; A value to append, insert, change or poke: an element for the kind of series, a series
    ; of the same or another kind, or the series itself.
    fz-value: func [s /local t] [
        t: either series? :s [type? s] [none!]
        switch fz-byte // 9 [
            0 [case [
                any [t = string! t = hash!] [fz-char]
                any [t = binary! t = vector!] [fz-byte]
                true [fz-word]
            ]]
            1 [fz-byte * 1000 - 3]
            2 [copy "xyz"]
            3 [copy #{0102}]
            4 [reduce [fz-char copy "q" [w]]]
            5 [:s]
            6 [either series? :s [head s] [:s]]
            7 [fz-series]
            8 [make vector! [7 8 9]]
        ]
    ]

    ; What a change handler does to the series under change, the value going in, another
    ; field or the collector.
    fz-react: func [target new /local other] [
        other: fz-series
        switch fz-byte // 18 [
            1 [if series? :target [clear head target]]
            2 [if series? :target [append head target fz-value target]]
            3 [if series? :target [remove head target]]
            4 [if series? :other [clear head other]]
            5 [if series? :other [append head other fz-value other]]
            6 [loop 20 [copy "garbage"] recycle]
            7 [if series? :target [take/last head target]]
            8 [if series? :target [insert head target fz-value target]]
            9 [set in fz-obj fz-pick fz-fields fz-fresh fz-pick fz-fields]
            10 [if series? :target [reverse head target]]
            11 [if series? :target [change head target fz-value target]]
            12 [if map? :other [put other fz-word fz-value other]]
            13 [if series? :target [clear head target  loop 20 [copy "garbage"] recycle]]
            14 [if series? :new [clear head new]]
            15 [if series? :new [append head new fz-value new]]
            16 [if all [series? :target series? :other] [move/part head target tail other 2]]
            17 [if series? :target [sort head target]]
        ]
    ]

    ; Handlers react at most two levels deep: their own changes notify too.
    fz-handle: func [target new] [
        if fz-depth < 2 [
            fz-depth: fz-depth + 1
            fz-react :target :new
            fz-depth: fz-depth - 1
        ]
    ]

    fz-fresh: func [kind] [
        switch kind [
            blk [reduce [1 "two" [3] 'four 5.0]]
            str [copy "hello, world"]
            bin [copy #{00112233445566}]
            vec [make vector! [10 20 30 40]]
            map [make map! [a 1 b "two" c [3]]]
            hsh [make hash! [a 1 b 2 "c" 3]]
            nest [reduce [copy "inner" copy [x [y]] copy #{AB}]]
        ]
    ]

    fz-compare: func [a b] [fz-handle none none  true]

    ; One action on one series, with its refinements and arguments drawn from the bytes.
    fz-act: func [/local s v n k t] [
        s: fz-series
        v: fz-value :s
        n: fz-count
        k: fz-count
        t: fz-series
        switch fz-byte // 36 [
            0 [append s :v]
            1 [append/part s :v n]
            2 [append/dup s :v n]
            3 [append/only s :v]
            4 [insert s :v]
            5 [insert/part s :v n]
            6 [insert/dup s :v n]
            7 [insert/only/dup s :v n]
            8 [change s :v]
            9 [change/part s :v n]
            10 [change/dup s :v n]
            11 [change/only/part s :v n]
            12 [remove s]
            13 [remove/part s n]
            14 [take s]
            15 [take/part s n]
            16 [take/last/part s n]
            17 [clear s]
            18 [poke s n :v]
            19 [reverse s]
            20 [reverse/part s n]
            21 [sort s]
            22 [sort/skip s 1 + (k // 3)]
            23 [sort/compare s :fz-compare]
            24 [sort/part/reverse s n]
            25 [move s t]
            26 [move/part s t n]
            27 [move/part s skip s k n]
            28 [swap s t]
            29 [trim s]
            30 [put s :v :n]
            31 [remove/key s :v]
            32 [s/(n): :v]
            33 [random s]
            34 [take/deep/part s n]
            35 [copy/part s n]
        ]
    ]

    ; Every field's series reads back whole: all its elements are reached, it molds, and a
    ; hash! or map! finds each of its keys.
    fz-whole?: func [/local s n] [
        foreach f fz-fields [
            s: get in fz-obj f
            if series? :s [
                n: 0
                foreach x head s [n: n + 1]
                if n <> length? head s [return false]
                mold head s
                ; (a series held by the hash may have changed since it went in: only the
                ; other values are sure to be found by their hash)
                ; (equal values share one chain, which find walks whole: a long hash of
                ; repeated values would take a square of its length)
                if all [hash? s  300 > length? head s] [
                    foreach x head s [if all [not series? :x  not find/only head s :x] [return false]]
                ]
            ]
            if map? :s [
                foreach [key val] body-of s [if not find s :key [return false]]
                mold s
            ]
        ]
        true
    ]

    fuzz-owned-check: func [data [binary!] /local r n] [
        fz-src: data
        fz-depth: 0
        fz-obj: make object! [
            blk: fz-fresh 'blk
            str: fz-fresh 'str
            bin: fz-fresh 'bin
            vec: fz-fresh 'vec
            map: fz-fresh 'map
            hsh: fz-fresh 'hsh
            nest: fz-fresh 'nest
            on-change*: func [word old new] [
                if series? :new [modify new 'owned reduce [self word]]
                fz-handle :new :old
            ]
            on-deep-change*: func [owner word target action new index part] [fz-handle :target :new]
        ]
        n: 0
        while [not tail? fz-src] [
            r: try [fz-act]
            ; (a check after every action would take most of the time)
            n: n + 1
            if all [n // 3 = 0  not fz-whole?] [return true]
            ; keep the series small: a doubling at every action would run out of memory
            foreach f fz-fields [
                r: get in fz-obj f
                if all [series? :r  2000 < length? head r] [try [clear head r]]
            ]
        ]
        not fz-whole?
    ]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    fuzz::define_once(CHECK);
    if (fuzz::check_finds_fault("fuzz-owned-check", data, size, {}, fuzz::Text::BINARY)) std::abort();
    return 0;
}
