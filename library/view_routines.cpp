// The C++ routines of the GUI front end: find-flag?, face-change-quiet?, face-change-owners,
// face-change-done?, set-given-fields, read-plain-option, read-plain-face, show-new-face,
// gui-rules-quiet?, the one routine of the headless stand-in for the GUI backend
// (view/25-backend-stand-in.zel), which makes handle! values, and the routines of the GUI
// backend itself (backend/gui/platform.def).
#include <algorithm>

#include "backend/gui/routines.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/cell.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/callable.h"
#include "core/stack.h"
#include "core/support.h"
#include "core/routines.h"
#include "core/native_table.h"
#include "core/object.h"
#include "core/ownership.h"
#include "core/symbol.h"
#include "core/tracer.h"
#include "core/typeset_bits.h"
#include "core/word.h"
#include "datatypes/lexer/lexer.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/series/block_handlers.h"
#include "datatypes/series/map.h"
#include "library/routines.h"

namespace zel::library {

namespace {

// find-flag?: whether a facet (one flag word, or a block of flag words) holds the flag.
void find_flag_q(Cell* args) {
    const Cell* facet = &args[0];
    const uint32_t flag = word_symbol(&args[1]);
    bool found = false;
    const uint32_t t = type_of(facet);
    if (t == TYPE_WORD) {
        found = symbol::same_canonical(word_symbol(facet), flag);
    } else if (t == TYPE_BLOCK) {
        const Cell* v = block::head(facet);
        const int32_t n = block::length(facet);
        for (int32_t i = 0; i < n && !found; i++) {
            const uint32_t vt = type_of(&v[i]);
            found = (vt == TYPE_WORD || vt == TYPE_LIT_WORD) && symbol::same_canonical(word_symbol(&v[i]), flag);
        }
    }
    set_logic(&args[0], found);
}

// The global words and the symbols the face routines below read, bound and interned once (a
// word cell holds the global context's node and the slot, and the global context lives for
// the run).
struct QuietWords {
    Cell system, series, modify;   // system, series!, modify
    uint32_t reactivity, relations, type, rich_text, owned, modify_name, state, view, debug, size, offset;
    uint32_t first_branch[10];   // the facets the handler's first branch treats by name
};
QuietWords quiet_words;

// Whether a value owns nothing a face change must hand over: neither a series (as `series?`
// tells, by the global series! typeset) nor an object.
bool owns_nothing(const Cell* v) {
    const uint32_t t = type_of(v);
    if (t == TYPE_OBJECT) return false;
    const Cell* ts = word::value_or_null(&quiet_words.series);
    return !(ts && type_of(ts) == TYPE_TYPESET && typeset_bits::has(ts, t));
}

// face-change-quiet?: true when the steps on-face-change* takes for a face not shown yet have
// nothing to do for this change: neither value owns anything (no ownership to move, no image
// to let go), system/reactivity is no object or has no relation at all, and the face's type is
// a word other than rich-text. Those steps then end without an effect whatever the facet, so
// the handler skips them. Anything else, a value these steps would stop on included (a system
// or reactivity without the fields they read, a type of another kind), answers false and the
// steps run.
bool change_quiet(const Cell* face, const Cell* old_v, const Cell* new_v) {
    bool quiet = owns_nothing(old_v) && owns_nothing(new_v);
    if (quiet) {
        const Cell* type = object::field(face, quiet_words.type);
        quiet = type && (type_of(type) == TYPE_WORD || type_of(type) == TYPE_LIT_WORD) &&
                !symbol::same_canonical(word_symbol(type), quiet_words.rich_text);
    }
    if (quiet) {
        const Cell* sys = word::value_or_null(&quiet_words.system);
        const Cell* react = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, quiet_words.reactivity) : nullptr;
        if (!react) {
            quiet = false;
        } else if (type_of(react) == TYPE_OBJECT) {
            const Cell* rel = object::field(react, quiet_words.relations);
            quiet = rel && type_of(rel) == TYPE_BLOCK && block::length(rel) <= 0;
        }
    }
    return quiet;
}
void face_change_quiet_q(Cell* args) { set_logic(&args[0], change_quiet(&args[0], &args[1], &args[2])); }

bool modify_is_builtin();

// Calls the global modify on value, 'owned and arg, as `modify value 'owned arg` would. (For
// an object, with no tracer to see the call, the built-in action's own steps are taken here:
// its owner given up for none, or its series recorded under the owner and word a block of two
// starts with.)
void modify_owned(const Cell* value, const Cell* arg) {
    if (type_of(value) == TYPE_OBJECT && !tracer::installed() && modify_is_builtin()) {
        ownership::set_owned(value, arg);
        return;
    }
    Cell fn = *word::get(&quiet_words.modify);
    collector::RootGuard keep_fn(&fn);
    Cell args[3];
    args[0] = *value;
    word::make_global(&args[1], TYPE_WORD, quiet_words.owned);
    args[2] = *arg;
    Cell* mark = stack::top;
    interp::call_with_args(&fn, quiet_words.modify_name, args, 3);
    stack::top = mark;
}

// face-change-owners: the ownership steps of a change of a face not shown yet, as these rules
// say them (on-face-change* calls it in their place, one step instead of a dozen walked):
//     if any [series? :old object? :old series? :new object? :new] [
//         unless all [block? :old block? :new same? head old head new] [
//             if any [series? :old object? :old] [modify old 'owned none]
//             if any [series? :new object? :new] [
//                 modify new 'owned none
//                 modify new 'owned reduce [face word]
//             ]
//         ]
//     ]
// and true when the next step applies, `if all [not same? :old :new image? :old]`: the old
// value, an image the face no longer holds, is then let go (by the caller, through
// system/view/platform/detach-image). The modify called is the global word's.
void face_change_owners(Cell* args) {
    Cell face = args[0], word = args[1], old_v = args[2], new_v = args[3];
    collector::RootGuard keep_face(&face), keep_word(&word), keep_old(&old_v), keep_new(&new_v);
    const bool old_owns = !owns_nothing(&old_v), new_owns = !owns_nothing(&new_v);
    bool detach = false;
    if (old_owns || new_owns) {
        // (the head of each of two blocks: the same series)
        const bool same_block = type_of(&old_v) == TYPE_BLOCK && type_of(&new_v) == TYPE_BLOCK &&
                                series_node(&old_v) == series_node(&new_v);
        if (!same_block) {
            Cell none;
            set_none(&none);
            if (old_owns) modify_owned(&old_v, &none);
            if (new_owns) {
                modify_owned(&new_v, &none);
                Cell owner;
                block::init_cell(&owner, 2);
                collector::RootGuard keep_owner(&owner);
                block::append(series_node(&owner), &face);
                block::append(series_node(&owner), &word);
                modify_owned(&new_v, &owner);
            }
        }
        // (same? of two images: the same series at the same position)
        detach = type_of(&old_v) == TYPE_IMAGE &&
                 !(type_of(&new_v) == TYPE_IMAGE && series_node(&old_v) == series_node(&new_v) &&
                   series_head(&old_v) == series_head(&new_v));
    }
    set_logic(&args[0], detach);
}

// Whether the global modify is the built-in action, whose ownership steps run no Zel code.
bool modify_is_builtin() {
    const Cell* fn = word::value_or_null(&quiet_words.modify);
    return fn && type_of(fn) == TYPE_ACTION && callable_slot(fn) == uint32_t(ACT_MODIFY.number);
}

// A value none or false.
bool none_or_false(const Cell* v) {
    return type_of(v) == TYPE_NONE || (type_of(v) == TYPE_LOGIC && !logic_value(v));
}

// face-change-done?: on-face-change*'s steps for the common changes of a face not shown yet,
// in one call. It answers true when it has taken every step the handler would take for this
// change, and false, having done nothing, when the handler is to take them itself.
//
// The handler's steps for a change reach the short way of a face not shown when
// system/view/debug? is none or false (no report), the face's state is none or false and the
// word (a word!) is none of those its first branch treats by name, [state extra pane text
// data selected font para edge actors]. There, when face-change-quiet? answers true, no step
// has anything to do: done. Otherwise the steps are face-change-owners' (the ownership of the
// old and new values, through the global modify), the image let go, the reactions checked and
// a rich text's update; this routine takes them when only the first has anything to do and no
// Zel code can run in it: the word is neither size nor offset (whose equal values end the
// handler first), the old value is no image, system/reactivity is no object or one with an
// empty relations block, the face's type a word other than rich-text, and modify the built-in
// action (which changes owners and runs nothing else, so that the later tests read what they
// read before it). Anything else answers false.
bool change_done(Cell* args) {
    const Cell face = args[0], word = args[1], old_v = args[2], new_v = args[3];
    if (type_of(&word) != TYPE_WORD) return false;
    const uint32_t s = word_symbol(&word);
    for (uint32_t named : quiet_words.first_branch)
        if (symbol::same_canonical(s, named)) return false;
    const Cell* state = object::field(&face, quiet_words.state);
    if (!state || !none_or_false(state)) return false;
    const Cell* sys = word::value_or_null(&quiet_words.system);
    const Cell* view = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, quiet_words.view) : nullptr;
    const Cell* debug = view && type_of(view) == TYPE_OBJECT ? object::field(view, quiet_words.debug) : nullptr;
    if (!debug || !none_or_false(debug)) return false;
    if (change_quiet(&face, &old_v, &new_v)) return true;
    // (change_quiet's own tests, any of which may have failed, are made again: the type, the
    // reactivity)
    if (symbol::same_canonical(s, quiet_words.size) || symbol::same_canonical(s, quiet_words.offset)) return false;
    if (type_of(&old_v) == TYPE_IMAGE || !modify_is_builtin()) return false;
    const Cell* type = object::field(&face, quiet_words.type);
    if (!type || (type_of(type) != TYPE_WORD && type_of(type) != TYPE_LIT_WORD) ||
        symbol::same_canonical(word_symbol(type), quiet_words.rich_text))
        return false;
    const Cell* react = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, quiet_words.reactivity) : nullptr;
    if (!react) return false;
    if (type_of(react) == TYPE_OBJECT) {
        const Cell* rel = object::field(react, quiet_words.relations);
        if (!rel || type_of(rel) != TYPE_BLOCK || block::length(rel) > 0) return false;
    }
    face_change_owners(args);   // (its answer, an image to let go, is false: the old value is no image)
    return true;
}
void face_change_done_q(Cell* args) {
    const bool done = change_done(args);
    if (!stack::unwinding()) set_logic(&args[0], done);
}

// set-given-fields: every field of the options object that is not none goes into the face's
// field of the same name, when the face has one, in the options' order, as these rules say
// (the layout's set-fields calls it in their place, for every face it makes):
//     words: words-of opts
//     pos: values-of opts
//     while [pos: find pos given!] [         ; given!: any type but none!
//         if in face w: pick words index? pos [set in face w first pos]
//         pos: next pos
//     ]
// Each field is set as `set` sets it: through the face's change handler, an unset value
// refused (need-value). The values are those the options held when the call began.
void set_given_fields(Cell* args) {
    Cell face = args[0], opts = args[1];
    collector::RootGuard keep_face(&face), keep_opts(&opts);
    const uint32_t octx = object_ctx(&opts);
    const uint32_t n = context::word_count(octx);
    // (values-of: a copy of the values, in the order of the words)
    Cell values;
    block::init_cell(&values, n);
    collector::RootGuard keep_values(&values);
    for (uint32_t k = 0; k < n; k++) block::append(series_node(&values), object::value_of_entry(octx, k));
    for (uint32_t k = 0; k < n; k++) {
        Cell v = block::at(series_node(&values), k)[0];
        if (type_of(&v) == TYPE_NONE) continue;
        Cell w;
        object::field_word(&w, octx, k);
        const uint32_t fctx = object_ctx(&face);
        const int32_t i = context::index_of(fctx, word_symbol(&w), true);
        if (i < 0) continue;
        set_word_binding(&w, fctx, i);
        if (type_of(&v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NEED_VALUE, &w);
        word::set(&w, &v);
        if (stack::unwinding()) return;
    }
    set_none(&args[0]);
}

// The symbols read-plain-option reads, interned once.
struct OptionWords {
    uint32_t opts, scale, size, text, image, data, color, css, view, vid, styles;
};
OptionWords option_words;

// A field of an object to read or set: its context, slot and value (null when absent).
struct FieldRef {
    uint32_t ctx = 0;
    int32_t index = -1;
    Cell* value = nullptr;
};
FieldRef field_ref(const Cell* o, uint32_t s) {
    FieldRef f;
    f.ctx = object_ctx(o);
    f.index = context::index_of(f.ctx, s, true);
    if (f.index >= 0) f.value = context::value_at(f.ctx, f.index);
    return f;
}
// The word s bound to the field, as a set-path or the object's change handler sees it.
Cell field_word(const FieldRef& f, uint32_t s) {
    Cell w;
    set_word(&w, TYPE_WORD, f.ctx, s, f.index);
    return w;
}
// Sets the field as `set` does (the object's change handler included).
void set_field(const FieldRef& f, uint32_t s, const Cell* v) {
    Cell w = field_word(f, s);
    word::set(&w, v);
}

// read-plain-option: the layout's reading of one option in the common cases, in one step,
// beside read-option (reader: the function read-option, whose switch's cases are the first
// block of its body; any other function, no cases). It answers the position of
// the last value read, none when the value ends the options, or true when it leaves the
// option to read-option, having changed nothing.
//
// A value of no word type and no block matches no case (the cases are words and blocks, and
// switch compares values of the same type only); pre-load keeps it unless it is an issue, a
// file or a url; and the bare values' table of read-datatype does:
//     pair! point2D! [unless opts/size [opts/size: value spec]]
//     string! [unless opts/text [opts/text: value spec]]
//     image! [unless opts/image [opts/image: value spec]]
//     logic! date! percent! [
//         either opts/image [r/scale: value] [if none? opts/data [opts/data: value]]
//         spec
//     ]
//     tuple! [either opts/color [add-flag ...] [opts/color: value] spec]
//     char! [spec]
// These cases with the field free (not none nor false) are read here; the others (any other
// type, a field already given, a field missing or unset) are left to read-option.
//
// A word that is no case of the switch goes to read-value, whose first rule ends the options
// at a style's name: `all [word? :value any [find/skip r/css value 2 select
// system/view/VID/styles value]]`. A word the global styles map to a value neither none nor
// false, with no local styles (r/css empty), ends the options here; any other word is left to
// read-option.
void read_plain_option(Cell* args) {
    Cell r = args[0], spec = args[1], reader = args[2];
    collector::RootGuard keep_r(&r), keep_spec(&spec), keep_reader(&reader);
    set_logic(&args[0], true);
    if (block::length(&spec) <= 0) return;
    const Cell value = *block::head(&spec);
    if (type_of(&value) == TYPE_WORD) {
        const Cell* body = &memory::buf(callable_aux(&reader))->cells()[callable::AUX_BODY];
        if (type_of(body) != TYPE_BLOCK) return;
        const Cell* cases = nullptr;
        for (const Cell* c = block::head(body); c < block::tail(body) && !cases; c++)
            if (type_of(c) == TYPE_BLOCK) cases = c;
        if (!cases) return;
        bool matched;
        support::switch_lookup(&value, cases, 1, true, &matched);
        if (matched) return;
        const Cell* css = object::field(&r, option_words.css);
        if (!css || type_of(css) != TYPE_BLOCK || block::length(css) > 0) return;
        const Cell* sys = word::value_or_null(&quiet_words.system);
        const Cell* view = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, option_words.view) : nullptr;
        const Cell* vid = view && type_of(view) == TYPE_OBJECT ? object::field(view, option_words.vid) : nullptr;
        const Cell* styles = vid && type_of(vid) == TYPE_OBJECT ? object::field(vid, option_words.styles) : nullptr;
        if (!styles || type_of(styles) != TYPE_MAP) return;
        const Cell* style = map::select_value(styles, &value);
        if (style && !is_falsy(style)) set_none(&args[0]);
        return;
    }
    const Cell* opts = object::field(&r, option_words.opts);
    if (!opts || type_of(opts) != TYPE_OBJECT) return;
    const Cell o = *opts;
    // A field read for a test: absent or unset leaves the option to read-option.
    auto given = [&](const FieldRef& f, bool* out) {
        if (!f.value || type_of(f.value) == TYPE_UNSET) return false;
        *out = !is_falsy(f.value);
        return true;
    };
    // An option that fills a free field of the options.
    auto fill = [&](uint32_t s) {
        FieldRef f = field_ref(&o, s);
        bool taken;
        if (!given(f, &taken) || taken) return;
        set_field(f, s, &value);
        if (stack::unwinding()) return;
        args[0] = spec;
    };
    switch (type_of(&value)) {
    case TYPE_PAIR:
    case TYPE_POINT2D: fill(option_words.size); break;
    case TYPE_STRING: fill(option_words.text); break;
    case TYPE_IMAGE: fill(option_words.image); break;
    case TYPE_TUPLE: fill(option_words.color); break;
    case TYPE_CHAR: args[0] = spec; break;
    case TYPE_LOGIC:
    case TYPE_DATE:
    case TYPE_PERCENT: {
        FieldRef image = field_ref(&o, option_words.image);
        bool has_image;
        if (!given(image, &has_image)) return;
        if (has_image) {
            FieldRef scale = field_ref(&r, option_words.scale);
            if (!scale.value) return;
            set_field(scale, option_words.scale, &value);
        } else {
            FieldRef data = field_ref(&o, option_words.data);
            if (!data.value) return;
            if (type_of(data.value) == TYPE_NONE) set_field(data, option_words.data, &value);
        }
        if (stack::unwinding()) return;
        args[0] = spec;
        break;
    }
    default: break;
    }
}

// The symbols and global words show-new-face reads, interned and bound once.
struct ShowWords {
    Cell do_actor, link_sub, on_face_change, change_done, face_q;   // the global words of the known steps
    uint32_t pane, extra, actors, parent, para, font, platform, make_view, on_change, on_face_change_name,
        self, word, old, new_, local, screen, window, tab_panel, any_type;
};
ShowWords show_words;

// Whether two cells hold the same function, native or routine.
bool same_callable(const Cell* a, const Cell* b) {
    return a && b && type_of(a) == type_of(b) && is_callable_type(type_of(a)) &&
           callable_spec(a) == callable_spec(b) && callable_aux(a) == callable_aux(b);
}

// Whether the face's on-change* is face!'s own, `func [word old new /local ...] [on-face-change*
// self word :old :new]` (with locals or without), its first word the global on-face-change*:
// a change then runs on-face-change* on the face, the field and the two values, and nothing
// else.
bool model_change_handler(const Cell* face) {
    const Cell* fn = object::field(face, show_words.on_change);
    if (!fn || type_of(fn) != TYPE_FUNCTION) return false;
    const Cell* spec = &memory::buf(callable_spec(fn))->cells()[0];
    const SeriesBuf* sb = memory::buf(callable_spec(fn));
    const int32_t n = int32_t(sb->length());
    if (n < 3) return false;
    const uint32_t args[3] = {show_words.word, show_words.old, show_words.new_};
    for (int k = 0; k < 3; k++)
        if (type_of(&spec[k]) != TYPE_WORD || !symbol::same_canonical(word_symbol(&spec[k]), args[k])) return false;
    // (locals after the arguments, as face!'s own declares them, change nothing of a call)
    if (n > 3) {
        if (type_of(&spec[3]) != TYPE_REFINEMENT || !symbol::same_canonical(word_symbol(&spec[3]), show_words.local))
            return false;
        for (int32_t k = 4; k < n; k++)
            if (type_of(&spec[k]) != TYPE_WORD) return false;
    }
    const Cell* body = &memory::buf(callable_aux(fn))->cells()[callable::AUX_BODY];
    if (type_of(body) != TYPE_BLOCK || block::length(body) != 5) return false;
    const Cell* b = block::head(body);
    const uint32_t types[5] = {TYPE_WORD, TYPE_WORD, TYPE_WORD, TYPE_GET_WORD, TYPE_GET_WORD};
    const uint32_t names[5] = {show_words.on_face_change_name, show_words.self, show_words.word, show_words.old,
                               show_words.new_};
    for (int k = 0; k < 5; k++)
        if (type_of(&b[k]) != types[k] || !symbol::same_canonical(word_symbol(&b[k]), names[k])) return false;
    const Cell* handler = word::value_or_null(&b[0]);
    const Cell* self = word::value_or_null(&b[1]);
    return same_callable(handler, word::value_or_null(&show_words.on_face_change)) && self &&
           type_of(self) == TYPE_OBJECT && object_ctx(self) == object_ctx(face);
}

// The value a word of a handler's body reaches when it is bound to an object or the global
// context (a function's words have no value outside its call); null otherwise.
const Cell* plain_word_value(const Cell* w) {
    const uint32_t ctx = word_context(w);
    if (type_of(w) != TYPE_WORD || !ctx || word_index(w) < 0 || context::on_stack(ctx)) return nullptr;
    return word::value_or_null(w);
}

// Whether a value is the native of the given slot (whatever word names it).
bool is_native(const Cell* v, uint32_t slot) {
    return v && type_of(v) == TYPE_NATIVE && callable_slot(v) == slot;
}

// Whether running the on-deep-change* handler of an object would do nothing that can be seen:
// the handler is face!'s own in shape,
//     func [owner word target action new [any-type!] index part] [
//         if any [state system/view/debug?] [...]
//     ]
// (spelling aside: its `if` and `any` the natives, its `state` the object's field), the field
// none or false, and the path's steps objects up to a last value none or false, with no tracer.
// The call would then take its arguments (none of which its spec can refuse), test the two
// values and answer none; the owner's call leaves it out.
bool face_deep_change_quiet(const Cell* o, const Cell* handler) {
    if (tracer::installed()) return false;
    SeriesBuf* sb = memory::buf(callable_spec(handler));
    if (sb->length() != 8) return false;
    const Cell* spec = sb->cells();
    for (int k = 0; k < 8; k++)
        if (type_of(&spec[k]) != (k == 5 ? TYPE_BLOCK : TYPE_WORD)) return false;
    if (block::length(&spec[5]) != 1 || type_of(block::head(&spec[5])) != TYPE_WORD ||
        !symbol::same_canonical(word_symbol(block::head(&spec[5])), show_words.any_type))
        return false;
    const Cell* body = &memory::buf(callable_aux(handler))->cells()[callable::AUX_BODY];
    if (type_of(body) != TYPE_BLOCK || block::length(body) != 4) return false;
    const Cell* b = block::head(body);
    if (!is_native(plain_word_value(&b[0]), natives::CORE_SLOT_IF) ||
        !is_native(plain_word_value(&b[1]), natives::CORE_SLOT_ANY) || type_of(&b[2]) != TYPE_BLOCK ||
        block::length(&b[2]) != 2 || type_of(&b[3]) != TYPE_BLOCK)
        return false;
    const Cell* cond = block::head(&b[2]);
    if (type_of(&cond[0]) != TYPE_WORD || word_context(&cond[0]) != object_ctx(o)) return false;
    const Cell* state = plain_word_value(&cond[0]);
    if (!state || !none_or_false(state)) return false;
    if (type_of(&cond[1]) != TYPE_PATH || block::length(&cond[1]) != 3) return false;
    const Cell* steps = block::head(&cond[1]);
    for (int k = 0; k < 3; k++)
        if (type_of(&steps[k]) != TYPE_WORD) return false;
    const Cell* v = plain_word_value(&steps[0]);
    for (int k = 1; k < 3; k++) {
        if (!v || type_of(v) != TYPE_OBJECT) return false;
        v = object::field(v, word_symbol(&steps[k]));
    }
    return v && none_or_false(v);
}

// A field of an object set as `set` sets it, but without the call of its change handler:
// the field flagged as changed and compiled code told of a change of kind.
void set_field_unnotified(const Cell* o, uint32_t s, const Cell* v) {
    const FieldRef f = field_ref(o, s);
    interp::note_word_change(type_of(f.value), type_of(v));
    object::flag_changed(f.ctx, f.index);
    *f.value = *v;
}

// A word value was none or false, the field absent counted as neither.
bool field_none_or_false(const Cell* o, uint32_t s) {
    const Cell* v = object::field(o, s);
    return v && none_or_false(v);
}

// show-new-face: the steps show takes for each value of a pane it shows,
//     unless face? :face [face-type-error :face]
//     unless parent/state [return false]
//     show/with/nested face parent
// for a face not shown yet in the plain case, in one step; show takes them itself when it
// answers false, having changed nothing. known holds the functions these steps call, as the
// library defined them: [do-actor link-sub-to-parent on-face-change* face-change-done? face?].
//
// The plain case: no tracer installed; the value an object with the fields face? looks for
// (type, offset, size, parent, pane, state, para, font and actors: a face);
// system/view/debug? none or false; the face's state none or false, its type a word other
// than screen, window, tab-panel and rich-text, its pane no block, its actors no object
// (do-actor then finds no actor, for create and for created), its extra no series nor object
// (nothing to give up), its para and font none or false (link-sub-to-parent has nothing to
// link), its on-change* face!'s own; the parent's state a block that starts with a handle;
// system/view/platform/make-view the built-in routine; the global modify the built-in action;
// system/reactivity no object or one without relations; the global words of the known steps
// holding them still. From the first step to the last only the built-in make-view and the
// library's own change handler (which, without reactions or debug output, calls nothing of
// the script's) run, so nothing but these steps changes the face, and show's steps for it
// are:
//     h: system/view/platform/make-view face parent/state/1
//     face/parent: parent        ; the handler: face-change-done?'s steps, or the whole handler
//     face/state: reduce [h 0 none false]   ; the handler ends at once for a state change
//     link-sub-to-parent face 'para none face/para   ; nothing to do: para is no object
//     link-sub-to-parent face 'font none face/font   ; nor is the font
// and true. Anything else answers false.
void show_new_face(Cell* args) {
    Cell face = args[0], parent = args[1], known = args[2];
    collector::RootGuard keep_face(&face), keep_parent(&parent), keep_known(&known);
    set_logic(&args[0], false);
    if (tracer::installed()) return;
    // (the known steps still the globals' values)
    if (type_of(&face) != TYPE_OBJECT || block::length(&known) != 5) return;
    {
        const Cell* k = block::head(&known);
        const Cell* globals[5] = {&show_words.do_actor, &show_words.link_sub, &show_words.on_face_change,
                                  &show_words.change_done, &show_words.face_q};
        for (int i = 0; i < 5; i++)
            if (!same_callable(&k[i], word::value_or_null(globals[i]))) return;
    }
    const Cell* sys = word::value_or_null(&quiet_words.system);
    const Cell* view = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, quiet_words.view) : nullptr;
    if (!view || type_of(view) != TYPE_OBJECT || !field_none_or_false(view, quiet_words.debug)) return;
    const Cell* platform = object::field(view, show_words.platform);
    if (!platform || type_of(platform) != TYPE_OBJECT) return;
    const Cell* make_view = object::field(platform, show_words.make_view);
    if (!make_view || type_of(make_view) != TYPE_ROUTINE || !modify_is_builtin()) return;
    const Cell* react = object::field(sys, quiet_words.reactivity);
    if (!react) return;
    if (type_of(react) == TYPE_OBJECT) {
        const Cell* rel = object::field(react, quiet_words.relations);
        if (!rel || type_of(rel) != TYPE_BLOCK || block::length(rel) > 0) return;
    }
    if (!field_none_or_false(&face, quiet_words.state)) return;
    const Cell* type = object::field(&face, quiet_words.type);
    if (!type || type_of(type) != TYPE_WORD) return;
    for (uint32_t s : {show_words.screen, show_words.window, show_words.tab_panel, quiet_words.rich_text})
        if (symbol::same_canonical(word_symbol(type), s)) return;
    const Cell* pane = object::field(&face, show_words.pane);
    const Cell* actors = object::field(&face, show_words.actors);
    const Cell* extra = object::field(&face, show_words.extra);
    if (!object::field(&face, quiet_words.offset) || !object::field(&face, quiet_words.size)) return;
    if (!pane || type_of(pane) == TYPE_BLOCK || !actors || type_of(actors) == TYPE_OBJECT || !extra ||
        !owns_nothing(extra) || !object::field(&face, show_words.parent) ||
        !field_none_or_false(&face, show_words.para) || !field_none_or_false(&face, show_words.font) ||
        !model_change_handler(&face))
        return;
    const Cell* pstate = object::field(&parent, quiet_words.state);
    if (!pstate || type_of(pstate) != TYPE_BLOCK || block::length(pstate) <= 0 ||
        type_of(block::head(pstate)) != TYPE_HANDLE)
        return;

    // The view made: system/view/platform/make-view face parent/state/1.
    Cell h;
    {
        Cell fn = *make_view;
        collector::RootGuard keep_fn(&fn);
        Cell call[2] = {face, *block::head(pstate)};
        Cell* mark = stack::top;
        interp::call_with_args(&fn, show_words.make_view, call, 2);
        h = *mark;
        stack::top = mark;
    }
    collector::RootGuard keep_h(&h);
    // face/parent: parent, the handler's work taken by face-change-done?'s steps when they
    // take it, else the handler called.
    {
        Cell old_v = *object::field(&face, show_words.parent);
        collector::RootGuard keep_old(&old_v);
        set_field_unnotified(&face, show_words.parent, &parent);
        // (the word as the handler receives it: bound to the face)
        Cell w = field_word(field_ref(&face, show_words.parent), show_words.parent);
        Cell change[4] = {face, w, old_v, parent};
        if (!change_done(change)) object::call_on_change(&face, &w, &old_v, &parent);
    }
    // face/state: reduce [h 0 none false] (on-face-change* ends at once for the state).
    {
        Cell state;
        block::init_cell(&state, 4);
        collector::RootGuard keep_state(&state);
        Cell v[4];
        v[0] = h;
        set_integer(&v[1], 0);
        set_none(&v[2]);
        set_logic(&v[3], false);
        for (const Cell& c : v) block::append(series_node(&state), &c);
        set_field_unnotified(&face, quiet_words.state, &state);
    }
    // (link-sub-to-parent face 'para none face/para, and 'font: with both values none, nothing)
    set_logic(&args[0], true);
}

// A field of a face set as `face/word: value` sets it, the change handler's work taken by
// face-change-done?'s steps when the face's on-change* is face!'s own and those steps take it
// (no Zel code runs then), else the handler called as a set calls it.
void set_face_field(const Cell* face_in, uint32_t s, const Cell* value) {
    Cell face = *face_in, new_v = *value;
    collector::RootGuard keep_face(&face), keep_new(&new_v);
    const FieldRef f = field_ref(&face, s);
    Cell old_v = *f.value;
    Cell w = field_word(f, s);
    if (tracer::installed() || !model_change_handler(&face)) {
        word::set(&w, &new_v);
        return;
    }
    collector::RootGuard keep_old(&old_v);
    set_field_unnotified(&face, s, &new_v);
    Cell change[4] = {face, w, old_v, new_v};
    if (!change_done(change)) object::call_on_change(&face, &w, &old_v, &new_v);
}

// The value after the first word of a block that spells s (any kind of word, as `select`
// finds it), none when the word is last; null when there is no such word.
const Cell* select_in_block(const Cell* b, uint32_t s) {
    static Cell none_cell;
    set_none(&none_cell);
    const Cell* end = block::tail(b);
    for (const Cell* c = block::head(b); c < end; c++)
        if (is_all_word_type(type_of(c)) && symbol::same_canonical(word_symbol(c), s))
            return c + 1 < end ? c + 1 : &none_cell;
    return nullptr;
}

// The value a map gives a key; null when absent or none.
const Cell* select_in_map(const Cell* m, const Cell* key) {
    const Cell* v = map::select_value(m, key);
    return v && type_of(v) != TYPE_NONE ? v : nullptr;
}

// A function's body block; null for another value.
const Cell* body_of(const Cell* fn) {
    if (!fn || type_of(fn) != TYPE_FUNCTION) return nullptr;
    const Cell* body = &memory::buf(callable_aux(fn))->cells()[callable::AUX_BODY];
    return type_of(body) == TYPE_BLOCK ? body : nullptr;
}

// The value of the first get-word spelling s in a block or in the blocks within it.
const Cell* find_get_word_value(const Cell* b, uint32_t s, int depth = 0) {
    if (depth > 8) return nullptr;
    for (const Cell* c = block::head(b); c < block::tail(b); c++) {
        if (type_of(c) == TYPE_GET_WORD && symbol::same_canonical(word_symbol(c), s)) return word::value_or_null(c);
        if (type_of(c) == TYPE_BLOCK)
            if (const Cell* v = find_get_word_value(c, s, depth + 1)) return v;
    }
    return nullptr;
}

// The words read-plain-face reads (init_plain_words interns and binds them).
struct PlainWords {
    Cell face_proto, append;   // the global words face! and append
    uint32_t append_name, vid, panel, divides, tight, at_offset, local_styles, reactors, opts, pane, cursor, origin, spacing,
        max_sz, pane_size, axis, anti, align, fetch_options, styles, template_, init, styled, actors, style, window,
        metrics, def_heights, fixed_heights, margins, colors, calendar, read_option, x, y, text, tab_panel, options,
        color;
    uint32_t ends[9];         // the layout's own words, which end a face's options
    uint32_t item_words[9];   // the words read-item reads itself
    uint32_t direction, across;
};
PlainWords plain_words;

// The words gui-rules-quiet? reads (init_plain_words interns and binds them).
struct RulesWords {
    Cell foreach_face;   // the global word foreach-face
    uint32_t rules[3];   // color-backgrounds color-tabpanel-children OK-Cancel
    uint32_t color, button;
};
RulesWords rules_words;

// A value a template may give a field whose evaluation runs nothing: a lit-word gives its
// word, the others themselves.
bool literal_value(uint32_t t) {
    return t == TYPE_LIT_WORD || t == TYPE_PAIR || t == TYPE_TUPLE || t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT ||
           t == TYPE_LOGIC || t == TYPE_STRING || t == TYPE_CHAR || t == TYPE_POINT2D;
}

// A pair whose coordinates are small enough that the sums below stay within a pair's range.
constexpr int32_t kSmall = 1 << 28;
bool small_int(int32_t v) { return v > -kSmall && v < kSmall; }
bool small_pair(const Cell* c) { return c && type_of(c) == TYPE_PAIR && small_int(pair_x(c)) && small_int(pair_y(c)); }
int32_t pair_at(const Cell* c, bool y) { return y ? pair_y(c) : pair_x(c); }
void set_pair_at(Cell* c, bool y, int32_t v) {
    if (y) set_pair_y(c, v);
    else set_pair_x(c, v);
}

// The words read-plain-face and gui-rules-quiet? read, interned and bound at their first
// call (the view's sources have interned them all by then; doing it at start-up would intern
// them earlier and cost every run).
void init_plain_words() {
    static bool done = false;
    if (done) return;
    done = true;
    PlainWords& pw = plain_words;
    word::make_global(&pw.face_proto, TYPE_WORD, "face!");
    word::make_global(&pw.append, TYPE_WORD, "append");
    auto in = [](const char* s) { return symbol::intern(s); };
    pw.append_name = in("append");
    pw.vid = in("vid");
    pw.panel = in("panel");
    pw.divides = in("divides");
    pw.tight = in("tight");
    pw.at_offset = in("at-offset");
    pw.local_styles = in("local-styles");
    pw.reactors = in("reactors");
    pw.opts = in("opts");
    pw.pane = in("pane");
    pw.cursor = in("cursor");
    pw.origin = in("origin");
    pw.spacing = in("spacing");
    pw.max_sz = in("max-sz");
    pw.pane_size = in("pane-size");
    pw.axis = in("axis");
    pw.anti = in("anti");
    pw.align = in("align");
    pw.fetch_options = in("fetch-options");
    pw.styles = in("styles");
    pw.template_ = in("template");
    pw.init = in("init");
    pw.styled = in("styled");
    pw.actors = in("actors");
    pw.style = in("style");
    pw.window = in("window");
    pw.metrics = in("metrics");
    pw.def_heights = in("def-heights");
    pw.fixed_heights = in("fixed-heights");
    pw.margins = in("margins");
    pw.colors = in("colors");
    pw.calendar = in("calendar");
    pw.read_option = in("read-option");
    pw.x = in("x");
    pw.y = in("y");
    pw.text = in("text");
    pw.tab_panel = in("tab-panel");
    pw.options = in("options");
    pw.color = in("color");
    const char* ends[9] = {"across", "below", "space", "origin", "at", "pad", "do", "return", "style"};
    for (int i = 0; i < 9; i++) pw.ends[i] = in(ends[i]);
    const char* items[9] = {"across", "below", "space", "origin", "at", "pad", "do", "return", "react"};
    for (int i = 0; i < 9; i++) pw.item_words[i] = in(items[i]);
    pw.direction = in("direction");
    pw.across = in("across");

    word::make_global(&rules_words.foreach_face, TYPE_WORD, "foreach-face");
    rules_words.rules[0] = symbol::intern("color-backgrounds");
    rules_words.rules[1] = symbol::intern("color-tabpanel-children");
    rules_words.rules[2] = symbol::intern("OK-Cancel");
    rules_words.color = symbol::intern("color");
    rules_words.button = symbol::intern("button");
}

// The layout's reading of one face (read-face, with fetch-options, apply-record and
// place-face) for a plain face, in one step. It answers the position of the last value read,
// as read-face does, or false, having changed nothing, when read-face is to read the face.
// known: [fetch-options [style: vid-align: at-offset: next: prev:] on-face-change*
// face-change-done?], the library's fetch-options, the set-words of place-face's options
// block and the library's handler steps, which the globals must hold.
//
// The plain face: no tracer; system/view/debug? none or false; system/reactivity no object or
// one without relations; the global modify the built-in action; the building's vid system/view/VID, whose fetch-options is the
// library's; no grid, no `tight`, no `at` waiting, no local styles; an optional set-word
// (reaching a value, in no object with a change handler), then a word the global styles map to a block with neither init nor styled, whose
// template holds no actors and only set-words of face!'s fields each with a literal value or
// a lit-word (a lit-word type other than window and calendar, a pair size); the type neither
// among the metrics' fixed heights nor given a default height above the template's; options
// only a pair size, a string text and a tuple colour (each once) and chars, ended by the
// block's tail, a set-word, one of the layout's own words (across below space origin at pad
// do return style) or another global style's name; a pair cursor, origin and spacing, an
// integer line height; face!'s change handler. The steps are then those of the Zel route:
//     face: make face! copy/deep template
//     set face-name face
//     face/parent: st/panel
//     set opts none   (then the options read into opts/size, opts/text, opts/color)
//     set-given-fields face opts        ; size, text, colour, in that order
//     add-margins face                  ; face/size grows by the type's margins
//     face/options: compose/only [style: (style-name) vid-align: (st/align)
//                                 at-offset: (none) next: (none) prev: (none)]
//     place-on-line st face             ; the cursor moved, face/offset: st/cursor
//     unless any [face/color ...] [face/color: select system/view/metrics/colors face/type]
//     append st/pane face
//     st/pane-size: max st/pane-size face/offset + face/size
// each change of the face through its change handler as a set runs it (face-change-done?'s
// steps taking the handler's work when they can).
void read_one_plain_face(Cell* args) {
    Cell st = args[0], spec = args[1], known = args[2];
    collector::RootGuard keep_st(&st), keep_spec(&spec), keep_known(&known);
    set_logic(&args[0], false);
    const PlainWords& pw = plain_words;
    if (tracer::installed() || block::length(&known) != 4 || object::has_on_change(&st)) return;
    const Cell* k = block::head(&known);
    if (type_of(&k[1]) != TYPE_BLOCK || block::length(&k[1]) != 5 ||
        !same_callable(&k[2], word::value_or_null(&show_words.on_face_change)) ||
        !same_callable(&k[3], word::value_or_null(&show_words.change_done)))
        return;
    const Cell* sys = word::value_or_null(&quiet_words.system);
    const Cell* view = sys && type_of(sys) == TYPE_OBJECT ? object::field(sys, quiet_words.view) : nullptr;
    if (!view || type_of(view) != TYPE_OBJECT || !field_none_or_false(view, quiet_words.debug)) return;
    const Cell* react = object::field(sys, quiet_words.reactivity);
    if (!react) return;
    if (type_of(react) == TYPE_OBJECT) {
        const Cell* rel = object::field(react, quiet_words.relations);
        if (!rel || type_of(rel) != TYPE_BLOCK || block::length(rel) > 0) return;
    }
    const Cell* sys_vid = object::field(view, pw.vid);
    const Cell* metrics = object::field(view, pw.metrics);
    auto stf = [&](uint32_t s) { return object::field(&st, s); };
    const Cell* vid = stf(pw.vid);
    if (!vid || type_of(vid) != TYPE_OBJECT || !sys_vid || type_of(sys_vid) != TYPE_OBJECT ||
        object_ctx(vid) != object_ctx(sys_vid) || !metrics || type_of(metrics) != TYPE_OBJECT)
        return;
    const Cell* fetch = object::field(vid, pw.fetch_options);
    if (!same_callable(fetch, &k[0])) return;
    const Cell* styles = object::field(vid, pw.styles);
    if (!styles || type_of(styles) != TYPE_MAP) return;
    const Cell *panel = stf(pw.panel), *divides = stf(pw.divides), *tight = stf(pw.tight),
               *at_offset = stf(pw.at_offset), *css = stf(pw.local_styles), *reactors = stf(pw.reactors),
               *opts = stf(pw.opts), *pane = stf(pw.pane), *cursor = stf(pw.cursor), *origin = stf(pw.origin),
               *spacing = stf(pw.spacing), *max_sz = stf(pw.max_sz), *pane_size = stf(pw.pane_size),
               *axis = stf(pw.axis), *anti = stf(pw.anti), *align = stf(pw.align);
    if (!panel || type_of(panel) != TYPE_OBJECT || !divides || type_of(divides) != TYPE_NONE || !tight ||
        !none_or_false(tight) || !at_offset || type_of(at_offset) != TYPE_NONE || !css ||
        type_of(css) != TYPE_BLOCK || block::length(css) != 0 || !reactors || type_of(reactors) != TYPE_BLOCK ||
        !opts || type_of(opts) != TYPE_OBJECT || object::has_on_change(opts) || !pane ||
        type_of(pane) != TYPE_BLOCK || !small_pair(cursor) || !small_pair(origin) || !small_pair(spacing) ||
        !max_sz || type_of(max_sz) != TYPE_INTEGER || !small_int(int_value(max_sz)) || !small_pair(pane_size) ||
        !axis || !anti || type_of(axis) != TYPE_WORD || type_of(anti) != TYPE_WORD || !align)
        return;
    const bool ax_y = symbol::same_canonical(word_symbol(axis), pw.y);
    if (!ax_y && !symbol::same_canonical(word_symbol(axis), pw.x)) return;
    if (!symbol::same_canonical(word_symbol(anti), ax_y ? pw.x : pw.y)) return;
    // (the face's change handler, when face-change-done?'s steps leave it the work, calls the
    // global modify: the built-in action runs no Zel code)
    if (!modify_is_builtin()) return;
    const Cell* append_fn = word::value_or_null(&pw.append);
    if (!append_fn || type_of(append_fn) != TYPE_ACTION || callable_slot(append_fn) != uint32_t(ACT_APPEND.number))
        return;
    // The face's words: an optional set-word, then the style's name.
    const Cell* head = block::head(&spec);
    const Cell* end = block::tail(&spec);
    const Cell* pos = head;
    if (pos >= end) return;
    if (is_all_word_type(type_of(pos)) && symbol::same_canonical(word_symbol(pos), pw.style)) return;
    Cell face_name;
    set_none(&face_name);
    if (type_of(pos) == TYPE_SET_WORD) {
        // (a word that reaches a value and whose setting runs no change handler)
        const uint32_t nctx = word_context(pos);
        if (!nctx || !word::value_or_null(pos) ||
            (context::kind(nctx) == context::KIND_OBJECT && object::has_on_change(context::owner(nctx))))
            return;
        face_name = *pos++;
        if (pos >= end) return;
    }
    if (type_of(pos) != TYPE_WORD) return;
    Cell style_name = *pos;
    collector::RootGuard keep_style_name(&style_name), keep_face_name(&face_name);
    const Cell* style = select_in_map(styles, &style_name);
    if (!style || type_of(style) != TYPE_BLOCK || select_in_block(style, pw.init) || select_in_block(style, pw.styled))
        return;
    const Cell* template_ = select_in_block(style, pw.template_);
    if (!template_ || type_of(template_) != TYPE_BLOCK || select_in_block(template_, pw.actors)) return;
    const Cell* proto = word::value_or_null(&pw.face_proto);
    if (!proto || type_of(proto) != TYPE_OBJECT) return;
    // (the template: set-words of face!'s fields, each with a literal; the type a lit-word)
    const Cell* type_v = nullptr;
    const Cell* size_v = nullptr;
    for (const Cell* c = block::head(template_); c < block::tail(template_); c += 2) {
        if (type_of(c) != TYPE_SET_WORD || c + 1 >= block::tail(template_) || !object::field(proto, word_symbol(c)))
            return;
        const uint32_t vt = type_of(c + 1);
        if (symbol::same_canonical(word_symbol(c), quiet_words.type)) {
            if (vt != TYPE_LIT_WORD) return;
            type_v = c + 1;
        } else if (!literal_value(vt)) {
            return;
        } else if (symbol::same_canonical(word_symbol(c), quiet_words.size)) {
            size_v = c + 1;
        }
    }
    if (!type_v || !size_v || type_of(size_v) != TYPE_PAIR) return;
    const uint32_t type_s = word_symbol(type_v);
    if (symbol::same_canonical(type_s, pw.window) || symbol::same_canonical(type_s, pw.calendar)) return;
    Cell type_word;   // (a key for the metrics' maps, which compare words by spelling)
    set_word(&type_word, TYPE_WORD, 0, type_s, -1);
    const Cell *def_heights = object::field(metrics, pw.def_heights), *fixed = object::field(metrics, pw.fixed_heights),
               *margins = object::field(metrics, pw.margins), *colors = object::field(metrics, pw.colors);
    if (!def_heights || type_of(def_heights) != TYPE_MAP || !fixed || type_of(fixed) != TYPE_MAP || !margins ||
        type_of(margins) != TYPE_MAP || !colors || type_of(colors) != TYPE_MAP)
        return;
    if (const Cell* h = select_in_map(def_heights, &type_word))
        if (is_falsy(h) || type_of(h) != TYPE_INTEGER || int_value(h) > pair_y(size_v)) return;
    if (select_in_map(fixed, &type_word)) return;
    // (add-margins: `p/1/x + p/1/y` and `p/2/x + p/2/y` of the type's two pairs)
    bool has_margin = false;
    Cell margin;
    set_pair(&margin, 0, 0);
    if (const Cell* m = select_in_map(margins, &type_word)) {
        if (is_falsy(m)) {
        } else if (type_of(m) != TYPE_BLOCK || block::length(m) < 2 || !small_pair(block::head(m)) ||
                   !small_pair(block::head(m) + 1)) {
            return;
        } else {
            const Cell* p = block::head(m);
            has_margin = true;
            set_pair(&margin, pair_x(&p[0]) + pair_y(&p[0]), pair_x(&p[1]) + pair_y(&p[1]));
        }
    }
    // The options: a pair, a string, a tuple (each once) and chars, up to their end. A word
    // read-option's switch knows ends them only when it is one of the layout's own.
    const Cell* reader = find_get_word_value(body_of(fetch) ? body_of(fetch) : &k[1], pw.read_option);
    const Cell* cases = nullptr;
    if (const Cell* rb = body_of(reader))
        for (const Cell* c = block::head(rb); c < block::tail(rb) && !cases; c++)
            if (type_of(c) == TYPE_BLOCK) cases = c;
    if (!cases) return;
    const Cell *o_size = nullptr, *o_text = nullptr, *o_color = nullptr;
    const Cell* last = pos;
    for (const Cell* c = pos + 1; c < end; c++) {
        const uint32_t t = type_of(c);
        if (t == TYPE_PAIR && !o_size) o_size = c;
        else if (t == TYPE_STRING && !o_text) o_text = c;
        else if (t == TYPE_TUPLE && !o_color) o_color = c;
        else if (t == TYPE_CHAR) {
        } else if (t == TYPE_SET_WORD) break;
        else if (t == TYPE_WORD) {
            // (switch compares a word with the words among the cases only, by spelling
            // whatever the case)
            bool matched = false;
            for (const Cell* w = block::head(cases); w < block::tail(cases) && !matched; w++)
                matched = type_of(w) == TYPE_WORD && symbol::same_canonical(word_symbol(w), word_symbol(c));
            if (matched) {
                bool layout_word = false;
                for (uint32_t s : pw.ends) layout_word = layout_word || symbol::same_canonical(word_symbol(c), s);
                if (!layout_word) return;
                break;
            }
            const Cell* other = map::select_value(styles, c);
            if (!other || is_falsy(other)) return;
            break;
        } else return;
        last = c;
    }
    if (!small_pair(o_size)) return;
    if (!object::field(opts, option_words.size) || !object::field(opts, option_words.text) ||
        !object::field(opts, option_words.color) || !object::field(proto, show_words.parent) ||
        !object::field(proto, pw.options) || !object::field(proto, quiet_words.offset) ||
        !object::field(proto, pw.color))
        return;
    Cell result = spec;
    set_series_head(&result, series_head(&spec) + int32_t(last - head));
    collector::RootGuard keep_result(&result);
    Cell size_given = *o_size, text_given, color_given;
    if (o_text) text_given = *o_text; else set_none(&text_given);
    if (o_color) color_given = *o_color; else set_none(&color_given);
    collector::RootGuard keep_text(&text_given);

    // face: make face! copy/deep template
    Cell face, tcopy, proto_v = *proto, tmpl = *template_;
    set_none(&face);
    set_none(&tcopy);
    collector::RootGuard keep_face(&face), keep_tcopy(&tcopy), keep_proto(&proto_v), keep_tmpl(&tmpl);
    block::copy(&tcopy, &tmpl, nullptr, true, nullptr);
    object::make(&face, &proto_v, &tcopy);
    if (stack::unwinding()) return;
    // (a face! whose handler is not the library's: read-face reads it; the face made is dropped)
    if (!model_change_handler(&face) || !object::has_on_change(&face)) return;
    if (type_of(&face_name) != TYPE_NONE) {
        word::set(&face_name, &face);
        if (stack::unwinding()) return;
    }
    {
        Cell p = *stf(pw.panel);
        collector::RootGuard keep_p(&p);
        set_face_field(&face, show_words.parent, &p);
        if (stack::unwinding()) return;
    }
    // The options read into the record (cleared first), then each one given into the face.
    {
        Cell o = *stf(pw.opts);
        collector::RootGuard keep_o(&o);
        const uint32_t octx = object_ctx(&o);
        const uint32_t n = context::word_count(octx);
        // (each write as `set` makes it on an object without a change handler)
        Cell none_v;
        set_none(&none_v);
        for (uint32_t i = 0; i < n; i++) {
            Cell* entry = context::word_at(octx, i);
            const int32_t index = word_index(entry);
            Cell* slot = context::value_at(octx, index);
            interp::note_word_change(type_of(slot), TYPE_NONE);
            // (the entry flagged is the slot's own; only a case variant's slot is another's)
            if (index == int32_t(i)) set_word_changed(entry, true);
            else object::flag_changed(octx, index);
            *slot = none_v;
        }
        set_field_unnotified(&o, option_words.size, &size_given);
        set_field_unnotified(&o, option_words.text, &text_given);
        set_field_unnotified(&o, option_words.color, &color_given);
        for (uint32_t i = 0; i < n; i++) {
            Cell v = *object::value_of_entry(octx, i);
            if (type_of(&v) == TYPE_NONE) continue;
            collector::RootGuard keep_v(&v);
            Cell w;
            object::field_word(&w, octx, i);
            if (!object::field(&face, word_symbol(&w))) continue;
            set_face_field(&face, word_symbol(&w), &v);
            if (stack::unwinding()) return;
        }
    }
    // add-margins, then the options block.
    if (has_margin) {
        const Cell* sz = object::field(&face, quiet_words.size);
        if (!small_pair(sz)) {
            error::raise(error::ERR_SCRIPT_INVALID_ARG, sz);
            return;
        }
        Cell grown;
        set_pair(&grown, pair_x(sz) + pair_x(&margin), pair_y(sz) + pair_y(&margin));
        set_face_field(&face, quiet_words.size, &grown);
        if (stack::unwinding()) return;
    }
    {
        Cell options;
        block::init_cell(&options, 10);
        collector::RootGuard keep_options(&options);
        Cell vals[5];
        vals[0] = style_name;
        vals[1] = *stf(pw.align);
        set_none(&vals[2]);
        set_none(&vals[3]);
        set_none(&vals[4]);
        for (int i = 0; i < 5; i++) {
            // (each value as compose puts it, its line break kept)
            Cell key = block::head(&block::head(&known)[1])[i], v = vals[i];
            block::append(series_node(&options), &key);
            block::append(series_node(&options), &v);
        }
        set_face_field(&face, pw.options, &options);
        if (stack::unwinding()) return;
    }
    // place-on-line (no grid): a spacing before the face unless it starts the line.
    {
        Cell* cur = stf(pw.cursor);
        const Cell* org = stf(pw.origin);
        const Cell* spc = stf(pw.spacing);
        const Cell* msz = stf(pw.max_sz);
        const Cell* sz = object::field(&face, quiet_words.size);
        if (!small_pair(cur) || !small_pair(org) || !small_pair(spc) || type_of(msz) != TYPE_INTEGER ||
            !small_int(int_value(msz)) || !small_pair(sz)) {
            error::raise(error::ERR_SCRIPT_INVALID_ARG, sz);
            return;
        }
        if (int_value(msz) > 0 && pair_at(cur, ax_y) != pair_at(org, ax_y))
            set_pair_at(cur, ax_y, pair_at(cur, ax_y) + pair_at(spc, ax_y));
        Cell* msz_w = stf(pw.max_sz);
        set_integer(msz_w, std::max(int_value(msz_w), pair_at(sz, !ax_y)));
        const int32_t along = pair_at(sz, ax_y);
        Cell offset = *stf(pw.cursor);
        set_face_field(&face, quiet_words.offset, &offset);
        if (stack::unwinding()) return;
        cur = stf(pw.cursor);
        set_pair_at(cur, ax_y, pair_at(cur, ax_y) + along);
    }
    // The type's colour, unless the face has one (or is text, or on a tab panel).
    {
        auto is_word = [](const Cell* v, uint32_t s) {
            return v && type_of(v) == TYPE_WORD && symbol::same_canonical(word_symbol(v), s);
        };
        const Cell* fc = object::field(&face, pw.color);
        const Cell* ptype = object::field(stf(pw.panel), quiet_words.type);
        Cell ftype = *object::field(&face, quiet_words.type);
        if (is_falsy(fc) && !is_word(ptype, pw.tab_panel) && !is_word(&ftype, pw.text)) {
            Cell c;
            set_none(&c);
            const Cell* s = word::value_or_null(&quiet_words.system);
            const Cell* v = s && type_of(s) == TYPE_OBJECT ? object::field(s, quiet_words.view) : nullptr;
            const Cell* m = v && type_of(v) == TYPE_OBJECT ? object::field(v, pw.metrics) : nullptr;
            const Cell* cs = m && type_of(m) == TYPE_OBJECT ? object::field(m, pw.colors) : nullptr;
            if (cs && type_of(cs) == TYPE_MAP)
                if (const Cell* found = map::select_value(cs, &ftype)) c = *found;
            set_face_field(&face, pw.color, &c);
            if (stack::unwinding()) return;
        }
    }
    // append st/pane face (the pane's owner told, as the action tells it)
    {
        Cell fn = *word::value_or_null(&pw.append);
        collector::RootGuard keep_fn(&fn);
        Cell call[2] = {*stf(pw.pane), face};
        Cell* mark = stack::top;
        interp::call_with_args(&fn, pw.append_name, call, 2);
        stack::top = mark;
        if (stack::unwinding()) return;
    }
    // st/pane-size: max st/pane-size face/offset + face/size
    {
        const Cell* off = object::field(&face, quiet_words.offset);
        const Cell* sz = object::field(&face, quiet_words.size);
        Cell* ps = stf(pw.pane_size);
        if (!small_pair(off) || !small_pair(sz) || !small_pair(ps)) {
            error::raise(error::ERR_SCRIPT_INVALID_ARG, sz);
            return;
        }
        set_pair(ps, std::max(pair_x(ps), pair_x(off) + pair_x(sz)), std::max(pair_y(ps), pair_y(off) + pair_y(sz)));
    }
    args[0] = result;
}

// read-plain-face: read-item's steps for the faces that follow one another from spec, each
// read by read_one_plain_face above while it is plain, as the layout's loop
//     while [not tail? spec] [spec: next read-item st spec]
// reads them: after a face, the next item is read here when it is no word of read-item's own
// (across below space origin at pad do return react) and the line's axes are those read-item
// sets for the direction (x along an across line, y else), which it sets again for each item.
// It answers the position of the last value read, or false, having changed nothing, when the
// first item is to be read by read-face.
void read_plain_face(Cell* args) {
    init_plain_words();
    Cell st = args[0], spec = args[1], known = args[2];
    collector::RootGuard keep_st(&st), keep_spec(&spec), keep_known(&known);
    Cell call[3] = {st, spec, known};
    read_one_plain_face(call);
    Cell last = call[0];
    collector::RootGuard keep_last(&last);
    args[0] = last;
    if (stack::unwinding() || type_of(&last) != TYPE_BLOCK) return;
    const PlainWords& pw = plain_words;
    for (;;) {
        Cell next = last;
        set_series_head(&next, series_head(&last) + 1);
        if (block::length(&next) <= 0) break;
        const Cell* item = block::head(&next);
        if (type_of(item) == TYPE_WORD) {
            bool own = false;
            for (uint32_t s : pw.item_words) own = own || symbol::same_canonical(word_symbol(item), s);
            if (own) break;
        }
        const Cell* dir = object::field(&st, pw.direction);
        const Cell* axis = object::field(&st, pw.axis);
        const Cell* anti = object::field(&st, pw.anti);
        if (!dir || type_of(dir) != TYPE_WORD || !axis || !anti || type_of(axis) != TYPE_WORD ||
            type_of(anti) != TYPE_WORD)
            break;
        const bool across = symbol::same_canonical(word_symbol(dir), pw.across);
        if (!symbol::same_canonical(word_symbol(axis), across ? pw.x : pw.y) ||
            !symbol::same_canonical(word_symbol(anti), across ? pw.y : pw.x))
            break;
        call[0] = st;
        call[1] = next;
        call[2] = known;
        read_one_plain_face(call);
        if (stack::unwinding()) return;
        if (type_of(&call[0]) != TYPE_BLOCK) break;
        last = call[0];
        args[0] = last;
    }
}


// Whether every face of the tree under root (as foreach-face walks it: each value of a pane,
// then its own pane) is an object with a colour that is not none and a type that is a word
// other than button.
bool faces_coloured_no_button(const Cell* root, int depth) {
    if (depth > 64) return false;
    const Cell* pane = object::field(root, show_words.pane);
    if (!pane) return false;
    if (type_of(pane) != TYPE_BLOCK) return true;
    const Cell p = *pane;
    for (const Cell* f = block::head(&p); f < block::tail(&p); f++) {
        if (type_of(f) != TYPE_OBJECT) return false;
        const Cell* color = object::field(f, rules_words.color);
        const Cell* type = object::field(f, quiet_words.type);
        const Cell* sub = object::field(f, show_words.pane);
        if (!color || type_of(color) == TYPE_NONE || !type || type_of(type) != TYPE_WORD ||
            symbol::same_canonical(word_symbol(type), rules_words.button) || !sub)
            return false;
        if (type_of(sub) == TYPE_BLOCK && !faces_coloured_no_button(f, depth + 1)) return false;
    }
    return true;
}

// gui-rules-quiet?: true when applying the rules of lists (the layout's rules for a finished
// window: [general platform's user], each a block of names of processors or another value,
// which is passed over) to root would change nothing, so that process can skip them. known:
// [foreach-face color-backgrounds color-tabpanel-children OK-Cancel] as the library defines
// them.
//
// Each of the three rules walks the tree with foreach-face/with and changes only the faces
// its condition holds for, and each condition fails at its first test for a face with a
// colour (`none? face/color`; the two colour rules) or of a type other than button
// (`face/type = 'button`; OK-Cancel); evaluating the conditions changes nothing. So when no
// tracer is installed, debug? is none or false (no trace), every name in the lists is one of
// the three, their processors and the global foreach-face are the library's, and every face
// of the tree is an object with a colour and a word type other than button, the rules have
// nothing to do. Anything else answers false.
void gui_rules_quiet_q(Cell* args) {
    init_plain_words();
    Cell root = args[0], lists = args[1], processors = args[2], debug = args[3], known = args[4];
    set_logic(&args[0], false);
    if (tracer::installed() || !none_or_false(&debug) || block::length(&known) != 4 ||
        type_of(&processors) != TYPE_OBJECT)
        return;
    const Cell* k = block::head(&known);
    if (!same_callable(&k[0], word::value_or_null(&rules_words.foreach_face))) return;
    for (const Cell* list = block::head(&lists); list < block::tail(&lists); list++) {
        if (type_of(list) != TYPE_BLOCK) continue;
        for (const Cell* name = block::head(list); name < block::tail(list); name++) {
            if (type_of(name) != TYPE_WORD) return;
            int which = -1;
            for (int i = 0; i < 3 && which < 0; i++)
                if (symbol::same_canonical(word_symbol(name), rules_words.rules[i])) which = i;
            if (which < 0 || !same_callable(object::field(&processors, word_symbol(name)), &k[1 + which])) return;
        }
    }
    set_logic(&args[0], faces_coloured_no_button(&root, 0));
}

// Stand-in for the GUI backend: a handle! of the given value and class (null, monitor or
// window), as the backend would make for its monitors and windows.
void stand_in_handle(Cell* args) {
    static uint32_t s_monitor, s_window;
    if (!s_monitor) {
        s_monitor = symbol::intern("monitor");
        s_window = symbol::intern("window");
    }
    const uint32_t cls = word_symbol(&args[1]);
    uint32_t subtype = handle::PLAIN;
    if (symbol::same_canonical(cls, s_monitor)) subtype = handle::MONITOR;
    else if (symbol::same_canonical(cls, s_window)) subtype = handle::WINDOW;
    handle::write_cell(&args[0], uint32_t(int_value(&args[0])), subtype);
}

}  // namespace

void define_view_routines() {
    routines::define("find-flag?",
                     R"("Checks a flag in a face object" facet [any-type!] flag [word!] return: [logic!])",
                     find_flag_q);
    word::make_global(&quiet_words.system, TYPE_WORD, "system");
    word::make_global(&quiet_words.series, TYPE_WORD, "series!");
    word::make_global(&quiet_words.modify, TYPE_WORD, "modify");
    quiet_words.owned = symbol::intern("owned");
    quiet_words.modify_name = symbol::intern("modify");
    quiet_words.reactivity = symbol::intern("reactivity");
    quiet_words.relations = symbol::intern("relations");
    quiet_words.type = symbol::intern("type");
    quiet_words.rich_text = symbol::intern("rich-text");
    quiet_words.state = symbol::intern("state");
    quiet_words.view = symbol::intern("view");
    quiet_words.debug = symbol::intern("debug?");
    quiet_words.size = symbol::intern("size");
    quiet_words.offset = symbol::intern("offset");
    {
        const char* names[10] = {"state", "extra", "pane", "text", "data", "selected", "font", "para", "edge", "actors"};
        for (int k = 0; k < 10; k++) quiet_words.first_branch[k] = symbol::intern(names[k]);
    }
    {
        Cell spec;
        lexer::load_utf8(&spec, R"("Internal use only" face [object!] old [any-type!] new [any-type!] return: [logic!])");
        collector::RootGuard keep_spec(&spec);
        Cell routine;
        set_none(&routine);
        collector::RootGuard keep_routine(&routine);
        routines::define("face-change-quiet?", &spec, face_change_quiet_q, &routine);
        // It reads and answers, nothing more: compiled code around a call stays current.
        routines::keep_code(&routine);
    }
    routines::define(
        "face-change-owners",
        R"("Internal use only" face [object!] word [word!] old [any-type!] new [any-type!] return: [logic!])",
        face_change_owners);
    routines::define(
        "face-change-done?",
        R"("Internal use only" face [object!] word [any-type!] old [any-type!] new [any-type!] return: [logic!])",
        face_change_done_q);
    routines::define("set-given-fields", R"("Internal use only" face [object!] opts [object!])",
                     set_given_fields);
    option_words = {symbol::intern("opts"),  symbol::intern("scale"), symbol::intern("size"),
                    symbol::intern("text"),  symbol::intern("image"), symbol::intern("data"),
                    symbol::intern("color"), symbol::intern("css"),   symbol::intern("view"),
                    symbol::intern("VID"),   symbol::intern("styles")};
    routines::define("read-plain-option",
                     R"("Internal use only" r [object!] spec [block!] reader [function!] return: [block! none! logic!])",
                     read_plain_option);
    show_words.pane = symbol::intern("pane");
    show_words.extra = symbol::intern("extra");
    show_words.actors = symbol::intern("actors");
    show_words.parent = symbol::intern("parent");
    show_words.para = symbol::intern("para");
    show_words.font = symbol::intern("font");
    show_words.platform = symbol::intern("platform");
    show_words.make_view = symbol::intern("make-view");
    show_words.on_change = symbol::intern("on-change*");
    show_words.on_face_change_name = symbol::intern("on-face-change*");
    show_words.self = symbol::intern("self");
    show_words.word = symbol::intern("word");
    show_words.old = symbol::intern("old");
    show_words.local = symbol::intern("local");
    show_words.new_ = symbol::intern("new");
    show_words.screen = symbol::intern("screen");
    show_words.window = symbol::intern("window");
    show_words.tab_panel = symbol::intern("tab-panel");
    show_words.any_type = symbol::intern("any-type!");
    object::set_deep_change_quiet(face_deep_change_quiet);
    word::make_global(&show_words.do_actor, TYPE_WORD, "do-actor");
    word::make_global(&show_words.link_sub, TYPE_WORD, "link-sub-to-parent");
    word::make_global(&show_words.on_face_change, TYPE_WORD, "on-face-change*");
    word::make_global(&show_words.change_done, TYPE_WORD, "face-change-done?");
    word::make_global(&show_words.face_q, TYPE_WORD, "face?");
    routines::define("read-plain-face",
                     R"("Internal use only" st [object!] spec [block!] known [block!] return: [block! logic!])",
                     read_plain_face);
    routines::define(
        "gui-rules-quiet?",
        R"("Internal use only" root [object!] lists [block!] processors [any-type!] debug? [any-type!] known [block!] return: [logic!])",
        gui_rules_quiet_q);
    routines::define("show-new-face",
                     R"("Internal use only" face [any-type!] parent [object!] known [block!] return: [logic!])",
                     show_new_face);
    routines::define("stand-in-handle", "value [integer!] class [word!]", stand_in_handle);
    gui::define_routines();
}

}  // namespace zel::library
