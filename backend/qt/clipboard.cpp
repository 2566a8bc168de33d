// The desktop clipboard through Qt's QClipboard: text, file lists (text/uri-list) and images
// (image/png). Built as a module of its own that the clipboard loads on first use
// (io/clipboard_qt.h).
//
// The owner of an X selection hands its content over only when another program asks for it,
// by answering that program's request from its event loop. The interpreter cannot run Qt's
// event loop (it computes, sleeps in `wait`, blocks in `call/wait` or on input), so the
// QGuiApplication lives on a thread of its own that runs the loop for the rest of the process;
// reads and writes are posted to that thread and the interpreter waits for their answer. At
// exit the loop ends and the application is destroyed, and Qt hands what this process owns to
// the desktop's clipboard manager when one runs.
//
// Nothing here throws across the interface: every failure is a result.
#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend/qt/hidden_variable.h"
#include "backend/qt/clipboard_mime.h"
#include "io/clipboard_qt.h"

namespace {

// ---- the loop's thread and its state ----

// IDLE until started; UP while the loop runs; CLOSING while the application is destroyed after
// the loop ended; STOPPED after; FAILED when no application could be used.
enum class State { IDLE, UP, FAILED, CLOSING, STOPPED };

// What the threads share. Never destroyed: the loop's thread outlives the process's exit
// handlers, which must not destroy what it may still touch.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    State state = State::IDLE;
    bool started = false;             // start has been called
    std::thread::id loop_id;          // the loop's thread
    QGuiApplication* app = nullptr;   // the loop thread's; read by others while UP
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// An X server that loses its last client resets itself, and while it does it closes the
// connections that were still being set up. The connection that finds the display answering is
// therefore kept open until Qt has made its own (see run_loop): were it closed first, the server
// could reset under Qt's connection, and the clipboard would stay in the process although the
// display is there. Null until then, and after.
xcb_connection_t* display_probe = nullptr;
bool running_on_x = false;   // the application runs on the X display (set before it starts)

// Whether the local display named has its socket in the file system, where an X server on
// this machine makes it (":N", "unix:N", or a path to the socket).
bool local_socket_present(const char* name) {
    char* host = nullptr;
    int number = 0;
    if (!xcb_parse_display(name, &host, &number, nullptr)) return false;
    std::string h = host ? host : "";
    std::free(host);
    if (!h.empty() && h[0] == '/') return access(h.c_str(), F_OK) == 0;
    if (!h.empty() && h != "unix") return false;
    return access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
}

// An open connection to the X server at the display named, once it has answered a request;
// null when it does not answer. A server that is resetting itself (its last client has just
// gone) closes a connection still being set up: when the display's socket is there, it is asked
// again a few times, a little later each time.
xcb_connection_t* connect_x_display(const char* name) {
    for (int attempt = 0;; ++attempt) {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(name, &screen);
        if (c && xcb_connection_has_error(c) == 0) {
            // A round trip: a connection the server closed while resetting fails here.
            xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
            if (reply) {
                std::free(reply);
                return c;
            }
        }
        if (c) xcb_disconnect(c);
        if (attempt == 5 || !local_socket_present(name)) return nullptr;
        usleep(useconds_t(20000) << attempt);
    }
}

// Whether a Wayland compositor accepts a connection on the socket named (an absolute path,
// else a name in XDG_RUNTIME_DIR).
bool wayland_display_answers(const char* name) {
    std::string path = name;
    if (path[0] != '/') {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The Qt platform that serves the display the environment names, once the display has
// answered: "xcb" for DISPLAY (its connection left in display_probe), else "wayland" for
// WAYLAND_DISPLAY; null when neither answers.
const char* reachable_platform() {
    const char* x = std::getenv("DISPLAY");
    if (x && *x && (display_probe = connect_x_display(x))) {
        running_on_x = true;
        return "xcb";
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && wayland_display_answers(wayland)) return "wayland";
    return nullptr;
}

// Whether the "minimal" platform plugin is where Qt looks for platforms. The application is
// started with it as the fallback of the display's platform, because Qt ends the process when
// no platform at all can be loaded; without it nothing is started.
bool fallback_platform_present() {
    QStringList dirs;
    QByteArray named = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!named.isEmpty()) dirs << QString::fromLocal8Bit(named);
    QByteArray plugin_path = qgetenv("QT_PLUGIN_PATH");
    for (const QString& dir : QString::fromLocal8Bit(plugin_path).split(u':', Qt::SkipEmptyParts))
        dirs << dir + QStringLiteral("/platforms");
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return std::any_of(dirs.cbegin(), dirs.cend(), [](const QString& dir) {
        return QFileInfo::exists(dir + QStringLiteral("/libqminimal.so"));
    });
}

// Qt's complaints while the platform starts (a display it cannot use, a missing extension)
// are dropped: the clipboard then stays in the process, which is not an error.
void quiet_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// ---- waking the loop for other programs ----

// Qt's reader of the display's events wakes the event loop of the thread Qt takes for the
// process's main one: the first thread that used Qt. When that is another thread (the image
// codecs ran on the interpreter's before the clipboard started), nothing wakes this loop for
// another program's request. While this process owns the clipboard a timer then wakes it often
// enough that the request is answered without a delay a person would notice; it stops when the
// clipboard is given up or taken by another program.
QTimer* owner_wakeup = nullptr;   // the loop thread's; null when the loop is woken by Qt itself

// Has the loop handle the display's queued events on its next pass: Qt's source of them runs
// only after a wake-up of the loop, which is what the reader of the events would have sent.
void wake_for_display() { QAbstractEventDispatcher::instance()->wakeUp(); }

void make_owner_wakeup(QGuiApplication* a) {
    if (QCoreApplication::eventDispatcher() == QAbstractEventDispatcher::instance()) return;
    owner_wakeup = new QTimer(a);
    owner_wakeup->setInterval(20);
    QObject::connect(owner_wakeup, &QTimer::timeout, a, [] {
        if (QGuiApplication::clipboard()->ownsClipboard()) wake_for_display();
        else owner_wakeup->stop();
    });
}

using zel_qt::HiddenVariable;

// Creates the application on this thread with the platform named (and "minimal" after it, so
// that a plugin that fails to load gives a headless application instead of ending the
// process); null unless the named platform is the one that came up.
QGuiApplication* start_application(const char* platform) {
    // QGuiApplication keeps argc and argv for its life.
    static char arg0[] = "zel";
    static char arg1[] = "-platform";
    static char arg2[32];
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static int argc = 3;
    std::snprintf(arg2, sizeof arg2, "%s;minimal", platform);

    QtMessageHandler previous = qInstallMessageHandler(quiet_handler);
    // QCoreApplication sets the C library's locale from the environment; the interpreter
    // formats and reads numbers in the locale it started with, so that one is put back.
    const char* locale = std::setlocale(LC_ALL, nullptr);
    std::string saved_locale = locale ? locale : "C";
    QGuiApplication* a = nullptr;
    {
        // A desktop session would take the process for one of its clients (asking it to save
        // its state at logout, starting it again at the next login).
        HiddenVariable session("SESSION_MANAGER");
        try {
            a = new QGuiApplication(argc, argv);
        } catch (...) {
            a = nullptr;
        }
    }
    std::setlocale(LC_ALL, saved_locale.c_str());
    bool usable = a && QGuiApplication::platformName() == QLatin1String(platform) && QGuiApplication::clipboard();
    qInstallMessageHandler(previous);
    if (!usable) {
        delete a;
        return nullptr;
    }
    a->setQuitOnLastWindowClosed(false);
    make_owner_wakeup(a);
    return a;
}

void set_state(State state, QGuiApplication* app) {
    Shared& sh = shared();
    std::lock_guard<std::mutex> guard(sh.lock);
    sh.app = app;
    sh.state = state;
    sh.changed.notify_all();
}

[[noreturn]] void run_loop(const char* platform) {
    QGuiApplication* a = fallback_platform_present() ? start_application(platform) : nullptr;
    // Qt's connection is made (or has failed): the probe may go without the server resetting.
    if (display_probe) xcb_disconnect(display_probe);
    display_probe = nullptr;
    set_state(a ? State::UP : State::FAILED, a);
    if (a) {
        // The event loop without QGuiApplication::exec's extras: that one also starts the
        // accessibility bridge, which connects to the session bus (and where there is none
        // has one launched for the display), all for windows this process never shows.
        QCoreApplication::exec();
        set_state(State::CLOSING, nullptr);
        // The clipboard's destruction hands what this process owns to a clipboard manager.
        delete a;
        owner_wakeup = nullptr;
        set_state(State::STOPPED, nullptr);
    }
    // The thread stays until the process ends: Qt's objects made on it (its plugins' among
    // them) keep a reference to its thread data, which they release when Qt's globals are
    // destroyed at exit; were the thread gone, that data would be freed before. Every signal
    // is blocked here, so nothing wakes it.
    for (;;) pause();
}

// ---- requests run on the loop's thread ----

struct Request {
    int32_t kind = ZEL_CLIP_EMPTY;
    QByteArray bytes;   // in: what to write; out: what was read
    int32_t result = ZEL_CLIP_FAILED;
    bool done = false;   // under lock
};

// Runs work on the loop's thread and waits for it; false when the loop is not running (or
// ends before the work could run).
bool on_loop(const std::shared_ptr<Request>& request, void (*work)(Request&)) {
    Shared& sh = shared();
    std::unique_lock<std::mutex> guard(sh.lock);
    if (sh.state != State::UP || !sh.app) return false;
    bool posted = QMetaObject::invokeMethod(
        sh.app,
        [request, work] {
            try {
                work(*request);
            } catch (...) {
                request->result = ZEL_CLIP_FAILED;
            }
            Shared& sh = shared();
            std::lock_guard<std::mutex> done_guard(sh.lock);
            request->done = true;
            sh.changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return false;
    sh.changed.wait(guard, [&] { return request->done || sh.state != State::UP; });
    return request->done;
}

void read_work(Request& r) {
    // The display's events that came meanwhile first: a change of owner announced there makes
    // Qt forget the formats it knew of the previous owner's content.
    wake_for_display();
    QCoreApplication::processEvents();
    r.result = zel_clipboard::read_content(QGuiApplication::clipboard(), r.bytes);
}

void write_work(Request& r) {
    r.result = zel_clipboard::write_content(QGuiApplication::clipboard(), r.kind, r.bytes);
    if (r.result && r.kind != ZEL_CLIP_EMPTY && owner_wakeup) owner_wakeup->start();
}

// What this process owns on the clipboard, for the GUI host that takes over (nothing when
// another program owns it).
void snapshot_work(Request& r) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    r.result = clipboard->ownsClipboard() ? zel_clipboard::read_content(clipboard, r.bytes) : ZEL_CLIP_EMPTY;
}

// ---- the interface ----

int32_t start() {
    Shared& sh = shared();
    std::unique_lock<std::mutex> guard(sh.lock);
    if (sh.started) return sh.state == State::UP ? 1 : 0;
    sh.started = true;
    try {
        // Qt takes the first thread that uses it for the process's main one, whose event loop
        // alone it wakes for the display's events: that must be the interpreter's, where the
        // GUI host makes its application if a window is opened later.
        QThread::currentThread();
        const char* platform = reachable_platform();
        if (!platform) {
            sh.state = State::FAILED;
            return 0;
        }
        // The loop's thread takes no asynchronous signal (an interrupt belongs to the
        // interpreter's thread); the threads Qt starts from it inherit that.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread loop(run_loop, platform);
            sh.loop_id = loop.get_id();
            loop.detach();
        } catch (...) {
            if (display_probe) xcb_disconnect(display_probe);
            display_probe = nullptr;
            sh.state = State::FAILED;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        sh.changed.wait(guard, [&] { return sh.state != State::IDLE; });
        return sh.state == State::UP ? 1 : 0;
    } catch (...) {
        sh.state = State::FAILED;
        return 0;
    }
}

int32_t read_clipboard(uint8_t** bytes, size_t* n) {
    *bytes = nullptr;
    *n = 0;
    try {
        auto request = std::make_shared<Request>();
        if (!on_loop(request, read_work)) return ZEL_CLIP_FAILED;
        if (request->result <= ZEL_CLIP_EMPTY) return request->result;
        size_t size = size_t(request->bytes.size());
        auto* out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!out) return ZEL_CLIP_FAILED;
        std::memcpy(out, request->bytes.constData(), size);
        *bytes = out;
        *n = size;
        return request->result;
    } catch (...) {
        return ZEL_CLIP_FAILED;
    }
}

int32_t write_clipboard(int32_t kind, const uint8_t* bytes, size_t n) {
    if (n > size_t(INT32_MAX)) return 0;
    try {
        auto request = std::make_shared<Request>();
        request->kind = kind;
        if (bytes && n) request->bytes = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(n));
        if (!on_loop(request, write_work)) return 0;
        return request->result;
    } catch (...) {
        return 0;
    }
}

void free_bytes(uint8_t* bytes) { std::free(bytes); }

void stop();

int32_t surrender(uint8_t** bytes, size_t* n) {
    *bytes = nullptr;
    *n = 0;
    int32_t kind = ZEL_CLIP_EMPTY;
    try {
        auto request = std::make_shared<Request>();
        if (on_loop(request, snapshot_work) && request->result > ZEL_CLIP_EMPTY) {
            size_t size = size_t(request->bytes.size());
            auto* out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            if (out) {
                std::memcpy(out, request->bytes.constData(), size);
                *bytes = out;
                *n = size;
                kind = request->result;
            }
        }
    } catch (...) {
    }
    // The GUI host's application connects to the display once this one has closed its
    // connection; were that the server's last client, the server would reset under the host's
    // new connection. A connection of its own stays open for the rest of the process.
    static xcb_connection_t* bridge = nullptr;
    const char* x = std::getenv("DISPLAY");
    if (!bridge && running_on_x && x && *x) bridge = connect_x_display(x);
    stop();
    return kind;
}

void stop() {
    try {
        Shared& sh = shared();
        std::unique_lock<std::mutex> guard(sh.lock);
        // Qt itself may end the process from the loop's thread (when the display goes away);
        // that thread cannot wait for itself.
        if (sh.state != State::UP || std::this_thread::get_id() == sh.loop_id) return;
        QMetaObject::invokeMethod(sh.app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        sh.changed.wait(guard, [&] { return sh.state == State::STOPPED; });
    } catch (...) {
    }
}

const ZelQtClipboardApi api_table = {ZEL_QT_CLIPBOARD_API_VERSION, start, read_clipboard, write_clipboard,
                                     free_bytes, stop, surrender};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZelQtClipboardApi* zel_qt_clipboard_api() { return &api_table; }
