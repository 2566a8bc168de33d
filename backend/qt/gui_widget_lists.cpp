// Lists: text-list (a list of texts), drop-list (a list that drops down) and drop-down (the
// same with a text the user may edit). An item the user picks is a select record for the
// item (from 0); the runtime makes the select event only when the face's selected differs,
// then sets selected, then makes the change event. A drop-down's record carries the item's
// text, which becomes the face's. Typing in a drop-down is a change record.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

void queue_pick(uint32_t view, int index, const QString& text, bool with_text) {
    ZelGuiEvent r = widget_record(ZEL_EVT_SELECT, view);
    r.take = ZEL_GUI_TAKE_LIST | (with_text ? uint32_t(ZEL_GUI_TAKE_TEXT) : 0u);
    r.picked_kind = ZEL_GUI_PICKED_INTEGER;
    r.picked = index + 1;
    r.selected_kind = ZEL_GUI_VALUE_INTEGER;
    r.selected[0] = index;
    queue_record(r, with_text ? text : QString());
}

// A list that the focus reaches keeps having no current item: Qt makes the first item current
// on focus-in, which is no pick of the user's, and comes whenever the window system gives the
// focus (before or after a click, as the display has it).
class TextList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent* e) override {
        QuietEdit quiet;
        const bool had_none = currentRow() < 0;
        QListWidget::focusInEvent(e);
        if (had_none && currentRow() >= 0) setCurrentRow(-1);
    }
};

QWidget* make_text_list(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* l = new TextList(parent);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const uint32_t id = spec.id;
    QObject::connect(l, &QListWidget::currentRowChanged, l, [id](int row) {
        if (!editing_quietly() && row >= 0) queue_pick(id, row, QString(), false);
    });
    return l;
}

QWidget* make_combo(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* c = new QComboBox(parent);
    const uint32_t id = spec.id;
    const bool editable = spec.kind == ZEL_VIEW_DROP_DOWN;
    if (editable) {
        c->setEditable(true);
        // What the user types is the face's text, never a new item.
        c->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [id] { queue_record(widget_record(ZEL_EVT_CHANGE, id)); });
    }
    QObject::connect(c, &QComboBox::activated, c, [id, c, editable](int index) {
        if (index >= 0) queue_pick(id, index, c->itemText(index), editable);
    });
    return c;
}

int32_t set_text_list(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* l = qobject_cast<QListWidget*>(v.widget.data());
    if (!l) return 0;
    QuietEdit quiet;
    switch (what) {
    case ZEL_WIDGET_ITEMS:
        l->clear();
        l->addItems(item_texts(value));
        [[fallthrough]];
    case ZEL_WIDGET_SELECT:
        if (value.i[0] >= 0 && value.i[0] < l->count()) l->setCurrentRow(value.i[0]);
        else l->setCurrentRow(-1);
        return 1;
    default: return 0;
    }
}

int32_t get_text_list(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* l = qobject_cast<QListWidget*>(v.widget.data());
    if (!l || what != ZEL_WIDGET_SELECT) return 0;
    out.i[0] = l->currentRow();
    out.count = l->count();
    return 1;
}

int32_t set_combo(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* c = qobject_cast<QComboBox*>(v.widget.data());
    if (!c) return 0;
    QuietEdit quiet;
    switch (what) {
    case ZEL_WIDGET_ITEMS: {
        // The text being edited stays while the items change.
        const QString edited = c->isEditable() ? c->currentText() : QString();
        c->clear();
        c->addItems(item_texts(value));
        c->setCurrentIndex(value.i[0] >= 0 && value.i[0] < c->count() ? value.i[0] : -1);
        if (c->isEditable() && value.i[0] < 0) c->setEditText(edited);
        return 1;
    }
    case ZEL_WIDGET_SELECT: {
        // No item selected leaves a drop-down's text as it is.
        const QString edited = c->isEditable() ? c->currentText() : QString();
        c->setCurrentIndex(value.i[0] >= 0 && value.i[0] < c->count() ? value.i[0] : -1);
        if (c->isEditable() && c->currentIndex() < 0) c->setEditText(edited);
        return 1;
    }
    default: return 0;
    }
}

int32_t get_combo(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* c = qobject_cast<QComboBox*>(v.widget.data());
    if (!c || what != ZEL_WIDGET_SELECT) return 0;
    out.i[0] = c->currentIndex();
    out.count = c->count();
    return 1;
}

}  // namespace

// The text typed in a drop-down (a drop-list has none of its own).
static void set_combo_text(View& v, const QString& text) {
    if (auto* c = qobject_cast<QComboBox*>(v.widget.data()); c && c->isEditable() && c->currentText() != text) c->setEditText(text);
}
static bool get_combo_text(View& v, QString& out) {
    auto* c = qobject_cast<QComboBox*>(v.widget.data());
    if (!c || !c->isEditable()) return false;
    out = c->currentText();
    return true;
}

const WidgetClass text_list_class = {ZEL_VIEW_TEXT_LIST, make_text_list, set_text_list, get_text_list, nullptr, nullptr, nullptr, color_in_base};
const WidgetClass drop_down_class = {ZEL_VIEW_DROP_DOWN, make_combo, set_combo, get_combo, nullptr, set_combo_text, get_combo_text, color_in_button};
const WidgetClass drop_list_class = {ZEL_VIEW_DROP_LIST, make_combo, set_combo, get_combo, nullptr, set_combo_text, get_combo_text, color_in_button};

}  // namespace zel_gui
