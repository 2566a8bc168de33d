// The action dispatchers: each reads its arguments from the value stack, turns refinement
// positions into cells or flags, finds the handler by the first argument's type and calls it.
// A dispatcher is a template on the action number in namespace `dispatch`, named in the
// dispatcher column of actions.def; the table action! values call through is made from that
// column (init_dispatchers, at the end).
#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/support.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/text.h"

namespace zel::actions {

Dispatcher dispatchers[ACTION_COUNT + 1];

namespace {

using stack::arg;

inline Cell* ref_arg(const int32_t* refs, int k) { return refs[k] >= 0 ? arg(refs[k]) : nullptr; }
inline bool flag(const int32_t* refs, int k) { return refs[k] >= 0; }
// The repeat count of a /dup argument: an integer as it stands, a float cut towards zero
// (clamped to the 32-bit range); anything else raises script/invalid-refine-arg with /dup.
int32_t dup_count(const Cell* d) {
    if (type_of(d) == TYPE_INTEGER) return int_value(d);
    if (type_of(d) == TYPE_FLOAT) {
        double f = float_value(d);
        if (!(f > 0)) return 0;
        return f >= 2147483647.0 ? 2147483647 : int32_t(f);
    }
    error::raise_invalid_refine("dup", d);
}
inline void store(const Cell* r) { stack::set_result(r); }

// Calls a stored handler with a fresh value-stack slot as its `out` (the collector sees it, and it
// is none of the arguments), then makes what the handler wrote there the action's result.
template <typename Fn, typename... Args>
inline void stored(Fn fn, const Args&... args) {
    Cell* out = stack::push_unset();
    fn(out, args...);
    store(out);
}

// The handler of the first argument's type for action N, as its signature in actions.def.
template <int N>
SignatureOf<N> first_arg_handler() { return get(type_of(arg(0)), ActionTag<N>{}); }

// form and mold share the /part handling.
void formed_result(const int32_t* refs, int part_ref, bool mold, bool only, bool all, bool flat) {
    Cell* part = ref_arg(refs, part_ref);
    int32_t limit = 0x7FFFFFFF;
    if (part) {
        if (type_of(part) != TYPE_INTEGER) error::raise_invalid_refine(SYM_PART, part);
        limit = int_value(part);
        if (limit <= 0) {
            Cell empty;
            string::init_cell(&empty, 1);
            store(&empty);
            return;
        }
    }
    stack::keep_result_slot();
    Cell* out = stack::push();
    string::init_cell(out, 16);
    uint32_t node = series_node(out);
    if (mold) get(type_of(arg(0)), ACT_MOLD)(arg(0), node, only, all, flat, part, limit, 0);
    else get(type_of(arg(0)), ACT_FORM)(arg(0), node, part, limit);
    if (part) string::truncate(node, uint32_t(limit));
    store(out);
}

bool has_buffer(uint32_t t) { return is_series_type(t) || t == TYPE_MAP; }

// How far a negative /part count (any int32, the minimum too) moves a head index back:
// its magnitude, cut at the head index.
int32_t back_count(int32_t negative, int32_t head) {
    int64_t back = -int64_t(negative);
    return int32_t(std::min<int64_t>(back, head < 0 ? 0 : head));
}

// The length of a series' buffer; 0 for an empty image, which has none.
int32_t buffer_length(const Cell* series) {
    uint32_t node = series_node(series);
    return node ? int32_t(memory::buf(node)->length()) : 0;
}

// Sets a head index past the buffer's tail back to the tail.
void clamp_head(Cell* series) {
    int32_t len = buffer_length(series);
    if (series_head(series) > len) set_series_head(series, len);
}

// A negative /part length moves the series' head back by its magnitude (not before the
// buffer's start); the length becomes the distance moved.
int32_t part_before_head(Cell* series, int32_t length) {
    int32_t back = back_count(length, series_head(series));
    set_series_head(series, series_head(series) - back);
    return back;
}

// The /dup count of append, insert and change (1 without /dup); a count of 0 or less ends the
// call with the series as its result.
int32_t dup_of(const int32_t* refs, int k) {
    Cell* d = ref_arg(refs, k);
    return d ? dup_count(d) : 1;
}

int32_t pick_index(const Cell* c) {
    switch (type_of(c)) {
        case TYPE_INTEGER: return int_value(c);
        case TYPE_CHAR: return int32_t(char_value(c));
        case TYPE_LOGIC: return logic_value(c) ? 1 : 2;
        default: return 0;
    }
}

// The common calls of some actions: every refinement unused, the first argument no port and
// its type's handler h found. The dispatchers below run them after the lookup, and compiled
// code calls them directly (quick_call), so both take the same path.
namespace plain {

template <int N>
void stack_args(Handler h) { reinterpret_cast<SignatureOf<N>>(h)(); }

template <int N>
void insertion(Handler h) {
    constexpr bool append = N == ACT_APPEND;
    Cell* series = arg(0);
    if (!append && is_series_type(type_of(series))) clamp_head(series);
    reinterpret_cast<SignatureOf<N>>(h)(series, arg(1), -1, false, 1, append);
    stack::keep_result_slot();
}

template <int N>
void pick(Handler h) { stored(reinterpret_cast<SignatureOf<N>>(h), arg(0), pick_index(arg(1)), arg(1)); }

template <int N>
void length(Handler h) {
    int32_t n = reinterpret_cast<SignatureOf<N>>(h)(arg(0));
    Cell r;
    if (n < 0) set_none(&r); else set_integer(&r, n);
    store(&r);
}

template <int N>
void search(Handler h) {
    FindArgs a{arg(0), arg(1), nullptr, false, false, false, false, nullptr, nullptr, false, false, false, false};
    stored(reinterpret_cast<SignatureOf<N>>(h), a);
}

template <int N>
void copy(Handler h) { stored(reinterpret_cast<SignatureOf<N>>(h), arg(0), nullptr, false, nullptr); }

template <int N>
void put(Handler h) { stored(reinterpret_cast<SignatureOf<N>>(h), arg(0), arg(1), arg(2), false); }

}  // namespace plain

namespace dispatch {

// make and to: the handler of the type a datatype! names, else of the value's own type.
template <int N>
void target_type(const int32_t*) {
    uint32_t t = type_of(arg(0)) == TYPE_DATATYPE ? datatype_value(arg(0)) : type_of(arg(0));
    stored(get(t, ActionTag<N>{}), arg(0), arg(1), t);
}

// The handlers that read their arguments from the stack themselves (the arithmetic and the
// series navigation).
template <int N>
void stack_args(const int32_t*) { plain::stack_args<N>(lookup(type_of(arg(0)), N)); }

// negate, complement and clear: the value changed in its own cell, which is the result.
template <int N>
void in_place(const int32_t*) {
    first_arg_handler<N>()(arg(0));
    stack::keep_result_slot();
}

// even? and odd?.
template <int N>
void logic_test(const int32_t*) {
    Cell r;
    set_logic(&r, first_arg_handler<N>()(arg(0)));
    store(&r);
}

// The port actions of one argument with a result of their own.
template <int N>
void port(const int32_t*) { stored(first_arg_handler<N>(), arg(0)); }

template <int N>
void random(const int32_t* refs) {
    namespace R = ref::RANDOM;
    first_arg_handler<N>()(arg(0), flag(refs, R::seed), flag(refs, R::secure), flag(refs, R::only));
}

template <int N>
void reflect(const int32_t*) {
    if (!is_all_word_type(type_of(arg(1)))) error::raise(error::ERR_SCRIPT_INVALID_ARG, arg(1));
    stored(first_arg_handler<N>(), arg(0), word_symbol(arg(1)));
}

template <int N>
void form(const int32_t* refs) { formed_result(refs, ref::FORM::part, false, false, false, false); }

template <int N>
void mold(const int32_t* refs) {
    namespace R = ref::MOLD;
    formed_result(refs, R::part, true, flag(refs, R::only), flag(refs, R::all), flag(refs, R::flat));
}

template <int N>
void eval_path(const int32_t*) {
    PathStep step;
    Cell* out = stack::push_unset();
    actions::eval_path(out, arg(0), arg(1), nullptr, step);
    store(out);
}

template <int N>
void round(const int32_t* refs) {
    namespace R = ref::ROUND;
    first_arg_handler<N>()(arg(0), ref_arg(refs, R::to), flag(refs, R::even), flag(refs, R::down),
                           flag(refs, R::half_down), flag(refs, R::floor), flag(refs, R::ceiling),
                           flag(refs, R::half_ceiling));
}

// append and insert: the /part length of the value to insert, the /dup count.
static_assert(int(ref::APPEND::part) == int(ref::INSERT::part) && int(ref::APPEND::only) == int(ref::INSERT::only) &&
              int(ref::APPEND::dup) == int(ref::INSERT::dup));
template <int N>
void insertion(const int32_t* refs) {
    namespace R = ref::APPEND;
    constexpr bool append = N == ACT_APPEND;
    Cell* series = arg(0);
    Cell* value = arg(1);
    Cell* part = ref_arg(refs, R::part);
    int32_t length = -1;
    if (part) {
        uint32_t vt = type_of(value);
        if (!has_buffer(vt)) error::raise(error::ERR_SCRIPT_INVALID_PART, part);
        clamp_head(value);
        length = support::part_count(value, part, vt != TYPE_PORT);
        if (length == 0 || (length < 0 && series_head(value) == 0)) {
            stack::keep_result_slot();
            return;
        }
        if (length < 0) length = part_before_head(value, length);
    }
    int32_t dup = dup_of(refs, R::dup);
    if (dup <= 0) {
        stack::keep_result_slot();
        return;
    }
    if (!append && type_of(series) != TYPE_PORT && is_series_type(type_of(series))) clamp_head(series);
    get(type_of(series), ActionTag<N>{})(series, value, length, flag(refs, R::only), dup, append);
    stack::keep_result_slot();
}

template <int N>
void change(const int32_t* refs) {
    namespace R = ref::CHANGE;
    Cell* series = arg(0);
    Cell* part = ref_arg(refs, R::part);
    uint32_t st = type_of(series);
    // An image changes one pixel or pastes a whole image: /part and /dup of any count are
    // refused (a /dup of 1 or 0 would otherwise pass unnoticed).
    if (st == TYPE_IMAGE && (part || ref_arg(refs, R::dup))) error::raise(error::ERR_INTERNAL_NOT_DONE);
    int32_t length = -1;
    if (part) {
        bool plain_series = st != TYPE_PORT && st != TYPE_IMAGE;
        if (plain_series && is_series_type(st)) clamp_head(series);
        length = support::part_count(series, part, plain_series);
        if (length < 0) length = plain_series ? part_before_head(series, length) : 0;
    }
    int32_t dup = dup_of(refs, R::dup);
    if (dup <= 0) {
        stack::keep_result_slot();
        return;
    }
    get(st, ActionTag<N>{})(series, arg(1), length, flag(refs, R::only), dup);
    stack::keep_result_slot();
}

template <int N>
void copy(const int32_t* refs) {
    namespace R = ref::COPY;
    Cell* types = ref_arg(refs, R::types);
    if (types && type_of(types) != TYPE_DATATYPE && type_of(types) != TYPE_TYPESET) {
        Cell calling, w;
        stack::calling_word(&calling);
        word::make_global(&w, TYPE_WORD, "kind");
        error::raise_expect_arg(&calling, type_of(types), &w);
    }
    stored(first_arg_handler<N>(), arg(0), ref_arg(refs, R::part), flag(refs, R::deep), types);
}

// find and select: select has the first nine of find's refinements, and neither /tail nor
// /match (its refs stop before them).
static_assert(std::string_view(ref::FIND::names).starts_with(std::string_view(ref::SELECT::names).substr(
                  0, std::string_view(ref::SELECT::names).size() - 1)),
              "select's refinements are the first of find's");
template <int N>
void search(const int32_t* refs) {
    namespace R = ref::FIND;
    constexpr bool find = N == ACT_FIND;
    FindArgs a{arg(0), arg(1), ref_arg(refs, R::part),
               flag(refs, R::only), flag(refs, R::case_), flag(refs, R::same), flag(refs, R::any),
               ref_arg(refs, R::with), ref_arg(refs, R::skip),
               flag(refs, R::last), flag(refs, R::reverse), find && flag(refs, R::tail), find && flag(refs, R::match)};
    stored(first_arg_handler<N>(), a);
}

template <int N>
void length(const int32_t*) { plain::length<N>(lookup(type_of(arg(0)), N)); }

template <int N>
void move(const int32_t* refs) {
    stored(first_arg_handler<N>(), arg(0), arg(1), ref_arg(refs, ref::MOVE::part));
}

template <int N>
void pick(const int32_t*) { plain::pick<N>(lookup(type_of(arg(0)), N)); }

template <int N>
void poke(const int32_t*) {
    Cell* out = stack::push_unset();
    first_arg_handler<N>()(out, arg(0), pick_index(arg(1)), arg(2), arg(1));
    store(arg(2));
}

template <int N>
void put(const int32_t* refs) {
    stored(first_arg_handler<N>(), arg(0), arg(1), arg(2), flag(refs, ref::PUT::case_));
}

template <int N>
void remove(const int32_t* refs) {
    namespace R = ref::REMOVE;
    first_arg_handler<N>()(arg(0), ref_arg(refs, R::part), ref_arg(refs, R::key));
    stack::keep_result_slot();
}

template <int N>
void reverse(const int32_t* refs) {
    namespace R = ref::REVERSE;
    first_arg_handler<N>()(arg(0), ref_arg(refs, R::part), ref_arg(refs, R::skip));
    stack::keep_result_slot();
}

template <int N>
void sort(const int32_t* refs) {
    namespace R = ref::SORT;
    stored(first_arg_handler<N>(), arg(0), flag(refs, R::case_), ref_arg(refs, R::skip), ref_arg(refs, R::compare),
           ref_arg(refs, R::part), flag(refs, R::all), flag(refs, R::reverse), flag(refs, R::stable));
}

template <int N>
void swap(const int32_t*) {
    first_arg_handler<N>()(arg(0), arg(1));
    stack::keep_result_slot();
}

template <int N>
void take(const int32_t* refs) {
    namespace R = ref::TAKE;
    stored(first_arg_handler<N>(), arg(0), ref_arg(refs, R::part), flag(refs, R::deep), flag(refs, R::last));
}

template <int N>
void trim(const int32_t* refs) {
    namespace R = ref::TRIM;
    first_arg_handler<N>()(arg(0), flag(refs, R::head), flag(refs, R::tail), flag(refs, R::auto_),
                           flag(refs, R::lines), flag(refs, R::all), ref_arg(refs, R::with));
    stack::keep_result_slot();
}

template <int N>
void modify(const int32_t* refs) {
    namespace R = ref::MODIFY;
    Cell* out = stack::push_unset();
    first_arg_handler<N>()(out, arg(0), arg(1), arg(2), flag(refs, R::case_));
    stack::keep_result_slot();
}

template <int N>
void open(const int32_t* refs) {
    namespace R = ref::OPEN;
    stored(first_arg_handler<N>(), arg(0), flag(refs, R::new_), flag(refs, R::read), flag(refs, R::write),
           flag(refs, R::seek), ref_arg(refs, R::allow));
}

template <int N>
void read(const int32_t* refs) {
    namespace R = ref::READ;
    stored(first_arg_handler<N>(), arg(0), ref_arg(refs, R::part), ref_arg(refs, R::seek), flag(refs, R::binary),
           flag(refs, R::lines), flag(refs, R::info), ref_arg(refs, R::as));
}

template <int N>
void rename(const int32_t*) { stored(first_arg_handler<N>(), arg(0), arg(1)); }

template <int N>
void write(const int32_t* refs) {
    namespace R = ref::WRITE;
    stored(first_arg_handler<N>(), arg(0), arg(1), flag(refs, R::binary), flag(refs, R::lines), flag(refs, R::info),
           flag(refs, R::append), ref_arg(refs, R::part), ref_arg(refs, R::seek), ref_arg(refs, R::allow),
           ref_arg(refs, R::as));
}

// The actions that are not callable as action! values (make action! refuses their numbers).
template <int N>
constexpr Dispatcher none = nullptr;

}  // namespace dispatch

// A dispatcher as action! values call it: memory the C++ library could not get for the action
// is the language's no-memory error.
template <Dispatcher D>
void guarded(const int32_t* refs) {
    try {
        D(refs);
    } catch (const std::bad_alloc&) {
        memory::raise_no_memory();
    }
}

// The guarded form of a dispatcher; none stays none. Chosen by specialisation rather than by
// comparing D with nullptr, which some compilers refuse in a constant expression when the
// sanitizers are on.
template <Dispatcher D>
struct GuardedDispatcher {
    static constexpr Dispatcher value = guarded<D>;
};
template <>
struct GuardedDispatcher<nullptr> {
    static constexpr Dispatcher value = nullptr;
};

// The table from the dispatcher column of actions.def, by action number.
constexpr std::array<Dispatcher, ACTION_COUNT + 1> DISPATCHERS = [] {
    std::array<Dispatcher, ACTION_COUNT + 1> table{};
#define ZEL_ACTION(n, word, cname, signature, dispatcher, refinements) \
    table[n] = GuardedDispatcher<dispatch::dispatcher<n>>::value;
#include "core/actions.def"
#undef ZEL_ACTION
    return table;
}();

}  // namespace

namespace {

// A plain call as compiled code makes it: memory the C++ library could not get is the
// language's no-memory error, as in guarded.
template <void (*P)(Handler)>
void guarded_plain(Handler h) {
    try {
        P(h);
    } catch (const std::bad_alloc&) {
        memory::raise_no_memory();
    }
}

}  // namespace

PlainCall plain_call(int action) {
    switch (action) {
        case ACT_APPEND: return guarded_plain<plain::insertion<ACT_APPEND>>;
        case ACT_INSERT: return guarded_plain<plain::insertion<ACT_INSERT>>;
        case ACT_PICK: return guarded_plain<plain::pick<ACT_PICK>>;
        case ACT_FIND: return guarded_plain<plain::search<ACT_FIND>>;
        case ACT_SELECT: return guarded_plain<plain::search<ACT_SELECT>>;
        case ACT_PUT: return guarded_plain<plain::put<ACT_PUT>>;
        case ACT_COPY: return guarded_plain<plain::copy<ACT_COPY>>;
        case ACT_LENGTH_Q: return guarded_plain<plain::length<ACT_LENGTH_Q>>;
        case ACT_AT: return guarded_plain<plain::stack_args<ACT_AT>>;
        case ACT_BACK: return guarded_plain<plain::stack_args<ACT_BACK>>;
        case ACT_HEAD: return guarded_plain<plain::stack_args<ACT_HEAD>>;
        case ACT_HEAD_Q: return guarded_plain<plain::stack_args<ACT_HEAD_Q>>;
        case ACT_INDEX_Q: return guarded_plain<plain::stack_args<ACT_INDEX_Q>>;
        case ACT_NEXT: return guarded_plain<plain::stack_args<ACT_NEXT>>;
        case ACT_SKIP: return guarded_plain<plain::stack_args<ACT_SKIP>>;
        case ACT_TAIL: return guarded_plain<plain::stack_args<ACT_TAIL>>;
        case ACT_TAIL_Q: return guarded_plain<plain::stack_args<ACT_TAIL_Q>>;
        default: return nullptr;
    }
}

void init_dispatchers() {
    for (int i = 0; i <= ACTION_COUNT; i++) dispatchers[i] = DISPATCHERS[size_t(i)];
}

bool is_callable(int action) { return action >= 1 && action <= ACTION_COUNT && DISPATCHERS[size_t(action)]; }

}  // namespace zel::actions
