// event!: one GUI event. Either the backend's current event (its fields are read from the
// native message it refers to) or a synthetic event made by `make` for `send-event`.
//
// Cell:
//   header   type id 54; HEADER_EVENT_SYNTHETIC marks an event made by `make`
//   word 1   the event type code (1..38, see type_word; 0 for an event made without a type)
//   word 2   synthetic: 0, or the node of a four-cell record: face, window, offset, picked;
//            an event the GUI backend made: the node of its record (BackendSlot), which holds
//            what the event's native input said when it came
//   word 3   the flag bits (FLAG_*); on a synthetic event the low 21 bits hold the key's
//            code point, so that characters beyond U+FFFF survive (the flags start at bit 22)
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::event {

constexpr uint32_t FLAG_AWAY = 0x04000000;
constexpr uint32_t FLAG_DOWN = 0x02000000;
constexpr uint32_t FLAG_MID_DOWN = 0x01000000;
constexpr uint32_t FLAG_ALT_DOWN = 0x00800000;
constexpr uint32_t FLAG_AUX_DOWN = 0x00400000;
constexpr uint32_t FLAG_CONTROL = 0x10000000;
constexpr uint32_t FLAG_SHIFT = 0x20000000;
constexpr uint32_t FLAG_ALT = 0x40000000;
constexpr uint32_t FLAG_COMMAND = 0x80000000;
constexpr uint32_t KEY_MASK = 0x1FFFFF;

// Slots of a synthetic event's record.
enum RecordSlot { REC_FACE = 0, REC_WINDOW, REC_OFFSET, REC_PICKED, REC_SIZE };
// Slots of a backend event's record: the four of a synthetic one, then its key (a char!, a key
// word or none) and orientation.
enum BackendSlot { BE_FACE = 0, BE_WINDOW, BE_OFFSET, BE_PICKED, BE_KEY, BE_ORIENTATION, BE_SIZE };

inline bool is_synthetic(const Cell* c) { return (c->header & HEADER_EVENT_SYNTHETIC) != 0; }
inline uint32_t type_code(const Cell* c) { return data_word(c, 0); }
inline void set_type_code(Cell* c, uint32_t code) { set_data_word(c, 0, code); }
inline uint32_t record_node(const Cell* c) { return data_word(c, 1); }
inline void set_record_node(Cell* c, uint32_t node) { set_data_word(c, 1, node); }
inline uint32_t flags_of(const Cell* c) { return data_word(c, 2); }
inline void set_flags(Cell* c, uint32_t bits) { set_data_word(c, 2, bits); }

// A fresh synthetic event: type code 0, no record, no flags.
inline void write_synthetic(Cell* c) {
    c->header = TYPE_EVENT | HEADER_EVENT_SYNTHETIC;
    clear_payload(c);
}

// A backend event of a type code, flag bits and record (a node of BE_SIZE cells).
inline void write_backend(Cell* c, uint32_t code, uint32_t flags, uint32_t record) {
    c->header = TYPE_EVENT;
    clear_payload(c);
    set_type_code(c, code);
    set_record_node(c, record);
    set_flags(c, flags);
}

// The type code of a type word (down, up, click ...), 0 when the word names no event type.
uint32_t code_of_symbol(uint32_t symbol);
// The symbol of a type code, 0 for a code outside 1..38.
uint32_t symbol_of_code(uint32_t code);

// `event/push-to-stack`: pushes a copy of an event cell as the next argument.
Cell* push_to_stack(const Cell* ev);

}  // namespace zel::event
