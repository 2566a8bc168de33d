// A font! object's state block: the handles of the fonts the backend made of it.
//
// Value 1 is the font at the current scale, value 2 its text format (none: text is laid out
// from the font itself), value 3 the font at 96 DPI. The handles are names only (the host
// builds its fonts from the facets each time it uses them), but they follow the rules of the
// fonts they name: made when a face first shows the font, kept while only its colour
// changes, made anew when a facet its glyphs depend on changes.
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::gui {

// A face shows the font: its state block (made when missing, three values) gets the handles
// of its fonts when it has none yet.
void use_font(Cell* font);

// A facet of a font in use changed (index: the facet's 0-based position in font!): a change of
// its name, size, style, weight, angle or anti-alias? replaces its handles with new ones; a
// change of any other facet keeps them.
void rebuild_font(Cell* font, int32_t index);

}  // namespace zel::gui
