// Buttons: button (a click), toggle (a push button that stays down), check (two or three
// states) and radio (one checked among the radios of the same parent).
//
// What the user's click leaves in the widget goes with its record: a toggle's or check box's
// new state, a radio's check. A check box with three states goes unchecked, checked, neither,
// unchecked. A radio clicked while checked reports nothing.
#include <QCheckBox>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <type_traits>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

// A button whose text a para places: the control paints itself without its text, then the
// text goes where the para's alignment puts it in the control's text area. Without a para (or
// with an image) the control paints as it would.
struct ParaText {
    virtual ~ParaText() = default;
    bool has_para = false;
    Qt::Alignment align;
};

template <class Base>
class Aligned : public Base, public ParaText {
public:
    using Base::Base;

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!has_para || !this->icon().isNull()) return Base::paintEvent(e);
        constexpr bool push = std::is_base_of_v<QPushButton, Base>;
        constexpr bool check = std::is_base_of_v<QCheckBox, Base>;
        QStylePainter p(this);
        QStyleOptionButton opt;
        this->initStyleOption(&opt);
        const QString text = opt.text;
        opt.text.clear();
        p.drawControl(push ? QStyle::CE_PushButton : check ? QStyle::CE_CheckBox : QStyle::CE_RadioButton, opt);
        QRect area = this->style()->subElementRect(
            push ? QStyle::SE_PushButtonContents : check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, this);
        if (push) area.adjust(3, 0, -3, 0);
        else area.setRight(this->rect().right());
        p.drawItemText(area, int(align) | Qt::TextShowMnemonic, this->palette(), this->isEnabled(), text,
                       push ? QPalette::ButtonText : QPalette::WindowText);
    }
};

using PushButton = Aligned<QPushButton>;

class CheckBox : public Aligned<QCheckBox> {
public:
    using Aligned<QCheckBox>::Aligned;

protected:
    // The whole face answers a click, not only its box and label.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    // Three states go unchecked, checked, neither.
    void nextCheckState() override {
        if (!isTristate()) return Aligned<QCheckBox>::nextCheckState();
        switch (checkState()) {
        case Qt::Unchecked: setCheckState(Qt::Checked); break;
        case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
        default: setCheckState(Qt::Unchecked); break;
        }
    }
};

class RadioButton : public Aligned<QRadioButton> {
public:
    explicit RadioButton(QWidget* parent) : Aligned<QRadioButton>(parent) {
        // Whether it was checked when the press began (by the pointer or a key).
        connect(this, &QAbstractButton::pressed, this, [this] { was_checked = isChecked(); });
    }
    bool was_checked = false;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    // A click checks a radio and never unchecks it, even one alone in its pane.
    void nextCheckState() override {
        if (!isChecked()) Aligned<QRadioButton>::nextCheckState();
    }
};

// A button's click, or a toggle's, check's or radio's: the button becomes its window's
// selected face before the event, also when the click did not bring the focus to it (a sent
// click).
ZelGuiEvent click_record(int32_t code, uint32_t view) {
    ZelGuiEvent r = widget_record(code, view);
    r.take = ZEL_GUI_TAKE_FOCUS;
    // A click carries the Ctrl, Shift and Alt keys held as it was made (no buttons).
    if (code == ZEL_EVT_CLICK) r.flags = modifier_flags(QGuiApplication::keyboardModifiers());
    return r;
}

void queue_data(uint32_t view, int32_t code, int32_t kind, double data) {
    ZelGuiEvent r = click_record(code, view);
    r.take |= ZEL_GUI_TAKE_DATA;
    r.data_kind = kind;
    r.data = data;
    queue_record(r);
}

QWidget* make_button(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* b = new PushButton(parent);
    b->setAutoDefault(false);
    const uint32_t id = spec.id;
    QObject::connect(b, &QAbstractButton::clicked, b, [id] { queue_record(click_record(ZEL_EVT_CLICK, id)); });
    return b;
}

QWidget* make_toggle(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* b = new PushButton(parent);
    b->setCheckable(true);
    b->setAutoDefault(false);
    const uint32_t id = spec.id;
    QObject::connect(b, &QAbstractButton::clicked, b,
                     [id](bool checked) { queue_data(id, ZEL_EVT_CHANGE, ZEL_GUI_VALUE_LOGIC, checked ? 1 : 0); });
    return b;
}

QWidget* make_check(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* b = new CheckBox(parent);
    b->setTristate((spec.options & ZEL_VIEW_TRI_STATE) != 0);
    const uint32_t id = spec.id;
    QObject::connect(b, &QAbstractButton::clicked, b, [id, b] {
        if (b->checkState() == Qt::PartiallyChecked) queue_data(id, ZEL_EVT_CHANGE, ZEL_GUI_VALUE_NONE, 0);
        else queue_data(id, ZEL_EVT_CHANGE, ZEL_GUI_VALUE_LOGIC, b->isChecked() ? 1 : 0);
    });
    return b;
}

QWidget* make_radio(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* b = new RadioButton(parent);
    const uint32_t id = spec.id;
    QObject::connect(b, &QAbstractButton::clicked, b, [id, b] {
        if (b->was_checked || !b->isChecked()) return;
        queue_data(id, ZEL_EVT_CLICK, ZEL_GUI_VALUE_LOGIC, 1);
    });
    return b;
}

// A check state: 0 unchecked, 1 checked, 2 neither (only for three states).
void set_check_state(QAbstractButton* b, int32_t state) {
    QuietEdit quiet;
    if (auto* c = qobject_cast<QCheckBox*>(b)) {
        c->setCheckState(state == 2 && c->isTristate() ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
        return;
    }
    if (qobject_cast<QRadioButton*>(b) && !state) {
        // A radio of a group can be unchecked only outside the group's rule.
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
        return;
    }
    b->setChecked(state != 0);
}

// A button's images: the first one shown, at the size given or its own.
void set_icon(QAbstractButton* b, const ZelGuiWidgetValue& value) {
    std::vector<QImage> images = setting_images(value);
    if (images.empty()) {
        b->setIcon(QIcon());
        return;
    }
    // Every image is made the size given (an icon never shows a pixmap bigger than it is).
    const QSize size = value.i[0] > 0 && value.i[1] > 0 ? QSize(value.i[0], value.i[1]) : images.front().size();
    auto at_size = [&](const QImage& img) {
        return QPixmap::fromImage(img.size() == size || img.isNull() ? img : img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    };
    QIcon icon;
    icon.addPixmap(at_size(images.front()), QIcon::Normal);
    if (images.size() > 1) icon.addPixmap(at_size(images[1]), QIcon::Active);
    if (images.size() > 3) icon.addPixmap(at_size(images[3]), QIcon::Disabled);
    b->setIcon(icon);
    b->setIconSize(size);
}

int32_t set(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* b = qobject_cast<QAbstractButton*>(v.widget.data());
    if (!b) return 0;
    switch (what) {
    case ZEL_WIDGET_CHECK:
        if (!b->isCheckable()) return 0;
        set_check_state(b, value.i[0]);
        if (value.i[1] && qobject_cast<QRadioButton*>(b) && !b->isChecked()) queue_record(widget_record(ZEL_EVT_CHANGE, v.id));
        return 1;
    case ZEL_WIDGET_PARA: {
        auto* t = dynamic_cast<ParaText*>(b);
        if (!t) return 0;
        t->has_para = value.i[3] != 0;
        t->align = para_alignment(value);
        b->update();
        return 1;
    }
    case ZEL_WIDGET_IMAGES:
        if (!qobject_cast<QPushButton*>(b)) return 0;
        set_icon(b, value);
        return 1;
    default: return 0;
    }
}

int32_t get(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* b = qobject_cast<QAbstractButton*>(v.widget.data());
    if (!b || what != ZEL_WIDGET_CHECK || !b->isCheckable()) return 0;
    auto* c = qobject_cast<QCheckBox*>(b);
    out.i[0] = c && c->checkState() == Qt::PartiallyChecked ? 2 : b->isChecked() ? 1 : 0;
    return 1;
}

void check_options(View& v) {
    if (auto* c = qobject_cast<QCheckBox*>(v.widget.data())) {
        QuietEdit quiet;
        c->setTristate((v.options & ZEL_VIEW_TRI_STATE) != 0);
    }
}

}  // namespace

// A button's, toggle's, check box's or radio's label.
static void set_label(View& v, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(v.widget.data())) b->setText(text);
}

const WidgetClass button_class = {ZEL_VIEW_BUTTON, make_button, set, get, nullptr, set_label, nullptr, color_in_button};
const WidgetClass toggle_class = {ZEL_VIEW_TOGGLE, make_toggle, set, get, nullptr, set_label, nullptr, color_in_button};
const WidgetClass check_class = {ZEL_VIEW_CHECK, make_check, set, get, check_options, set_label, nullptr, color_filling_window};
const WidgetClass radio_class = {ZEL_VIEW_RADIO, make_radio, set, get, nullptr, set_label, nullptr, color_filling_window};

}  // namespace zel_gui
