// map! (see map.h).
#include "datatypes/series/map.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "core/hashtable.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset_bits.h"
#include "datatypes/datatypes.h"
#include "core/block.h"
#include "core/block_ops.h"
#include "datatypes/series/block_handlers.h"
#include "core/cycle_stack.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"

namespace zel::map {

using memory::buf;

namespace {

// Compaction waits for more than this many removed pairs, so small maps never pay for a rebuild.
constexpr uint32_t COMPACT_THRESHOLD = 64;

// A map cell names two nodes: a block with each key at an even position and its value right after,
// and a hash index that refers to positions in that block.
inline uint32_t kv_node(const Cell* m) { return series_node(m); }
inline uint32_t table_of(const Cell* m) { return table_node(m); }
inline Cell* kv_cells(const Cell* m) { return buf(kv_node(m))->cells(); }
inline uint32_t kv_length(const Cell* m) { return buf(kv_node(m))->length(); }

// With no where, the error names none in its place.
[[noreturn]] void raise_bad_key(const Cell* where, const Cell* key) {
    Cell w, dt;
    if (where) w = *where;
    else set_none(&w);
    set_datatype(&dt, type_of(key));
    error::raise(error::ERR_SCRIPT_INVALID_PATH, &w, &dt);
}

// The stored form of a key (`map/normalize-key`): word-family keys become set-words with
// every header flag cleared; text and binary keys become copies of themselves. Raises
// script/invalid-path (naming where and the key's datatype) for a key that cannot be one.
// Without copy_text, text and binary keys are kept as they are.
void normalize_key(Cell* key, const Cell* where, bool copy_text = true) {
    uint32_t t = type_of(key);
    // Runs before anything is stored, so a rejected key leaves the map as it was.
    if (!is_hashable_key(t)) raise_bad_key(where, key);
    if (t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD) {
        // Assigning the bare type also clears every flag, the new-line flag among them.
        key->header = TYPE_SET_WORD;
    } else if (is_text_type(t) || t == TYPE_BINARY) {
        if (!copy_text) return;
        // The copy is made from a snapshot because series::copy writes into key; the header is
        // then reset so the copy keeps the key's type with no flags.
        Cell src = *key;
        series::copy(key, &src, nullptr, false, nullptr);
        key->header = t;
    } else {
        set_new_line(key, false);
    }
}

// The comparison mode of select, find and paths: same, then case, else equal.
int32_t lookup_op(bool same, bool case_sensitive) {
    return same ? actions::OP_SAME : case_sensitive ? actions::OP_STRICT_EQUAL : actions::OP_EQUAL;
}

// The key's position when its pair is live, else -1.
[[gnu::always_inline]] inline int32_t live_key(const Cell* map, const Cell* key, int32_t op) {
    // The first equal key found may belong to a removed pair; the search then goes on from p for a
    // live one, and the last check rejects a position with no value cell or one still removed.
    int32_t p = hashtable::map_find(table_of(map), key, op);
    if (p >= 0 && uint32_t(p) + 1 < kv_length(map) && hashtable::map_pair_removed(&kv_cells(map)[p + 1]))
        p = hashtable::map_find_live(table_of(map), key, op, p);
    if (p < 0 || uint32_t(p) + 1 >= kv_length(map) || hashtable::map_pair_removed(&kv_cells(map)[p + 1])) return -1;
    return p;
}

// Removes removed pairs once they outnumber both the threshold and the live pairs.
void compact_if_sparse(const Cell* map) {
    uint32_t node = kv_node(map);
    uint32_t len = buf(node)->length();
    uint32_t live = count(map);
    // Removed pairs are the pair slots minus the live count; min keeps this from wrapping. With
    // 300 cells (150 pairs) and 20 live, gone is 130, above both 64 and 20, so the map is
    // compacted; with 80 live, gone is 70 and nothing happens.
    uint32_t gone = len / 2 - std::min(len / 2, live);
    if (gone <= COMPACT_THRESHOLD || gone <= live) return;
    Cell* c = buf(node)->cells();
    uint32_t out = 0;
    // Live pairs are moved down in order, so the order of keys is kept; tail is in bytes.
    for (uint32_t p = 0; p + 1 < len; p += 2) {
        if (hashtable::map_pair_removed(&c[p + 1])) continue;
        c[out] = c[p];
        c[out + 1] = c[p + 1];
        out += 2;
    }
    buf(node)->tail = out * uint32_t(sizeof(Cell));
    // Every position may have moved, so the index is rebuilt from the block.
    hashtable::map_rebuild(table_of(map));
}

// Sets a key's value (`map/eval-path`'s set), adding the key when absent and reviving a
// removed pair. The key check runs before anything changes. Returns the value cell.
[[gnu::always_inline]] inline Cell* set_value(Cell* map, const Cell* key_in, const Cell* value, bool case_sensitive, const Cell* where) {
    uint32_t table = table_of(map);
    uint32_t node = kv_node(map);
    uint32_t hash = 0;
    // The search hands back the key's hash, which map_insert reuses so a new key is not hashed
    // twice.
    int32_t p = hashtable::map_find(table, key_in, case_sensitive ? actions::OP_STRICT_EQUAL : actions::OP_EQUAL, hash);
    Cell v = *value;
    if (p < 0) {
        Cell key = *key_in;
        // Normalizing raises for a bad key before the node is touched.
        normalize_key(&key, where);
        uint32_t at = buf(node)->length();
        Cell unset;
        set_unset(&unset);
        block::append(node, &key);
        // The value cell starts unset and is filled in below, once p is known.
        block::append(node, &unset);
        hashtable::map_insert(table, at, hash);
        p = int32_t(at);
    } else if (hashtable::map_pair_removed(&buf(node)->cells()[p + 1])) {
        // A live key equal to this one (another case of it) takes the value; else the removed
        // pair is revived in its place.
        p = hashtable::map_find_live(table, key_in, case_sensitive ? actions::OP_STRICT_EQUAL : actions::OP_EQUAL, p);
        // Removed pairs are not in the count, so only a revived pair adds one; a live equal key
        // found instead leaves the count alone.
        if (hashtable::map_pair_removed(&buf(node)->cells()[p + 1])) hashtable::record(table)->count++;
    }
    // The cells are looked up again because the appends above may have grown the node.
    Cell* slot = &buf(node)->cells()[p + 1];
    *slot = v;
    return slot;
}

// Writes a map! over the key/value block node (already a private copy): builds the index,
// keeping a repeated key's first place with its later value. Text keys are copied unless
// copy_text is off (the caller's own keys, held nowhere else).
void init_over(Cell* out, uint32_t node, bool copy_text = true) {
    uint32_t len = buf(node)->length();
    // Sized for len / 2 pairs, with at least 2.
    uint32_t table = hashtable::create(std::max<uint32_t>(len / 2, 2), node, hashtable::KIND_MAP);
    set_series(out, TYPE_MAP, node, 0, table);
    uint32_t p = 0;
    // The length is read on each pass because a repeated key shrinks the node.
    while (p + 1 < buf(node)->length()) {
        Cell key = buf(node)->cells()[p];
        if (!is_hashable_key(type_of(&key))) raise_bad_key(&key, &key);
        // Keys come one after another, each new to the table as a rule: the general search,
        // without the short way's memo of the last text.
        hashtable::Cursor cursor;
        // Strict comparison keeps keys that differ only in case apart. With [a 1 b 2 a 3], the
        // second a is found at 0: its value 3 goes there, the later pair is cut out, and the node
        // becomes [a 3 b 2].
        int32_t found = hashtable::map_find_next(table, &key, actions::OP_STRICT_EQUAL, cursor);
        if (found >= 0) {
            SeriesBuf* b = buf(node);
            Cell* c = b->cells();
            c[found + 1] = c[p + 1];
            std::memmove(c + p, c + p + 2, size_t(b->length() - p - 2) * sizeof(Cell));
            b->tail -= 2 * uint32_t(sizeof(Cell));
            // p does not advance: the next pair now sits where the removed one was.
            continue;
        }
        normalize_key(&key, &key, copy_text);
        buf(node)->cells()[p] = key;
        // Nothing has changed the table since the search: the key goes where it stopped.
        hashtable::map_insert_found(table, p, cursor);
        p += 2;
    }
    // An odd length leaves a key with no value, which is dropped.
    if (buf(node)->length() % 2) buf(node)->tail -= uint32_t(sizeof(Cell));
}

// ---- make and to ----

[[noreturn]] void raise_bad_to(const Cell* spec) {
    Cell dt;
    set_datatype(&dt, TYPE_MAP);
    error::raise(error::ERR_SCRIPT_BAD_TO_ARG, &dt, spec);
}

// Declared ahead because build delegates a map spec to copy.
void copy(Cell* out, Cell* map, Cell* part, bool deep, Cell* types);

void build(Cell* out, Cell* spec, bool from_to) {
    uint32_t st = type_of(spec);
    // A number gives an empty map with room for that many pairs; to rejects it.
    if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
        if (from_to) raise_bad_to(spec);
        int32_t size = make::spec_to_size(spec);
        if (size < 0) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, spec);
        init_over(out, block::new_node(int64_t(size) * 2));
        return;
    }
    if (st == TYPE_BLOCK || st == TYPE_PAREN || st == TYPE_HASH) {
        // An odd count, such as [a 1 b], has a key with no value and is refused before anything is
        // copied.
        if (block::length(spec) % 2 != 0) error::raise(error::ERR_SCRIPT_INVALID_ARG, spec);
        // The spec's cells are copied so the source block is untouched, and their new-line flags
        // are cleared.
        uint32_t node = block::copy_node(spec);
        SeriesBuf* b = buf(node);
        for (uint32_t i = 0; i < b->length(); i++) set_new_line(&b->cells()[i], false);
        init_over(out, node);
        return;
    }
    // make or to from a map is a shallow copy.
    if (st == TYPE_MAP) return copy(out, spec, nullptr, false, nullptr);
    raise_bad_to(spec);
}

void make(Cell* out, Cell*, Cell* spec, uint32_t) { build(out, spec, false); }
void to(Cell* out, Cell*, Cell* spec, uint32_t) { build(out, spec, true); }

// ---- reflect ----

}  // namespace

// Undoes the stored form for keys given back to callers: set-words become words, and text and
// binary keys are copies, so editing them cannot reach the stored key. Restoring src.header keeps
// the stored type and flags on the copy.
void hand_out_key(Cell* key) {
    uint32_t t = type_of(key);
    if (t == TYPE_SET_WORD) {
        retype(key, TYPE_WORD);
    } else if (is_text_type(t) || t == TYPE_BINARY) {
        Cell src = *key;
        series::copy(key, &src, nullptr, false, nullptr);
        key->header = src.header;
    }
}

namespace {

// words gives keys as handed out, values gives values, and body gives key/value pairs with each
// key on a new line; any other field raises not-done.
void reflect(Cell* into, Cell* map, uint32_t field) {
    bool words = symbol::same_canonical(field, sym(SYM_WORDS));
    bool values = symbol::same_canonical(field, sym(SYM_VALUES));
    bool body = symbol::same_canonical(field, sym(SYM_BODY_FIELD));
    if (!words && !values && !body) error::raise(error::ERR_INTERNAL_NOT_DONE);
    Cell m = *map;
    uint32_t live = count(&m);
    Cell* out = stack::push();
    // A capacity of at least 1 keeps an empty map's result valid.
    block::init_cell(out, std::max<uint32_t>(body ? live * 2 : live, 1));
    uint32_t result = series_node(out);
    uint32_t seen = 0;
    // The walk stops once all live pairs are seen, so trailing removed pairs are skipped.
    for (uint32_t p = 0; p + 1 < kv_length(&m) && seen < live; p += 2) {
        Cell k = kv_cells(&m)[p], v = kv_cells(&m)[p + 1];
        if (hashtable::map_pair_removed(&v)) continue;
        seen++;
        if (words) {
            hand_out_key(&k);
            block::append(result, &k);
        } else if (values) {
            block::append(result, &v);
        } else {
            // Set-word keys stay set-words in body, so a word key molds as a: 1.
            if (type_of(&k) != TYPE_SET_WORD) hand_out_key(&k);
            set_new_line(&k, true);
            block::append(result, &k);
            block::append(result, &v);
        }
    }
    *into = *out;
}

// ---- form and mold ----

// `map/mold-pairs`: the live pairs, keys and values molded, laid out as map/mold and
// map/form want them.
int32_t mold_pairs(const Cell* map_in, uint32_t b, bool all, bool flat, const Cell* part, int32_t limit,
                   int32_t indent, bool molding, bool only) {
    Cell m = *map_in;
    uint32_t live = count(&m);
    // An empty map writes nothing, so mold gives #[] on one line.
    if (live == 0) return limit;
    bool indenting = false;
    // Only a multi-line, non-/only mold starts the pairs on a fresh line.
    if (!flat && molding && !only) {
        string::append_char(b, '\n');
        limit--;
        indenting = true;
    }
    uint32_t separator = flat ? ' ' : '\n';
    // The scope marks this map's node as being walked, which nested emit_marker calls see.
    cycle::Scope scope(kv_node(&m));
    uint32_t seen = 0;
    for (uint32_t p = 0; p + 1 < kv_length(&m) && seen < live; p += 2) {
        Cell k = kv_cells(&m)[p], v = kv_cells(&m)[p + 1];
        if (hashtable::map_pair_removed(&v)) continue;
        seen++;
        if (indenting) limit = cycle::emit_indent(b, indent, limit);
        limit = actions::get<actions::MoldFn>(type_of(&k), ACT_MOLD)(&k, b, false, all, flat, part, limit, indent);
        string::append_char(b, ' ');
        limit--;
        // Formed, a value that is being walked already shows as "...".
        uint32_t vt = type_of(&v);
        bool nestable = is_any_block_type(vt) || vt == TYPE_MAP || vt == TYPE_OBJECT || vt == TYPE_ERROR;
        // Molding always writes the value in full; forming writes the marker for a map, block,
        // object or error already being walked.
        if (molding || !nestable || !cycle::emit_marker(&v, b, limit, false))
            limit = actions::get<actions::MoldFn>(type_of(&v), ACT_MOLD)(&v, b, false, all, flat, part, limit, indent);
        // When indenting, every pair ends with a newline so the closing bracket starts its own
        // line; otherwise the separator goes only between pairs.
        if (indenting || seen < live) {
            string::append_char(b, separator);
            limit--;
        }
        // Under /part output stops once the limit is spent.
        if (part && limit <= 0) return limit;
    }
    return limit;
}

int32_t mold(const Cell* v, uint32_t b, bool only, bool all, bool flat, const Cell* part, int32_t limit,
             int32_t indent) {
    // A map already being walked writes its marker in place of its contents.
    if (cycle::emit_marker(v, b, limit, true)) return limit;
    if (!only) {
        string::append_ascii(b, "#[");
        limit -= 2;
    }
    int32_t before = limit;
    limit = mold_pairs(v, b, all, flat, part, limit, indent + 1, true, only);
    if (!only) {
        // Under /flat the pairs wrote no indentation, so the closing bracket gets none either.
        if (!flat && limit != before && indent > 0) limit = cycle::emit_indent(b, indent, limit);
        string::append_char(b, ']');
        limit--;
    }
    return limit;
}

// Formed, the pairs have no brackets and no opening newline, at indent 0.
int32_t form(const Cell* v, uint32_t b, const Cell* part, int32_t limit) {
    if (cycle::emit_marker(v, b, limit, false)) return limit;
    return mold_pairs(v, b, false, false, part, limit, 0, false, false);
}

// ---- eval-path, put, select, find ----

void eval_path(Cell* out, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    // Without a value this is a get: a missing or removed key gives none.
    if (!value) {
        int32_t p = live_key(parent, element, lookup_op(false, step.case_sensitive));
        if (p < 0) set_none(out);
        else *out = kv_cells(parent)[p + 1];
        return;
    }
    Cell none;
    set_none(&none);
    *out = *set_value(parent, element, value, step.case_sensitive, step.path ? step.path : &none);
}

// put returns the value it was given rather than the stored cell.
void put(Cell* out, Cell* map, Cell* key, Cell* value, bool case_sensitive) {
    Cell none;
    set_none(&none);
    set_value(map, key, value, case_sensitive, &none);
    *out = *value;
}

void select(Cell* out, const actions::FindArgs& a) {
    set_none(out);
    int32_t p = live_key(a.series, a.value, lookup_op(a.same, a.case_sensitive));
    if (p >= 0) *out = kv_cells(a.series)[p + 1];
}

}  // namespace

// A case-insensitive lookup; the result points into the map's own block.
const Cell* select_value(const Cell* map, const Cell* key) {
    int32_t p = live_key(map, key, lookup_op(false, false));
    return p < 0 ? nullptr : &kv_cells(map)[p + 1];
}

namespace {

// Gives back the key in its handed-out form, not the value.
void find(Cell* out, const actions::FindArgs& a) {
    set_none(out);
    int32_t p = live_key(a.series, a.value, lookup_op(a.same, a.case_sensitive));
    if (p >= 0) {
        Cell key = kv_cells(a.series)[p];
        hand_out_key(&key);
        *out = key;
    }
}

// ---- remove, clear, length? ----

void remove(Cell* map, Cell*, Cell* key) {
    // Matching is strict, so a key of another case is not removed. The value's header is zeroed to
    // mark the pair removed; the key stays for the index, and the count drops.
    if (!key) error::raise(error::ERR_SCRIPT_MISSING_ARG);
    int32_t p = live_key(map, key, actions::OP_STRICT_EQUAL);
    if (p < 0) return;
    kv_cells(map)[p + 1].header = 0;
    hashtable::record(table_of(map))->count--;
    compact_if_sparse(map);
}

void clear(Cell* map) {
    hashtable::empty(table_of(map));
    // Emptying both index and block keeps them in step.
    buf(kv_node(map))->tail = 0;
}

// Counts live pairs only.
int32_t length(const Cell* map) { return int32_t(count(map)); }

// ---- copy ----

bool copyable_kind(uint32_t t) {
    return is_series_type(t) || t == TYPE_MAP || t == TYPE_BITSET || t == TYPE_OBJECT || t == TYPE_ERROR;
}

// Replaces every live value whose type the datatype or typeset names (and that is a
// series, map, bitset, object or error) by its copy.
void copy_values_of_types(uint32_t node, bool deep, Cell* types) {
    // Only values are visited: odd positions.
    for (uint32_t p = 1; p < buf(node)->length(); p += 2) {
        Cell v = buf(node)->cells()[p];
        if (hashtable::map_pair_removed(&v)) continue;
        uint32_t t = type_of(&v);
        bool wanted = type_of(types) == TYPE_DATATYPE ? datatype_value(types) == t : typeset_bits::has(types, t);
        if (!wanted || !copyable_kind(t)) continue;
        auto fn = reinterpret_cast<actions::CopyFn>(actions::handler_of(t, ACT_COPY));
        // Series types without their own copy handler fall back to series::copy, except image.
        if (!fn && is_series_type(t) && t != TYPE_IMAGE) fn = &series::copy;
        if (!fn) continue;
        Cell copied;
        set_unset(&copied);
        fn(&copied, &v, nullptr, deep, deep ? types : nullptr);
        buf(node)->cells()[p] = copied;
    }
}

// A deep copy with types pushes the map's node on the cycle stack, and meeting it again raises
// no-cycle; Pop's destructor pops it when copy leaves.
void copy(Cell* out, Cell* map, Cell*, bool deep, Cell* types) {
    Cell m = *map;
    uint32_t node = kv_node(&m);
    bool cycle_pushed = false;
    if (deep && types) {
        if (cycle::contains(node)) {
            cycle::reset();
            error::raise(error::ERR_INTERNAL_NO_CYCLE);
        }
        cycle::push(node);
        cycle_pushed = true;
    }
    struct Pop {
        bool on;
        ~Pop() { if (on) cycle::pop(); }
    } pop{cycle_pushed};
    Cell kv;
    set_series(&kv, TYPE_BLOCK, node);
    Cell copied;
    // Without types a deep copy copies every cell deeply; otherwise the block is copied shallow,
    // removed pairs included, so positions match and the duplicated index stays valid.
    if (deep && !types) block::copy(&copied, &kv, nullptr, true, nullptr);
    else set_series(&copied, TYPE_BLOCK, memory::copy_range(node, 0, buf(node)->length()));
    uint32_t new_node = series_node(&copied);
    uint32_t table = hashtable::duplicate(table_of(&m), new_node);
    set_series(out, TYPE_MAP, new_node, 0, table);
    // Values of the named types are then copied one by one.
    if (types) copy_values_of_types(new_node, deep, types);
}

// ---- compare ----

int32_t compare_maps(const Cell* a, const Cell* b, int32_t op) {
    bool same = kv_node(a) == kv_node(b) && series_head(a) == series_head(b);
    // Same means one node at one head: 0 if so, else -1.
    if (op == actions::OP_SAME) return same ? 0 : -1;
    if (same) return 0;
    // A map already being walked equals the other only when that one is being walked too.
    if (cycle::contains(kv_node(a))) return cycle::contains(kv_node(b)) ? 0 : -1;
    uint32_t live = count(a);
    // Differing live counts are unequal (1) without a walk.
    if (live != count(b)) return 1;
    if (live == 0) return 0;
    Cell ma = *a, mb = *b;
    cycle::Scope sa(kv_node(&ma));
    cycle::Scope sb(kv_node(&mb));
    bool strict = op == actions::OP_STRICT_EQUAL;
    uint32_t seen = 0;
    for (uint32_t p = 0; p + 1 < kv_length(&ma) && seen < live; p += 2) {
        Cell k = kv_cells(&ma)[p], v = kv_cells(&ma)[p + 1];
        if (hashtable::map_pair_removed(&v)) continue;
        seen++;
        bool matched = false;
        // Strict: one lookup of a live key in b. Loose: every equal key in b is tried, so with
        // keys "A" and "a" in b, either one's value can match.
        if (strict) {
            int32_t q = live_key(&mb, &k, actions::OP_STRICT_EQUAL);
            if (q >= 0) {
                Cell w = kv_cells(&mb)[q + 1];
                matched = actions::compare_raw(&v, &w, actions::OP_STRICT_EQUAL) == 0;
            }
        } else {
            hashtable::Cursor cursor;
            int32_t q;
            while (!matched && (q = hashtable::map_find_next(table_of(&mb), &k, actions::OP_EQUAL, cursor)) >= 0) {
                Cell w = kv_cells(&mb)[q + 1];
                if (hashtable::map_pair_removed(&w)) continue;
                matched = actions::compare_raw(&v, &w, actions::OP_EQUAL) == 0;
            }
        }
        if (!matched) return 1;
    }
    return 0;
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (type_of(b) != TYPE_MAP) return -2;
    switch (op) {
        case actions::OP_SORT: case actions::OP_CASE_SORT: {
            // Sorting orders maps by node number, not by contents.
            uint32_t x = kv_node(a), y = kv_node(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case actions::OP_EQUAL: case actions::OP_NOT_EQUAL: case actions::OP_STRICT_EQUAL: case actions::OP_SAME:
        case actions::OP_FIND:
            return compare_maps(a, b, op);
        default:
            return -2;
    }
}

}  // namespace

// Live pairs, kept in the index record: remove lowers it and reviving raises it.
uint32_t count(const Cell* map) { return hashtable::record(table_of(map))->count; }

// Only these types can be keys; any other type raises invalid-path where keys are checked.
bool is_hashable_key(uint32_t t) {
    switch (t) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT:
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        case TYPE_ISSUE: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_BINARY: case TYPE_TIME:
        case TYPE_TAG: case TYPE_EMAIL: case TYPE_DATE: case TYPE_MONEY: case TYPE_REF: case TYPE_POINT2D:
        case TYPE_POINT3D:
            return true;
        default:
            return false;
    }
}

void from_cells(Cell* out, const Cell* cells, uint32_t n) {
    std::vector<Cell> copy(cells, cells + n);   // the cells may live in a buffer that moves
    uint32_t node = block::new_node(n);
    block::append_cells(node, copy.data(), n);
    SeriesBuf* b = buf(node);
    // New-line flags are cleared before indexing, as for a make spec.
    for (uint32_t i = 0; i < b->length(); i++) set_new_line(&b->cells()[i], false);
    Cell m;
    init_over(&m, node);
    *out = m;
}

// The caller's node is indexed as it stands and text keys are not copied.
void adopt_cells(Cell* out, uint32_t node) {
    Cell m;
    init_over(&m, node, false);
    *out = m;
}

void put_pairs(Cell* map, const Cell* block, bool case_sensitive) {
    // An odd block is refused before any pair is stored.
    if (block::length(block) % 2 != 0) error::raise(error::ERR_SCRIPT_INVALID_ARG, block);
    uint32_t node = series_node(block);
    uint32_t head = series::clipped_head(block);
    uint32_t n = buf(node)->length() - head;
    // Room for all pairs is reserved once, ahead of the loop.
    memory::ensure_room(kv_node(map), size_t(n) * sizeof(Cell));
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        Cell k = buf(node)->cells()[head + i], v = buf(node)->cells()[head + i + 1];
        // Each pair goes through set_value, so a later repeat of a key overwrites the earlier
        // value; a bad key names none as where.
        set_value(map, &k, &v, case_sensitive, nullptr);
    }
}

}  // namespace zel::map

namespace zel::datatypes {

void register_map() {
    using namespace zel::map;
    actions::TypeSpec spec{TYPE_MAP, {}};
    auto set = [&](auto action, auto fn) { actions::put(spec, action, fn); };
    set(ACT_MAKE, &zel::map::make);
    set(ACT_TO, &to);
    set(ACT_REFLECT, &reflect);
    set(ACT_FORM, &form);
    set(ACT_MOLD, &mold);
    set(ACT_EVAL_PATH, &eval_path);
    set(ACT_COMPARE, &compare);
    set(ACT_CLEAR, &clear);
    set(ACT_COPY, &copy);
    set(ACT_FIND, &find);
    set(ACT_LENGTH_Q, &length);
    set(ACT_PUT, &put);
    set(ACT_REMOVE, &remove);
    set(ACT_SELECT, &select);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
