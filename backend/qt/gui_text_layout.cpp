// Text boxes on QTextLayout (see gui_text_layout.h).
#include "backend/qt/gui_text_layout.h"

#include <QGuiApplication>
#include <QFontMetricsF>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace zel_gui {

namespace {

// Beyond this width QTextLine's fixed-point arithmetic overflows: the limit of a box with no
// width, where the text is never wrapped.
constexpr double UNLIMITED = 4.0e6;
constexpr double MAX_POINTS = 5000.0;

QColor color_of(uint32_t argb) { return QColor::fromRgba(argb); }

}  // namespace

QFont qfont_of(const ZelDrawFont& f) { return qfont_of(f, QGuiApplication::font()); }

QFont qfont_of(const ZelDrawFont& f, QFont font) {
    if (f.family && f.family_length) font.setFamily(QString::fromUtf8(f.family, qsizetype(f.family_length)));
    if (f.points > 0) font.setPointSizeF(std::min(f.points, MAX_POINTS));
    font.setBold(f.bold != 0);
    font.setItalic(f.italic != 0);
    font.setUnderline(f.underline != 0);
    font.setStrikeOut(f.strike != 0);
    if (f.weight > 0) font.setWeight(QFont::Weight(std::clamp(f.weight, 1, 1000)));
    if (f.anti_alias == 1) font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    else if (f.anti_alias == 2) font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

int TextBoxLayout::units_at(long long character) const {
    if (character <= 0) return 0;
    if (character >= (long long)(unit_of.size()) - 1) return unit_of.back();
    return unit_of[size_t(character)];
}

long long TextBoxLayout::character_at(int unit) const {
    // The first character whose units start at or after the unit.
    const auto it = std::lower_bound(unit_of.begin(), unit_of.end(), unit);
    return (long long)(it - unit_of.begin());
}

std::unique_ptr<TextBoxLayout> lay_out(const ZelTextBox& box) {
    auto t = std::make_unique<TextBoxLayout>();
    t->text = box.text ? QString::fromUtf8(box.text, qsizetype(box.text_length)) : QString();
    t->unit_of.reserve(size_t(t->text.size()) + 1);
    for (int i = 0; i < t->text.size(); i++) {
        t->unit_of.push_back(i);
        if (t->text.at(i).isHighSurrogate() && i + 1 < t->text.size() && t->text.at(i + 1).isLowSurrogate()) i++;
    }
    t->unit_of.push_back(int(t->text.size()));
    const long long characters = (long long)(t->unit_of.size()) - 1;

    QTextLayout& layout = t->layout;
    layout.setText(t->text);
    layout.setFont(qfont_of(box.font));
    if (box.font.has_color) t->base_color = color_of(box.font.color);

    const bool limited = box.width > 0;
    QTextOption option;
    Qt::Alignment h = Qt::AlignLeft;
    if (limited && (box.flags & 1)) h = Qt::AlignHCenter;
    else if (limited && (box.flags & 2)) h = Qt::AlignRight;
    option.setAlignment(h);
    option.setWrapMode(limited && (box.flags & 16) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    if (box.tabs > 0 && std::isfinite(box.tabs)) option.setTabStopDistance(std::min(box.tabs, UNLIMITED));
    layout.setTextOption(option);

    // The style ranges, clipped to the text.
    QList<QTextLayout::FormatRange> formats;
    for (int32_t i = 0; i < box.range_count; i++) {
        const ZelTextRange& r = box.ranges[i];
        if (r.length <= 0 || r.start < 0 || r.start >= characters) continue;
        const long long end = std::min<long long>(characters, (long long)r.start + r.length);
        const int from = t->units_at(r.start), to = t->units_at(end);
        if (to <= from) continue;
        if (r.kind == ZEL_TEXT_RANGE_BACKDROP) {
            t->backdrops.push_back({from, to - from, color_of(r.color)});
            continue;
        }
        QTextLayout::FormatRange f;
        f.start = from;
        f.length = to - from;
        switch (r.kind) {
        case ZEL_TEXT_RANGE_COLOR: f.format.setForeground(color_of(r.color)); break;
        case ZEL_TEXT_RANGE_BOLD: f.format.setFontWeight(QFont::Bold); break;
        case ZEL_TEXT_RANGE_ITALIC: f.format.setFontItalic(true); break;
        case ZEL_TEXT_RANGE_UNDERLINE: f.format.setFontUnderline(true); break;
        case ZEL_TEXT_RANGE_STRIKE: f.format.setFontStrikeOut(true); break;
        case ZEL_TEXT_RANGE_FAMILY:
            f.format.setFontFamilies({QString::fromUtf8(r.family, qsizetype(r.family_length))});
            break;
        case ZEL_TEXT_RANGE_SIZE:
            if (!(r.points > 0) || !std::isfinite(r.points)) continue;
            f.format.setFontPointSize(std::min(r.points, MAX_POINTS));
            break;
        default: continue;
        }
        formats.append(f);
    }
    layout.setFormats(formats);

    const double width = limited ? std::min(box.width, UNLIMITED) : UNLIMITED;
    const double least = box.line_spacing > 0 && std::isfinite(box.line_spacing) ? box.line_spacing : 0;
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += std::max(line.height(), least);
    }
    layout.endLayout();
    t->height = y;
    // Vertical alignment within a box of a height.
    if (box.height > 0 && (box.flags & (4 | 8))) {
        const double room = box.height - y;
        layout.setPosition(QPointF(0, (box.flags & 4) ? room / 2 : room));
    }
    return t;
}

}  // namespace zel_gui

using zel_gui::TextBoxLayout;

namespace {

// The line a point falls on: the first whose bottom is below it, else the last.
QTextLine line_at(const TextBoxLayout& t, double y) {
    const QTextLayout& l = t.layout;
    y -= l.position().y();
    for (int i = 0; i < l.lineCount(); i++) {
        const QTextLine line = l.lineAt(i);
        if (y < line.y() + line.height()) return line;
    }
    return l.lineAt(l.lineCount() - 1);
}

int32_t metric(const ZelTextBox& box, int32_t kind, int64_t p, double x, double y, double out[4]) {
    const std::unique_ptr<TextBoxLayout> t = zel_gui::lay_out(box);
    const QTextLayout& l = t->layout;
    if (l.lineCount() < 1) return 0;
    const QPointF origin = l.position();
    switch (kind) {
    case 0:
    case 6: {
        const int unit = t->units_at(p - 1);
        QTextLine line = l.lineForTextPosition(unit);
        if (!line.isValid()) line = l.lineAt(l.lineCount() - 1);
        const double left = line.cursorToX(unit) + origin.x();
        out[0] = left;
        out[1] = std::max(0.0, line.y() + origin.y());
        if (kind == 6) {
            const int next = t->units_at(p);
            out[2] = std::fabs(line.cursorToX(next) + origin.x() - left);
            out[3] = line.height();
        }
        return 1;
    }
    case 1:
    case 5: {
        const QTextLine line = line_at(*t, y);
        const int unit = line.xToCursor(x - origin.x(), kind == 1 ? QTextLine::CursorBetweenCharacters
                                                                  : QTextLine::CursorOnCharacter);
        long long c = t->character_at(unit);
        // On a character: the one the point is over, never the end of the line past the last.
        if (kind == 5 && c > 0 && unit >= line.textStart() + line.textLength() && line.textLength() > 0) c--;
        out[0] = double(c + 1);
        return 1;
    }
    case 2: {
        int i = 0;
        for (; i < l.lineCount() - 1; i++) {
            p -= l.lineAt(i).textLength();
            if (p <= 0) break;
        }
        out[0] = l.lineAt(i).height();
        return 1;
    }
    case 3: {
        double w = 0;
        for (int i = 0; i < l.lineCount(); i++) w = std::max(w, l.lineAt(i).naturalTextWidth());
        out[0] = w;
        out[1] = t->height;
        return 1;
    }
    default: out[0] = l.lineCount(); return 1;
    }
}

}  // namespace

extern "C" int32_t zel_qt_text_box_metric(const ZelTextBox* box, int32_t kind, int64_t p, double x, double y,
                                          double out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    try {
        return metric(*box, kind, p, x, y, out);
    } catch (...) {
        return 0;
    }
}
