// TIFF files whose alpha is straight (see image_tiff.h).
#include "datatypes/series/image_tiff.h"

namespace zel::tiff {

namespace {

// Tag 338 is ExtraSamples; a frame lists it only when it carries samples beyond colour, such as
// alpha.
constexpr uint16_t TAG_EXTRA_SAMPLES = 338;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t UNSPECIFIED = 0;
constexpr uint16_t UNASSOCIATED_ALPHA = 2;

struct Reader {
    uint8_t* bytes;
    size_t n;
    bool little;
    // Both checks stay within n: at is tested first, so n - at cannot wrap, and the uint64_t
    // arguments let callers pass directory + 2 or entries * 12 without overflow.
    bool fits(uint64_t at, uint64_t count) const { return at <= n && count <= n - at; }
    uint16_t u16(size_t at) const {
        return little ? uint16_t(bytes[at] | bytes[at + 1] << 8) : uint16_t(bytes[at] << 8 | bytes[at + 1]);
    }
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(bytes[at + i]) << (8 * (little ? i : 3 - i));
        return v;
    }
    void put16(size_t at, uint16_t v) {
        bytes[at + (little ? 0 : 1)] = uint8_t(v);
        bytes[at + (little ? 1 : 0)] = uint8_t(v >> 8);
    }
};

}  // namespace

bool mark_straight_alpha_unspecified(uint8_t* bytes, size_t n) {
    if (n < 8) return false;
    // The byte order is taken from the first byte before the magic is checked; a bad magic is
    // rejected on the next line before anything is read with it.
    Reader r{bytes, n, bytes[0] == 'I'};
    if (!(bytes[0] == 'I' && bytes[1] == 'I') && !(bytes[0] == 'M' && bytes[1] == 'M')) return false;
    if (r.u16(2) != 42) return false;
    uint32_t directory = r.u32(4);
    if (!r.fits(directory, 2)) return false;
    uint16_t entries = r.u16(directory);
    // Each directory entry is 12 bytes after a 2-byte count, so 5 entries need 60 bytes.
    if (!r.fits(uint64_t(directory) + 2, uint64_t(entries) * 12)) return false;
    for (uint32_t i = 0; i < entries; i++) {
        size_t entry = size_t(directory) + 2 + size_t(i) * 12;
        if (r.u16(entry) != TAG_EXTRA_SAMPLES) continue;
        uint32_t count = r.u32(entry + 4);
        // The first ExtraSamples entry decides the result: a wrong type or an empty count stops
        // the search.
        if (r.u16(entry + 2) != TYPE_SHORT || count < 1) return false;
        // Up to two values sit in the entry itself; more are stored at the offset it holds.
        size_t value = count <= 2 ? entry + 8 : r.u32(entry + 8);
        // Only the first extra sample is read and rewritten, so only 2 bytes need to fit.
        if (!r.fits(value, 2) || r.u16(value) != UNASSOCIATED_ALPHA) return false;
        r.put16(value, UNSPECIFIED);
        return true;
    }
    return false;
}

}  // namespace zel::tiff
