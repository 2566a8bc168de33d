// The decoder's entry for the framings: decodes into a growable output and also says how
// many input bytes the deflate stream took.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/compress.h"

namespace zel::compress {

// Decodes the raw deflate stream in into out after the `start` bytes out already holds (the
// stream is one of its own: no match reaches back into them). *produced receives start and
// the bytes the stream gave (counted past the capacity once the output refuses to grow),
// *consumed, when asked, the input bytes the stream took.
int inflate_into(GrowableOutput& out, size_t* produced, const uint8_t* in, size_t in_len, size_t* consumed,
                 size_t start = 0);

}  // namespace zel::compress
