// The calendar: a month of days, from 1 January 1601 to 31 December 9999 (a day outside is
// shown at the year that bounds it). A day the user picks is a change record with the date.
#include <QCalendarWidget>
#include <QDate>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

const QDate FIRST_DAY(1601, 1, 1), LAST_DAY(9999, 12, 31);

QWidget* make(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* c = new QCalendarWidget(parent);
    c->setDateRange(FIRST_DAY, LAST_DAY);
    c->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    const uint32_t id = spec.id;
    QObject::connect(c, &QCalendarWidget::selectionChanged, c, [id, c] {
        if (editing_quietly()) return;
        const QDate d = c->selectedDate();
        ZelGuiEvent r = widget_record(ZEL_EVT_CHANGE, id);
        r.take = ZEL_GUI_TAKE_DATA;
        r.data_kind = ZEL_GUI_VALUE_DATE;
        r.date[0] = d.year();
        r.date[1] = d.month();
        r.date[2] = d.day();
        queue_record(r);
    });
    return c;
}

// The day of a year, month and day, the year kept to the calendar's (1601 .. 9999) and the day
// to its month.
QDate bounded_day(int year, int month, int day) {
    year = std::clamp(year, FIRST_DAY.year(), LAST_DAY.year());
    month = std::clamp(month, 1, 12);
    const int last = QDate(year, month, 1).daysInMonth();
    return QDate(year, month, std::clamp(day, 1, last));
}

int32_t set(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* c = qobject_cast<QCalendarWidget*>(v.widget.data());
    if (!c || what != ZEL_WIDGET_DATE) return 0;
    QuietEdit quiet;
    c->setSelectedDate(bounded_day(value.i[0], value.i[1], value.i[2]));
    return 1;
}

int32_t get(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* c = qobject_cast<QCalendarWidget*>(v.widget.data());
    if (!c || what != ZEL_WIDGET_DATE) return 0;
    const QDate d = c->selectedDate();
    out.i[0] = d.year();
    out.i[1] = d.month();
    out.i[2] = d.day();
    return 1;
}

}  // namespace

// Its days take the colour, and its frame and headers too.
static void set_calendar_color(View& v, int32_t has_color, uint32_t argb) {
    palette_color(v, QPalette::Base, false, has_color, argb);
    palette_color(v, QPalette::Window, false, has_color, argb);
}

const WidgetClass calendar_class = {ZEL_VIEW_CALENDAR, make, set, get, nullptr, nullptr, nullptr, set_calendar_color};

}  // namespace zel_gui
