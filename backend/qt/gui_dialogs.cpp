// The file, folder and font dialogs and the error box. Each runs its own Qt loop inside one
// call of the interface and answers when the user closes it.
//
// On a platform with no screen a person can see (offscreen, minimal), none of them is shown:
// the dialogs answer as cancelled and the error box returns at once.
//
// A test answers them without a user: with ZEL_GUI_DIALOG_ANSWER set, a dialog is made as
// for a user (title, folder, name, filters), then answered with the variable's value instead
// of waiting: "cancel" cancels; for a file or folder dialog, the paths chosen, one a line
// (relative ones in the dialog's folder); for the font dialog, "family,points" followed by
// ",bold" and ",italic" as chosen. ZEL_GUI_DIALOG_LOG names a file to which each dialog
// appends one line that describes it (kind, title, folder, name, filters, tab-separated);
// ZEL_GUI_DIALOG_GRAB names a PNG file that receives the dialog's picture before it is
// answered.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QTextStream>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include "backend/gui/services_api.h"
#include "backend/qt/gui_host_internal.h"

namespace zel_gui {

namespace {

QString env(const char* name) {
    const char* v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

bool answered_by_test() { return std::getenv("ZEL_GUI_DIALOG_ANSWER") != nullptr; }

QString test_answer() { return env("ZEL_GUI_DIALOG_ANSWER"); }

// One line describing a dialog, appended to the log a test reads.
void log_dialog(const QStringList& fields) {
    const QString path = env("ZEL_GUI_DIALOG_LOG");
    if (path.isEmpty()) return;
    QFile f(path);
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    QStringList escaped;
    for (QString s : fields) escaped << s.replace(u'\\', QLatin1String("\\\\")).replace(u'\n', QLatin1String("\\n")).replace(u'\t', QLatin1String("\\t"));
    f.write((escaped.join(u'\t') + u'\n').toUtf8());
}

// The dialog's picture for a test: shown, painted, written to the file the variable names.
void grab_for_test(QWidget* dialog) {
    const QString path = env("ZEL_GUI_DIALOG_GRAB");
    if (path.isEmpty()) return;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Its contents (a folder's listing is read on a thread of the dialog's own) settle first.
    for (int i = 0; i < 20; i++) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    dialog->grab().save(path, "PNG");
    dialog->hide();
}

// The window a dialog belongs to: the active one, when there is one.
QWidget* owner() { return QApplication::activeWindow(); }

// A pattern list written for the system the dialogs were described on: "*.*" is every file.
QString patterns(const char* p) {
    QStringList out;
    for (QString s : QString::fromUtf8(p ? p : "").split(u';', Qt::SkipEmptyParts)) {
        s = s.trimmed();
        out << (s == QLatin1String("*.*") ? QStringLiteral("*") : s);
    }
    return out.join(u' ');
}

QStringList name_filters(const ZelGuiFileDialog& spec) {
    QStringList filters;
    for (int32_t i = 0; i < spec.filter_count; i++) {
        QString description = QString::fromUtf8(spec.filters[2 * i] ? spec.filters[2 * i] : "");
        // An empty pattern is every file; a description left empty is its pattern.
        QString pattern = patterns(spec.filters[2 * i + 1]);
        if (pattern.isEmpty()) pattern = QStringLiteral("*");
        if (description.isEmpty()) description = pattern;
        filters << QStringLiteral("%1 (%2)").arg(description, pattern);
    }
    return filters;
}

void answer_paths(const QStringList& paths, ZelGuiDialogAnswer* answer) {
    QByteArray all;
    for (const QString& p : paths) {
        all += p.toUtf8();
        all += '\0';
    }
    auto* out = static_cast<char*>(std::malloc(size_t(all.size()) + 1));
    if (!out) return;
    std::memcpy(out, all.constData(), size_t(all.size()));
    answer->paths = out;
    answer->size = size_t(all.size());
    answer->count = int32_t(paths.size());
}

QFont font_of(const ZelGuiFontChoice& c) {
    QFont f(QString::fromUtf8(c.family));
    if (c.points > 0) f.setPointSizeF(c.points);
    f.setWeight(QFont::Weight(std::clamp(c.weight > 0 ? c.weight : 400, 1, 1000)));
    f.setItalic(c.italic != 0);
    return f;
}

void choice_of(const QFont& f, ZelGuiFontChoice* out) {
    *out = ZelGuiFontChoice{};
    const QByteArray family = f.family().toUtf8();
    std::snprintf(out->family, sizeof out->family, "%s", family.constData());
    out->points = f.pointSizeF() > 0 ? f.pointSizeF() : f.pointSize();
    out->weight = int32_t(f.weight());
    out->italic = f.italic();
}

}  // namespace

int32_t file_dialog(const ZelGuiFileDialog* spec, ZelGuiDialogAnswer* answer) {
    *answer = ZelGuiDialogAnswer{};
    const bool test = answered_by_test();
    QPointer<QWidget> back = owner();
    QFileDialog dialog(back);
    if (spec->title) dialog.setWindowTitle(QString::fromUtf8(spec->title));
    // A test's answer goes through Qt's own dialog, whose picture it can take.
    if (test) dialog.setOption(QFileDialog::DontUseNativeDialog);
    QString folder = spec->folder ? QString::fromUtf8(spec->folder) : QDir::currentPath();
    if (!QFileInfo(folder).isDir()) folder = QDir::currentPath();
    dialog.setDirectory(folder);
    QStringList filters;
    switch (spec->mode) {
    case ZEL_DIALOG_FOLDER:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case ZEL_DIALOG_SAVE:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The name chosen is only answered: whether to write over a file is the script's to
        // decide, so the dialog asks nothing when the file exists.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        break;
    default:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(spec->multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    }
    if (spec->mode != ZEL_DIALOG_FOLDER) {
        filters = name_filters(*spec);
        dialog.setNameFilters(filters);
        if (spec->name && *spec->name) dialog.selectFile(QString::fromUtf8(spec->name));
    }
    const char* kinds[] = {"", "open", "save", "folder"};
    log_dialog({QString::fromLatin1(kinds[std::clamp(spec->mode, 1, 3)]) + (spec->multi ? QStringLiteral(" multi") : QString()),
                dialog.windowTitle(), dialog.directory().absolutePath(),
                spec->name ? QString::fromUtf8(spec->name) : QString(), filters.join(QLatin1String(";;"))});
    QStringList chosen;
    if (test) {
        grab_for_test(&dialog);
        const QString a = test_answer();
        if (a == QLatin1String("cancel")) return 0;
        for (const QString& line : a.split(u'\n', Qt::SkipEmptyParts))
            chosen << QDir::cleanPath(dialog.directory().absoluteFilePath(line));
    } else {
        // Nobody could see the dialog, nor close it: nothing is chosen.
        if (headless()) return 0;
        const int answer = dialog.exec();
        activate_with_keyboard(back);
        if (answer != QDialog::Accepted) return 0;
        chosen = dialog.selectedFiles();
    }
    if (chosen.isEmpty()) return 0;
    answer_paths(chosen, answer);
    return answer->count > 0;
}

int32_t font_dialog(const ZelGuiFontChoice* start, int32_t fixed_pitch, ZelGuiFontChoice* chosen) {
    *chosen = ZelGuiFontChoice{};
    QFont initial;
    if (start && start->family[0]) {
        initial = font_of(*start);
    } else {
        // No font given: the system's fixed-pitch font at 11 points.
        initial = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        initial.setPointSizeF(11);
    }
    const bool test = answered_by_test();
    QPointer<QWidget> back = owner();
    QFontDialog dialog(initial, back);
    QFontDialog::FontDialogOptions options;
    if (fixed_pitch) options |= QFontDialog::MonospacedFonts;
    if (test) options |= QFontDialog::DontUseNativeDialog;
    dialog.setOptions(options);
    dialog.setCurrentFont(initial);
    log_dialog({QStringLiteral("font"), initial.family(), QString::number(initial.pointSizeF()),
                fixed_pitch ? QStringLiteral("fixed") : QString()});
    QFont result;
    if (test) {
        grab_for_test(&dialog);
        const QString a = test_answer();
        if (a == QLatin1String("cancel")) return 0;
        const QStringList parts = a.split(u',');
        result = QFont(parts.value(0).trimmed());
        result.setPointSizeF(parts.value(1).trimmed().toDouble() > 0 ? parts.value(1).trimmed().toDouble() : 11);
        for (int i = 2; i < parts.size(); i++) {
            const QString w = parts[i].trimmed();
            if (w == QLatin1String("bold")) result.setWeight(QFont::Bold);
            if (w == QLatin1String("italic")) result.setItalic(true);
        }
    } else {
        if (headless()) return 0;
        const int answer = dialog.exec();
        activate_with_keyboard(back);
        if (answer != QDialog::Accepted) return 0;
        result = dialog.selectedFont();
    }
    choice_of(result, chosen);
    return 1;
}

void error_box(const char* caption, const char* text) {
    const QString c = QString::fromUtf8(caption ? caption : "");
    const QString t = QString::fromUtf8(text ? text : "");
    log_dialog({QStringLiteral("error-box"), c, t});
    QMessageBox box(QMessageBox::Critical, c, t, QMessageBox::Ok);
    // Modal for the whole program, owned by no window.
    box.setWindowModality(Qt::ApplicationModal);
    if (answered_by_test()) {
        grab_for_test(&box);
        return;
    }
    // On a platform without a screen a person can see (offscreen, minimal) the box would wait
    // for ever: the report was printed already, and the process goes on to its end.
    if (headless()) return;
    box.exec();
}

}  // namespace zel_gui
