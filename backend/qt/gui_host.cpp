// The GUI host: the process's one QApplication on the interpreter's thread, behind the plain C
// table of backend/gui/host_api.h. Built as a module of its own (libzel_qt_gui.so) that the
// runtime loads on the first GUI use.
//
// This file starts and ends the application, picks its platform (the display's when DISPLAY
// names one that answers, else the offscreen one, whose default screen is 1920x1080 at 96
// DPI), reports the screens and the system's look, serves the clipboard on the application,
// and notices a display that went away: from then on every call answers as if no view were
// there, instead of letting Qt end the process. Views are in gui_views.cpp, input and the
// record queue in gui_input.cpp. Nothing here throws across the interface.
#include <QApplication>
#include "backend/qt/hidden_variable.h"
#include "backend/qt/gui_text_layout.h"
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPicture>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QPalette>
#include <QPointingDevice>
#include <QInputDevice>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QThread>
#include <QtGlobal>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "backend/qt/clipboard_mime.h"
#include "backend/qt/gui_canvas.h"
#include "backend/qt/gui_host_internal.h"
#include "backend/qt/gui_widgets.h"

// The host's functions behind the interface's view operations (gui_views.cpp, gui_input.cpp),
// declared from backend/gui/host_api.def, and those the hand-written operations call.
namespace zel_gui {
#define ZEL_HOST_OWN(ret, name, params, impl)
#define ZEL_HOST_VIEW(name, params, args) void name params;
#define ZEL_HOST_QUERY(ret, name, params, args) ret name params;
#define ZEL_HOST_DATA(type, name, value)
#include "backend/gui/host_api.def"
int32_t get_text(uint32_t id, char** text, size_t* n);
int32_t grab(uint32_t id, uint32_t** pixels, int32_t* w, int32_t* h);
int32_t get_widget(uint32_t id, int32_t what, ZelGuiWidgetValue* out);
void measure_text(const ZelDrawFont* font, const char* text, size_t n, double* w, double* h);
}  // namespace zel_gui

namespace zel_gui {

namespace {

QApplication* app = nullptr;
bool started = false;
bool is_headless = false;
bool is_no_display = false;
bool display_lost = false;
std::string start_error;
ZelGuiInfo start_info{};

// ---- choosing the platform ----

bool platform_plugin_present(const char* plugin) {
    QStringList dirs;
    QByteArray named = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!named.isEmpty()) dirs << QString::fromLocal8Bit(named);
    for (const QString& dir : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts))
        dirs << dir + QStringLiteral("/platforms");
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    const QString file = QStringLiteral("/lib%1.so").arg(QLatin1String(plugin));
    return std::any_of(dirs.cbegin(), dirs.cend(), [&](const QString& dir) { return QFileInfo::exists(dir + file); });
}

// The offscreen platform's default screen, as a configuration file in memory: one screen of
// 1920x1080 at 96 DPI (Qt's own default is 800x800).
std::string default_offscreen_config() {
    static const char json[] =
        R"({"screens": [{"name": "Zel", "x": 0, "y": 0, "width": 1920, "height": 1080, )"
        R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    int fd = memfd_create("zel-offscreen-screens", MFD_CLOEXEC);
    if (fd < 0) return std::string();
    if (write(fd, json, sizeof json - 1) != ssize_t(sizeof json - 1)) {
        close(fd);
        return std::string();
    }
    // The descriptor stays open for the process: Qt reads the file while it starts.
    return ":configfile=/proc/self/fd/" + std::to_string(fd);
}

// The -platform argument: the display's platform when DISPLAY names one, a platform the
// environment names, else the offscreen one; the offscreen one after any other, so that a
// platform that fails to connect or load gives a headless application instead of ending the
// process. (The display is not probed first: a connection made and closed just before Qt's
// own, after the clipboard's application closed its connection, makes Qt's fail at times.)
std::string platform_argument() {
    const std::string offscreen = "offscreen" + default_offscreen_config();
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty()) {
        if (named.startsWith("offscreen")) return named.toStdString();
        return named.toStdString() + ";" + offscreen;
    }
    const char* display = std::getenv("DISPLAY");
    if (display && *display && platform_plugin_present("qxcb")) return "xcb;" + offscreen;
    return offscreen;
}

// Qt's own messages (a font it did not find, a missing runtime folder) are not the script's:
// they are dropped unless ZEL_GUI_QT_MESSAGES is set. Fatal ones still show.
// The one that says the display's connection broke stays: Qt ends the process after it when
// the backend did not see the display go first.
void message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const bool show = std::getenv("ZEL_GUI_QT_MESSAGES") != nullptr;
    if (show || type == QtFatalMsg || type == QtCriticalMsg || message.contains(QLatin1String("connection broke")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

using zel_qt::HiddenVariable;

uint32_t rgb(const QColor& c) { return (uint32_t(c.red()) << 16) | (uint32_t(c.green()) << 8) | uint32_t(c.blue()); }

void copy_name(char* out, size_t size, const QString& name) {
    const QByteArray bytes = name.toUtf8();
    std::snprintf(out, size, "%s", bytes.constData());
}

void fill_info(ZelGuiInfo* info) {
    *info = ZelGuiInfo{};
    std::sscanf(qVersion(), "%d.%d.%d", &info->version[0], &info->version[1], &info->version[2]);
    info->headless = is_headless;
    QScreen* primary = QGuiApplication::primaryScreen();
    info->dpi = primary ? int32_t(std::lround(primary->logicalDotsPerInch())) : 96;
    const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    info->scroller_w = extent;
    info->scroller_h = extent;
    const QPalette p = QApplication::palette();
    info->text_color = rgb(p.color(QPalette::WindowText));
    info->window_color = rgb(p.color(QPalette::Base));
    info->panel_color = rgb(p.color(QPalette::Window));
    const QFont font = QApplication::font();
    copy_name(info->font, sizeof info->font, font.family());
    info->font_size = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    copy_name(info->fixed_font, sizeof info->fixed_font, QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    copy_name(info->sans_font, sizeof info->sans_font, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    QFont serif;
    serif.setStyleHint(QFont::Serif);
    copy_name(info->serif_font, sizeof info->serif_font, serif.defaultFamily());
    // Qt 6.4 has no query of the desktop's colour scheme: a palette whose window is darker
    // than its text is a dark one.
    info->dark = p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
    info->caret_blink_ms = QGuiApplication::styleHints()->cursorFlashTime();
    copy_name(info->platform, sizeof info->platform, QGuiApplication::platformName());
    fill_style_metrics(info);
}

// Any change of the screens is noted for the runtime, which lists them again.
void watch_screen(QScreen* s) {
    QObject::connect(s, &QScreen::geometryChanged, app, [] { queue_screens_note(); });
    QObject::connect(s, &QScreen::logicalDotsPerInchChanged, app, [] { queue_screens_note(); });
}

void watch_screens() {
    for (QScreen* s : QGuiApplication::screens()) watch_screen(s);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen* s) {
        watch_screen(s);
        queue_screens_note();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [] { queue_screens_note(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [] { queue_screens_note(); });
}

// Whether the display's connection broke: Qt would end the process at its next event, so
// nothing of Qt runs from then on.
bool connection_broken() {
    if (display_lost) return true;
    if (!app || is_headless) return false;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // The server's end of the connection, seen before Qt's reader of the display's events has
    // seen it: nothing more to read and the socket closed.
    char byte = 0;
    const bool closed = recv(xcb_get_file_descriptor(c), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    if (closed || xcb_connection_has_error(c)) {
        display_lost = true;
        std::fputs("*** Rozo Error: the display went away; windows are closed\n", stderr);
        queue_record(new_record(ZEL_GUI_NOTE_DISPLAY_LOST, 0));
    }
    return display_lost;
}

bool usable() { return started && app && !connection_broken(); }

// ---- screens ----

std::map<const QScreen*, uint32_t> screen_ids;
uint32_t last_screen_id = 0;

}  // namespace

uint32_t screen_id(const QScreen* s) {
    auto it = screen_ids.find(s);
    if (it != screen_ids.end()) return it->second;
    const uint32_t id = ++last_screen_id;
    screen_ids[s] = id;
    QObject::connect(s, &QObject::destroyed, [s] { screen_ids.erase(s); });
    return id;
}

namespace {

// Device pixels: the value times the ratio, rounded half away from zero.
int32_t device_pixels(double v, double ratio) {
    const double p = v * ratio;
    return int32_t(p < 0 ? -std::floor(-p + 0.5) : std::floor(p + 0.5));
}

// ---- the interface ----

int32_t start(ZelGuiInfo* info, char* error, size_t error_size) {
    auto fail = [&](const std::string& why) {
        start_error = why;
        if (error && error_size) std::snprintf(error, error_size, "%s", why.c_str());
        return 0;
    };
    if (started) {
        if (!app) return fail(start_error);
        fill_info(info);
        return 1;
    }
    started = true;
    try {
        if (QCoreApplication::instance()) return fail("another Qt application runs in the process");
        const std::string platform = platform_argument();
        if (platform.rfind("offscreen", 0) == 0 && !platform_plugin_present("qoffscreen"))
            return fail("no display, and Qt's offscreen platform plugin is missing");
        // QApplication keeps argc and argv for its life.
        static char arg0[] = "zel";
        static char arg1[] = "-platform";
        static std::string arg2;
        arg2 = platform;
        static char* argv[] = {arg0, arg1, arg2.data(), nullptr};
        static int argc = 3;
        qInstallMessageHandler(message_handler);
        // QApplication sets the C library's locale from the environment; the interpreter reads
        // and writes numbers in the one it started with.
        const char* locale = std::setlocale(LC_ALL, nullptr);
        const std::string saved_locale = locale ? locale : "C";
        {
            HiddenVariable session("SESSION_MANAGER");
            app = new QApplication(argc, argv);
        }
        std::setlocale(LC_ALL, saved_locale.c_str());
        app->setQuitOnLastWindowClosed(false);
        const QString name = QGuiApplication::platformName();
        is_headless = name == QLatin1String("offscreen") || name == QLatin1String("minimal");
        {
            const QByteArray named = qgetenv("QT_QPA_PLATFORM");
            is_no_display = is_headless && !named.startsWith("offscreen") && !named.startsWith("minimal");
        }
        // The devices Qt's input events name are made now, before the runtime's exit handler
        // is registered: their registry is then still there when that handler runs.
        QPointingDevice::primaryPointingDevice();
        QInputDevice::primaryKeyboard();
        // So is the thread storage that a window's destruction asks for the current OpenGL
        // context: made later (a popup menu shown makes it), it was gone when the handler
        // destroyed the views, and the process crashed at its exit.
        QOpenGLContext::currentContext();
        install_input_filter(app);
        watch_screens();
        fill_info(&start_info);
        *info = start_info;
        return 1;
    } catch (...) {
        app = nullptr;
        return fail("Qt's application could not start");
    }
}

// At the process's exit the application stays as it is, as in a program that calls exit from
// inside its event loop: Qt's globals go in their own order, and some made after the host
// started are gone by now, which the application's destruction would still touch. Only when
// this process owns the clipboard of a display is the application destroyed, for its
// clipboard to hand what it holds to a clipboard manager.
void shutdown() {
    try {
        if (!app || display_lost || is_headless) return;
        if (!QGuiApplication::clipboard()->ownsClipboard()) return;
        destroy_all_views();
        delete app;
        app = nullptr;
    } catch (...) {
    }
}

int32_t screens(ZelGuiScreen* out, int32_t max) {
    try {
        if (!usable()) return 0;
        const QList<QScreen*> all = QGuiApplication::screens();
        int32_t n = 0;
        for (QScreen* s : all) {
            if (out && n < max) {
                const QRect g = s->geometry();
                const double ratio = s->devicePixelRatio();
                out[n] = ZelGuiScreen{screen_id(s), g.x(), g.y(), device_pixels(g.width(), ratio),
                                      device_pixels(g.height(), ratio), ratio};
            }
            n++;
        }
        return n;
    } catch (...) {
        return 0;
    }
}

uint32_t current_screen() {
    try {
        if (!usable()) return 0;
        QScreen* s = QGuiApplication::screenAt(QCursor::pos());
        if (!s) s = QGuiApplication::primaryScreen();
        return s ? screen_id(s) : 0;
    } catch (...) {
        return 0;
    }
}

// ---- the clipboard on the application ----

int32_t clip_start() { return usable() ? 1 : 0; }

int32_t clip_read(uint8_t** bytes, size_t* n) {
    *bytes = nullptr;
    *n = 0;
    try {
        if (!usable()) return ZEL_CLIP_FAILED;
        // Other programs' announcements that came meanwhile.
        if (!is_headless) QCoreApplication::processEvents();
        QByteArray content;
        const int32_t kind = zel_clipboard::read_content(QGuiApplication::clipboard(), content);
        if (kind <= ZEL_CLIP_EMPTY) return kind;
        auto* out = static_cast<uint8_t*>(std::malloc(content.size() ? size_t(content.size()) : 1));
        if (!out) return ZEL_CLIP_FAILED;
        std::memcpy(out, content.constData(), size_t(content.size()));
        *bytes = out;
        *n = size_t(content.size());
        return kind;
    } catch (...) {
        return ZEL_CLIP_FAILED;
    }
}

int32_t clip_write(int32_t kind, const uint8_t* bytes, size_t n) {
    try {
        if (!usable() || n > size_t(INT32_MAX)) return 0;
        QByteArray content;
        if (bytes && n) content = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(n));
        const int32_t owned = zel_clipboard::write_content(QGuiApplication::clipboard(), kind, content);
        // Without a display the clipboard is the application's own, which never reports an owner.
        return is_headless && kind != ZEL_CLIP_EMPTY && kind <= ZEL_CLIP_IMAGE && kind > 0 ? 1 : owned;
    } catch (...) {
        return 0;
    }
}

void clip_free(uint8_t* bytes) { std::free(bytes); }
void clip_stop() {}
int32_t clip_surrender(uint8_t** bytes, size_t* n) {
    *bytes = nullptr;
    *n = 0;
    return ZEL_CLIP_EMPTY;
}

const ZelQtClipboardApi clipboard_table = {ZEL_QT_CLIPBOARD_API_VERSION, clip_start, clip_read, clip_write,
                                           clip_free, clip_stop, clip_surrender};

// ---- calls that need a live connection ----

// Every call of the interface goes through these guards: once the display went away, a view
// function does nothing and a query answers nothing.
template <typename Fn, typename... A>
void guarded(Fn fn, A... a) {
    try {
        if (usable()) fn(a...);
    } catch (...) {
    }
}
template <typename R, typename Fn, typename... A>
R guarded_value(R none, Fn fn, A... a) {
    try {
        return usable() ? fn(a...) : none;
    } catch (...) {
        return none;
    }
}

// The operations of no answer and the queries, from the list.
#define ZEL_HOST_ARGS(...) __VA_ARGS__
#define ZEL_HOST_OWN(ret, name, params, impl)
#define ZEL_HOST_VIEW(name, params, args) \
    void api_##name params { guarded(zel_gui::name, ZEL_HOST_ARGS args); }
#define ZEL_HOST_QUERY(ret, name, params, args) \
    ret api_##name params { return guarded_value<ret>(0, zel_gui::name, ZEL_HOST_ARGS args); }
#define ZEL_HOST_DATA(type, name, value)
#include "backend/gui/host_api.def"
#undef ZEL_HOST_ARGS

int32_t api_get_text(uint32_t id, char** t, size_t* n) {
    *t = nullptr;
    *n = 0;
    return guarded_value<int32_t>(0, get_text, id, t, n);
}
int32_t api_grab(uint32_t id, uint32_t** p, int32_t* w, int32_t* h) {
    *p = nullptr;
    // (the size asked for a desktop grab is read by grab)
    if (id != 0) *w = *h = 0;
    return guarded_value<int32_t>(0, grab, id, p, w, h);
}
int32_t api_get_widget(uint32_t id, int32_t what, ZelGuiWidgetValue* out) {
    if (out) *out = ZelGuiWidgetValue{};
    return guarded_value<int32_t>(0, get_widget, id, what, out);
}
int32_t api_wait(int32_t timeout_ms) {
    // Not guarded: after the display went, the records queued before are still taken.
    try {
        return started && app ? zel_gui::wait(timeout_ms) : ZEL_GUI_WAIT_NOTHING;
    } catch (...) {
        return ZEL_GUI_WAIT_NOTHING;
    }
}
int32_t api_take_event(int32_t capture, ZelGuiEvent* out) {
    // Records queued before the display went are still told.
    try {
        return zel_gui::take_event(capture, out);
    } catch (...) {
        return 0;
    }
}
int32_t api_begin_capture() {
    try {
        return zel_gui::begin_capture();
    } catch (...) {
        return 0;
    }
}
void api_end_capture(int32_t capture) {
    try {
        zel_gui::end_capture(capture);
    } catch (...) {
    }
}
void api_measure_text(const ZelDrawFont* font, const char* text, size_t n, double* w, double* h) {
    *w = *h = 0;
    guarded(measure_text, font, text, n, w, h);
}
void api_set_view_drawing(uint32_t id, int32_t layer, ZelDrawCanvas* canvas) {
    std::unique_ptr<QPicture> picture(take_picture(canvas));
    try {
        if (usable()) set_view_drawing(id, layer, std::move(picture));
    } catch (...) {
    }
}
void api_free_bytes(void* bytes) { std::free(bytes); }
int32_t api_busy_pump(uint32_t window, int32_t* halt) {
    *halt = 0;
    try {
        return zel_gui::busy_pump(window, halt);
    } catch (...) {
        return 0;
    }
}

const ZelQtGuiApi api_table = {
    ZEL_QT_GUI_API_VERSION,
#define ZEL_HOST_OWN(ret, name, params, impl) impl,
#define ZEL_HOST_VIEW(name, params, args) api_##name,
#define ZEL_HOST_QUERY(ret, name, params, args) api_##name,
#define ZEL_HOST_DATA(type, name, value) value,
#include "backend/gui/host_api.def"
};

}  // namespace

QApplication* application() { return app; }
bool alive() { return !connection_broken(); }
bool headless() { return is_headless; }
bool no_display() { return is_no_display; }

}  // namespace zel_gui

extern "C" __attribute__((visibility("default"))) const ZelQtGuiApi* zel_qt_gui_api() { return &zel_gui::api_table; }
