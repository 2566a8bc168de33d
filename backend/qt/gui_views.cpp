// The host's views: the widget each face kind becomes (its class in the table of
// gui_widgets.cpp), the facets every view has (geometry, text, colour, visibility, options,
// cursor), its timer, its place among the views (parent, stacking, focus), and what is read
// back from it (text, pixels).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QInputMethod>
#include "backend/qt/gui_text_layout.h"
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

std::map<uint32_t, View> views;
QHash<const QObject*, uint32_t> ids_by_widget;

// A coordinate or length in whole pixels, within what a widget takes (QWIDGETSIZE_MAX either
// way): a larger one, or one that is no number at all, is brought within that range before
// it is converted, which would be undefined beyond the range of int.
int round_dip(double v) {
    constexpr double limit = QWIDGETSIZE_MAX;
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -limit, limit);
    return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

QString utf8(const char* text, size_t n) { return text ? QString::fromUtf8(text, qsizetype(n)) : QString(); }

void apply_color(View& v, int32_t has_color, uint32_t argb) {
    if (const WidgetClass* c = widget_class(v.kind); c && c->set_color) c->set_color(v, has_color, argb);
}

// The text a view shows: a window's title, a control's text or label, a group-box's title.
void apply_text(View& v, const QString& s) {
    QuietEdit quiet;
    if (const WidgetClass* c = widget_class(v.kind); c && c->set_text) c->set_text(v, s);
}

// All the screens together.
QRect desktop() {
    QRect all;
    for (QScreen* s : QGuiApplication::screens()) all = all.united(s->geometry());
    return all;
}

// The most a window is given: all the screens together (and 4096 a side, whichever is more),
// for nothing of it beyond can show, while Qt keeps pixels for the whole of a window and
// paints it whole when it first shows (a window of 30000x30000 took 3.6 GB and did not end).
// Its face keeps its size; the faces inside it are painted where the window shows them.
QSize largest_window() {
    const QRect all = desktop();
    return QSize(std::max(all.width(), 4096), std::max(all.height(), 4096));
}

void apply_geometry(View& v, int32_t what, double x, double y, double w, double h) {
    QWidget* widget = v.widget;
    if (what & 2) {
        // A window of a negative width or height is 200 wide or high.
        if (v.kind == ZEL_VIEW_WINDOW) {
            if (w < 0) w = 200;
            if (h < 0) h = 200;
        }
        // A label's text wraps at its width: one sized to its text's measure (a fraction of a
        // pixel over a whole width) takes the next whole pixel, so that its line stays whole.
        if (v.kind == ZEL_VIEW_TEXT && w > 0 && w < 16777215.0) w = std::ceil(w);
        // Qt's widgets are at most 16777215 a side.
        QSize size(std::clamp(round_dip(std::clamp(w, 0.0, 16777215.0)), 0, 16777215),
                   std::clamp(round_dip(std::clamp(h, 0.0, 16777215.0)), 0, 16777215));
        // A window's menu bar is above the client area the face's size gives.
        size.rheight() += menu_bar_height(&v);
        if (v.kind == ZEL_VIEW_WINDOW) size = size.boundedTo(largest_window());
        if (v.kind == ZEL_VIEW_WINDOW && !(v.options & ZEL_VIEW_RESIZE)) widget->setFixedSize(size);
        else widget->resize(size);
    }
    if (what & 1) {
        QPoint at(round_dip(std::clamp(x, -16777215.0, 16777215.0)), round_dip(std::clamp(y, -16777215.0, 16777215.0)));
        // A window cut to the largest size starts on the screens, its top-left part showing
        // (centred, its middle would be off every screen with its top-left).
        // (Only a window is cut: the screens are not asked for the faces inside one.)
        const QSize most = v.kind == ZEL_VIEW_WINDOW ? largest_window() : QSize();
        if (v.kind == ZEL_VIEW_WINDOW && (widget->width() >= most.width() || widget->height() >= most.height())) {
            const QRect all = desktop();
            if (widget->width() >= most.width()) at.setX(std::clamp(at.x(), all.left(), std::max(all.left(), all.right() - widget->width())));
            if (widget->height() >= most.height()) at.setY(std::clamp(at.y(), all.top(), std::max(all.top(), all.bottom() - widget->height())));
        }
        widget->move(at);
    }
    // The offscreen platform never tells a window that it stands on another screen now (a
    // desktop's window system does, in its time): the window takes the screen under its
    // middle at once, so that its pixels are of that screen's density.
    if (v.kind == ZEL_VIEW_WINDOW && (what & 3))
        if (QWindow* handle = widget->windowHandle())
            if (QScreen* s = QGuiApplication::screenAt(widget->frameGeometry().center()); s && s != handle->screen())
                handle->setScreen(s);
}

void apply_cursor(QWidget* w, int32_t cursor) {
    switch (cursor) {
    case ZEL_CURSOR_ARROW: w->setCursor(Qt::ArrowCursor); break;
    case ZEL_CURSOR_I_BEAM: w->setCursor(Qt::IBeamCursor); break;
    case ZEL_CURSOR_HAND: w->setCursor(Qt::PointingHandCursor); break;
    case ZEL_CURSOR_CROSS: w->setCursor(Qt::CrossCursor); break;
    case ZEL_CURSOR_RESIZE_NS: w->setCursor(Qt::SizeVerCursor); break;
    case ZEL_CURSOR_RESIZE_EW: w->setCursor(Qt::SizeHorCursor); break;
    default: w->unsetCursor(); break;
    }
}

// Views whose widget went with an ancestor's leave the table.
void drop_dead_views() {
    for (auto it = views.begin(); it != views.end();) {
        if (!it->second.widget) it = views.erase(it);
        else ++it;
    }
}

QPalette dark_palette() {
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), disabled(127, 127, 127);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

// The pixels of an image as packed 0xAARRGGBB words in a malloc'd buffer.
int32_t copy_pixels(const QImage& source, uint32_t** pixels, int32_t* w, int32_t* h) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) return 0;
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const size_t count = size_t(image.width()) * size_t(image.height());
    auto* out = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
    if (!out) return 0;
    for (int row = 0; row < image.height(); row++)
        std::memcpy(out + size_t(row) * size_t(image.width()), image.constScanLine(row), size_t(image.width()) * 4);
    *pixels = out;
    *w = image.width();
    *h = image.height();
    return 1;
}

}  // namespace

// ---- lookups ----

View* find_view(uint32_t id) {
    auto it = views.find(id);
    return it != views.end() && it->second.widget ? &it->second : nullptr;
}

View* view_of(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        auto it = ids_by_widget.constFind(o);
        if (it != ids_by_widget.constEnd()) return find_view(it.value());
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) break;
    }
    return nullptr;
}

View* window_of(View* v) {
    while (v && v->kind != ZEL_VIEW_WINDOW && v->parent) v = find_view(v->parent);
    return v;
}

bool is_window(const View* v) { return v && v->kind == ZEL_VIEW_WINDOW; }

bool any_timer_active() {
    for (auto& [id, v] : views)
        if (v.widget && v.timer && v.timer->isActive()) return true;
    return false;
}

void not_a_view(const QObject* widget) { ids_by_widget.insert(widget, 0); }

void destroy_all_views() {
    for (auto& [id, v] : views)
        if (v.widget && v.kind == ZEL_VIEW_WINDOW) delete v.widget.data();
    views.clear();
    ids_by_widget.clear();
    forget_held();
}

// ---- the interface's view functions ----

int32_t make_view(const ZelGuiViewSpec* spec) {
    try {
        if (!spec || !spec->id || views.count(spec->id)) return 0;
        QWidget* parent = nullptr;
        if (spec->kind != ZEL_VIEW_WINDOW) {
            View* p = find_view(spec->parent);
            if (!p) return 0;
            parent = client_area(p);
        }
        const WidgetClass* type = widget_class(spec->kind);
        QWidget* w = type->make(*spec, parent);
        View& v = views[spec->id];
        v.id = spec->id;
        v.parent = spec->kind == ZEL_VIEW_WINDOW ? 0 : spec->parent;
        v.kind = spec->kind;
        v.options = spec->options;
        v.widget = w;
        ids_by_widget.insert(w, spec->id);
        QObject::connect(w, &QObject::destroyed, [w] { ids_by_widget.remove(w); });
        // Pointer moves reach the widget without a button held only when it asks for them.
        w->setMouseTracking((spec->options & ZEL_VIEW_ALL_OVER) != 0);
        if (spec->text) apply_text(v, utf8(spec->text, spec->text_length));
        apply_geometry(v, 3, spec->x, spec->y, spec->w, spec->h);
        apply_color(v, spec->has_color, spec->color);
        // A new widget without a cursor of its own has none to take away.
        if (spec->cursor != ZEL_CURSOR_DEFAULT || w->testAttribute(Qt::WA_SetCursor)) apply_cursor(w, spec->cursor);
        if (type->options) type->options(v);
        w->setEnabled(spec->enabled != 0);
        if (spec->kind == ZEL_VIEW_WINDOW) {
            // The window is made (not shown) now, so that its move to another screen is seen.
            w->winId();
            if (QWindow* handle = w->windowHandle()) {
                const uint32_t id = spec->id;
                QObject::connect(handle, &QWindow::screenChanged, w, [id, w](QScreen* screen) {
                    if (!screen) return;
                    // A window keeps its size in device-independent units on a screen of
                    // another scale. Qt keeps the window's pixels when the screen it was on
                    // goes away, so the size is given again in the new screen's pixels.
                    if (QWindow* handle = w->windowHandle(); handle && handle->size() != w->size())
                        handle->resize(w->size());
                    ZelGuiEvent r = new_record(ZEL_GUI_NOTE_WINDOW_SCREEN, id);
                    r.screen = screen_id(screen);
                    queue_record(r);
                });
            }
        } else {
            w->setVisible(spec->visible != 0);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

void destroy_view(uint32_t id) {
    try {
        View* v = find_view(id);
        if (!v) {
            views.erase(id);
            return;
        }
        const bool was_active = v->kind == ZEL_VIEW_WINDOW && v->widget && v->widget->isActiveWindow();
        delete v->widget.data();
        views.erase(id);
        drop_dead_views();
        forget_held();
        if (was_active) activate_previous_window();
    } catch (...) {
    }
}

void set_geometry(uint32_t id, int32_t what, double x, double y, double w, double h) {
    View* v = find_view(id);
    if (!v) return;
    apply_geometry(*v, what, x, y, w, h);
    // A caret that moved moves the composition of the face that has the focus with it.
    if (const View* f = view_of(QApplication::focusWidget()); f && f->caret == id)
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void set_text(uint32_t id, const char* text, size_t n) {
    if (View* v = find_view(id)) apply_text(*v, utf8(text, n));
}

int32_t get_text(uint32_t id, char** text, size_t* n) {
    *text = nullptr;
    *n = 0;
    View* v = find_view(id);
    if (!v) return 0;
    QString s;
    const WidgetClass* c = widget_class(v->kind);
    if (!c || !c->get_text || !c->get_text(*v, s)) return 0;
    const QByteArray bytes = s.toUtf8();
    auto* out = static_cast<char*>(std::malloc(size_t(bytes.size()) + 1));
    if (!out) return 0;
    std::memcpy(out, bytes.constData(), size_t(bytes.size()) + 1);
    *text = out;
    *n = size_t(bytes.size());
    return 1;
}

void set_visible(uint32_t id, int32_t visible) {
    View* v = find_view(id);
    if (!v) return;
    // A window is shown by show_window only; hiding takes effect at once.
    if (v->kind == ZEL_VIEW_WINDOW && visible) return;
    v->widget->setVisible(visible != 0);
}

void set_enabled(uint32_t id, int32_t enabled) {
    if (View* v = find_view(id)) v->widget->setEnabled(enabled != 0);
}

void set_color(uint32_t id, int32_t has_color, uint32_t argb) {
    if (View* v = find_view(id)) apply_color(*v, has_color, argb);
}

void set_options(uint32_t id, uint32_t options) {
    View* v = find_view(id);
    if (!v) return;
    v->options = options;
    v->widget->setMouseTracking((options & ZEL_VIEW_ALL_OVER) != 0);
    if (const WidgetClass* type = widget_class(v->kind); type->options) type->options(*v);
}

void set_cursor(uint32_t id, int32_t cursor) {
    if (View* v = find_view(id)) apply_cursor(v->widget, cursor);
}

bool caret_rect_of(const View& v, QRect& out) {
    const View* c = v.caret ? find_view(v.caret) : nullptr;
    if (!c || !c->widget || !v.widget) return false;
    out = QRect(v.widget->mapFromGlobal(c->widget->mapToGlobal(QPoint(0, 0))), c->widget->size());
    return true;
}

void set_font(uint32_t id, const ZelDrawFont* font) {
    View* v = find_view(id);
    if (!v || !v->widget) return;
    if (v->kind == ZEL_VIEW_BASE) {
        // Kept, not set: a widget's font would pass on to the faces of its pane.
        v->has_face_font = font != nullptr;
        v->face_font = font ? qfont_of(*font) : QFont();
        v->widget->update();
        return;
    }
    QWidget* w = v->widget;
    // Set on the widget, a font reaches its children (a group-box's frame, a list's items).
    w->setFont(font ? qfont_of(*font) : QFont());
    QPalette p = w->palette();
    const QPalette base = QApplication::palette(w);
    // A control takes the three colour bytes of the font's colour: its text is opaque.
    const QColor ink = font && font->has_color ? QColor::fromRgb(font->color | 0xFF000000u) : base.color(QPalette::WindowText);
    const QColor text = font && font->has_color ? ink : base.color(QPalette::Text);
    const QColor button = font && font->has_color ? ink : base.color(QPalette::ButtonText);
    // Inks the widget shows already leave its palette shared (see palette_color).
    if (!w->testAttribute(Qt::WA_SetPalette) && p.color(QPalette::WindowText) == ink && p.color(QPalette::Text) == text &&
        p.color(QPalette::ButtonText) == button)
        return;
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, button);
    w->setPalette(p);
}

void set_caret(uint32_t id, uint32_t caret) {
    View* v = find_view(id);
    if (!v) return;
    v->caret = caret;
    v->widget->setAttribute(Qt::WA_InputMethodEnabled, caret != 0);
    if (v->widget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

int32_t caret_rect(uint32_t id, double out[4]) {
    const View* v = find_view(id);
    QRect r;
    if (!v || !caret_rect_of(*v, r)) return 0;
    out[0] = r.x(), out[1] = r.y(), out[2] = r.width(), out[3] = r.height();
    return 1;
}

void show_window(uint32_t id) {
    View* v = find_view(id);
    if (!v) return;
    QWidget* w = v->widget;
    if (v->kind != ZEL_VIEW_WINDOW) {
        w->update();
        return;
    }
    if (w->isVisible()) {
        w->update();
        return;
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void repaint(uint32_t id, int32_t whole) {
    View* v = find_view(id);
    if (!v) return;
    if (whole) v->widget->repaint();
    else v->widget->update();
}

void set_timer(uint32_t id, int32_t interval_ms) {
    View* v = find_view(id);
    if (!v) return;
    if (interval_ms <= 0) {
        if (v->timer) v->timer->stop();
        return;
    }
    // Where no display could be had no window shows and view does not wait: a tick queued
    // before the loop looked would run the face's actor as often as the machine was slow.
    if (no_display()) return;
    if (!v->timer) {
        v->timer = new QTimer(v->widget);
        // Each step comes at its interval, not up to a twentieth early or late.
        v->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(v->timer, &QTimer::timeout, v->widget, [id] { queue_record(new_record(ZEL_EVT_TIME, id)); });
    }
    v->timer->start(interval_ms);
}

int32_t timer_interval(uint32_t id) {
    View* v = find_view(id);
    return v && v->timer && v->timer->isActive() ? v->timer->interval() : 0;
}

void set_dark(uint32_t id, int32_t dark) {
    View* v = find_view(id);
    if (!v) return;
    v->widget->setPalette(dark ? dark_palette() : QApplication::palette());
}

int32_t apply_window_state(uint32_t id, int32_t code) {
    View* v = find_view(id);
    if (!v || v->kind != ZEL_VIEW_WINDOW) return 0;
    QWidget* w = v->widget;
    const Qt::WindowFlags flags = w->windowFlags();
    switch (code) {
    case ZEL_EVT_MINIMIZE:
        if (!(flags & Qt::WindowMinimizeButtonHint)) return 0;
        w->showMinimized();
        return 1;
    case ZEL_EVT_MAXIMIZE:
        if (!(flags & Qt::WindowMaximizeButtonHint)) return 0;
        w->showMaximized();
        return 1;
    default:
        w->showNormal();
        w->raise();
        w->activateWindow();
        return 1;
    }
}

int32_t grab(uint32_t id, uint32_t** pixels, int32_t* w, int32_t* h) {
    *pixels = nullptr;
    const int32_t want_w = *w, want_h = *h;
    *w = *h = 0;
    try {
        if (id == 0) {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen) return 0;
            if (want_w <= 0 || want_h <= 0) return copy_pixels(screen->grabWindow(0).toImage(), pixels, w, h);
            // The desktop from its top-left corner, as large as asked: what the grab does not
            // cover stays black.
            QImage image(want_w, want_h, QImage::Format_ARGB32);
            image.fill(Qt::black);
            QImage shot = screen->grabWindow(0, 0, 0, want_w, want_h).toImage();
            shot.setDevicePixelRatio(1);
            if (!shot.isNull()) {
                QPainter painter(&image);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.drawImage(QPoint(0, 0), shot, QRect(0, 0, std::min(shot.width(), want_w), std::min(shot.height(), want_h)));
            }
            return copy_pixels(image, pixels, w, h);
        }
        View* v = find_view(id);
        if (!v) return 0;
        return copy_pixels(v->widget->grab().toImage(), pixels, w, h);
    } catch (...) {
        return 0;
    }
}

int32_t set_widget(uint32_t id, int32_t what, const ZelGuiWidgetValue* value) {
    View* v = find_view(id);
    if (!v || !value) return 0;
    QWidget* w = v->widget;
    switch (what) {
    case ZEL_WIDGET_PARENT: {
        // Into another view (shown as it was), or out of every window (hidden).
        if (v->kind == ZEL_VIEW_WINDOW) return 0;
        if (!value->i[0]) {
            w->hide();
            return 1;
        }
        View* p = find_view(uint32_t(value->i[0]));
        if (!p || p == v) return 0;
        for (View* up = p; up; up = up->parent ? find_view(up->parent) : nullptr)
            if (up == v) return 0;   // never into itself
        const bool shown = !w->isHidden();
        if (w->parentWidget() != p->widget) {
            w->setParent(p->widget);
            ids_by_widget.insert(w, v->id);
        }
        v->parent = p->id;
        w->setVisible(shown);
        return 1;
    }
    case ZEL_WIDGET_RAISE: w->raise(); return 1;
    case ZEL_WIDGET_CURSOR: {
        // An image as the cursor, its hot spot at its centre.
        const std::vector<QImage> images = setting_images(*value);
        if (images.empty() || images.front().isNull()) w->unsetCursor();
        else w->setCursor(QCursor(QPixmap::fromImage(images.front())));
        return 1;
    }
    case ZEL_WIDGET_FOCUS:
        if (v->kind == ZEL_VIEW_WINDOW) {
            w->activateWindow();
            if (QWidget* focused = w->focusWidget()) focused->clearFocus();
            w->setFocus(Qt::OtherFocusReason);
        } else {
            w->setFocus(Qt::OtherFocusReason);
        }
        return 1;
    default: {
        const WidgetClass* type = widget_class(v->kind);
        return type->set ? type->set(*v, what, *value) : 0;
    }
    }
}

int32_t get_widget(uint32_t id, int32_t what, ZelGuiWidgetValue* out) {
    if (!out) return 0;
    *out = ZelGuiWidgetValue{};
    if (what == ZEL_WIDGET_COUNT) {
        int32_t n = 0;
        for (auto& [key, v] : views)
            if (v.widget) n++;
        out->i[0] = n;
        out->i[1] = int32_t(QApplication::allWidgets().size());
        return 1;
    }
    View* v = find_view(id);
    if (!v) return 0;
    if (what == ZEL_WIDGET_CURSOR) {
        // The cursor the view asks for (none of its own: the default).
        QWidget* w = v->widget;
        if (!w->testAttribute(Qt::WA_SetCursor)) return out->i[0] = ZEL_CURSOR_DEFAULT, 1;
        const QCursor c = w->cursor();
        switch (c.shape()) {
        case Qt::ArrowCursor: out->i[0] = ZEL_CURSOR_ARROW; break;
        case Qt::IBeamCursor: out->i[0] = ZEL_CURSOR_I_BEAM; break;
        case Qt::PointingHandCursor: out->i[0] = ZEL_CURSOR_HAND; break;
        case Qt::CrossCursor: out->i[0] = ZEL_CURSOR_CROSS; break;
        case Qt::SizeVerCursor: out->i[0] = ZEL_CURSOR_RESIZE_NS; break;
        case Qt::SizeHorCursor: out->i[0] = ZEL_CURSOR_RESIZE_EW; break;
        case Qt::BitmapCursor:
            out->i[0] = ZEL_CURSOR_IMAGE;
            out->i[1] = c.pixmap().width();
            out->i[2] = c.pixmap().height();
            break;
        default: out->i[0] = ZEL_CURSOR_DEFAULT; break;
        }
        return 1;
    }
    if (what == ZEL_WIDGET_SHOWN) {
        out->i[0] = v->widget && v->widget->isVisible() ? 1 : 0;
        return 1;
    }
    const WidgetClass* type = widget_class(v->kind);
    return type->get ? type->get(*v, what, *out) : 0;
}

void measure_text(const ZelDrawFont* font, const char* text, size_t n, double* w, double* h) {
    // The font as a widget of the face would show it (qfont_of caps the size as the canvas does).
    QFontMetricsF metrics(font ? qfont_of(*font) : QApplication::font());
    const QSizeF size = metrics.size(Qt::TextExpandTabs, utf8(text, n));
    *w = size.width();
    *h = std::max(size.height(), metrics.height());
}

}  // namespace zel_gui
