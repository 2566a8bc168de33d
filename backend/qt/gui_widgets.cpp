// The table of widget classes, one per face kind, and what the classes share.
#include "backend/qt/gui_widgets.h"

#include <QApplication>
#include <QWidget>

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
    p.setColor(role, has_color ? QColor::fromRgb(argb & 0xFFFFFF) : standard.color(role));
    w->setPalette(p);
    if (fill) w->setAutoFillBackground(has_color != 0);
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

}  // namespace zel_gui
