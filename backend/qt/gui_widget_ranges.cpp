// Ranges: progress (a bar), slider and scroller, each vertical when made taller than wide.
//
// A progress bar's and a slider's place is a ratio of their length (the larger side, in DIP):
// the range is 0 .. length and the position the ratio times the length, truncated; a vertical
// one counts from the bottom. A slider the user moves reports its new ratio. A scroller is a
// scroll bar with a range, a page and a position; a line step moves it by a fraction of its
// range, a page step by its page; what the user does reports the position as a ratio of the
// range (data) and the page as one (selected). Letting go of it reports nothing.
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>

#include <cmath>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

int length_of(const QWidget* w) { return std::max(w->width(), w->height()); }

Qt::Orientation orientation(const ZelGuiViewSpec& spec) { return spec.h > spec.w ? Qt::Vertical : Qt::Horizontal; }

QWidget* make_progress(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* p = new QProgressBar(parent);
    p->setOrientation(orientation(spec));
    p->setTextVisible(false);
    p->setRange(0, 0x7FFFFFFF);
    p->setValue(0);
    return p;
}

// The scroller's numbers: its range, page and line step as the runtime set them.
struct ScrollerRange {
    double minimum = 0, maximum = 100, page = 10;
};

class Scroller : public QScrollBar {
public:
    Scroller(Qt::Orientation o, QWidget* parent, uint32_t view) : QScrollBar(o, parent), view_(view) {
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
            const double r = range.maximum - range.minimum;
            if (r <= 0) return;
            ZelGuiEvent rec = widget_record(ZEL_EVT_CHANGE, view_);
            rec.take = ZEL_GUI_TAKE_DATA | ZEL_GUI_TAKE_SELECTED;
            rec.data_kind = ZEL_GUI_VALUE_FLOAT;
            rec.data = (sliderPosition() - range.minimum) / r;
            rec.selected_kind = ZEL_GUI_VALUE_PERCENT;
            rec.selected[0] = range.page / r;
            queue_record(rec);
        });
    }
    ScrollerRange range;

private:
    uint32_t view_;
};

class Slider : public QSlider {
public:
    Slider(Qt::Orientation o, QWidget* parent, uint32_t view) : QSlider(o, parent), view_(view) {
        setRange(0, 0);
        connect(this, &QAbstractSlider::valueChanged, this, [this](int value) {
            if (editing_quietly()) return;
            ZelGuiEvent r = widget_record(ZEL_EVT_CHANGE, view_);
            r.take = ZEL_GUI_TAKE_DATA;
            r.data_kind = ZEL_GUI_VALUE_FLOAT;
            r.data = maximum() > 0 ? double(value) / maximum() : 0.0;
            queue_record(r);
        });
    }

private:
    uint32_t view_;
};

QWidget* make_slider(const ZelGuiViewSpec& spec, QWidget* parent) { return new Slider(orientation(spec), parent, spec.id); }

QWidget* make_scroller(const ZelGuiViewSpec& spec, QWidget* parent) {
    return new Scroller(orientation(spec), parent, spec.id);
}

int32_t set_ratio_widget(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    if (what != ZEL_WIDGET_RATIO) return 0;
    QuietEdit quiet;
    const int length = length_of(v.widget);
    const double ratio = value.d[0];
    const int position = ratio < 0 ? 0 : int(std::trunc(std::min(ratio, 1.0) * length));
    if (auto* p = qobject_cast<QProgressBar*>(v.widget.data())) {
        p->setRange(0, std::max(1, length));
        p->setValue(position);
        return 1;
    }
    if (auto* s = qobject_cast<QSlider*>(v.widget.data())) {
        s->setRange(0, length);
        s->setPageStep(std::max(1, length / 5));
        s->setValue(position);
        return 1;
    }
    return 0;
}

int32_t set_scroller(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* s = dynamic_cast<Scroller*>(v.widget.data());
    if (!s || what != ZEL_WIDGET_SCROLL || value.i[0] != 0) return 0;
    QuietEdit quiet;
    // Bits of i[1]: 1 the position (d[3]), 2 the range (d[0], d[1]) and page (d[2]), 8 the line
    // step, 16 the position given as a ratio of the range, 32 the page given as one.
    const int changes = value.i[1];
    ScrollerRange& r = s->range;
    if (changes & 2) {
        r.minimum = value.d[0];
        r.maximum = std::max(value.d[0], value.d[1]);
    }
    if (changes & (2 | 32)) {
        const double page = changes & 32 ? (r.maximum - r.minimum) * value.d[2] : value.d[2];
        r.page = std::max(0.0, std::round(page));
        s->setRange(int(r.minimum), std::max(int(r.minimum), int(r.maximum - r.page)));
        s->setPageStep(std::max(1, int(r.page)));
    }
    if (changes & 8) s->setSingleStep(std::max(1, int(std::lround((r.maximum - r.minimum) * value.d[4]))));
    if (changes & 1) {
        const double at = changes & 16 ? r.minimum + value.d[3] * (r.maximum - r.minimum) : value.d[3];
        s->setValue(int(std::trunc(at)));
    }
    return 1;
}

}  // namespace

const WidgetClass progress_class = {ZEL_VIEW_PROGRESS, make_progress, set_ratio_widget, nullptr, nullptr, nullptr, nullptr, color_filling_window};
const WidgetClass slider_class = {ZEL_VIEW_SLIDER, make_slider, set_ratio_widget, nullptr, nullptr, nullptr, nullptr, color_filling_window};
const WidgetClass scroller_class = {ZEL_VIEW_SCROLLER, make_scroller, set_scroller, nullptr, nullptr, nullptr, nullptr, color_in_window};

}  // namespace zel_gui
