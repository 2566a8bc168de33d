// event! (see event.h): make, form, mold, path access, compare and pick.
#include "datatypes/event/event.h"

#include "core/actions.h"
#include "core/block.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"

namespace zel::event {

namespace {

// The event type words by code (code 1 is the first), from datatypes/event/event_types.def.
constexpr const char* TYPE_WORDS[] = {
#define ZEL_EVENT_TYPE(code, name, word) word,
#include "datatypes/event/event_types.def"
};
// TYPE_COUNT is the number of entries in event_types.def.
constexpr uint32_t TYPE_COUNT = sizeof(TYPE_WORDS) / sizeof(TYPE_WORDS[0]);
// The codes run from 1 without a gap, so a code is its word's place.
#define ZEL_EVENT_TYPE(code, name, word) static_assert(code >= 1 && code <= TYPE_COUNT);
#include "datatypes/event/event_types.def"
// The codes must add up to 1 + 2 + ... + TYPE_COUNT. With three types coded 1, 2, 3 the sum is 6 =
// 3*4/2; coding them 1, 1, 3 passes the range check but sums to 5 and fails here.
constexpr uint32_t CODE_SUM = 0
#define ZEL_EVENT_TYPE(code, name, word) +code
#include "datatypes/event/event_types.def"
    ;
static_assert(CODE_SUM == TYPE_COUNT * (TYPE_COUNT + 1) / 2);

// The flag words in the order the flags block lists them, with their bits.
struct FlagWord { const char* spelling; uint32_t bit; };
// The order here fixes both the index into flag_symbols and the order in which read_field lists
// the set flags.
constexpr FlagWord FLAG_WORDS[] = {
    {"away", FLAG_AWAY},       {"down", FLAG_DOWN},       {"mid-down", FLAG_MID_DOWN},
    {"alt-down", FLAG_ALT_DOWN}, {"aux-down", FLAG_AUX_DOWN}, {"control", FLAG_CONTROL},
    {"shift", FLAG_SHIFT},     {"alt", FLAG_ALT},         {"command", FLAG_COMMAND},
};
constexpr uint32_t FLAG_COUNT = sizeof(FLAG_WORDS) / sizeof(FLAG_WORDS[0]);

// The fifteen fields in pick order.
enum Field {
    // The fields are numbered 1 to 15, and FIELD_COUNT equals the last one. The flag test fields
    // F_AWAY to F_SHIFT (8 to 14) index FIELD_BITS by n - F_AWAY: ctrl? is 13, and 13 - 8 = 5
    // picks FLAG_CONTROL.
    F_TYPE = 1, F_FACE, F_WINDOW, F_OFFSET, F_KEY, F_PICKED, F_FLAGS, F_AWAY, F_DOWN, F_MID_DOWN,
    F_ALT_DOWN, F_AUX_DOWN, F_CTRL, F_SHIFT, F_ORIENTATION, FIELD_COUNT = F_ORIENTATION,
};
// Entry i is the word of field i + 1.
constexpr const char* FIELD_WORDS[] = {
    "type",     "face",      "window",    "offset", "key",   "picked", "flags",       "away?",
    "down?",    "mid-down?", "alt-down?", "aux-down?", "ctrl?", "shift?", "orientation",
};
// The bit each flag test field reads (fields 8 to 14).
constexpr uint32_t FIELD_BITS[] = {FLAG_AWAY, FLAG_DOWN, FLAG_MID_DOWN, FLAG_ALT_DOWN,
                                   FLAG_AUX_DOWN, FLAG_CONTROL, FLAG_SHIFT};

// These caches are filled lazily by intern_all; until then they hold zeros.
uint32_t type_symbols[TYPE_COUNT];
uint32_t flag_symbols[FLAG_COUNT];
uint32_t field_symbols[FIELD_COUNT];

void intern_all() {
    // All three tables are filled together in one call, so a nonzero first field symbol marks all
    // of them as ready.
    if (field_symbols[0]) return;
    for (uint32_t i = 0; i < TYPE_COUNT; i++) type_symbols[i] = symbol::intern(TYPE_WORDS[i]);
    for (uint32_t i = 0; i < FLAG_COUNT; i++) flag_symbols[i] = symbol::intern(FLAG_WORDS[i].spelling);
    for (uint32_t i = 0; i < FIELD_COUNT; i++) field_symbols[i] = symbol::intern(FIELD_WORDS[i]);
}

// The field number (1..15) a word names, compared by canonical symbol; 0 when none.
int32_t field_of_word(const Cell* w) {
    // The fields are scanned in order, and the first canonical match gives its number, i + 1.
    intern_all();
    uint32_t sym = word_symbol(w);
    for (uint32_t i = 0; i < FIELD_COUNT; i++)
        if (symbol::same_canonical(sym, field_symbols[i])) return int32_t(i + 1);
    return 0;
}

// An unknown word gives bit 0, so make ORs nothing into the flags and the word is silently
// ignored.
uint32_t flag_bit_of(uint32_t sym) {
    intern_all();
    for (uint32_t i = 0; i < FLAG_COUNT; i++)
        if (symbol::same_canonical(sym, flag_symbols[i])) return FLAG_WORDS[i].bit;
    return 0;
}

// The type code of a word, raising invalid-arg when it names no event type.
uint32_t code_of_word_checked(const Cell* w) {
    // code_of_symbol gives 0 for a word that is no event type, which is turned into an error here
    // rather than stored as a type code.
    uint32_t code = code_of_symbol(word_symbol(w));
    if (!code) error::raise(error::ERR_SCRIPT_INVALID_ARG, w);
    return code;
}

// Gives nullptr when the event has no record node, as with a synthetic event made without face,
// window, offset or picked. It also gives nullptr when the slot lies past the record's length,
// such as BE_KEY (4) on a four-cell synthetic record.
const Cell* record_slot(const Cell* ev, uint32_t slot) {
    uint32_t node = record_node(ev);
    return node && slot < memory::buf(node)->length() ? &memory::buf(node)->cells()[slot] : nullptr;
}

// Reads field n (1..15) of an event into out.
void read_field(Cell* out, const Cell* ev, int32_t n) {
    switch (n) {
        case F_TYPE: {
            // Type code 0, from an event made without a type, has no symbol and reads as none.
            uint32_t sym = symbol_of_code(type_code(ev));
            if (sym) word::make_global(out, TYPE_WORD, sym);
            else set_none(out);
            return;
        }
        case F_FACE: case F_WINDOW: case F_OFFSET: case F_PICKED: {
            // The REC_ slot numbers serve backend records too, since BE_FACE to BE_PICKED use the
            // same four indices.
            const RecordSlot slot = n == F_FACE ? REC_FACE : n == F_WINDOW ? REC_WINDOW
                                  : n == F_OFFSET ? REC_OFFSET : REC_PICKED;
            // Without a record the fields take the defaults make writes for fields not given:
            // offset 0x0, picked 0, and none for face and window.
            if (const Cell* v = record_slot(ev, slot)) *out = *v;
            else if (n == F_OFFSET) set_pair(out, 0, 0);
            else if (n == F_PICKED) set_integer(out, 0);
            else set_none(out);
            return;
        }
        case F_KEY: {
            // A backend event's key is what its input said: a char!, a key word or none.
            if (!is_synthetic(ev)) {
                if (const Cell* v = record_slot(ev, BE_KEY)) *out = *v;
                else set_none(out);
                return;
            }
            // A synthetic event keeps its key's code point in the low 21 bits of the flags. A zero
            // there means no key, so U+0000 cannot be stored as a key.
            uint32_t cp = flags_of(ev) & KEY_MASK;
            if (cp) set_char(out, cp);
            else set_none(out);
            return;
        }
        case F_FLAGS: {
            uint32_t bits = flags_of(ev);
            // A new block lists each set flag as a word, in FLAG_WORDS order. The 4 is only its
            // starting capacity.
            uint32_t node = memory::new_cell_series(4);
            set_series(out, TYPE_BLOCK, node);
            intern_all();
            for (uint32_t i = 0; i < FLAG_COUNT; i++)
                if (bits & FLAG_WORDS[i].bit) word::make_global(memory::append_cell(node), TYPE_WORD, flag_symbols[i]);
            return;
        }
        case F_ORIENTATION:
            // Only a backend event's record holds an orientation; a synthetic event always reads
            // none.
            if (const Cell* v = is_synthetic(ev) ? nullptr : record_slot(ev, BE_ORIENTATION)) *out = *v;
            else set_none(out);
            return;
        default:
            // The remaining field numbers, 8 to 14, are the flag tests; each is true when its bit
            // in FIELD_BITS is set.
            set_logic(out, (flags_of(ev) & FIELD_BITS[n - F_AWAY]) != 0);
            return;
    }
}

// ---- actions ----

// A value of the spec: a word or get-word bound to a context stands for its value.
const Cell* resolve(const Cell* v) {
    // A word or get-word is replaced only when it is bound and value_or_null finds a value. An
    // unbound word, such as a bare type word like down, stays as the word itself.
    uint32_t t = type_of(v);
    if ((t == TYPE_WORD || t == TYPE_GET_WORD) && word_context(v)) {
        if (const Cell* value = word::value_or_null(v)) return value;
    }
    return v;
}

// A spec that is not a block gives a blank synthetic event. Inside a block, each set-word takes
// the value after it. A set-word at the end with no value is skipped, and unknown fields or values
// of the wrong type are ignored.
void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    Cell ev;
    write_synthetic(&ev);
    // Only the cells for given fields are written in the loop; the rest are filled with defaults
    // before the record is copied out.
    Cell record[REC_SIZE];
    bool given[REC_SIZE] = {};
    if (type_of(spec) == TYPE_BLOCK) {
        static uint32_t s_type, s_key, s_flags, s_face, s_window, s_offset, s_picked;
        const Cell* v = block::head(spec);
        const int32_t len = int32_t(block::length(spec));
        for (int32_t i = 0; i + 1 < len; i++) {
            if (type_of(&v[i]) != TYPE_SET_WORD) continue;
            const Cell* w = &v[i];
            const Cell* val = resolve(&v[i + 1]);
            const uint32_t vt = type_of(val);
            if (scalar::is_field(w, s_type, "type")) {
                // Both word and lit-word name a type here; a word that names no event type raises
                // invalid-arg.
                if (vt == TYPE_WORD || vt == TYPE_LIT_WORD) set_type_code(&ev, code_of_word_checked(val));
            } else if (scalar::is_field(w, s_key, "key")) {
                // a later key replaces an earlier one
                if (vt == TYPE_CHAR) set_flags(&ev, (flags_of(&ev) & ~KEY_MASK) | (char_value(val) & KEY_MASK));
            } else if (scalar::is_field(w, s_flags, "flags")) {
                // The flag bits of every word in the block are ORed in, so flags from an earlier
                // flags field stay set.
                if (vt == TYPE_BLOCK) {
                    const Cell* f = block::head(val);
                    const int32_t n = int32_t(block::length(val));
                    for (int32_t k = 0; k < n; k++)
                        if (type_of(&f[k]) == TYPE_WORD) set_flags(&ev, flags_of(&ev) | flag_bit_of(word_symbol(&f[k])));
                }
            } else if (scalar::is_field(w, s_face, "face")) {
                if (vt == TYPE_OBJECT) { record[REC_FACE] = *val; given[REC_FACE] = true; }
            } else if (scalar::is_field(w, s_window, "window")) {
                if (vt == TYPE_OBJECT) { record[REC_WINDOW] = *val; given[REC_WINDOW] = true; }
            } else if (scalar::is_field(w, s_offset, "offset")) {
                if (vt == TYPE_PAIR || vt == TYPE_POINT2D) { record[REC_OFFSET] = *val; given[REC_OFFSET] = true; }
            } else if (scalar::is_field(w, s_picked, "picked")) {
                if (vt == TYPE_INTEGER) { record[REC_PICKED] = *val; given[REC_PICKED] = true; }
            }
        }
    }
    // A record node is made only when at least one of the four record fields was given, so an
    // event carrying just a type, key or flags has none.
    if (given[REC_FACE] || given[REC_WINDOW] || given[REC_OFFSET] || given[REC_PICKED]) {
        if (!given[REC_FACE]) set_none(&record[REC_FACE]);
        if (!given[REC_WINDOW]) set_none(&record[REC_WINDOW]);
        if (!given[REC_OFFSET]) set_pair(&record[REC_OFFSET], 0, 0);
        if (!given[REC_PICKED]) set_integer(&record[REC_PICKED], 0);
        // No collection runs between here and the record's last cell: the objects copied
        // above stay reachable through the spec block.
        uint32_t node = memory::new_cell_series(REC_SIZE);
        for (int i = 0; i < REC_SIZE; i++) *memory::append_cell(node) = record[i];
        set_record_node(&ev, node);
    }
    *out = ev;
}

// Form and mold both write only the word "event", whatever the event holds.
int32_t text(const Cell*, uint32_t buffer, const Cell*, int32_t budget) { return scalar::emit(buffer, "event", budget); }
int32_t mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell* part, int32_t budget, int32_t) {
    return text(v, buffer, part, budget);
}

// Any two events are equal; they have no order.
int32_t compare(const Cell*, const Cell* b, int32_t op) {
    // Only another event can be compared. For the listed ops any two events give 0, so they test
    // equal and keep their places in a sort; every other op gets -2.
    if (type_of(b) != TYPE_EVENT) return -2;
    switch (op) {
        case actions::OP_EQUAL: case actions::OP_NOT_EQUAL: case actions::OP_STRICT_EQUAL:
        case actions::OP_SORT: case actions::OP_CASE_SORT: case actions::OP_SAME: case actions::OP_FIND:
            return 0;
        default:
            return -2;
    }
}

void eval_path(Cell* out, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    const Cell* path = step.path ? step.path : element;
    // A word that names no field gives n = 0, which the read below and the write after it both
    // refuse.
    int32_t n = scalar::is_field_word(element) ? field_of_word(element) : 0;
    if (!value) {
        if (!n) error::raise(error::ERR_SCRIPT_INVALID_PATH, path, element);
        read_field(out, parent, n);
        return;
    }
    // Only type can be set through a path, and only to a word!; a lit-word accepted by make raises
    // bad-path-set here.
    if (n != F_TYPE) error::raise(error::ERR_SCRIPT_BAD_PATH_SET, path, element);
    if (type_of(value) != TYPE_WORD) error::raise(error::ERR_SCRIPT_BAD_PATH_SET, path, value);
    set_type_code(parent, code_of_word_checked(value));
    Cell result = *value;
    // scalar::store_back writes the changed event cell back through the path step. The assigned
    // word, copied just before, is the result.
    scalar::store_back(parent, step);
    *out = result;
}

void pick(Cell* out, Cell* ev, int32_t index, Cell* index_cell) {
    int32_t n;
    // A word index selects a field by name, and an unknown word raises cannot-use. Any other index
    // must be an integer from 1 to 15: pick ev 7 gives the flags block, while pick ev 16 raises
    // out-of-range.
    if (scalar::is_field_word(index_cell)) {
        n = field_of_word(index_cell);
        if (!n) error::raise(error::ERR_SCRIPT_CANNOT_USE, index_cell, ev);
    } else {
        if (type_of(index_cell) != TYPE_INTEGER || index < 1 || index > FIELD_COUNT)
            error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, index_cell);
        n = index;
    }
    read_field(out, ev, n);
}

}  // namespace

// The type's place in TYPE_WORDS, plus one, is its code, which the static checks above keep in
// step with the codes in the def file.
uint32_t code_of_symbol(uint32_t sym) {
    intern_all();
    for (uint32_t i = 0; i < TYPE_COUNT; i++)
        if (symbol::same_canonical(sym, type_symbols[i])) return i + 1;
    return 0;
}

uint32_t symbol_of_code(uint32_t code) {
    intern_all();
    // A code of 0, or one beyond TYPE_COUNT, gives symbol 0.
    return code >= 1 && code <= TYPE_COUNT ? type_symbols[code - 1] : 0;
}

Cell* push_to_stack(const Cell* ev) { return stack::push_copy(ev); }

}  // namespace zel::event

namespace zel::datatypes {

// event! has handlers for six actions; reflect and all others are not put, so this type has none
// for them.
void register_event() {
    using namespace event;
    actions::TypeSpec spec{TYPE_EVENT, {}};
    actions::put(spec, ACT_MAKE, &make);
    actions::put(spec, ACT_FORM, &text);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_EVAL_PATH, &eval_path);
    actions::put(spec, ACT_COMPARE, &compare);
    actions::put(spec, ACT_PICK, &pick);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
