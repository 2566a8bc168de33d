// Drawing the edited line (see line_view.h).
#include "console/line_view.h"

#include <algorithm>
#include <cstdio>

#include "api/zel.h"
#include "console/key_decoder.h"

namespace zel::console {

namespace {

void move_up(std::string& out, int n) {
    if (n > 0) out += "\x1b[" + std::to_string(n) + "A";
}
void move_right(std::string& out, int n) {
    if (n > 0) out += "\x1b[" + std::to_string(n) + "C";
}

}  // namespace

std::string shown_as(const LineState& s, size_t i, int& width) {
    uint32_t cp = s.text[i];
    std::string out;
    if (i >= s.mask_from) {
        width = 1;
        return "*";
    }
    if (cp == '\t') {
        width = 4;
        return "    ";
    }
    // A line feed (a prompt of several lines) ends its row; it takes no column.
    if (cp == '\n') {
        width = 0;
        return out;
    }
    if (cp < 0x20 || cp == 0x7f) {
        width = 2;
        out += '^';
        out += char(cp == 0x7f ? '?' : cp + 64);
        return out;
    }
    if (cp >= 0x80 && cp <= 0x9f) {
        width = 1;
        return "?";
    }
    width = api::display_width(cp);
    append_utf8(out, cp);
    return out;
}

Layout layout_line(const LineState& s, int columns, int start_col) {
    if (columns < 1) columns = 1;
    Layout l;
    size_t n = s.text.size();
    l.row.resize(n);
    l.col.resize(n);
    l.width.resize(n);
    int row = 0, col = start_col < columns ? start_col : 0;
    bool wrapped = false;   // the row just ended at the width: nothing stands on the new one
    for (size_t i = 0; i < n; i++) {
        int w;
        shown_as(s, i, w);
        if (s.text[i] == '\n' && i < s.mask_from) {
            l.row[i] = row;
            l.col[i] = col;
            l.width[i] = 0;
            // A row filled to the width already ended: the line feed starts no other.
            if (!wrapped) {
                row++;
                col = 0;
            }
            wrapped = false;
            continue;
        }
        // A character wider than the whole row stands alone on a row.
        if (col > 0 && col + w > columns) {
            row++;
            col = 0;
        }
        l.row[i] = row;
        l.col[i] = col;
        l.width[i] = w;
        col += w;
        wrapped = false;
        if (col >= columns) {
            row++;
            col = 0;
            wrapped = true;
        }
    }
    l.end_row = row;
    l.end_col = col;
    l.rows = row + 1;
    if (s.caret < n) {
        l.caret_row = l.row[s.caret];
        l.caret_col = l.col[s.caret];
    } else {
        l.caret_row = row;
        l.caret_col = col;
    }
    return l;
}

int nearest_256(int r, int g, int b) {
    // Components outside 0-255 count as the nearest end of that range.
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    int cr = level(r), cg = level(g), cb = level(b);
    static const int steps[6] = {0, 95, 135, 175, 215, 255};
    int cube = 16 + 36 * cr + 6 * cg + cb;
    auto dist = [](int r1, int g1, int b1, int r2, int g2, int b2) {
        return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
    };
    int gray_level = (r + g + b) / 3;
    int gi = gray_level < 8 ? 0 : gray_level > 238 ? 23 : (gray_level - 8) / 10;
    int gv = 8 + 10 * gi;
    int dc = dist(r, g, b, steps[cr], steps[cg], steps[cb]);
    int dg = dist(r, g, b, gv, gv, gv);
    return dg < dc ? 232 + gi : cube;
}

void LineView::draw(const LineState& s, int columns, int rows) {
    if (columns < 1) columns = 1;
    if (rows < 2) rows = 2;
    std::string out;
    // Back to where the line started, and everything from there on erased.
    if (shown_) {
        move_up(out, cursor_row_);
        out += '\r';
        if (first_row_ == 0) move_right(out, start_col);
        out += "\x1b[J";
    }
    Layout l = layout_line(s, columns, start_col);
    // A line taller than the screen shows the rows around the caret.
    int room = rows - 1;
    int first = 0;
    if (l.rows > room) {
        first = l.caret_row - room + 1;
        if (first < 0) first = 0;
    }
    int last = first + room - 1;   // the last row drawn
    if (first > 0 && (!shown_ || first_row_ == 0)) {
        // The first drawn row no longer starts after earlier output: it is drawn whole.
        out += "\r\x1b[J";
    }
    int style_at = -1;   // the style run in force, or -1
    bool reversed = false;
    auto style_of = [&](size_t i) -> int {
        for (size_t k = 0; k < s.styles.size(); k++)
            if (i >= s.styles[k].start && i < s.styles[k].start + s.styles[k].length) return int(k);
        return -1;
    };
    int row = first;
    for (size_t i = 0; i < s.text.size(); i++) {
        if (l.row[i] < first) continue;
        if (l.row[i] > last) break;
        while (row < l.row[i]) {
            out += "\r\n";
            row++;
        }
        int want = i >= s.mask_from ? -1 : style_of(i);
        bool rev = s.sel_start != s.sel_end && i >= s.sel_start && i < s.sel_end;
        if (want != style_at || rev != reversed) {
            out += "\x1b[0m";
            if (want >= 0) {
                const StyleRun& r = s.styles[size_t(want)];
                if (r.color >= 0) out += "\x1b[38;5;" + std::to_string(r.color) + "m";
                if (r.bold) out += "\x1b[1m";
                if (r.underline) out += "\x1b[4m";
            }
            if (rev) out += "\x1b[7m";
            style_at = want;
            reversed = rev;
        }
        int w;
        out += shown_as(s, i, w);
    }
    if (style_at >= 0 || reversed) out += "\x1b[0m";
    // The terminal waits at the last column of a full row: a new row is started for the
    // cursor to stand on.
    int end_row = l.end_row > last ? last : l.end_row;
    if (l.end_row <= last && l.end_col == 0 && l.end_row > row) {
        out += "\r\n";
        row++;
    }
    // From the end of what was drawn to the caret.
    int caret_row = l.caret_row;
    move_up(out, row - caret_row);
    out += '\r';
    move_right(out, l.caret_col);
    (void)end_row;
    cursor_row_ = caret_row - first;
    first_row_ = first;
    shown_ = true;
    columns_ = columns;
    rows_ = rows;
    if (&s != &last_) last_ = s;
    api::write_stdout(out);
}

void LineView::erase() {
    if (!shown_) return;
    std::string out;
    move_up(out, cursor_row_);
    out += '\r';
    if (first_row_ == 0) move_right(out, start_col);
    out += "\x1b[J";
    api::write_stdout(out);
    shown_ = false;
}

void LineView::redraw() {
    LineState s = last_;
    draw(s, columns_, rows_);
}

void LineView::finish() {
    if (!shown_) return;
    Layout l = layout_line(last_, columns_, start_col);
    int last = first_row_ + rows_ - 2;
    int end_row = l.end_row > last ? last : l.end_row;
    std::string out;
    int from = cursor_row_ + first_row_;
    if (end_row > from) out += "\x1b[" + std::to_string(end_row - from) + "B";
    // A line that filled its last row exactly already stands on a fresh row.
    out += l.end_col == 0 && l.end_row > 0 && l.end_row <= last ? "\r" : "\r\n";
    api::write_stdout(out);
    shown_ = false;
    start_col = 0;
    last_ = LineState();
}

void LineView::screen_cleared() {
    shown_ = false;
    start_col = 0;
}

}  // namespace zel::console
