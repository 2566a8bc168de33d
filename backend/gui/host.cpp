// Loading and starting the GUI host (see host.h).
#include "backend/gui/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/interpreter.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "io/clipboard.h"
#include "platform/process_exit.h"
#include "platform/shared_library.h"

namespace zel::gui {

namespace {

const ZelQtGuiApi* table = nullptr;   // loaded
const ZelQtGuiApi* started = nullptr; // and started
bool tried = false;
bool initialising = false;
std::string failure;
ZelGuiInfo start_info{};

const ZelQtGuiApi* load_module() {
#ifdef ZEL_QT_GUI_MODULE_PATH
    const char* built = ZEL_QT_GUI_MODULE_PATH;
#else
    const char* built = nullptr;
#endif
    auto entry = reinterpret_cast<const ZelQtGuiApi* (*)()>(
        platform::load_own_module("libzel_qt_gui.so", "ZEL_QT_GUI_MODULE", built, "zel_qt_gui_api"));
    const ZelQtGuiApi* t = entry ? entry() : nullptr;
    return t && t->version == ZEL_QT_GUI_API_VERSION ? t : nullptr;
}

void shutdown_host() {
    if (started) started->shutdown();
}

[[noreturn]] void raise_failure() {
    Cell text;
    string::from_utf8(&text, "GUI backend: " + failure);
    error::raise(error::ERR_ACCESS_CANNOT_OPEN, &text);
}

// system/view/screens, or null before the front end is loaded.
// Asked at every use of the host: the words are interned once (a symbol keeps its id).
Cell* screens_field() {
    static const uint32_t system_word = symbol::intern("system"), view_word = symbol::intern("view"),
                          screens_word = symbol::intern("screens");
    const int32_t at = context::index_of(context::global, system_word, true);
    Cell* system = at < 0 ? nullptr : context::value_at(context::global, at);
    if (!system || type_of(system) != TYPE_OBJECT) return nullptr;
    Cell* view = object::field(system, view_word);
    if (!view || type_of(view) != TYPE_OBJECT) return nullptr;
    return object::field(view, screens_word);
}

// The front end's start, when nothing has run it yet (a routine was called before view,
// layout or the screen list were used).
void start_front_end() {
    Cell* screens = screens_field();
    if (!screens || type_of(screens) != TYPE_NONE || initialising) return;
    Cell* system = word::global_value("system");
    Cell* view = object::field(system, symbol::intern("view"));
    Cell* platform = object::field(view, symbol::intern("platform"));
    if (!platform || type_of(platform) != TYPE_OBJECT) return;
    Cell init = *object::field(platform, symbol::intern("init"));
    if (!is_callable_type(type_of(&init))) return;
    initialising = true;
    struct Done {
        ~Done() { initialising = false; }
    } done;
    collector::RootGuard keep(&init);
    interp::call_with_args(&init, symbol::intern("init"), nullptr, 0);
    stack::drop(1);
}

}  // namespace

const ZelQtGuiApi& host() {
    if (!started) {
        if (!tried) {
            tried = true;
            table = load_module();
            if (!table) {
                failure = std::string("the Qt module cannot be loaded (") + platform::load_error() + ")";
            } else {
                // The process has one Qt application: the clipboard's own goes first, and
                // what this process put on the clipboard comes along.
                clipboard::Handover handover = clipboard::release_for_gui();
                char why[256] = {0};
                if (table->start(&start_info, why, sizeof why)) {
                    started = table;
                    clipboard::adopt_gui(table->clipboard, handover);
                    // Views and the application end while Qt's own globals still live.
                    platform::before_exit(shutdown_host);
                } else {
                    failure = why[0] ? why : "Qt cannot start";
                    clipboard::adopt_gui(nullptr, handover);
                }
            }
        }
        if (!started) raise_failure();
    }
    start_front_end();
    return *started;
}

const ZelQtGuiApi* running_host() { return started; }

const ZelGuiInfo& info() { return start_info; }

}  // namespace zel::gui
