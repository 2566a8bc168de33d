// Text faces: field (one line: a hint while empty, password masking), area (many lines, tab
// stops) and text (a label). What the user types is a change record (the runtime reads the
// text from the control); selections are read and set in code points, characters beyond
// U+FFFF counting once.
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include "backend/qt/gui_widgets.h"

namespace zel_gui {

namespace {

// A field keeps its selection while it does not have the focus, as the face's selected still
// says: a line edit of Qt's own drops it when the focus leaves and when its window is activated
// or deactivated (a selection set before the window first showed was lost then). A key typed
// once the focus is back replaces it.
class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent* e) override {
        const Kept kept = keep();
        QLineEdit::focusOutEvent(e);
        restore(kept);
    }
    bool event(QEvent* e) override {
        // Qt drops the selection of a field without the focus in a call it queues here.
        const bool activation = e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate ||
                                e->type() == QEvent::ActivationChange;
        const Kept kept = activation && !hasFocus() ? keep() : Kept{};
        const bool done = QLineEdit::event(e);
        if (kept.length) QMetaObject::invokeMethod(this, [this, kept] { restore(kept); }, Qt::QueuedConnection);
        return done;
    }

private:
    struct Kept {
        QString text;
        int start = 0, length = 0, cursor = 0;
    };
    Kept keep() const {
        if (!hasSelectedText()) return {};
        return {text(), selectionStart(), int(selectedText().size()), cursorPosition()};
    }
    // Only a selection dropped with nothing else changed comes back.
    void restore(const Kept& k) {
        if (!k.length || hasSelectedText() || text() != k.text || cursorPosition() != k.cursor) return;
        QuietEdit quiet;
        // (a negative length leaves the caret at the start, where it was)
        if (k.cursor == k.start) setSelection(k.start + k.length, -k.length);
        else setSelection(k.start, k.length);
    }
};

QWidget* make_field(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* e = new Field(parent);
    // Without a para a field's text is at its left and top, as a text face's.
    e->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (spec.options & ZEL_VIEW_PASSWORD) e->setEchoMode(QLineEdit::Password);
    if (spec.options & ZEL_VIEW_NO_BORDER) e->setFrame(false);
    const uint32_t id = spec.id;
    QObject::connect(e, &QLineEdit::textEdited, e, [id] { queue_record(widget_record(ZEL_EVT_CHANGE, id)); });
    return e;
}

QWidget* make_area(const ZelGuiViewSpec& spec, QWidget* parent) {
    auto* e = new QPlainTextEdit(parent);
    // Without a para its lines run on to the right, under a scroll bar.
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    e->setTabStopDistance(QFontMetricsF(e->font()).averageCharWidth() * 4);
    if (spec.options & ZEL_VIEW_NO_BORDER) e->setFrameShape(QFrame::NoFrame);
    const uint32_t id = spec.id;
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [id] {
        if (!editing_quietly()) queue_record(widget_record(ZEL_EVT_CHANGE, id));
    });
    return e;
}

// A label that, when its para turns wrapping off, ends each line too wide for it with an
// ellipsis instead of cutting it at its edge.
class TextLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool ellipsis = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!ellipsis || wordWrap()) return QLabel::paintEvent(event);
        const QRect box = contentsRect();
        const QFontMetrics metrics(font());
        QStringList lines = text().split(QLatin1Char('\n'));
        bool cut = false;
        for (QString& line : lines) {
            if (metrics.horizontalAdvance(line) <= box.width()) continue;
            line = metrics.elidedText(line, Qt::ElideRight, box.width());
            cut = true;
        }
        if (!cut) return QLabel::paintEvent(event);
        QPainter p(this);
        drawFrame(&p);
        style()->drawItemText(&p, box, int(alignment()), palette(), isEnabled(), lines.join(QLatin1Char('\n')),
                              foregroundRole());
    }
};

QWidget* make_text(const ZelGuiViewSpec&, QWidget* parent) {
    auto* l = new TextLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    // Without a para its text starts at the left and top.
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

int32_t set_field(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* e = qobject_cast<QLineEdit*>(v.widget.data());
    if (!e) return 0;
    QuietEdit quiet;
    switch (what) {
    case ZEL_WIDGET_PARA:
        // One line: it does not wrap. Without a para, left and top.
        e->setAlignment(value.i[3] ? para_alignment(value) : Qt::AlignLeft | Qt::AlignTop);
        return 1;
    case ZEL_WIDGET_HINT: e->setPlaceholderText(QString::fromUtf8(value.text, qsizetype(value.text_length))); return 1;
    case ZEL_WIDGET_TEXT_SELECTION: {
        const QString text = e->text();
        const int start = units_before(text, value.i[0]), end = units_before(text, value.i[1]);
        // Nothing selected puts the caret at the start given.
        if (end > start) e->setSelection(start, end - start);
        else e->setCursorPosition(start);
        return 1;
    }
    default: return 0;
    }
}

int32_t get_field(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* e = qobject_cast<QLineEdit*>(v.widget.data());
    if (!e || what != ZEL_WIDGET_TEXT_SELECTION) return 0;
    const QString text = e->text();
    const int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    const int end = e->hasSelectedText() ? e->selectionEnd() : start;
    out.i[0] = code_points_before(text, start);
    out.i[1] = code_points_before(text, end);
    return 1;
}

void field_options(View& v) {
    auto* e = qobject_cast<QLineEdit*>(v.widget.data());
    if (!e) return;
    e->setEchoMode(v.options & ZEL_VIEW_PASSWORD ? QLineEdit::Password : QLineEdit::Normal);
}

int32_t set_area(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* e = qobject_cast<QPlainTextEdit*>(v.widget.data());
    if (!e) return 0;
    QuietEdit quiet;
    switch (what) {
    case ZEL_WIDGET_PARA: {
        // The lines align across as the para says, and wrap at the area's width when it asks.
        QTextOption option = e->document()->defaultTextOption();
        option.setAlignment(value.i[3] ? para_alignment(value) & Qt::AlignHorizontal_Mask : Qt::AlignLeft);
        e->document()->setDefaultTextOption(option);
        e->setLineWrapMode(value.i[3] && value.i[2] ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        return 1;
    }
    case ZEL_WIDGET_TAB_STOPS:
        e->setTabStopDistance(QFontMetricsF(e->font()).averageCharWidth() * std::max(1, value.i[0]));
        return 1;
    case ZEL_WIDGET_TEXT_SELECTION: {
        const QString text = e->toPlainText();
        QTextCursor c = e->textCursor();
        c.setPosition(units_before(text, value.i[0]));
        c.setPosition(units_before(text, std::max(value.i[0], value.i[1])), QTextCursor::KeepAnchor);
        e->setTextCursor(c);
        return 1;
    }
    default: return 0;
    }
}

int32_t get_area(View& v, int32_t what, ZelGuiWidgetValue& out) {
    auto* e = qobject_cast<QPlainTextEdit*>(v.widget.data());
    if (!e || what != ZEL_WIDGET_TEXT_SELECTION) return 0;
    const QString text = e->toPlainText();
    const QTextCursor c = e->textCursor();
    out.i[0] = code_points_before(text, c.selectionStart());
    out.i[1] = code_points_before(text, c.selectionEnd());
    return 1;
}

// A label: its alignment and wrapping (without a para: as it was made, left, top and wrapped).
int32_t set_text(View& v, int32_t what, const ZelGuiWidgetValue& value) {
    auto* l = qobject_cast<QLabel*>(v.widget.data());
    if (!l || what != ZEL_WIDGET_PARA) return 0;
    l->setAlignment(value.i[3] ? para_alignment(value) : Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(!value.i[3] || value.i[2]);
    if (auto* t = dynamic_cast<TextLabel*>(l)) {
        t->ellipsis = value.i[3] && !value.i[2];
        t->update();
    }
    return 1;
}

}  // namespace

// The text of a field, an area or a label; an edit keeps its caret when the text is the same.
static void set_field_text(View& v, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(v.widget.data()); e && e->text() != text) e->setText(text);
}
static bool get_field_text(View& v, QString& out) {
    auto* e = qobject_cast<QLineEdit*>(v.widget.data());
    if (e) out = e->text();
    return e != nullptr;
}
static void set_area_text(View& v, const QString& text) {
    if (auto* a = qobject_cast<QPlainTextEdit*>(v.widget.data()); a && a->toPlainText() != text) a->setPlainText(text);
}
static bool get_area_text(View& v, QString& out) {
    auto* a = qobject_cast<QPlainTextEdit*>(v.widget.data());
    if (a) out = a->toPlainText();
    return a != nullptr;
}
static void set_label_text(View& v, const QString& text) {
    if (auto* l = qobject_cast<QLabel*>(v.widget.data())) l->setText(text);
}

const WidgetClass field_class = {ZEL_VIEW_FIELD, make_field, set_field, get_field, field_options, set_field_text, get_field_text, color_in_base};
const WidgetClass area_class = {ZEL_VIEW_AREA, make_area, set_area, get_area, nullptr, set_area_text, get_area_text, color_in_base};
const WidgetClass text_class = {ZEL_VIEW_TEXT, make_text, set_text, nullptr, nullptr, set_label_text, nullptr, color_filling_window};

}  // namespace zel_gui
