// The table of widget classes, one per face kind, and what the classes share.
#include "backend/qt/gui_widgets.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>

#include <cmath>

namespace zel_gui {

FacePainter face_painter = nullptr;

const WidgetClass* widget_class(int32_t kind) {
    static const WidgetClass* const table[] = {
        &window_class,    &panel_class,     &base_class,      &group_box_class, &tab_panel_class,
        &button_class,    &toggle_class,    &check_class,     &radio_class,     &field_class,
        &area_class,      &text_class,      &text_list_class, &drop_down_class, &drop_list_class,
        &progress_class,  &slider_class,    &scroller_class,  &calendar_class,
    };
    for (const WidgetClass* c : table)
        if (c->kind == kind) return c;
    return &base_class;
}

ZelGuiEvent widget_record(int32_t code, uint32_t view) { return new_record(code, view); }

void palette_color(View& v, QPalette::ColorRole role, bool fill, int32_t has_color, uint32_t argb) {
    QWidget* w = v.widget;
    QPalette p = w->palette();
    const QPalette standard = QApplication::palette(w);
    if (fill) {
        // The fill takes the role the colour goes to: a check box or a radio button fills
        // with its button role unless told otherwise, which the colour never reaches.
        w->setBackgroundRole(role);
        w->setAutoFillBackground(has_color != 0);
    }
    // A widget without a colour of its own that shows the standard one already keeps the
    // palette it shares: one set on each widget would be a palette of its own, and the
    // style's pixmaps, cached by palette, would be drawn anew for every control.
    if (!has_color && !w->testAttribute(Qt::WA_SetPalette) && p.color(role) == standard.color(role)) return;
    p.setColor(role, has_color ? QColor::fromRgb(argb & 0xFFFFFF) : standard.color(role));
    w->setPalette(p);
}
void color_in_window(View& v, int32_t has_color, uint32_t argb) { palette_color(v, QPalette::Window, false, has_color, argb); }
void color_filling_window(View& v, int32_t has_color, uint32_t argb) {
    palette_color(v, QPalette::Window, true, has_color, argb);
}
void color_in_base(View& v, int32_t has_color, uint32_t argb) { palette_color(v, QPalette::Base, false, has_color, argb); }
void color_in_button(View& v, int32_t has_color, uint32_t argb) { palette_color(v, QPalette::Button, false, has_color, argb); }

QStringList item_texts(const ZelGuiWidgetValue& value) {
    QStringList out;
    const char* p = value.text;
    for (int32_t k = 0; k < value.count && p && value.lengths; k++) {
        out.append(QString::fromUtf8(p, qsizetype(value.lengths[k])));
        p += value.lengths[k];
    }
    return out;
}

std::vector<QImage> setting_images(const ZelGuiWidgetValue& value) {
    std::vector<QImage> out;
    const uint32_t* p = value.pixels;
    for (int32_t k = 0; k < value.count && p && value.widths && value.heights; k++) {
        const int w = value.widths[k], h = value.heights[k];
        if (w <= 0 || h <= 0) continue;
        // A copy: the pixels are the runtime's only for the call.
        out.push_back(QImage(reinterpret_cast<const uchar*>(p), w, h, w * 4, QImage::Format_ARGB32).copy());
        p += size_t(w) * size_t(h);
    }
    return out;
}

int code_points_before(const QString& text, int units) {
    int n = 0;
    const int end = std::min(std::max(units, 0), int(text.size()));
    for (int k = 0; k < end; k++)
        if (!text.at(k).isLowSurrogate()) n++;
    return n;
}

int units_before(const QString& text, int code_points) {
    int k = 0;
    for (int n = 0; n < code_points && k < text.size(); n++)
        k += text.at(k).isHighSurrogate() && k + 1 < text.size() ? 2 : 1;
    return k;
}

Qt::Alignment para_alignment(const ZelGuiWidgetValue& value) {
    const Qt::Alignment across = value.i[0] == 1 ? Qt::AlignHCenter : value.i[0] == 2 ? Qt::AlignRight : Qt::AlignLeft;
    const Qt::Alignment down = value.i[1] == 1 ? Qt::AlignVCenter : value.i[1] == 2 ? Qt::AlignBottom : Qt::AlignTop;
    return across | down;
}

namespace {

// Left, right, top and bottom of a padding; negative parts count as none.
void set_padding(int32_t out[4], int left, int right, int top, int bottom) {
    out[0] = std::max(0, left);
    out[1] = std::max(0, right);
    out[2] = std::max(0, top);
    out[3] = std::max(0, bottom);
}

}  // namespace

void fill_style_metrics(ZelGuiInfo* info) {
    // A text long enough that no least width of a control decides, measured as size-text
    // measures (the GUI font's metrics, the extent rounded up as a control rounds it).
    const QString sample = QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMM");
    const QFont font = QApplication::font();
    const QFontMetricsF fm(font);
    const QSizeF text = fm.size(Qt::TextExpandTabs, sample);
    const int tw = int(std::ceil(text.width())), th = int(std::ceil(std::max(text.height(), fm.height())));
    const int scroller = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A control's size hint less its text: across all on the side before the text (the box
    // of a check or radio), down half above and half below. One more across for a width the
    // layout rounds down (a text's width has a fraction).
    auto around = [&](int32_t out[4], QSize hint, int less_across = 0) {
        const int across = hint.width() - tw - less_across + 1, down = hint.height() - th;
        set_padding(out, across - across / 2, across / 2, down / 2, down - down / 2);
    };
    {
        QCheckBox b(sample);
        const int across = b.sizeHint().width() - tw + 1, down = b.sizeHint().height() - th;
        set_padding(info->paddings[0], across, 0, down / 2, down - down / 2);
    }
    {
        QRadioButton b(sample);
        const int across = b.sizeHint().width() - tw + 1, down = b.sizeHint().height() - th;
        set_padding(info->paddings[1], across, 0, down / 2, down - down / 2);
    }
    {
        // A line edit's hint is 17 x-widths of text wide.
        QLineEdit e;
        const QSize hint = e.sizeHint();
        const int across = hint.width() - int(std::ceil(fm.horizontalAdvance(QLatin1Char('x')) * 17));
        const int down = hint.height() - th;
        set_padding(info->paddings[2], across / 2, across - across / 2, down / 2, down - down / 2);
    }
    {
        // The faces inside a group-box start below its title and inside its frame.
        QGroupBox g(sample);
        g.ensurePolished();
        const QMargins m = g.contentsMargins();
        set_padding(info->paddings[3], m.left(), m.right(), m.top(), m.bottom());
    }
    {
        QPushButton b(sample);
        b.setAutoDefault(false);
        around(info->paddings[4], b.sizeHint());
        QPushButton t(sample);
        t.setAutoDefault(false);
        t.setCheckable(true);
        around(info->paddings[5], t.sizeHint());
    }
    {
        // A list's text is measured with room for a scroll bar already: that room is not
        // counted twice.
        QComboBox editable;
        editable.setEditable(true);
        editable.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        editable.addItem(sample);
        around(info->paddings[6], editable.sizeHint(), scroller);
        QComboBox list;
        list.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        list.addItem(sample);
        around(info->paddings[7], list.sizeHint(), scroller);
    }
    {
        QCalendarWidget c;
        c.setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
        c.setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        set_padding(info->paddings[8], 0, 0, 0, 0);
        const QSize hint = c.sizeHint().expandedTo(c.minimumSizeHint());
        info->calendar_size[0] = hint.width();
        info->calendar_size[1] = hint.height();
    }
    {
        // A list's items: its frame and an item's own margins around the text (the room of
        // its scroll bar is counted already).
        QListWidget l;
        l.addItem(sample);
        const int frame = 2 * l.frameWidth();
        // (one more for a width the layout rounds down)
        const int across = int(std::ceil(l.sizeHintForColumn(0) - text.width())) + frame + 1;
        set_padding(info->paddings[9], across - across / 2, across / 2, frame / 2, frame - frame / 2);
    }
}

}  // namespace zel_gui
