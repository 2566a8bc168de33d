// Text boxes on QTextLayout (see gui_text_layout.h).
#include "backend/qt/gui_text_layout.h"

#include <QGuiApplication>
#include <QFontMetricsF>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <set>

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

namespace {

// A run of this many characters with no white space in it wraps anywhere: the layout is
// given a break opportunity (a zero-width space) after each of its characters, since Qt's
// line breaker measures the whole rest of an unbroken word for each line it ends in it
// (time that grows with the square of the word's length).
constexpr int LONG_WORD = 200;

bool breaks_run(QChar c) { return c.isSpace(); }

// The text as the layout takes it, and the unit of each character (code point) in it: a line
// feed is a line separator (it ends a line, as size-text measures it), a carriage return a
// space (as Qt's text measuring takes it); in a long unbroken run (when the box wraps) a
// zero-width space follows each character but the last and those before a combining mark.
void layout_text(TextBoxLayout& t, const QString& in, bool wraps) {
    const int n = int(in.size());
    t.text.reserve(n);
    t.unit_of.reserve(size_t(n) + 1);
    // Where the current run without white space ends (exclusive), found once per run.
    int run_end = -1;
    bool long_run = false;
    for (int i = 0; i < n; i++) {
        if (wraps && i >= run_end) {
            run_end = i;
            while (run_end < n && !breaks_run(in.at(run_end))) run_end++;
            long_run = run_end - i > LONG_WORD;
            if (run_end == i) run_end = i + 1, long_run = false;
        }
        t.unit_of.push_back(int(t.text.size()));
        QChar c = in.at(i);
        if (c == u'\n') c = QChar::LineSeparator;
        else if (c == u'\r') c = u' ';
        t.text.append(c);
        if (c.isHighSurrogate() && i + 1 < n && in.at(i + 1).isLowSurrogate()) t.text.append(in.at(++i));
        if (long_run && i + 1 < run_end && !in.at(i + 1).isMark()) t.text.append(QChar(0x200B));
    }
    t.unit_of.push_back(int(t.text.size()));
}

// A style range in layout units.
struct Styled {
    int from, to;
    const ZelTextRange* range;
};

// The style ranges as formats over disjoint spans, each with every range over it applied (a
// later range's colour, family or size over an earlier one's). Qt merges overlapping ranges
// for each piece of text anew, time that grows with the square of the ranges over it; one
// sweep over the ranges' ends does it here.
QList<QTextLayout::FormatRange> disjoint_formats(const std::vector<Styled>& styled) {
    QList<QTextLayout::FormatRange> out;
    if (styled.empty()) return out;
    struct End {
        int at;
        int index;   // the range's index; starts sort after ends at the same place
        bool start;
    };
    std::vector<End> ends;
    ends.reserve(styled.size() * 2);
    for (size_t i = 0; i < styled.size(); i++) {
        ends.push_back(End{styled[i].from, int(i), true});
        ends.push_back(End{styled[i].to, int(i), false});
    }
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
        return a.at != b.at ? a.at < b.at : (a.start != b.start ? !a.start : a.index < b.index);
    });
    // What is in force: the latest colour, family and size ranges; how many ranges make
    // bold, italic, underline and strike.
    std::set<int> colors, families, sizes;
    int bold = 0, italic = 0, underline = 0, strike = 0;
    size_t k = 0;
    while (k < ends.size()) {
        const int at = ends[k].at;
        for (; k < ends.size() && ends[k].at == at; k++) {
            const End& e = ends[k];
            const int d = e.start ? 1 : -1;
            switch (styled[size_t(e.index)].range->kind) {
            case ZEL_TEXT_RANGE_COLOR: e.start ? (void)colors.insert(e.index) : (void)colors.erase(e.index); break;
            case ZEL_TEXT_RANGE_FAMILY: e.start ? (void)families.insert(e.index) : (void)families.erase(e.index); break;
            case ZEL_TEXT_RANGE_SIZE: e.start ? (void)sizes.insert(e.index) : (void)sizes.erase(e.index); break;
            case ZEL_TEXT_RANGE_BOLD: bold += d; break;
            case ZEL_TEXT_RANGE_ITALIC: italic += d; break;
            case ZEL_TEXT_RANGE_UNDERLINE: underline += d; break;
            case ZEL_TEXT_RANGE_STRIKE: strike += d; break;
            default: break;
            }
        }
        if (k >= ends.size()) break;
        const int next = ends[k].at;
        if (next <= at || (colors.empty() && families.empty() && sizes.empty() && !bold && !italic && !underline && !strike))
            continue;
        QTextLayout::FormatRange f;
        f.start = at;
        f.length = next - at;
        if (!colors.empty()) f.format.setForeground(color_of(styled[size_t(*colors.rbegin())].range->color));
        if (!families.empty()) {
            const ZelTextRange* r = styled[size_t(*families.rbegin())].range;
            f.format.setFontFamilies({QString::fromUtf8(r->family, qsizetype(r->family_length))});
        }
        if (!sizes.empty()) f.format.setFontPointSize(std::min(styled[size_t(*sizes.rbegin())].range->points, MAX_POINTS));
        if (bold) f.format.setFontWeight(QFont::Bold);
        if (italic) f.format.setFontItalic(true);
        if (underline) f.format.setFontUnderline(true);
        if (strike) f.format.setFontStrikeOut(true);
        out.append(f);
    }
    return out;
}

// The formats with every piece of the text coloured: the pieces between them, before the
// first and after the last get ink, and so does a format without a colour of its own. The
// places where formats meet stay the same, so the text is shaped as without the ink.
QList<QTextLayout::FormatRange> inked(const QList<QTextLayout::FormatRange>& formats, int length, const QBrush& ink) {
    QList<QTextLayout::FormatRange> out;
    auto gap = [&](int from, int to) {
        if (to <= from) return;
        QTextLayout::FormatRange g;
        g.start = from;
        g.length = to - from;
        g.format.setForeground(ink);
        out.append(g);
    };
    int from = 0;
    for (QTextLayout::FormatRange f : formats) {
        gap(from, f.start);
        if (!f.format.hasProperty(QTextFormat::ForegroundBrush)) f.format.setForeground(ink);
        out.append(f);
        from = std::max(from, f.start + f.length);
    }
    gap(from, length);
    return out;
}

}  // namespace

// The ink is given as formats, not left to the painter's pen: Qt's layout draws the text
// that no format colours in the text colour of the palette of the widget painted on (a
// window in dark mode made a console's black text light grey on its light background).
std::unique_ptr<TextBoxLayout> lay_out(const ZelTextBox& box, const QBrush* ink) {
    auto t = std::make_unique<TextBoxLayout>();
    const bool limited = box.width > 0;
    layout_text(*t, box.text ? QString::fromUtf8(box.text, qsizetype(box.text_length)) : QString(),
                limited && (box.flags & 16));
    const long long characters = (long long)(t->unit_of.size()) - 1;

    QTextLayout& layout = t->layout;
    layout.setText(t->text);
    layout.setFont(qfont_of(box.font));
    if (box.font.has_color) t->base_color = color_of(box.font.color);

    QTextOption option;
    Qt::Alignment h = Qt::AlignLeft;
    if (limited && (box.flags & 1)) h = Qt::AlignHCenter;
    else if (limited && (box.flags & 2)) h = Qt::AlignRight;
    option.setAlignment(h);
    option.setWrapMode(limited && (box.flags & 16) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    if (box.tabs > 0 && std::isfinite(box.tabs)) option.setTabStopDistance(std::min(box.tabs, UNLIMITED));
    layout.setTextOption(option);

    // The style ranges, clipped to the text.
    std::vector<Styled> styled;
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
        if (r.kind == ZEL_TEXT_RANGE_SIZE && (!(r.points > 0) || !std::isfinite(r.points))) continue;
        if (r.kind < ZEL_TEXT_RANGE_COLOR || r.kind > ZEL_TEXT_RANGE_SIZE) continue;
        styled.push_back(Styled{from, to, &r});
    }
    layout.setFormats(ink ? inked(disjoint_formats(styled), int(t->text.size()), *ink) : disjoint_formats(styled));

    const double width = limited ? std::min(box.width, UNLIMITED) : UNLIMITED;
    const double least = box.line_spacing > 0 && std::isfinite(box.line_spacing) ? box.line_spacing : 0;
    t->least_line = least;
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
        if (y < line.y() + t.line_height(line)) return line;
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
            out[3] = t->line_height(line);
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
        // The position is taken off each line's length in characters until it falls on one.
        int i = 0;
        for (; i < l.lineCount() - 1; i++) {
            const QTextLine line = l.lineAt(i);
            p -= t->character_at(line.textStart() + line.textLength()) - t->character_at(line.textStart());
            if (p <= 0) break;
        }
        out[0] = t->line_height(l.lineAt(i));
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
