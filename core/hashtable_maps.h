// The short way of a map!'s lookups of a short text key, for hashtable.cpp and the compiled
// code's calls of select and put on a map! (code_run.cpp), which run it in place: the
// key's hash (kept for a lookup of the same characters next), the probe of the map's buckets
// and the compare of a stored key's bytes.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/actions.h"
#include "core/cell.h"
#include "core/hashtable.h"
#include "core/memory.h"
#include "core/short_bytes.h"

namespace zel::hashtable {

using memory::buf;

// ---- the case-folded hash of a short one-byte text ----

// The blocks of the 256 one-byte code points folded to upper case (hashtable.cpp).
std::array<uint32_t, 256> build_mixed_upper_bytes();

// Those blocks, built on first use. Inline: a hash of a short key pays the test of the
// guard, not a call and the spills around it.
[[gnu::always_inline]] inline const std::array<uint32_t, 256>& mixed_upper_bytes() {
    static const std::array<uint32_t, 256> table = build_mixed_upper_bytes();
    return table;
}

// mix_units of n one-byte code points at p folded to upper case: the looked-up blocks four a
// round, then the rest one at a time, the same steps in the same order with a quarter of the
// loop's own. Inline: the short keys' hash (short_text_hash) runs it in place of a call.
[[gnu::always_inline]] inline uint32_t mix_bytes_folded(const uint8_t* p, uint32_t n) {
    const std::array<uint32_t, 256>& mixed_upper = mixed_upper_bytes();
    uint32_t h = 0;
    auto step = [&h](uint32_t k) {
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64;
    };
    const uint8_t* end = p + n;
    for (; end - p >= 4; p += 4) {
        step(mixed_upper[p[0]]);
        step(mixed_upper[p[1]]);
        step(mixed_upper[p[2]]);
        step(mixed_upper[p[3]]);
    }
    for (; p < end; p++) step(mixed_upper[*p]);
    return h;
}

// ---- map! buckets ----

// A map's bucket: the key's position plus one (0: the bucket is empty; a map never deletes a
// key from its buckets) and the key's full hash, side by side, so that a probe reads one slot
// and compares hashes before it reads a key cell, and a growth re-places the keys without
// hashing them again.
struct MapSlot {
    uint32_t position1;
    uint32_t hash;
};
static_assert(sizeof(MapSlot) == 8);

inline MapSlot* map_slots(const Record* r) { return reinterpret_cast<MapSlot*>(buf(r->keys)->data()); }

// Whether the cell is a text of a kind whose key compares its characters (one test of a
// bit for any datatype).
constexpr uint64_t PLAIN_TEXT_KEYS = (1ull << TYPE_STRING) | (1ull << TYPE_FILE) | (1ull << TYPE_URL) |
                                     (1ull << TYPE_TAG) | (1ull << TYPE_EMAIL) | (1ull << TYPE_REF);
static_assert(TYPE_STRING < 64 && TYPE_FILE < 64 && TYPE_URL < 64 && TYPE_TAG < 64 && TYPE_EMAIL < 64 &&
              TYPE_REF < 64);
inline bool plain_text_key(uint32_t t) { return t < 64 && ((PLAIN_TEXT_KEYS >> t) & 1); }

// The last short one-byte text a map lookup hashed, its characters copied beside its hash.
// A hash depends on nothing but the characters, so a lookup of the same characters (a select
// of a key and then a put of it, or the same word counted twice) takes the hash from here,
// whatever text, map or collection came between. length is -1 before the first.
struct TextHashMemo {
    static constexpr uint32_t ROOM = 32;
    uint32_t length = uint32_t(-1);
    uint32_t hash = 0;
    uint8_t bytes[ROOM] = {};
};
inline thread_local constinit TextHashMemo text_hash_memo;

// Whether the first and the last sizeof(W) of n bytes (n at least that) are the same at a and b.
template <typename W>
[[gnu::always_inline]] inline bool same_ends(const uint8_t* a, const uint8_t* b, uint32_t n) {
    W x, y, u, v;
    std::memcpy(&x, a, sizeof(W));
    std::memcpy(&y, b, sizeof(W));
    std::memcpy(&u, a + n - sizeof(W), sizeof(W));
    std::memcpy(&v, b + n - sizeof(W), sizeof(W));
    return ((x ^ y) | (u ^ v)) == 0;
}

// Whether n bytes at a and b are the same, for the few bytes of a word: from eight on, the
// first eight and the last eight (overlapping for fewer than sixteen) and the eights between
// for a longer text; four and four the same way below eight; the first, middle and last for
// fewer than four. Reads nothing past either end.
[[gnu::always_inline]] inline bool same_short_bytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    if (n >= 8) {
        if (!same_ends<uint64_t>(a, b, n)) return false;
        for (uint32_t i = 8; i + 8 < n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        return true;
    }
    if (n >= 4) return same_ends<uint32_t>(a, b, n);
    if (n == 0) return true;
    return ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
}

// The case-folded hash of n one-byte characters at d (n at most ROOM), as text_hash makes it,
// through the memo.
[[gnu::always_inline]] inline uint32_t short_text_hash(const uint8_t* d, uint32_t n) {
    TextHashMemo& m = text_hash_memo;
    if (m.length == n && same_short_bytes(m.bytes, d, n)) return m.hash;
    uint32_t h = fmix32(mix_bytes_folded(d, n) ^ (n * 4));
    m.length = n;
    move_short(m.bytes, d, n);
    m.hash = h;
    return h;
}

// ---- the lookups ----

// map_key_matches of a stored key and a key, out of line (hashtable.cpp).
bool short_key_matches_slowly(const Cell* stored, const Cell* key, int32_t op);

// map_find_next's first answer for a text key of at most ROOM one-byte characters, as it
// finds it: the same probe path and the first key that matches; a stored one-byte text of
// the same kind and the same characters matches without the compare action, any other
// stored key with the same hash is compared by map_key_matches. The key's hash comes through
// the memo. Returns -2, having done nothing, for any other key (or the op same).
[[gnu::always_inline]] inline int32_t map_find_short_text(uint32_t table, const Cell* key, int32_t op, uint32_t& hash) {
    uint32_t t = type_of(key);
    if (!plain_text_key(t) || op == actions::OP_SAME) return -2;
    const SeriesBuf* kb = buf(series_node(key));
    if (kb->unit() != 1) return -2;
    // One-byte units: the length is the bytes in use.
    uint32_t len = kb->tail;
    int32_t head = series_head(key);
    uint32_t from = std::min(uint32_t(std::max(head, 0)), len);
    uint32_t n = len - from;
    if (n > TextHashMemo::ROOM) return -2;
    const uint8_t* d = kb->data() + from;
    hash = short_text_hash(d, n);
    // The table's buckets, its key/value block and the key's characters stay where they are
    // through the probe but for the slow compare, after which they are read again.
    const Record* r = record(table);
    const MapSlot* slots = map_slots(r);
    SeriesBuf* block = buf(r->values);
    const uint32_t buckets = r->buckets, mask = buckets - 1;
    uint32_t bucket = hash & mask;
    for (uint32_t step = 1; step <= buckets; step++) {
        MapSlot slot = slots[bucket];
        if (slot.position1 == 0) break;
        if (slot.hash == hash) {
            uint32_t p = slot.position1 - 1;
            if (p < block->cell_count()) {
                const Cell* c = block->cells() + p;
                if (type_of(c) == t) {
                    const SeriesBuf* sb = buf(series_node(c));
                    int32_t sh = series_head(c);
                    if (sb->unit() == 1 && sh >= 0 && uint32_t(sh) <= sb->tail && sb->tail - uint32_t(sh) == n &&
                        same_short_bytes(sb->data() + sh, d, n))
                        return int32_t(p);
                }
                if (short_key_matches_slowly(c, key, op)) return int32_t(p);
                r = record(table);
                slots = map_slots(r);
                block = buf(r->values);
                d = buf(series_node(key))->data() + from;
            }
        }
        bucket = (bucket + step) & mask;
    }
    return -1;
}

// The lookup of map_find for the two below, run in place (a short text's, else the general
// search).
[[gnu::always_inline]] inline int32_t map_find_in_place(uint32_t table, const Cell* key) {
    uint32_t hash;
    int32_t p = map_find_short_text(table, key, actions::OP_EQUAL, hash);
    if (p != -2) return p;
    Cursor c;
    return map_find_next(table, key, actions::OP_EQUAL, c);
}

// The common calls of select and put on a map! (no refinements) whose table and key/value
// block these are, for a key the table indexes already. A text key raises nothing and
// allocates nothing in either.
// select: the value cell of the key's live pair, or nullptr (the answer is none).
[[gnu::always_inline]] inline const Cell* map_select_value(uint32_t table, uint32_t block, const Cell* key) {
    int32_t p = map_find_in_place(table, key);
    if (p < 0) return nullptr;
    SeriesBuf* b = buf(block);
    if (uint32_t(p) + 1 >= b->cell_count()) return nullptr;
    const Cell* v = b->cells() + p + 1;
    if (map_pair_removed(v)) {
        p = map_find_live(table, key, actions::OP_EQUAL, p);
        v = buf(block)->cells() + p + 1;
    }
    return map_pair_removed(v) ? nullptr : v;
}

// put: the value set beside the key (a removed pair counted live again), true; false, with
// nothing done, when the key is absent (adding it allocates).
[[gnu::always_inline]] inline bool map_put_present(uint32_t table, uint32_t block, const Cell* key, const Cell* value) {
    int32_t p = map_find_in_place(table, key);
    if (p < 0) return false;
    SeriesBuf* b = buf(block);
    if (uint32_t(p) + 1 >= b->cell_count()) return false;
    Cell* slot = b->cells() + p + 1;
    if (map_pair_removed(slot)) {
        p = map_find_live(table, key, actions::OP_EQUAL, p);
        slot = buf(block)->cells() + p + 1;
    }
    if (map_pair_removed(slot)) record(table)->count++;
    *slot = *value;
    return true;
}

}  // namespace zel::hashtable
