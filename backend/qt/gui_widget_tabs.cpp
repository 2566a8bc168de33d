// The tab-panel: a tab bar along its top over a framed pane, the pages (the faces of its
// pane, views of their own) placed in the pane's area.
//
// A tab the user picks is not taken at once: the bar goes back to the tab that was current and
// a record asks the runtime, whose select event may refuse the change; when it does not, the
// runtime selects the tab, shows its page and hides the other.
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

class TabPanel : public QWidget {
public:
    TabPanel(QWidget* parent, uint32_t view) : QWidget(parent), bar_(new QTabBar(this)), view_(view) {
        bar_->setDrawBase(false);
        bar_->setExpanding(false);
        bar_->setFocusPolicy(Qt::TabFocus);
        setFocusProxy(bar_);
        connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
            if (editing_quietly() || reverting_) return;
            // Back to the tab current before; the runtime decides.
            reverting_ = true;
            bar_->setCurrentIndex(current_);
            reverting_ = false;
            ZelGuiEvent r = widget_record(ZEL_EVT_SELECT, view_);
            r.take = ZEL_GUI_TAKE_TAB;
            r.picked_kind = ZEL_GUI_PICKED_INTEGER;
            r.picked = current_ + 1;
            r.selected_kind = ZEL_GUI_VALUE_INTEGER;
            r.selected[0] = index;
            queue_record(r);
        });
    }

    void set_tabs(const QStringList& titles, int selected) {
        QuietEdit quiet;
        while (bar_->count() > 0) bar_->removeTab(bar_->count() - 1);
        for (const QString& t : titles) bar_->addTab(t);
        select(selected);
        place();
    }
    void select(int index) {
        QuietEdit quiet;
        if (index >= bar_->count()) index = bar_->count() - 1;
        current_ = index;
        bar_->setCurrentIndex(index);
    }
    // The pages' area, in the panel.
    QRect page_area() const {
        QStyleOptionTabWidgetFrame opt = frame_option();
        return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &opt, this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionTabWidgetFrame opt = frame_option();
        opt.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &opt, this);
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place();
    }

private:
    QStyleOptionTabWidgetFrame frame_option() const {
        QStyleOptionTabWidgetFrame opt;
        opt.initFrom(this);
        opt.rect = rect();
        opt.shape = QTabBar::RoundedNorth;
        opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        opt.tabBarSize = bar_->sizeHint();
        opt.tabBarRect = bar_->geometry();
        opt.selectedTabRect = bar_->currentIndex() >= 0 ? bar_->tabRect(bar_->currentIndex()).translated(bar_->pos()) : QRect();
        return opt;
    }
    void place() {
        const QSize hint = bar_->sizeHint();
        bar_->setGeometry(0, 0, std::min(width(), hint.width()), hint.height());
        update();
    }

    QTabBar* bar_;
    uint32_t view_;
    int current_ = -1;
    bool reverting_ = false;
};

TabPanel* tab_panel(View& v) { return dynamic_cast<TabPanel*>(v.widget.data()); }

QWidget* make(const ZelGuiViewSpec& spec, QWidget* parent) { return new TabPanel(parent, spec.id); }

int32_t set(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    TabPanel* t = tab_panel(v);
    if (!t) return 0;
    switch (what) {
    case ZEL_WIDGET_ITEMS: t->set_tabs(item_texts(value), value.i[0]); return 1;
    case ZEL_WIDGET_SELECT: t->select(value.i[0]); return 1;
    default: return 0;
    }
}

int32_t get(View& v, int32_t what, ZelGuiWidgetValue& out) {
    TabPanel* t = tab_panel(v);
    if (!t || what != ZEL_WIDGET_PAGE_AREA) return 0;
    const QRect r = t->page_area();
    out.d[0] = r.x();
    out.d[1] = r.y();
    out.d[2] = r.width();
    out.d[3] = r.height();
    return 1;
}

}  // namespace

const WidgetClass tab_panel_class = {ZEL_VIEW_TAB_PANEL, make, set, get, nullptr, nullptr, nullptr, color_in_window};

}  // namespace zel_gui
