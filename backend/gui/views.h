// The runtime's half of the views: one record per view, keyed by its handle id, holding the
// face (a collector root for as long as the view lives); the host holds the widget under the
// same id. Faces are read by facet here and turned into what the host takes.
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::gui {

// The change bits of a face's facets (backend/gui/face_facets.def): FACET_CHANGED_TEXT and the
// rest, the bit of each facet in the mask of the face's state block.
enum FacetIndex : uint32_t {
#define ZEL_FACET(name, word) FACET_INDEX_##name,
#include "backend/gui/face_facets.def"
    FACET_INDEX_COUNT
};
enum FacetChanged : uint32_t {
#define ZEL_FACET(name, word) FACET_CHANGED_##name = 1u << FACET_INDEX_##name,
#include "backend/gui/face_facets.def"
};
// The facets' words in the list's order.
extern const char* const FACET_WORDS[FACET_INDEX_COUNT];

// The words of face! this backend reads, interned once.
struct FacetWords {
    uint32_t type, offset, size, text, image, color, menu, data, enabled, visible, selected, flags, options,
        parent, pane, state, rate, para, font, actors, extra, draw;
};
const FacetWords& words();
// A facet of a face, null when the object has no such word.
Cell* facet(const Cell* face, uint32_t word);

struct ViewRecord {
    uint32_t id = 0;
    uint32_t parent = 0;    // the parent view, 0 for a window
    int32_t kind = 0;       // ZEL_VIEW_*
    Cell face;
};
ViewRecord* find_record(uint32_t id);
// The view of a face: the handle in its state/1 when it is a live view, else 0.
uint32_t view_of_face(const Cell* face);
// The window view that holds a view (itself for a window), 0 for none.
uint32_t window_of_view(uint32_t id);

// make-view: the face's view as a child of the parent view (0: a window). Answers the new
// view's id, or 0 when the host could not make it (reported on the diagnostic output).
uint32_t make_view(Cell* face, uint32_t parent);
// update-view of one face: applies its change mask (state/2) and clears it; when an error
// passes, the bits are set again.
void update_view(Cell* face);
// update-para: a change of the face's para reaches its control at once, and marks the face's
// para changed so that its next update draws it again.
void update_para(Cell* face);
// A change inside the pane of a face with a view, told after it was made (the action's word:
// inserted, moved, removed ...; index and part: the values it concerns, from the pane's head).
// Faces that came in are moved into the owner's view when their views stand elsewhere, and the
// views of the pane are stacked in its order again; a change that only took faces out restacks
// the faces left. The words told before a change, and the reorderings (sorted, reversed,
// swapped), do nothing here: the owner's next show restacks them.
void pane_changed(Cell* owner, uint32_t action, int32_t index, int32_t part);
// destroy-view: ends the view of the face and of the faces of its pane; state becomes none.
void destroy_view(Cell* face);
// Reads the text the user left in a face's control into its text facet.
void refresh_text(Cell* face);
// The face's view as pixels (a screen face: its screen). False when the face has no view.
bool face_to_image(Cell* out, const Cell* face);
// The timer interval of the face's view as the host holds it (0: none).
int32_t timer_interval(const Cell* face);
// The milliseconds between the time events of a rate facet; 0 for none. Raises
// invalid-facet-type for anything else, and for a rate that is not above 0.
int32_t rate_interval(const Cell* rate);

}  // namespace zel::gui
