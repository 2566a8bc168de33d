// The drawings of views: the pictures the runtime recorded of a face's draw block (and of what
// draw-face drew over it), replayed over the widget's background each time it paints.
//
// A drawing is an event filter that is a child of its widget: it paints the pictures when the
// paint event reaches the widget, before the widget's own painting and its children's, and
// goes with the widget. A face widget, which paints its colour and image over the whole of
// itself, paints the drawing at the end of its own paint instead (face_painter).
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QPicture>
#include <QPointer>
#include <QWidget>

#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "backend/qt/gui_host_internal.h"
#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

class Drawing : public QObject {
public:
    explicit Drawing(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

    // Layer 0: the face's own drawing, replaced each time. Layer 1: what draw-face drew over
    // it during its drawing event, each call's picture over the ones before.
    std::unique_ptr<QPicture> face_layer;
    std::vector<std::unique_ptr<QPicture>> over_layer;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent() &&
            !paints_its_drawing(watched)) {
            QPainter painter(static_cast<QWidget*>(watched));
            paint(painter);
        }
        return false;
    }

    void paint(QPainter& painter) const {
        if (face_layer) painter.drawPicture(0, 0, *face_layer);
        for (const auto& over : over_layer) painter.drawPicture(0, 0, *over);
    }
};

std::map<uint32_t, QPointer<Drawing>> drawings;
// The table's size after its last sweep: the drawings whose widget went are swept out once it
// has doubled, not at every change (a window of thousands of drawn faces sets thousands).
size_t swept_size = 0;

void paint_face_drawing(View& v, QPainter& painter) {
    auto it = drawings.find(v.id);
    if (it != drawings.end() && it->second) it->second->paint(painter);
}

}  // namespace

void set_view_drawing(uint32_t id, int32_t layer, std::unique_ptr<QPicture> picture) {
    if (layer < 0 || layer > 1) return;
    // Drawings whose widget went leave the table.
    if (drawings.size() > 2 * swept_size + 16) {
        for (auto i = drawings.begin(); i != drawings.end();) i = i->second ? std::next(i) : drawings.erase(i);
        swept_size = drawings.size();
    }
    View* v = find_view(id);
    auto it = drawings.find(id);
    if (!v) {
        if (it != drawings.end()) drawings.erase(it);
        return;
    }
    face_painter = paint_face_drawing;
    Drawing* d = it != drawings.end() ? it->second.data() : nullptr;
    if (!d) {
        if (!picture) return;
        d = new Drawing(v->widget);
        drawings[id] = d;
    }
    if (layer == 0) d->face_layer = std::move(picture);
    else if (picture) d->over_layer.push_back(std::move(picture));
    else d->over_layer.clear();
    v->widget->update();
}

}  // namespace zel_gui
