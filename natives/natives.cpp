// The natives table (see natives.h).
#include "natives/natives.h"

#include "core/error.h"
#include "natives/native_units.h"

namespace zel::natives {

// The slots the core names itself (core/native_table.h) are the slots natives.def gives.
constexpr bool same_slot(CoreSlot core, Slot slot) { return int(core) == int(slot); }
static_assert(same_slot(CORE_SLOT_IF, SLOT_if_) && same_slot(CORE_SLOT_UNLESS, SLOT_unless) &&
              same_slot(CORE_SLOT_EITHER, SLOT_either));
static_assert(same_slot(CORE_SLOT_ANY, SLOT_any) && same_slot(CORE_SLOT_ALL, SLOT_all));
static_assert(same_slot(CORE_SLOT_FOREACH, SLOT_foreach));
static_assert(same_slot(CORE_SLOT_EQUAL, SLOT_equal_q) && same_slot(CORE_SLOT_NOT_EQUAL, SLOT_not_equal_q) &&
              same_slot(CORE_SLOT_LESSER, SLOT_lesser_q) && same_slot(CORE_SLOT_GREATER, SLOT_greater_q) &&
              same_slot(CORE_SLOT_LESSER_OR_EQUAL, SLOT_lesser_or_equal_q) &&
              same_slot(CORE_SLOT_GREATER_OR_EQUAL, SLOT_greater_or_equal_q));
static_assert(same_slot(CORE_SLOT_COMPOSE, SLOT_compose));
static_assert(same_slot(CORE_SLOT_REDUCE, SLOT_reduce));
static_assert(same_slot(CORE_SLOT_RETURN, SLOT_return_));

namespace {
// A slot that natives.def leaves empty reports itself as not done.
void not_done(bool, const int32_t*) { error::raise(error::ERR_INTERNAL_NOT_DONE); }
}  // namespace

void init() {
    for (int i = 0; i <= SLOT_COUNT; i++) table[i] = not_done;
#define ZEL_NATIVE(slot, word, fn, unit, ...) table[slot] = &checked<slot, unit::fn>;
#include "natives/natives.def"
#undef ZEL_NATIVE
    highest_slot = HIGHEST_SLOT;
    // Their bodies only read their arguments (the compare handlers of every type are C++ that
    // reads both values) and write the result slot; an error they raise moves nothing either.
    for (int slot : {SLOT_equal_q, SLOT_not_equal_q, SLOT_strict_equal_q, SLOT_lesser_q, SLOT_greater_q,
                     SLOT_lesser_or_equal_q, SLOT_greater_or_equal_q, SLOT_same_q, SLOT_not_, SLOT_complement_q,
                     SLOT_negative_q, SLOT_positive_q, SLOT_sign_q, SLOT_zero_q, SLOT_nan_q,
                     SLOT_max, SLOT_min})
        keeps_code[slot] = true;
}

std::vector<def_specs::Expected> expected_specs() {
    return {
#define ZEL_STRINGIFY(...) #__VA_ARGS__
#define ZEL_NATIVE(n, word, fn, unit, ...) {word, n, ZEL_STRINGIFY(__VA_ARGS__)},
#include "natives/natives.def"
#undef ZEL_NATIVE
#undef ZEL_STRINGIFY
    };
}

}  // namespace zel::natives
