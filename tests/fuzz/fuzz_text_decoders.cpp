// Feeds arbitrary bytes to the text decoders: strict UTF-8 into a new or an existing string
// (with and without CR translation), in place, or in place by parts as a large file read is
// decoded, UTF-16LE and code page 1251. Invalid input must raise its error and nothing
// else; what decodes must encode back to the same UTF-8 (less a byte order mark and a cut
// sequence at the end) or UTF-16LE, and decoding in place, whole or by parts, must give what
// decoding into a new buffer gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stack.h"
#include "datatypes/series/string.h"
#include "datatypes/series/unicode.h"
#include "datatypes/series/utf8_slices.h"
#include "fuzz_support.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    // The first byte picks the decoder and its options; the rest is the text.
    uint8_t mode;
    if (!fuzz::take_mode(data, size, mode)) return 0;
    fuzz::run_guarded([&] {
        Cell* out = stack::push_none();
        switch (mode % 4) {
            case 0: {
                bool cr = (mode >> 2) % 2;
                int32_t in_left = 0, want_left = 0;   // unwritten: nothing left
                uint32_t in_node = 0, want_node = 0, read_node = 0;
                bool in_raised = stack::capture([&] {
                    read_node = memory::new_series(size ? size : 1, 1);
                    if (size) std::memcpy(memory::buf(read_node)->data(), data, size);
                    in_node = string::decode_utf8_in_place(read_node, size, &in_left, cr);
                }) != stack::LEVEL_NONE;
                bool want_raised = stack::capture([&] {
                    want_node = string::decode_utf8(data, size, 0, &want_left, cr);
                }) != stack::LEVEL_NONE;
                if (in_raised != want_raised) std::abort();
                auto same = [&](uint32_t got) {
                    const SeriesBuf* a = memory::buf(got);
                    const SeriesBuf* b = memory::buf(want_node);
                    if (a->unit() != b->unit() || a->length() != b->length()) std::abort();
                    for (uint32_t i = 0; i < a->length(); i++)
                        if (string::char_at(a, i) != string::char_at(b, i)) std::abort();
                };
                if (!want_raised) {
                    if (in_left != want_left) std::abort();
                    same(in_node);
                    // The bytes of a sequence cut by the end stay as read, for the error a
                    // reader raises with them.
                    if (in_left > 0 && std::memcmp(memory::buf(read_node)->data() + size - size_t(in_left),
                                                   data + size - size_t(in_left), size_t(in_left)) != 0)
                        std::abort();
                }
                if (!cr) {
                    // By parts: three, cut where the mode says, handed over in small pieces.
                    size_t cut1 = std::min(size, size / 3 + (mode >> 3) % 4);
                    size_t cut2 = std::max(cut1, std::min(size, 2 * size / 3 + (mode >> 5)));
                    size_t starts[3] = {0, cut1, cut2}, piece = (mode >> 3) % 2 ? 7 : 64;
                    uint32_t sliced_node = 0;
                    int32_t sliced_left = 0;
                    bool sliced_raised = stack::capture([&] {
                        uint32_t node = memory::new_series(size ? size : 1, 1);
                        if (size) std::memcpy(memory::buf(node)->data(), data, size);
                        string::Utf8SliceDecoder decoder(memory::buf(node)->data());
                        decoder.begin(3, 0, size);
                        for (unsigned k = 0; k < 3; k++) {
                            size_t end = k < 2 ? starts[k + 1] : size;
                            for (size_t at = starts[k]; at < end; at += piece) decoder.piece(k, at, std::min(end, at + piece));
                        }
                        sliced_node = decoder.finish(node, size, &sliced_left);
                    }) != stack::LEVEL_NONE;
                    if (sliced_raised != want_raised) std::abort();
                    if (!want_raised) {
                        if (sliced_left != want_left) std::abort();
                        same(sliced_node);
                    }
                }
                int32_t remaining = -1;
                uint32_t node = string::decode_utf8(data, size, 0, &remaining, false);
                set_series(out, TYPE_STRING, node);
                // Everything decoded encodes back to the input.
                int64_t len = -1;
                const char* back = string::to_utf8_text(out, len);
                size_t skipped = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
                size_t decoded = size - (remaining > 0 ? size_t(remaining) : 0) - skipped;
                if (size_t(len) != decoded || std::memcmp(back, data + skipped, decoded) != 0) std::abort();
                break;
            }
            case 1: {
                // Into an existing string of another unit, with CR translation.
                string::init_cell_unit(out, 8, (mode >> 2) % 2 ? 4 : 2);
                string::decode_utf8(data, size, series_node(out), nullptr, true);
                break;
            }
            case 2: {
                bool cr = (mode >> 2) % 2;
                uint32_t node = string::decode_utf16le(data, size / 2, 0, cr);
                set_series(out, TYPE_STRING, node);
                int64_t count = -1;
                // What decodes holds no lone surrogate: it encodes back, to the same units
                // unless CRs were dropped.
                if (!unicode::to_wide_text_part(out, count, false)) std::abort();
                if (!cr && string::to_utf16le(out, false) != std::string(reinterpret_cast<const char*>(data), size / 2 * 2))
                    std::abort();
                break;
            }
            default:
                set_series(out, TYPE_STRING, unicode::decode_cp1251(data, size, 0, true));
                break;
        }
    });
    return 0;
}
