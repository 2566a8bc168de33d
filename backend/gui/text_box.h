// Text boxes: a face's text laid out in its font and paragraph, with a rich-text face's styles
// block applied to ranges of characters (backend/gui/draw_canvas_api.h, ZelTextBox). The host
// lays it out on each use from what is read here; a rich-text face keeps in its `handles` the
// text it was laid out from and the flag that says it must be laid out again.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "backend/gui/draw_canvas_api.h"
#include "backend/gui/draw_dialect.h"
#include "core/cell.h"

namespace zel::gui {

struct TextBoxSpec {
    std::string text;
    draw::FontSpec font;
    std::deque<std::string> families;   // the bytes of the family ranges
    std::vector<ZelTextRange> ranges;
    ZelTextBox box{};
};

enum class TextBoxRead { OK, NO_TEXT, BAD_STYLE };

// Reads a face's text box. NO_TEXT when its text is no string; BAD_STYLE when its styles block
// holds a value the styles do not take (bad_node and bad_index name it).
TextBoxRead read_text_box(const Cell* face, TextBoxSpec& out, uint32_t& bad_node, uint32_t& bad_index);

// After a rich-text face's text was laid out to be drawn: its handles (when they are a block)
// hold the text laid out, and the stale flag false, or true when its styles failed.
void note_laid_out(Cell* face, bool ok);

// True for a face whose type is rich-text.
bool is_rich_text(const Cell* face);
// True for a face whose type is base.
bool is_base(const Cell* face);

// text-box-metrics: a metric of a rich-text face's layout (see host_api.h, text_box_metric).
void text_box_metrics(Cell* args);

}  // namespace zel::gui
