// Menus: a window's menu bar above its client area, context menus popped up at a point, and
// the choice of an item as a record for the runtime (code 27, picked: the item's word).
//
// A window with a menu bar keeps the face's size for its client area: the bar sits at the
// top of the window, and a client widget below it holds the window's child views, so that
// their offsets and the window's events stay in client coordinates. The bar and the menus are
// no views: the input filter leaves their events to them.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "backend/gui/services_api.h"
#include "backend/qt/gui_host_internal.h"

Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace zel_gui {

namespace {

struct MenuBar {
    QPointer<QMenuBar> bar;
    QPointer<QWidget> client;
    QPointer<QObject> layout;   // the window's event filter that keeps them in place
};
std::map<uint32_t, MenuBar> bars;

// The context menu shown last, and the view it was shown for.
QPointer<QMenu> open_popup;

// The record of a chosen item: the view the menu belongs to, the item's word (none for -1).
void queue_choice(uint32_t view, int32_t data) {
    ZelGuiEvent r = new_record(ZEL_EVT_MENU, view);
    if (data < 0) {
        r.picked_kind = ZEL_GUI_PICKED_NONE;
    } else {
        r.picked_kind = ZEL_GUI_PICKED_WORD;
        r.picked = data;
    }
    queue_record(r);
}

// Fills a menu (or a bar) from entries[i..] up to the matching end; answers the index after it.
template <typename Target>
size_t fill(Target* target, uint32_t view, const ZelGuiMenuEntry* entries, size_t i, size_t count) {
    while (i < count) {
        const ZelGuiMenuEntry& e = entries[i++];
        const QString text = e.text ? QString::fromUtf8(e.text, qsizetype(e.text_length)) : QString();
        switch (e.kind) {
        case ZEL_MENU_END: return i;
        case ZEL_MENU_SEPARATOR: target->addSeparator(); break;
        case ZEL_MENU_SUBMENU: {
            QMenu* sub = target->addMenu(text);
            i = fill(sub, view, entries, i, count);
            break;
        }
        default: {
            QAction* a = target->addAction(text);
            const int32_t data = e.data;
            QObject::connect(a, &QAction::triggered, a, [view, data] { queue_choice(view, data); });
            break;
        }
        }
    }
    return i;
}

// The bar across the top of a window, the client area below it.
void place_bar(uint32_t view, QWidget* window) {
    auto it = bars.find(view);
    if (it == bars.end() || !it->second.bar || !it->second.client) return;
    const int h = it->second.bar->sizeHint().height();
    it->second.bar->setGeometry(0, 0, window->width(), h);
    it->second.client->setGeometry(0, h, window->width(), std::max(0, window->height() - h));
}

// Keeps the bar and the client area in place when the window's size changes.
class BarLayout : public QObject {
public:
    BarLayout(QWidget* window, uint32_t view) : QObject(window), view_(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Resize && watched->isWidgetType()) place_bar(view_, static_cast<QWidget*>(watched));
        return false;
    }

private:
    uint32_t view_;
};

// Moves the child widgets of one widget into another, where they keep their offsets.
void move_children(QWidget* from, QWidget* to, const QWidget* except1, const QWidget* except2) {
    const QList<QWidget*> children = from->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* c : children) {
        if (c == except1 || c == except2 || c->isWindow()) continue;
        const bool shown = !c->isHidden();
        const QPoint at = c->pos();
        c->setParent(to);
        c->move(at);
        if (shown) c->show();
    }
}

// Waits until the display has taken the requests sent so far (a round trip, no event
// handled): the window system confirms a resize in its own time, and a confirmation of an
// earlier size that came after the bar changed reported the size between to the face.
void sync_with_display() {
    QApplication* app = application();
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c)) return;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Resizes a window so that its client area keeps its size when the bar's height changes.
void keep_client_size(QWidget* window, int old_bar, int new_bar) {
    const QSize outer(window->width(), std::max(0, window->height() - old_bar + new_bar));
    if (window->minimumSize() == window->maximumSize()) window->setFixedSize(outer);
    else window->resize(outer);
    sync_with_display();
}

// Clicks a point of a window through the window system's input.
void click(QWidget* widget, QPoint at) {
    QWindow* window = widget->window()->windowHandle();
    if (!window) return;
    const QPointF local = QPointF(widget->mapTo(widget->window(), at));
    const QPointF global = QPointF(widget->mapToGlobal(at));
    static int clock = 0;
    clock += 1000;
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier, clock);
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
                        clock + 5);
}

// The item of that text (a control's own items also by their text before the tab that shows
// their shortcut).
QAction* action_named(const QList<QAction*>& actions, const QString& text) {
    for (QAction* a : actions)
        if (!a->isSeparator() && (a->text() == text || a->text().section(QLatin1Char('\t'), 0, 0) == text)) return a;
    return nullptr;
}

// Clicks the items a path of texts names, from the view's open context menu (a face's, or a
// control's own) or its window's bar; 0 when an item is not there.
int32_t click_menu_path(uint32_t id, const char* const* path, int32_t depth) {
    View* v = find_view(id);
    if (!v || depth <= 0) return 0;
    QMenu* menu = nullptr;
    int32_t step = 0;
    if (open_popup && open_popup->isVisible()) {
        menu = open_popup;
    } else if (auto* own = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menu = own;
    } else {
        // The bar of the view's window: its entry opens its menu.
        View* top = window_of(v);
        auto it = top ? bars.find(top->id) : bars.end();
        if (it == bars.end() || !it->second.bar) return 0;
        QMenuBar* bar = it->second.bar;
        QAction* a = action_named(bar->actions(), QString::fromUtf8(path[0]));
        if (!a) return 0;
        click(bar, bar->actionGeometry(a).center());
        if (!a->menu()) return 1;
        menu = a->menu();
        step = 1;
    }
    for (; step < depth; step++) {
        if (!menu || !menu->isVisible()) return 0;
        QAction* a = action_named(menu->actions(), QString::fromUtf8(path[step]));
        if (!a) return 0;
        click(menu, menu->actionGeometry(a).center());
        menu = a->menu();
    }
    return 1;
}

// Closes the menus that are open, as a user's click elsewhere does.
void close_menus() {
    for (int i = 0; i < 16; i++) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
}

}  // namespace

// ---- for the views and the input filter ----

QWidget* client_area(const View* v) {
    if (!v || !v->widget) return nullptr;
    auto it = bars.find(v->id);
    if (it != bars.end() && it->second.client && it->second.client->parentWidget() == v->widget) return it->second.client;
    return v->widget;
}

int menu_bar_height(const View* v) {
    if (!v) return 0;
    auto it = bars.find(v->id);
    return it != bars.end() && it->second.bar ? it->second.bar->sizeHint().height() : 0;
}

// ---- the interface ----

void set_menu_bar(uint32_t id, const ZelGuiMenuEntry* entries, int32_t count) {
    View* v = find_view(id);
    if (!v || v->kind != ZEL_VIEW_WINDOW) return;
    QWidget* window = v->widget;
    MenuBar& m = bars[id];
    const int old_height = m.bar ? m.bar->sizeHint().height() : 0;
    // The children change their parent, which takes the keyboard from the one that has it:
    // it is given back once they are in place.
    struct KeepKeyboard {
        QPointer<QWidget> window, focus;
        ~KeepKeyboard() {
            if (focus && window && focus != window && focus->window() == window) focus->setFocus(Qt::OtherFocusReason);
        }
    } keep{window, window->focusWidget()};
    if (count <= 0 || !entries) {
        // No bar: the children go back to the window.
        if (m.client) move_children(m.client, window, nullptr, nullptr);
        delete m.client.data();
        delete m.bar.data();
        delete m.layout.data();
        bars.erase(id);
        keep_client_size(window, old_height, 0);
        return;
    }
    if (!m.bar) {
        m.bar = new QMenuBar(window);
        m.client = new QWidget(window);
        // Their input is theirs: no view's.
        not_a_view(m.bar);
        move_children(window, m.client, m.bar, m.client);
        m.client->show();
        m.bar->show();
        m.layout = new BarLayout(window, id);
        window->installEventFilter(m.layout);
    }
    m.bar->clear();
    fill(m.bar.data(), id, entries, 0, size_t(count));
    // A menu of the bar that closes (an item chosen, Escape, a click elsewhere) leaves the
    // keyboard where it was before, not on the bar.
    for (QMenu* menu : m.bar->findChildren<QMenu*>()) {
        if (menu->property("zel-gives-keyboard-back").toBool()) continue;
        menu->setProperty("zel-gives-keyboard-back", true);
        QPointer<QMenuBar> bar = m.bar;
        QObject::connect(menu, &QMenu::aboutToHide, menu, [bar] {
            QTimer::singleShot(0, bar, [bar] {
                if (!bar || QApplication::activePopupWidget()) return;
                if (QApplication::focusWidget() == bar) give_back_keyboard(bar->window());
            });
        });
    }
    keep_client_size(window, old_height, m.bar->sizeHint().height());
    place_bar(id, window);
}

int32_t popup_menu(uint32_t id, const ZelGuiMenuEntry* entries, int32_t count, double x, double y) {
    View* v = find_view(id);
    if (!v || count <= 0 || !entries) return 0;
    delete open_popup.data();
    auto* menu = new QMenu(v->widget);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(menu, id, entries, 0, size_t(count));
    open_popup = menu;
    QWidget* area = client_area(v);
    menu->popup(area->mapToGlobal(QPointF(x, y).toPoint()));
    return 1;
}

int32_t choose_menu_item(uint32_t id, const char* const* path, int32_t depth) {
    const int32_t clicked = click_menu_path(id, path, depth);
    if (!clicked) close_menus();
    return clicked;
}

}  // namespace zel_gui
