// Compresses generated data with the deflate compressor, raw and in zlib and gzip frames,
// and checks the round trip through our own decoder: the data must come back exactly. The
// compressor must also keep its promises about sizes: the stream never exceeds
// deflate_bound, an output buffer of exactly the size needed takes the same bytes, and one a
// byte short is refused with that size and nothing written past it. The same data also goes
// through the compress and decompress natives.
//
// The first byte picks the framing, whether the rest is taken as it is or expanded into long
// repetitive data (so that inputs reach the 16,384-symbol blocks, the 32 KB window and the
// 65,535-byte stored chunks), and whether the natives run too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes/series/binary.h"
#include "fuzz_support.h"
#include "io/compress.h"

using namespace zel;

namespace {

constexpr size_t EXPANDED_LIMIT = size_t(160) << 10;   // past two stored chunks and the window

// Expands the bytes as a little LZ program: a byte below 0x80 copies the next (b + 1) bytes
// as they are; any other byte copies (b - 0x7F) * (next byte + 1) bytes from a distance the
// two bytes after it give (1..65,536, clipped to what exists), overlapping as LZ77 does.
std::vector<uint8_t> expand(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n && out.size() < EXPANDED_LIMIT) {
        uint8_t op = p[i++];
        if (op < 0x80) {
            size_t k = std::min<size_t>(size_t(op) + 1, n - i);
            out.insert(out.end(), p + i, p + i + k);
            i += k;
            continue;
        }
        if (i + 3 > n) break;
        size_t count = size_t(op - 0x7F) * (size_t(p[i]) + 1);
        size_t dist = (size_t(p[i + 1]) | size_t(p[i + 2]) << 8) + 1;
        i += 3;
        if (out.empty()) continue;
        dist = std::min(dist, out.size());
        count = std::min(count, EXPANDED_LIMIT - out.size());
        for (size_t k = 0; k < count; k++) out.push_back(out[out.size() - dist]);
    }
    return out;
}

int encode(compress::Framing framing, uint8_t* out, size_t* len, const uint8_t* in, size_t n) {
    switch (framing) {
        case compress::Framing::DEFLATE: return compress::deflate(out, len, in, n) ? compress::TOO_SMALL : compress::OK;
        case compress::Framing::ZLIB: return compress::zlib_encode(out, len, in, n);
        default: return compress::gzip_encode(out, len, in, n);
    }
}

int decode_fixed(compress::Framing framing, uint8_t* out, size_t* len, const uint8_t* in, size_t n) {
    switch (framing) {
        case compress::Framing::DEFLATE: return compress::inflate(out, len, in, n);
        case compress::Framing::ZLIB: return compress::zlib_decode(out, len, in, n);
        default: return compress::gzip_decode(out, len, in, n);
    }
}

size_t frame_bytes(compress::Framing framing) {
    switch (framing) {
        case compress::Framing::DEFLATE: return 0;
        case compress::Framing::ZLIB: return 6;
        default: return 18;
    }
}

uint8_t* grow(void* owner, size_t, size_t need, size_t* capacity) {
    auto* v = static_cast<std::vector<uint8_t>*>(owner);
    v->resize(std::max(need, v->size() * 2));
    *capacity = v->size();
    return v->data();
}

// A heap copy of exactly n bytes (at least one), so that any access past them is caught.
struct Exact {
    explicit Exact(size_t n) : p(static_cast<uint8_t*>(std::malloc(n ? n : 1))) {}
    ~Exact() { std::free(p); }
    uint8_t* p;
};

void fail_if(bool broken) {
    if (broken) std::abort();
}

// The natives: decompress of compress gives the binary back, with and without a size hint;
// an error on the way is a fault as well.
constexpr std::string_view CHECK = R"(
    fuzz-deflate-check: func [data [binary!] method [integer!] hint [integer!] /local m c r] [
        m: pick [deflate zlib gzip] method + 1
        c: try [compress data m]
        if error? c [return true]
        r: try [decompress c m]
        if any [error? r  data <> r] [return true]
        r: try [decompress/size c m hint]
        any [error? r  data <> r]
    ]
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t mode;
    if (!fuzz::take_mode(data, size, mode)) return 0;
    const auto framing = compress::Framing((mode & 3) % 3);
    std::vector<uint8_t> plain = (mode & 4) ? expand(data, size) : std::vector<uint8_t>(data, data + size);
    const size_t n = plain.size();
    Exact in(n);
    if (n) std::memcpy(in.p, plain.data(), n);

    // Into a buffer of the bound: it fits, within the bound.
    const size_t bound = compress::deflate_bound(n) + frame_bytes(framing);
    std::vector<uint8_t> packed(bound);
    size_t len = bound;
    fail_if(encode(framing, packed.data(), &len, in.p, n) != compress::OK || len > bound);
    packed.resize(len);

    // Exactly the size needed gives the same stream; a byte less is refused with that size.
    {
        Exact exact(len);
        size_t l = len;
        fail_if(encode(framing, exact.p, &l, in.p, n) != compress::OK || l != len ||
                std::memcmp(exact.p, packed.data(), len) != 0);
        Exact shorter(len - 1);
        l = len - 1;
        fail_if(encode(framing, shorter.p, &l, in.p, n) != compress::TOO_SMALL || l != len);
    }

    // Our decoder gives the data back, into a buffer of exactly its size and into a growing one.
    Exact stream(len);
    std::memcpy(stream.p, packed.data(), len);
    {
        Exact out(n);
        size_t l = n;
        fail_if(decode_fixed(framing, out.p, &l, stream.p, len) != compress::OK || l != n ||
                (n && std::memcmp(out.p, plain.data(), n) != 0));
        if (n) {
            Exact shorter(n - 1);
            l = n - 1;
            fail_if(decode_fixed(framing, shorter.p, &l, stream.p, len) != compress::TOO_SMALL || l != n);
        }
        std::vector<uint8_t> grown(16);
        compress::GrowableOutput g;
        g.data = grown.data();
        g.capacity = grown.size();
        g.grow = grow;
        g.owner = &grown;
        size_t produced = 0;
        fail_if(compress::decode(framing, g, &produced, stream.p, len) != compress::OK || produced != n ||
                (n && std::memcmp(g.data, plain.data(), n) != 0));
    }

    if (mode & 8) {
        fuzz::init_runtime();
        fuzz::define_once(CHECK);
        int32_t hint = int32_t(mode >> 4) * int32_t(n / 8 + 1);
        fail_if(fuzz::check_finds_fault("fuzz-deflate-check", plain.data(), n, {int32_t(framing), hint},
                                        fuzz::Text::BINARY));
    }
    return 0;
}
