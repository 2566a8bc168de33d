// Text boxes on QTextLayout (backend/gui/draw_canvas_api.h, ZelTextBox): the layout of a
// rich-text face with its style ranges, its metrics, and its painting. Positions cross the
// boundary as characters (code points) and are mapped to and from UTF-16 here, so a character
// beyond U+FFFF counts once.
#pragma once
#include <QBrush>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "backend/gui/draw_canvas_api.h"

namespace zel_gui {

// The QFont of a font description: family (null: the GUI font's; names longer than the
// runtime's limit were cut before), size in points (0: the GUI font's), style words.
// base: the font the description starts from.
QFont qfont_of(const ZelDrawFont& f);
QFont qfont_of(const ZelDrawFont& f, QFont base);

struct TextBoxLayout {
    QString text;
    QTextLayout layout;
    std::vector<int> unit_of;        // UTF-16 index of each character, and of the end
    struct Backdrop {
        int start, length;
        QColor color;
    };
    std::vector<Backdrop> backdrops;
    QColor base_color;               // the font's colour, or invalid
    double height = 0;               // of all lines
    double least_line = 0;           // the least height of a line (the box's line spacing)

    // The height a line takes: its own, or the line spacing when that is more.
    double line_height(const QTextLine& line) const { return std::max(line.height(), least_line); }

    int units_at(long long character) const;
    long long character_at(int unit) const;
};

// Lays the box out; never null. ink, when given, is the colour of every piece of the text
// that no style range colours (for painting: see lay_out).
std::unique_ptr<TextBoxLayout> lay_out(const ZelTextBox& box, const QBrush* ink = nullptr);

}  // namespace zel_gui

extern "C" int32_t zel_qt_text_box_metric(const ZelTextBox* box, int32_t kind, int64_t p, double x, double y,
                                          double out[4]);
