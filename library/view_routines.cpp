// The C++ routines of the GUI front end: find-flag?, the one routine of the headless
// stand-in for the GUI backend (view/25-backend-stand-in.zel), which makes handle! values,
// and the routines of the GUI backend itself (backend/gui/platform.def).
#include "backend/gui/routines.h"
#include "core/block.h"
#include "core/cell.h"
#include "core/error.h"
#include "core/routines.h"
#include "core/symbol.h"
#include "datatypes/scalar/handle.h"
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
    routines::define("stand-in-handle", "value [integer!] class [word!]", stand_in_handle);
    gui::define_routines();
}

}  // namespace zel::library
