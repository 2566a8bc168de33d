// Draws the line being edited on the terminal: the prompt and the input, wrapped at the
// terminal's width (wide characters take two columns and never straddle two rows), with the
// caret placed, hidden input shown as "*", a selection in reverse video and optional colour.
// Output that arrives while a line is shown is written above it, and the line drawn again.
//
// Layout is pure (layout_line, unit tested); LineView keeps what is on the screen: where the
// drawn line starts, how many rows it took and the row the cursor stands on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::console {

// A coloured run of characters: [start, start + length) of the whole line (prompt included),
// a 256-colour index (or -1 for none) and bold / underline.
struct StyleRun {
    size_t start = 0;
    size_t length = 0;
    int color = -1;
    bool bold = false;
    bool underline = false;
};

struct LineState {
    std::vector<uint32_t> text;   // the whole line: prompt and input
    size_t caret = 0;             // index into text
    size_t mask_from = SIZE_MAX;  // characters from here on show as "*" (SIZE_MAX: none hidden)
    size_t sel_start = 0, sel_end = 0;   // a selection (empty when equal)
    std::vector<StyleRun> styles;
};

// Where each character lands: its row and column from the start of the line, the line's
// first row starting at start_col. Wide characters that do not fit at a row's end go to the
// next row; a row is columns wide (at least 1).
struct Layout {
    std::vector<int> row, col, width;   // per character
    int end_row = 0, end_col = 0;       // after the last character (end_col < columns)
    int rows = 1;                       // rows the line takes
    int caret_row = 0, caret_col = 0;
};
Layout layout_line(const LineState& s, int columns, int start_col);

// The cells a character shows as: hidden input as "*", a tab as four spaces, a line feed as
// nothing (it ends its row: a prompt may hold several lines), other control characters as ^X.
std::string shown_as(const LineState& s, size_t i, int& width);

// The nearest of the 256 terminal colours to an RGB colour.
int nearest_256(int r, int g, int b);

class LineView {
public:
    // Draws the line, replacing what was drawn before. Within rows rows of screen: a line
    // taller than that shows the rows around the caret only.
    void draw(const LineState& s, int columns, int rows);
    // Moves below the drawn line and starts a new row; nothing is shown any more.
    void finish();
    // Erases the drawn line (the cursor goes to where it started); keeps its state for redraw.
    void erase();
    // Draws again what was last drawn (after output was written above it).
    void redraw();
    // The screen was cleared and the cursor put home: nothing is drawn, the line starts at 0.
    void screen_cleared();
    bool shown() const { return shown_; }
    // The column output left the cursor in: a line drawn next starts there.
    int start_col = 0;
private:
    LineState last_;
    int columns_ = 80, rows_ = 24;
    bool shown_ = false;
    int cursor_row_ = 0;   // rows from the first drawn row to the cursor's row
    int first_row_ = 0;    // the layout row drawn first (more than 0 when the line is too tall)
};

}  // namespace zel::console
