// Faces that show themselves rather than a native control: windows, panels, base faces (and
// rich-text and camera faces until they have widgets of their own), and group-boxes.
//
// A face widget paints, in this order: its background (a window's or a panel's colour fills it
// opaque, the colour's transparency ignored; a base face's colour is composed over what lies
// under it, so a see-through colour shows its parent through it; without a colour a base face
// and a panel show what lies under them, a page of a tab-panel the window colour of the
// palette), its image stretched over it, then what the face draws (face_painter). A face whose
// flags ask for it (scrollable) has scroll bars of its own at its right and bottom edges;
// their actions are scroll events.
#include <QApplication>
#include <QGroupBox>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QPointer>
#include <QWindow>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

// The window frame's buttons and borders a window's options ask for.
Qt::WindowFlags window_flags(uint32_t options) {
    Qt::WindowFlags base = Qt::Window;
    if (options & ZEL_VIEW_POPUP) base = Qt::Tool;
    if (options & (ZEL_VIEW_NO_BORDER | ZEL_VIEW_NO_TITLE)) return base | Qt::FramelessWindowHint;
    Qt::WindowFlags f = base | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (options & ZEL_VIEW_NO_BUTTONS) return f;
    f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (!(options & ZEL_VIEW_NO_MIN)) f |= Qt::WindowMinimizeButtonHint;
    // Only a window the user may resize can be maximised.
    if (!(options & ZEL_VIEW_NO_MAX) && (options & ZEL_VIEW_RESIZE)) f |= Qt::WindowMaximizeButtonHint;
    return f;
}

// A scroll bar of a face's own: its actions are scroll events (the key says which action, the
// picked value the position), and letting go of it ends the scroll.
class FaceScrollBar : public QScrollBar {
public:
    FaceScrollBar(Qt::Orientation o, QWidget* parent, uint32_t view) : QScrollBar(o, parent), view_(view) {
        setRange(0, 100);
        setPageStep(10);
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
            int32_t key = 8;
            switch (action) {
            case SliderSingleStepSub: key = 0; break;
            case SliderSingleStepAdd: key = 1; break;
            case SliderPageStepSub: key = 2; break;
            case SliderPageStepAdd: key = 3; break;
            case SliderMove: key = 5; break;
            default: break;
            }
            report(key, sliderPosition());
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        QScrollBar::mouseReleaseEvent(e);
        report(8, value());
    }

private:
    void report(int32_t key, int position) {
        ZelGuiEvent r = widget_record(ZEL_EVT_SCROLL, view_);
        r.key_kind = ZEL_GUI_KEY_NONE;
        r.key = uint32_t(key);
        r.picked_kind = ZEL_GUI_PICKED_INTEGER;
        r.picked = position;
        r.orientation = orientation() == Qt::Vertical ? 1 : 2;
        queue_record(r);
    }
    uint32_t view_;
};

class FaceWidget : public QWidget {
public:
    // Its paint draws the face's drawing itself, over its colour and image (paints_its_drawing
    // knows it by its class: a property of its own cost each of thousands of faces a lookup
    // and an event when it was made).
    FaceWidget(int32_t kind, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), kind_(kind) {}
    // A modal window gives its owner back its input when it ends.
    ~FaceWidget() override {
        if (!owner) return;
        owner->setEnabled(owner_was_enabled);
        // The owner is the active window again, with its keyboard where it was (disabling it
        // took the focus from its controls; without a window manager nothing activates it).
        if (owner->isEnabled() && (isActiveWindow() || !QApplication::activeWindow())) activate_with_keyboard(owner);
    }

    QPointer<QWidget> owner;        // the window a modal window disabled
    bool owner_was_enabled = true;

    bool has_color = false;
    QColor color;
    QImage image;
    bool thin_border = false;
    bool see_through = false;       // a window whose transparent pixels show the screen under it
    FaceScrollBar* bars[2] = {nullptr, nullptr};   // vertical, horizontal

    void set_scrollable(bool on, uint32_t view) {
        for (int k = 0; k < 2; k++) {
            if (on && !bars[k]) {
                bars[k] = new FaceScrollBar(k == 0 ? Qt::Vertical : Qt::Horizontal, this, view);
                bars[k]->show();
            } else if (!on && bars[k]) {
                delete bars[k];
                bars[k] = nullptr;
            }
        }
        place_bars();
    }
    // Each bar at its edge, the vertical one above the horizontal one when both show.
    void place_bars() {
        if (!bars[0] && !bars[1]) return;
        const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const bool both = bars[0] && bars[1] && !bars[0]->isHidden() && !bars[1]->isHidden();
        const int corner = both ? extent : 0;
        if (bars[0]) bars[0]->setGeometry(width() - extent, 0, extent, std::max(0, height() - corner));
        if (bars[1]) bars[1]->setGeometry(0, height() - extent, std::max(0, width() - corner), extent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool page = kind_ == ZEL_VIEW_PANEL && parentWidget() && find_view_of_widget(parentWidget()) &&
                          find_view_of_widget(parentWidget())->kind == ZEL_VIEW_TAB_PANEL;
        if (has_color) {
            QColor c = color;
            if (kind_ != ZEL_VIEW_BASE && !see_through) c.setAlpha(255);
            p.fillRect(rect(), c);
        } else if (page) {
            p.fillRect(rect(), palette().base());
        }
        if (!image.isNull()) p.drawImage(rect(), image);
        if (thin_border) {
            p.setPen(palette().color(QPalette::Dark));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        if (face_painter) {
            if (View* v = find_view_of_widget(this)) face_painter(*v, p);
        }
        paint_composition(p);
    }
    // What an input method composes so far, delivered once the face's handlers let it through.
    void inputMethodEvent(QInputMethodEvent* e) override {
        if (composing != e->preeditString()) {
            composing = e->preeditString();
            update();
        }
        e->accept();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QWidget::focusOutEvent(e);
        if (!composing.isEmpty()) {
            composing.clear();
            update();
        }
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place_bars();
    }
    // A base face with a caret takes input-method text there.
    QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
        const View* v = find_view_of_widget(this);
        QRect r;
        if (v && caret_rect_of(*v, r)) {
            if (q == Qt::ImEnabled) return true;
            if (q == Qt::ImCursorRectangle) return r;
            if (q == Qt::ImFont) return composing_font(*v);
        }
        return QWidget::inputMethodQuery(q);
    }

private:
    QString composing;

    QFont composing_font(const View& v) const { return v.has_face_font ? v.face_font : font(); }
    // The text being composed, at the caret face's place (just after it), in the face's font,
    // underlined on the face's colour or the palette's base, so that it reads over anything.
    void paint_composition(QPainter& p) {
        const View* v = find_view_of_widget(this);
        QRect caret;
        if (composing.isEmpty() || !v || !caret_rect_of(*v, caret)) return;
        QFont f = composing_font(*v);
        f.setUnderline(true);
        const QFontMetricsF metrics(f);
        const QRectF box(caret.right() + 1, caret.center().y() - metrics.height() / 2,
                         metrics.horizontalAdvance(composing) + 2, metrics.height());
        p.save();
        p.fillRect(box, has_color && color.alpha() == 255 ? color : palette().color(QPalette::Base));
        p.setFont(f);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(box.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, composing);
        p.restore();
    }

    static View* find_view_of_widget(const QWidget* w) {
        View* v = view_of(w);
        return v && v->widget == w ? v : nullptr;
    }
    int32_t kind_;
};

FaceWidget* face_widget(View& v) { return dynamic_cast<FaceWidget*>(v.widget.data()); }

QWidget* make_window(const ZelGuiViewSpec& spec, QWidget*) {
    auto* w = new FaceWidget(ZEL_VIEW_WINDOW, nullptr, window_flags(spec.options));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setAutoFillBackground(true);
    w->thin_border = (spec.options & ZEL_VIEW_NO_TITLE) && !(spec.options & ZEL_VIEW_NO_BORDER);
    if (spec.options & ZEL_VIEW_SEE_THROUGH) {
        // Composed with the screen by its pixels' transparency (a compositing window system
        // shows it; without one the transparent pixels show black).
        w->see_through = true;
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setAutoFillBackground(false);
    }
    // A modal window belongs to the window active when it opens (else the last window shown),
    // stays above it, and the owner takes no input until the modal window ends.
    if (spec.options & ZEL_VIEW_MODAL) {
        QWidget* owner = QApplication::activeWindow();
        if (!owner) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && dynamic_cast<FaceWidget*>(top)) owner = top;
        }
        if (owner) {
            w->winId();
            owner->winId();
            if (w->windowHandle() && owner->windowHandle()) w->windowHandle()->setTransientParent(owner->windowHandle());
            w->owner = owner;
            w->owner_was_enabled = owner->isEnabled();
            owner->setEnabled(false);
        }
    }
    return w;
}

QWidget* make_plain(const ZelGuiViewSpec& spec, QWidget* parent) {
    return new FaceWidget(spec.kind == ZEL_VIEW_PANEL ? ZEL_VIEW_PANEL : ZEL_VIEW_BASE, parent, Qt::Widget);
}

int32_t set_face(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    FaceWidget* w = face_widget(v);
    if (!w) return 0;
    switch (what) {
    case ZEL_WIDGET_IMAGES: {
        std::vector<QImage> images = setting_images(value);
        w->image = images.empty() ? QImage() : images.front();
        w->update();
        return 1;
    }
    case ZEL_WIDGET_SCROLL: return set_face_scroll(v, value);
    default: return 0;
    }
}

void face_options(View& v) {
    if (FaceWidget* w = face_widget(v)) w->set_scrollable((v.options & ZEL_VIEW_SCROLLABLE) != 0, v.id);
}

// A group-box: a frame with the face's text as its title; the faces of its pane inside.
QWidget* make_group_box(const ZelGuiViewSpec&, QWidget* parent) { return new QGroupBox(parent); }

}  // namespace

QWidget* make_face_widget(const ZelGuiViewSpec& spec, QWidget* parent) { return make_plain(spec, parent); }

bool paints_its_drawing(const QObject* widget) { return dynamic_cast<const FaceWidget*>(widget) != nullptr; }

bool set_face_color(View& v, int32_t has_color, uint32_t argb) {
    FaceWidget* w = face_widget(v);
    if (!w) return false;
    w->has_color = has_color != 0;
    w->color = QColor::fromRgba(argb);
    w->update();
    return true;
}

int32_t set_face_scroll(View& v, const ZelGuiWidgetValue& value) {
    FaceWidget* w = face_widget(v);
    if (!w || (value.i[0] != 1 && value.i[0] != 2)) return 0;
    QScrollBar* bar = w->bars[value.i[0] - 1];
    if (!bar) return 0;
    const int what = value.i[1];
    const int minimum = int(value.d[0]), maximum = int(value.d[1]), page = std::max(0, int(value.d[2]));
    if (what & 2) {
        bar->setPageStep(std::max(1, page));
        bar->setRange(minimum, std::max(minimum, maximum - page));
    }
    if (what & 1) bar->setValue(int(value.d[3]));
    if (what & 4) {
        bar->setVisible(value.i[2] != 0);
        w->place_bars();
    }
    return 1;
}

namespace {

// A window's title; a group-box's title.
void set_window_title(View& v, const QString& text) { v.widget->setWindowTitle(text); }
void set_group_box_title(View& v, const QString& text) {
    if (auto* g = qobject_cast<QGroupBox*>(v.widget.data())) g->setTitle(text);
}
// The faces that paint themselves take the colour as they paint it.
void set_painted_color(View& v, int32_t has_color, uint32_t argb) {
    if (!set_face_color(v, has_color, argb)) color_in_window(v, has_color, argb);
}

}  // namespace

const WidgetClass window_class = {ZEL_VIEW_WINDOW, make_window, set_face, nullptr, face_options, set_window_title, nullptr, set_painted_color};
const WidgetClass panel_class = {ZEL_VIEW_PANEL, make_plain, set_face, nullptr, face_options, nullptr, nullptr, set_painted_color};
const WidgetClass base_class = {ZEL_VIEW_BASE, make_plain, set_face, nullptr, face_options, nullptr, nullptr, set_painted_color};
const WidgetClass group_box_class = {ZEL_VIEW_GROUP_BOX, make_group_box, nullptr, nullptr, nullptr, set_group_box_title, nullptr, color_filling_window};

}  // namespace zel_gui
