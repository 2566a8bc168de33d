// block!'s search, sort and set operations: find, select, put, sort with its comparison
// adapters, and the five set operations the set natives call. paren! and hash! inherit
// them; a hash! answers find and select through its table (hash.h).
//
// Only sort with a function comparator evaluates Zel code. It sorts a copy of the records
// (kept alive by a rooted copy of the block range) and writes the result back only when the
// sort returned, so a comparator that errors, throws, breaks, changes the block or answers
// inconsistently leaves the block as it was, or sorted, never broken.
#include <algorithm>
#include <vector>

#include "core/actions.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/hashtable.h"
#include "core/interpreter.h"
#include "core/interrupt.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/tracer.h"
#include "core/typeset_bits.h"
#include "core/block.h"
#include "core/block_ops.h"
#include "core/callable.h"
#include "core/native_table.h"
#include "core/word.h"
#include "datatypes/series/block_handlers.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/series.h"
#include "datatypes/series/sort.h"

namespace zel::block {

using memory::buf;
using series::Change;
using series::notify_owner;

namespace {

// ---- find and select ----

// What a search compares at each position: one value, cells of a datatype, cells whose type
// is in a typeset, or a sequence of cells.
enum class Mode { VALUE, DATATYPE, TYPESET, SEQUENCE };

struct Matcher {
    Cell value;
    std::vector<Cell> seq;
    int32_t op;
    Mode mode;

    // Whether the cells at i of the node match, without running past bound (exclusive).
    bool at(uint32_t node, uint32_t i, uint32_t bound) const {
        const Cell* c = buf(node)->cells();
        switch (mode) {
            case Mode::DATATYPE: return type_of(&c[i]) == datatype_value(&value);
            case Mode::TYPESET: return typeset_bits::has(&value, type_of(&c[i]));
            case Mode::SEQUENCE:
                if (i + seq.size() > bound) return false;
                for (size_t k = 0; k < seq.size(); k++) {
                    Cell x = buf(node)->cells()[i + k];
                    if (!actions::compare(&x, &seq[k], op)) return false;
                }
                return true;
            default: {
                Cell x = c[i];
                return actions::compare(&x, &value, op);
            }
        }
    }
};

// The word kinds whose comparison is word!'s: under find's equality two of them match when
// their spellings do, whatever their kinds (case aside).
bool plain_word_kind(uint32_t t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT;
}

// A forward search for a word under find's equality: a cell of a word kind is compared by its
// symbol here, any other cell as the matcher compares it. The position found, or -1.
int64_t find_word_forward(const Matcher& m, uint32_t node, int64_t start, int64_t limit, int64_t step, uint32_t bound) {
    uint32_t s = word_symbol(&m.value);
    for (int64_t i = start; i <= limit; i += step) {
        const Cell* c = buf(node)->cells() + i;
        if (plain_word_kind(type_of(c)) ? symbol::same_canonical(word_symbol(c), s) : m.at(node, uint32_t(i), bound))
            return i;
    }
    return -1;
}

// Where a search found its value: the position, the cells the match covers, and what
// /tail adds to the position.
struct Found {
    int64_t position = -1;
    int64_t width = 1;
    int64_t tail_step = 1;
};

// Whether a hash! may answer the search from its table: not for /match, nor for values that
// are not compared as one value by equality (sequences, datatypes and typesets without
// /only, any-blocks unless compared by identity, objects unless /same).
bool table_applies(const actions::FindArgs& a, const Matcher& m) {
    if (a.match || m.mode != Mode::VALUE) return false;
    uint32_t vt = type_of(&m.value);
    if (is_any_block_type(vt)) return a.same && a.only;
    if (vt == TYPE_OBJECT) return a.same;
    return true;
}

// `block/find`'s search, shared by find, select and put.
Found locate(const actions::FindArgs& a) {
    Found f;
    Cell s = *a.series;
    uint32_t node = series_node(&s);
    int64_t len = buf(node)->length();
    int64_t head = series_head(&s) < 0 ? 0 : series_head(&s);
    // Nothing to search finds nothing, before the refinements are looked at.
    if (len == 0 || (head >= len && !a.reverse)) return f;
    int64_t step = 1;
    if (a.skip) {
        if (type_of(a.skip) != TYPE_INTEGER) error::raise_invalid_refine(SYM_SKIP, a.skip);
        step = int_value(a.skip);
        if (step < 1) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, a.skip);
    }
    int64_t limit = len - 1;   // the last position that may match
    bool has_part = a.part != nullptr;
    int64_t part_n = has_part ? series::part_count(&s, a.part) : 0;
    if (head > len) head = len;
    if (has_part) {
        // A count n lets positions head .. head + n - 1 match; a position in the same buffer
        // is itself the last position that may match.
        bool count = type_of(a.part) == TYPE_INTEGER;
        if (count && part_n < 1) return f;
        limit = std::min<int64_t>(head + part_n - (count ? 1 : 0), len - 1);
    }
    Matcher m{*a.value, {}, a.same ? actions::OP_SAME : a.case_sensitive ? actions::OP_STRICT_EQUAL : actions::OP_FIND,
              Mode::VALUE};
    uint32_t vt = type_of(a.value);
    if (!a.only && vt == TYPE_DATATYPE) {
        m.mode = Mode::DATATYPE;
    } else if (!a.only && vt == TYPE_TYPESET) {
        m.mode = Mode::TYPESET;
    } else if (!a.only && is_any_block_type(vt)) {
        m.mode = Mode::SEQUENCE;
        m.seq.assign(block::head(a.value), block::head(a.value) + length(a.value));
        if (m.seq.empty()) return f;
    }
    int64_t width = m.mode == Mode::SEQUENCE ? int64_t(m.seq.size()) : 1;
    bool backward = a.reverse || a.last;
    int64_t start;
    if (!backward) start = head;
    else if (has_part) start = limit;
    else if (a.last) start = len - width;
    else start = head - width;
    uint32_t bound = uint32_t(backward ? (has_part ? limit + 1 : len) : limit + 1);
    int64_t found = -1;
    uint32_t table = type_of(&s) == TYPE_HASH && table_applies(a, m) ? hash::synced_table(&s) : 0;
    if (table) {
        int64_t from = backward ? std::min(start, len - 1) : start;
        if (from >= 0 || !backward) {
            found = hashtable::lookup(table, &m.value, int32_t(from), int32_t(step), m.op, backward);
            if (!backward && found > limit) found = -1;
        }
    } else if (a.match) {
        if (start >= 0 && start <= limit && m.at(node, uint32_t(start), bound)) found = start;
    } else if (!backward && m.mode == Mode::VALUE && m.op == actions::OP_FIND && plain_word_kind(vt)) {
        found = find_word_forward(m, node, start, limit, step, bound);
    } else if (!backward) {
        for (int64_t i = start; i <= limit; i += step)
            if (m.at(node, uint32_t(i), bound)) {
                found = i;
                break;
            }
    } else {
        for (int64_t i = std::min(start, len - 1); i >= 0; i -= step)
            if (m.at(node, uint32_t(i), bound)) {
                found = i;
                break;
            }
    }
    f.position = found;
    f.width = width;
    f.tail_step = m.mode == Mode::SEQUENCE ? width : (backward ? 1 : step);
    return f;
}

}  // namespace

// `block/find`: the series at the match (after it with /tail), or none.
void find(Cell* out, const actions::FindArgs& a) {
    Found f = locate(a);
    set_none(out);
    if (f.position < 0) return;
    *out = *a.series;
    int64_t pos = f.position + (a.tail ? f.tail_step : 0);
    int64_t len = buf(series_node(out))->length();
    set_series_head(out, int32_t(pos > len ? len : pos));
}

// `block/select`: the value after the match (after the whole matched sequence), or none.
void select(Cell* out, const actions::FindArgs& a_in) {
    actions::FindArgs a = a_in;
    a.tail = a.match = false;
    Found f = locate(a);
    set_none(out);
    if (f.position < 0) return;
    int64_t next = f.position + f.width;
    const SeriesBuf* b = buf(series_node(a.series));
    if (next < int64_t(b->length())) *out = buf(series_node(a.series))->cells()[next];
}

// `block/put`: the value goes after the key (an any-block key is searched as a sequence and
// the value goes after it); a missing key is appended with the value.
void put(Cell* out, Cell* series, Cell* key, Cell* value, bool case_sensitive) {
    actions::FindArgs a{series, key, nullptr, false, case_sensitive, false, false,
                        nullptr, nullptr, false, false, false, false};
    uint32_t node = series_node(series);
    // Where the value goes: after the key, or (a missing key) at the tail after the key.
    auto locate_slot = [&](bool& found) -> int64_t {
        Found f = locate(a);
        found = f.position >= 0;
        return found ? f.position + f.width : int64_t(buf(node)->length());
    };
    bool found;
    int64_t at = locate_slot(found);
    notify_owner(series, Change::PUT, value, int32_t(at), found ? 1 : 2);
    // The owner's handler may have changed the block: the key is looked for again.
    at = locate_slot(found);
    Cell k = *key, v = *value;
    if (!found) block::append(node, &k);
    if (found && at < int64_t(buf(node)->length())) buf(node)->cells()[at] = v;
    else block::append(node, &v);
    notify_owner(series, Change::PUT_ED, value, int32_t(at), found ? 1 : 2);
    *out = *value;
}

// ---- sort ----

namespace {

// The sort flags of the comparison adapters: the op, /reverse, whole records (/all) or the
// cell to compare on, and the function comparator with its two record blocks.
struct SortContext {
    int32_t op = actions::OP_SORT;
    bool reverse = false;
    bool all = false;
    uint32_t offset = 0;   // the cell compared inside a record
    uint32_t size = 1;     // cells in a record
    const Cell* function = nullptr;
    Cell* x_block = nullptr;
    Cell* y_block = nullptr;
};

// One pair of values in sort order; values that cannot be compared order by type id.
int32_t compare_cells(const Cell* a, const Cell* b, int32_t op) {
    Cell x = *a, y = *b;
    int32_t r = actions::compare_raw(&x, &y, op);
    if (r == -2) {
        uint32_t tx = type_of(&x), ty = type_of(&y);
        return tx < ty ? -1 : tx > ty ? 1 : 0;
    }
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// `block/sort-compare-values`.
int32_t sort_compare_values(const void* pa, const void* pb, void* context) {
    const auto* c = static_cast<const SortContext*>(context);
    const Cell* a = static_cast<const Cell*>(pa);
    const Cell* b = static_cast<const Cell*>(pb);
    if (c->reverse) std::swap(a, b);
    // The records are a copy, written back only when the sort ends: a huge sort can stop here.
    interrupt::poll();
    if (!c->all) return compare_cells(a + c->offset, b + c->offset, c->op);
    for (uint32_t k = 0; k < c->size; k++)
        if (int32_t r = compare_cells(a + k, b + k, c->op)) return r;
    return 0;
}

void fill_record_block(Cell* block, const Cell* record, uint32_t size) {
    uint32_t node = series_node(block);
    buf(node)->tail = 0;
    set_series_head(block, 0);
    block::append_cells(node, record, size);
}

// `block/sort-compare-function`: calls the comparator with the two values (the two records
// under /all); an error, or a break, return or throw on its way up, leaves as an exception.
int32_t sort_compare_function(const void* pa, const void* pb, void* context) {
    const auto* c = static_cast<const SortContext*>(context);
    const Cell* a = static_cast<const Cell*>(pa);
    const Cell* b = static_cast<const Cell*>(pb);
    if (c->reverse) std::swap(a, b);
    Cell args[2];
    if (c->all) {
        fill_record_block(c->x_block, a, c->size);
        fill_record_block(c->y_block, b, c->size);
        args[0] = *c->x_block;
        args[1] = *c->y_block;
    } else {
        args[0] = a[c->offset];
        args[1] = b[c->offset];
    }
    Cell* mark = stack::top;
    tracer::CallbackScope untraced(tracer::CB_SORT);
    interp::call_with_args(c->function, sym(SYM_COMPARE), args, 2);
    Cell answer = *mark;
    stack::top = mark;
    return comparator_answer(&answer);
}

// A comparator of the shape func [a b] [a/I op b/J] (either argument in either path, op one
// of the built-in <, >, <= and >= ops): when every value the sort compares is a block whose
// elements I and J from its position are integer!, each call's answer is the comparison of
// those integers, which is computed here instead of calling the function. The sort then makes
// the same moves as with the calls.
struct FieldCompare {
    uint32_t arg[2];     // the argument (0: the first) each path reads
    int32_t index[2];    // the element each path picks (from 1)
    uint32_t op;         // the comparison native's slot
    uint32_t offset;     // the cell compared inside a record
    bool reverse;
};

// The path's argument and index, when it is [word integer] with the word one of fn's two
// arguments.
bool field_path(const Cell* path, uint32_t ctx, uint32_t* arg, int32_t* index) {
    if (type_of(path) != TYPE_PATH || series_head(path) != 0) return false;
    SeriesBuf* b = buf(series_node(path));
    if (b->cell_count() != 2) return false;
    const Cell* w = b->cells();
    if (type_of(w) != TYPE_WORD || type_of(w + 1) != TYPE_INTEGER) return false;
    // The arguments are the context's first two words.
    if (word_context(w) != ctx || word_index(w) < 0 || word_index(w) > 1) return false;
    *arg = uint32_t(word_index(w));
    *index = int_value(w + 1);
    return *index >= 1;
}

bool field_comparator(const Cell* fn, FieldCompare* f) {
    if (tracer::active || !interp::fast_paths || type_of(fn) != TYPE_FUNCTION ||
        (fn->header & (callable::ATTR_TRACE | callable::ATTR_NO_TRACE)))
        return false;
    uint32_t info = callable::call_info(fn);
    if (!(info & callable::CALL_SIMPLE) || callable::call_arity(info) != 2 || callable::call_locals(info) != 0)
        return false;
    // Both arguments take a block! (the values are checked to be blocks).
    if (!(info & callable::CALL_UNTYPED)) {
        const Cell* types = buf(callable::args_cache(fn))->cells();
        if (!typeset_bits::has(types, TYPE_BLOCK) || !typeset_bits::has(types + 1, TYPE_BLOCK)) return false;
    }
    const Cell* body = buf(callable_aux(fn))->cells() + callable::AUX_BODY;
    if (type_of(body) != TYPE_BLOCK || series_head(body) != 0) return false;
    SeriesBuf* b = buf(series_node(body));
    if (b->cell_count() != 3) return false;
    const Cell* cells = b->cells();
    if (type_of(cells + 1) != TYPE_WORD) return false;
    const Cell* op = word::value_or_null(cells + 1);
    if (!op || type_of(op) != TYPE_OP || op_source_type(op) != TYPE_NATIVE) return false;
    uint32_t slot = callable_slot(op);
    if (slot != natives::CORE_SLOT_LESSER && slot != natives::CORE_SLOT_GREATER &&
        slot != natives::CORE_SLOT_LESSER_OR_EQUAL && slot != natives::CORE_SLOT_GREATER_OR_EQUAL)
        return false;
    f->op = slot;
    uint32_t ctx = callable_ctx(fn);
    return field_path(cells, ctx, &f->arg[0], &f->index[0]) && field_path(cells + 2, ctx, &f->arg[1], &f->index[1]);
}

// The integer a path picks from the compared value v, or false when it picks no integer.
inline bool picked_integer(const Cell* v, int32_t index, int32_t* out) {
    if (type_of(v) != TYPE_BLOCK || series_head(v) < 0) return false;
    SeriesBuf* b = buf(series_node(v));
    uint64_t at = uint64_t(series_head(v)) + uint64_t(index) - 1;
    if (at >= b->cell_count() || type_of(b->cells() + at) != TYPE_INTEGER) return false;
    *out = int_value(b->cells() + at);
    return true;
}

bool fields_are_integers(const FieldCompare& f, const Cell* cells, size_t records, uint32_t size) {
    int32_t x;
    for (size_t r = 0; r < records; r++) {
        const Cell* v = cells + r * size + f.offset;
        if (!picked_integer(v, f.index[0], &x) || !picked_integer(v, f.index[1], &x)) return false;
    }
    return true;
}

// The keyed records of a field comparator's sort: each record's two integers and its number.
std::vector<sort::KeyedRecord> keyed_records(const FieldCompare& f, const Cell* cells, size_t records, uint32_t size) {
    std::vector<sort::KeyedRecord> keyed(records);
    for (size_t r = 0; r < records; r++) {
        const Cell* v = cells + r * size + f.offset;
        picked_integer(v, f.index[0], &keyed[r].first);
        picked_integer(v, f.index[1], &keyed[r].second);
        keyed[r].index = uint32_t(r);
        keyed[r].spare = 0;
    }
    return keyed;
}

sort::KeyedOrder keyed_order(const FieldCompare& f) {
    sort::KeyedOrder order;
    order.left = uint8_t(f.arg[0]);
    order.right = uint8_t(f.arg[1]);
    order.reverse = f.reverse;
    switch (f.op) {
        case natives::CORE_SLOT_LESSER: order.op = sort::KeyedOrder::LESSER; break;
        case natives::CORE_SLOT_GREATER: order.op = sort::KeyedOrder::GREATER; break;
        case natives::CORE_SLOT_LESSER_OR_EQUAL: order.op = sort::KeyedOrder::LESSER_OR_EQUAL; break;
        default: order.op = sort::KeyedOrder::GREATER_OR_EQUAL; break;
    }
    return order;
}

// A range of integer! cells alone (the common sort of numbers) is sorted where it lies with a
// direct comparison of the values; nothing evaluates, so the cells cannot move meanwhile.
// Returns false, changing nothing, when some cell is not an integer!.
bool sort_integers_in_place(Cell* cells, size_t n, bool reverse, bool stable) {
    for (size_t i = 0; i < n; i++)
        if (type_of(&cells[i]) != TYPE_INTEGER) return false;
    auto less = [](const Cell& a, const Cell& b) { return int_value(&a) < int_value(&b); };
    auto greater = [](const Cell& a, const Cell& b) { return int_value(&b) < int_value(&a); };
    if (stable) {
        if (reverse) std::stable_sort(cells, cells + n, greater);
        else std::stable_sort(cells, cells + n, less);
    } else {
        if (reverse) std::sort(cells, cells + n, greater);
        else std::sort(cells, cells + n, less);
    }
    return true;
}

}  // namespace

// `block/sort`.
void sort(Cell* out, Cell* series, bool case_sensitive, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse, bool stable) {
    // The range: from the head to the tail, or the /part count (before the head when negative).
    uint32_t node = series_node(series);
    int64_t len = buf(node)->length();
    int64_t start = series_head(series) < 0 ? 0 : std::min<int64_t>(series_head(series), len);
    int64_t count = len - start;
    if (part) {
        int64_t n = series::part_count(series, part);
        if (n < 0) {
            if (start + n < 0) { *out = *series; return; }
            start += n;
            count = -n;
            set_series_head(series, int32_t(start));
        } else if (n < count) {
            count = n;
        }
    }
    // Nothing to sort: the other refinements are not read.
    if (count <= 0) { *out = *series; return; }
    series::SortRefinements refine = series::sort_refinements(skip, comparator, all);
    int32_t size = refine.size;
    SortContext ctx;
    ctx.op = case_sensitive ? actions::OP_CASE_SORT : actions::OP_SORT;
    ctx.reverse = reverse;
    ctx.all = all;
    ctx.size = uint32_t(size);
    ctx.offset = refine.offset;
    ctx.function = refine.function;
    if (size > count || count % size != 0) error::raise_invalid_refine(SYM_SKIP, skip);
    size_t records = size_t(count / size);

    notify_owner(series, Change::SORT, nullptr, int32_t(start), int32_t(count));
    // The owner's handler may have cut the block short: what is left of the range is sorted.
    len = buf(node)->length();
    if (start > len) start = len;
    if (start + count > len) {
        count = len - start;
        if (count % size != 0) error::raise_invalid_refine(SYM_SKIP, skip);
        records = size_t(count / size);
    }
    if (!ctx.function && size == 1 && sort_integers_in_place(buf(node)->cells() + start, size_t(count), reverse, stable)) {
        notify_owner(series, Change::SORTED, nullptr, int32_t(start), int32_t(count));
        *out = *series; return;
    }
    std::vector<Cell> recs(buf(node)->cells() + start, buf(node)->cells() + start + count);
    size_t width = size_t(size) * sizeof(Cell);
    FieldCompare fields;
    if (ctx.function && !all && field_comparator(ctx.function, &fields) &&
        fields_are_integers((fields.offset = ctx.offset, fields), recs.data(), records, uint32_t(size))) {
        // The integers are read once: the keyed records are sorted as the records would be
        // by a routine answering from them, and the records then taken in their order.
        fields.reverse = reverse;
        std::vector<sort::KeyedRecord> keyed = keyed_records(fields, recs.data(), records, uint32_t(size));
        if (stable) sort::merge_keyed(keyed.data(), records, keyed_order(fields));
        else sort::quick_keyed(keyed.data(), records, keyed_order(fields));
        // Nothing was evaluated: the block is as long as it was, and takes the records
        // straight from the copy.
        Cell* to = buf(node)->cells() + start;
        for (size_t r = 0; r < records; r++)
            std::copy_n(recs.data() + size_t(keyed[r].index) * size_t(size), size_t(size), to + r * size_t(size));
        notify_owner(series, Change::SORTED, nullptr, int32_t(start), int32_t(count));
        *out = *series;
        return;
    } else if (ctx.function) {
        // The comparator may change or empty the block: a copy keeps the values alive, and
        // the blocks handed to an /all comparator are made once per sort.
        collector::RootedCell keep, x, y;
        set_series(&keep, TYPE_BLOCK, memory::copy_range(node, uint32_t(start), uint32_t(count)));
        if (all) {
            block::init_cell(&x, size);
            block::init_cell(&y, size);
            ctx.x_block = &x;
            ctx.y_block = &y;
        }
        if (stable) sort::merge(recs.data(), records, width, sort_compare_function, &ctx);
        else sort::quick(recs.data(), records, width, sort_compare_function, &ctx);
    } else {
        if (stable) sort::merge(recs.data(), records, width, sort_compare_values, &ctx);
        else sort::quick(recs.data(), records, width, sort_compare_values, &ctx);
    }
    // Write back what still fits (a comparator may have shortened the block).
    SeriesBuf* b = buf(node);
    int64_t room = int64_t(b->length()) - start;
    if (room > 0) std::copy(recs.begin(), recs.begin() + std::min<int64_t>(room, count), b->cells() + start);
    notify_owner(series, Change::SORTED, nullptr, int32_t(start), int32_t(count));
    *out = *series;
}

// ---- set operations ----

namespace {

// A series' records for a set operation: its node, head and cell count from the head.
struct Records {
    Cell value;
    uint32_t node;
    uint32_t head;
    uint32_t count;

    explicit Records(const Cell* v) : value(*v), node(series_node(v)) {
        uint32_t len = buf(node)->length();
        int32_t h = series_head(v);
        head = h < 0 ? 0 : (uint32_t(h) > len ? len : uint32_t(h));
        set_series_head(&value, int32_t(head));
        count = len - head;
    }
    Cell cell(uint32_t i) const { return buf(node)->cells()[head + i]; }
};

struct SetOperation {
    int32_t op;         // equal or strict-equal
    uint32_t skip;
    uint32_t result;    // the result block
    uint32_t table;     // indexes the first cells of the result's records
    std::vector<uint32_t> starts = {};   // where the result's records start (a record cut
                                         // short at a series' end shifts those after it)

    // Whether the other series holds a record whose first cell equals key: through its
    // table, or by comparing every record for an any-block key.
    bool member(const Cell& key, const Records& other, uint32_t other_table) const {
        if (is_any_block_type(type_of(&key))) {
            for (uint32_t i = 0; i < other.count; i += skip) {
                Cell c = other.cell(i);
                if (actions::compare(&c, &key, op)) return true;
            }
            return false;
        }
        return hashtable::lookup(other_table, &key, int32_t(other.head), int32_t(skip), op, false) >= 0;
    }

    bool in_result(const Cell& key) const {
        if (is_any_block_type(type_of(&key))) {
            for (uint32_t i : starts) {
                Cell c = buf(result)->cells()[i];
                if (actions::compare(&c, &key, op)) return true;
            }
            return false;
        }
        return hashtable::lookup(table, &key, 0, 1, op, false) >= 0;
    }

    // Appends every record of from whose first cell passes (membership in other equal to
    // want, when other is given) and is not in the result yet.
    void pass(const Records& from, const Records* other, uint32_t other_table, bool want) {
        for (uint32_t i = 0; i < from.count; i += skip) {
            Cell key = from.cell(i);
            if (other && member(key, *other, other_table) != want) continue;
            if (in_result(key)) continue;
            uint32_t at = buf(result)->length();
            uint32_t n = std::min(skip, from.count - i);
            block::append_cells(result, buf(from.node)->cells() + from.head + i, n);
            starts.push_back(at);
            if (!is_any_block_type(type_of(&key))) hashtable::insert_position(table, at);
        }
    }
};

// The table that answers membership in a series: a hash!'s own, else a scratch table over
// the first cells of its records.
uint32_t membership_table(const Records& r, uint32_t skip) {
    if (uint32_t own = hash::synced_table(&r.value)) return own;
    uint32_t t = hashtable::create(std::max<uint32_t>(r.count / skip, 1), r.node, hashtable::KIND_HASH, false);
    for (uint64_t i = r.head; i < uint64_t(r.head) + r.count; i += skip) hashtable::insert_position(t, uint32_t(i));
    return t;
}

}  // namespace

// `block/set-operation`: unique (8), union (9), intersect (10), exclude (11), difference (12)
// of a and b, record by record of skip cells, into out: a new series of a's type at head 0.
void set_operation(Cell* out, bool case_sensitive, int32_t skip, int32_t code, const Cell* a, const Cell* b) {
    if (skip < 1) {
        Cell s;
        set_integer(&s, skip);
        error::raise_invalid_refine(SYM_SKIP, &s);
    }
    if (code < 8 || code > 12) error::raise(error::ERR_INTERNAL_NOT_DONE);
    Records ra(a), rb(b ? b : a);
    uint32_t size = ra.count + (code == 9 ? rb.count : 0);
    SetOperation op{case_sensitive ? actions::OP_STRICT_EQUAL : actions::OP_EQUAL, uint32_t(skip), 0, 0};
    op.result = block::new_node(size);
    op.table = hashtable::create(std::max<uint32_t>(size / uint32_t(skip), 1), op.result, hashtable::KIND_HASH, false);
    switch (code) {
        case 8: op.pass(ra, nullptr, 0, false); break;
        case 9:
            op.pass(ra, nullptr, 0, false);
            op.pass(rb, nullptr, 0, false);
            break;
        case 10: op.pass(ra, &rb, membership_table(rb, op.skip), true); break;
        case 11: op.pass(ra, &rb, membership_table(rb, op.skip), false); break;
        case 12:
            op.pass(ra, &rb, membership_table(rb, op.skip), false);
            op.pass(rb, &ra, membership_table(ra, op.skip), false);
            break;
    }
    uint32_t t = type_of(a);
    set_series(out, t, op.result, 0, 0);
    if (t == TYPE_HASH) {
        // A hash! indexes every one of its cells.
        hashtable::reindex(op.table, 0, 1);
        hash::set_table_node(out, op.table);
    }
}

}  // namespace zel::block
