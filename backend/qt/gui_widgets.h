// The widget of each face kind: how it is made, what a face's facets set in it, and what it
// reports of the user's actions as records (with the state it was left in, which the runtime
// writes into the face before the event). One WidgetClass per kind, gathered in the table of
// gui_widgets.cpp; each group of kinds lives in a file of its own:
//   gui_widget_faces.cpp     window, panel, base (and rich-text, camera), group-box
//   gui_widget_tabs.cpp      tab-panel
//   gui_widget_buttons.cpp   button, toggle, check, radio
//   gui_widget_edits.cpp     field, area, text
//   gui_widget_lists.cpp     text-list, drop-down, drop-list
//   gui_widget_ranges.cpp    progress, slider, scroller
//   gui_widget_calendar.cpp  calendar
#pragma once
#include <QImage>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <vector>

#include "backend/qt/gui_host_internal.h"

class QPainter;

namespace zel_gui {

struct WidgetClass {
    int32_t kind;   // ZEL_VIEW_*
    // The widget of a new view (parent null for a window).
    QWidget* (*make)(const ZelGuiViewSpec& spec, QWidget* parent);
    // One thing of set_widget / get_widget; null, or an answer of 0, when the kind has none.
    int32_t (*set)(View& v, int32_t what, const ZelGuiWidgetValue& value);
    int32_t (*get)(View& v, int32_t what, ZelGuiWidgetValue& out);
    // The view's options (flags) changed: what the widget makes of them.
    void (*options)(View& v);
    // The face's text as the widget shows it (a window's title, a control's text or label, a
    // group-box's title); null when the kind shows none of its own.
    void (*set_text)(View& v, const QString& text);
    // The text the user left in the widget; null when the kind has no text of its own.
    bool (*get_text)(View& v, QString& out);
    // The face's colour (has_color 0: none) as the kind shows it.
    void (*set_color)(View& v, int32_t has_color, uint32_t argb);
};

const WidgetClass* widget_class(int32_t kind);

// The paddings and sizes the style gives the controls (ZelGuiInfo::paddings, calendar_size).
void fill_style_metrics(ZelGuiInfo* info);

// The classes, one per kind (their files are listed above).
extern const WidgetClass window_class, panel_class, base_class, group_box_class, tab_panel_class, button_class,
    toggle_class, check_class, radio_class, field_class, area_class, text_class, text_list_class,
    drop_down_class, drop_list_class, progress_class, slider_class, scroller_class, calendar_class;

// ---- shared by the classes ----

// A new record of a view for a widget's own action, queued by the caller.
ZelGuiEvent widget_record(int32_t code, uint32_t view);
// The texts of an ITEMS setting.
QStringList item_texts(const ZelGuiWidgetValue& value);
// The images of an IMAGES setting, in order.
std::vector<QImage> setting_images(const ZelGuiWidgetValue& value);
// Positions in a text: UTF-16 units to code points and back.
int code_points_before(const QString& text, int units);
int units_before(const QString& text, int code_points);

// What a face draws on itself beyond its colour and image (the draw dialect's part): called
// at the end of the paint of every face widget (window, panel, base, rich-text, group-box's
// inside) with a painter on it. Null until something sets it.
using FacePainter = void (*)(View& v, QPainter& painter);
extern FacePainter face_painter;
// True for a widget whose paint calls face_painter (a face widget): the drawing is not painted
// for it again before its own painting.
bool paints_its_drawing(const QObject* widget);

// The alignment of a PARA setting (i[0] across, i[1] down).
Qt::Alignment para_alignment(const ZelGuiWidgetValue& value);

// The colour operations the kinds share: the colour in one role of the widget's palette (the
// window's, the base of an input's, a button's), filling the background or not.
void color_in_window(View& v, int32_t has_color, uint32_t argb);
void color_filling_window(View& v, int32_t has_color, uint32_t argb);
void color_in_base(View& v, int32_t has_color, uint32_t argb);
void color_in_button(View& v, int32_t has_color, uint32_t argb);
void palette_color(View& v, QPalette::ColorRole role, bool fill, int32_t has_color, uint32_t argb);

// The widget of a view that shows the face's colour, image and drawing (window, panel, base ...).
QWidget* make_face_widget(const ZelGuiViewSpec& spec, QWidget* parent);
// Its colour (has_color 0: none), as the face's kind paints it.
bool set_face_color(View& v, int32_t has_color, uint32_t argb);
// The scroll bars of a face with its own (ZEL_VIEW_SCROLLABLE), and setting them.
int32_t set_face_scroll(View& v, const ZelGuiWidgetValue& value);

}  // namespace zel_gui
