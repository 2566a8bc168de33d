// The routines that build values from integers and bytes: the bit shifts behind the <<, >>
// and >>> ops, the tuple builders as-color, as-ipv4 and as-rgba, and count-chars over UTF-8
// bytes.
#include <algorithm>
#include <cstdint>

#include "core/error.h"
#include "core/memory.h"
#include "core/routines.h"
#include "datatypes/scalar/tuple.h"
#include "core/utf8.h"
#include "library/routines.h"
#include "natives/bit_shift.h"

namespace zel::library {

namespace {

template <natives::Shift Kind>
void shift_routine(Cell* args) {
    set_integer(&args[0], natives::shift_bits(int_value(&args[0]), int_value(&args[1]), Kind));
}

// The first n integer arguments as tuple bytes, each reduced modulo 256; a negative one
// (the first, in argument order) raises invalid-arg.
template <uint32_t N>
void tuple_routine(Cell* args) {
    uint8_t bytes[N];
    for (uint32_t i = 0; i < N; i++) {
        int32_t v = int_value(&args[i]);
        if (v < 0) error::raise(error::ERR_SCRIPT_INVALID_ARG, &args[i]);
        bytes[i] = uint8_t(v & 0xFF);
    }
    tuple::write_cell(&args[0], bytes, N);
}

// count-chars: the characters decoded from start's position up to pos's index in start's
// buffer. The last one may end past that index; none is read past the buffer's tail.
void count_chars(Cell* args) {
    SeriesBuf* b = memory::buf(series_node(&args[0]));
    auto at = [b](int32_t index) { return b->data() + std::clamp<int64_t>(index, 0, b->tail); };
    const uint8_t* p = at(series_head(&args[0]));
    const uint8_t* stop = at(series_head(&args[1]));
    const uint8_t* end = b->data() + b->tail;
    int32_t n = 0;
    while (p < stop) {
        int32_t cp;
        p = utf8::decode_step(p, end, cp);
        n++;
    }
    set_integer(&args[0], n);
}

}  // namespace

void define_value_routines() {
    routines::define("shift-right", R"("Shift bits to the right" data [integer!] bits [integer!])",
                     shift_routine<natives::Shift::ARITHMETIC_RIGHT>);
    routines::define("shift-left", R"("Shift bits to the left" data [integer!] bits [integer!])",
                     shift_routine<natives::Shift::LEFT>);
    routines::define("shift-logical", R"spec("Shift bits to the right (unsigned)" data [integer!] bits [integer!])spec",
                     shift_routine<natives::Shift::LOGICAL_RIGHT>);
    routines::define("as-color", R"("Combine R, G and B values into a tuple" r [integer!] g [integer!] b [integer!])",
                     tuple_routine<3>);
    routines::define("as-ipv4",
                     R"("Combine a, b, c and d values into a tuple" a [integer!] b [integer!] c [integer!] d [integer!])",
                     tuple_routine<4>);
    routines::define("as-rgba",
                     R"("Combine R, G, B and A color components into a tuple" r [integer!] g [integer!] b [integer!] a [integer!])",
                     tuple_routine<4>);
    routines::define("count-chars",
                     R"("Count UTF-8 encoded characters between two positions in a binary series" start [binary!] pos [binary!] return: [integer!])",
                     count_chars);
}

}  // namespace zel::library
