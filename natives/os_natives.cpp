// Natives that reach the operating system: wait, the environment (set-env get-env list-env),
// other programs (call browse) and file sizes (size?). Only wait and call evaluate Zel code:
// the GUI event step after wait's sleep, and the window console's periodic step during both.
// Operating-system failures of set-env and browse are ignored, as their callers expect.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/series/map.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "natives/native_support.h"
#include "natives/native_units.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/sleep.h"
#include "core/interrupt.h"

namespace zel::natives {

using memory::buf;

namespace os_natives {

// The GUI event loop's entry, system/view/platform/do-event-loop, or nullptr before the
// front end is defined.
const Cell* gui_event_loop() {
    const Cell* v = word::system_field({"view", "platform", "do-event-loop"});
    return v && is_callable_type(type_of(v)) ? v : nullptr;
}

// Whether a window is open: a face in the pane of one of system/view/screens.
bool window_open() {
    const Cell* v = word::system_field({"view", "screens"});
    if (!v || !is_any_block_type(type_of(v))) return false;
    const Cell* screens = block::head(v);
    for (int32_t i = 0, n = block::length(v); i < n; i++) {
        if (type_of(&screens[i]) != TYPE_OBJECT) continue;
        const Cell* pane = object::field(&screens[i], symbol::intern("pane"));
        if (pane && is_any_block_type(type_of(pane)) && block::length(pane) > 0) return true;
    }
    return false;
}

// Runs the GUI event loop once without waiting; false when the call unwinds.
bool run_event_loop_once(const Cell* loop) {
    Cell fn = *loop;
    collector::RootGuard keep(&fn);
    Cell* mark = stack::top;
    Cell* no_wait = stack::push();
    set_logic(no_wait, true);
    interp::call_with_args_status(&fn, symbol::intern("do-event-loop"), no_wait, 1);
    if (stack::unwinding()) return false;
    // Its result is on the stack: nothing of the call stays.
    stack::top = mark;
    return true;
}

// wait: a duration in seconds (integer!, float!) or a time!; the result is none. After the
// sleep the GUI event loop runs once without waiting, so pending events are handled (one
// queued event). While a window is open the sleep is cut in slices of a few milliseconds, each
// followed by such a step of the loop: the window paints, its timers and input are handled for
// the whole duration instead of freezing until its end. While the window console evaluates, the
// slices also run its periodic step (its window stays alive, and Escape halts the wait).
void wait(const int32_t* refs) {
    Cell* value = arg(0);
    uint32_t t = type_of(value);
    if (t != TYPE_INTEGER && t != TYPE_FLOAT && t != TYPE_TIME) error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    double seconds = t == TYPE_INTEGER ? double(int_value(value)) : float_value(value);
    Cell nothing;
    set_none(&nothing);
    stack::set_result(&nothing);
    const uint64_t duration_ms = platform::sleep_duration_ms(seconds);
    const auto start = std::chrono::steady_clock::now();
    auto left_ms = [&]() -> uint64_t {
        const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const uint64_t g = gone.count() < 0 ? 0 : uint64_t(gone.count());
        return g >= duration_ms ? 0 : duration_ms - g;
    };
    constexpr uint64_t SLICE_MS = 5;
    // An interrupt (Ctrl+C at the console) ends the sleep at once and halts.
    auto interrupted = [] { return interrupt::requested; };
    // Whole milliseconds as seconds that sleep_ms turns back into as many (never one fewer).
    auto seconds_of = [](uint64_t ms) { return double(ms) / 1000.0 + 1e-7; };
    for (uint64_t left = duration_ms; left > 0 && !interrupt::requested;) {
        const Cell* loop = window_open() ? gui_event_loop() : nullptr;
        // A periodic step may be asked for meanwhile too (the window console keeps its
        // window alive while a command runs): then the sleep also goes in slices.
        if (!loop && !interrupt::tick_hook) {
            if (left == duration_ms) platform::sleep_ms(seconds, interrupted);
            else platform::sleep_ms(seconds_of(left), interrupted);
            break;
        }
        platform::sleep_ms(seconds_of(std::min(left, SLICE_MS)), interrupted);
        if (interrupt::tick_due && !interrupt::requested) interrupt::run_tick();
        // The step at the end is the one after the sleep.
        if ((left = left_ms()) == 0 || interrupt::requested) break;
        if (loop && !run_event_loop_once(loop)) return;
        left = left_ms();
    }
    if (interrupt::requested) interrupt::take();
    if (const Cell* loop = gui_event_loop()) {
        if (!run_event_loop_once(loop)) return;
        stack::set_result(&nothing);
    }
}

// ---- environment ----

// The variable name: the text of a string or the spelling of a word.
std::string variable_name(const Cell* var) {
    if (is_all_word_type(type_of(var))) return std::string(symbol::spelling(word_symbol(var)));
    return string::to_utf8(var);
}

void set_env(const int32_t* refs) {
    std::string name = variable_name(arg(0));
    const Cell* value = arg(1);
    if (type_of(value) == TYPE_STRING) platform::write_env_var(name, string::to_utf8(value));
    else platform::remove_env_var(name);
    stack::set_result(value);
}

void get_env(const int32_t* refs) {
    std::optional<std::string> value = platform::read_env_var(variable_name(arg(0)));
    Cell r;
    if (value) string::from_utf8(&r, *value);
    else set_none(&r);
    stack::set_result(&r);
}

// list-env: a map! of name strings to value strings.
void list_env(const int32_t* refs) {
    auto vars = platform::list_env_vars();
    // The strings live on the stack (rooted) until the map is made from them.
    Cell* first = stack::top;
    for (const auto& [name, value] : vars) {
        Cell* k = stack::push();
        string::from_utf8(k, name);
        Cell* v = stack::push();
        string::from_utf8(v, value);
    }
    Cell r;
    map::from_cells(&r, first, uint32_t(stack::top - first));
    stack::set_result(&r);
}

// ---- processes ----

enum CallRef { R_WAIT, R_SHOW, R_CONSOLE, R_SHELL, R_INPUT, R_OUTPUT, R_ERROR };

// The bytes of a string (UTF-8) or binary!, from its index.
std::string bytes_of(const Cell* v) {
    if (type_of(v) != TYPE_BINARY) return string::to_utf8(v);
    SeriesBuf* b = buf(series_node(v));
    uint32_t head = series::clipped_head(v);
    return std::string(reinterpret_cast<const char*>(b->data()) + head, b->length() - head);
}

void redirect_output(const Cell* target, platform::ChildOutput& out) {
    if (!target) return;
    if (type_of(target) == TYPE_FILE) {
        out.kind = platform::ChildOutput::Kind::FILE;
        out.path = string::to_utf8(target);
    } else {
        out.kind = platform::ChildOutput::Kind::CAPTURE;
        // No more than the target series can still take: a child that writes more is ended.
        size_t used = buf(series_node(target))->tail;
        out.limit = used < memory::series_limit ? memory::series_limit - used : 0;
    }
}

// Appends captured output to its string! (decoded as UTF-8) or binary! target.
void append_captured(const Cell* target, const std::string& bytes) {
    if (!target || bytes.empty()) return;
    uint32_t node = series_node(target);
    if (type_of(target) == TYPE_BINARY) {
        SeriesBuf* b = memory::ensure_room(node, bytes.size());
        std::memcpy(b->data() + b->tail, bytes.data(), bytes.size());
        b->tail += uint32_t(bytes.size());
    } else if (type_of(target) != TYPE_FILE) {
        string::append_utf8(node, bytes);
    }
}

// call: runs a command; the exit code when waited for, else the process id; -1 on failure.
void call(const int32_t* refs) {
    const Cell* cmd = arg(0);
    Cell r;
    // An empty command is done before the launcher sees any refinement.
    if (string::length(cmd) <= 0) {
        set_integer(&r, 0);
        return stack::set_result(&r);
    }
    if (used(refs, R_CONSOLE)) error::raise(error::ERR_INTERNAL_NOT_DONE);
    platform::CallRequest request;
    request.command = string::to_utf8(cmd);
    request.single_program = type_of(cmd) == TYPE_FILE;
    request.shell = used(refs, R_SHELL);
    request.wait = used(refs, R_WAIT);
    if (const Cell* in = ref_arg(refs, R_INPUT)) {
        if (type_of(in) == TYPE_FILE) {
            request.input.kind = platform::ChildInput::Kind::FILE;
            request.input.path = string::to_utf8(in);
        } else {
            request.input.kind = platform::ChildInput::Kind::BYTES;
            request.input.bytes = bytes_of(in);
        }
    }
    const Cell* out = ref_arg(refs, R_OUTPUT);
    const Cell* err = ref_arg(refs, R_ERROR);
    redirect_output(out, request.output);
    redirect_output(err, request.error);
    if (interrupt::armed || interrupt::tick_hook) request.interrupted = [] { return bool(interrupt::requested); };
    // While the window console evaluates, its periodic step runs during the wait too: the
    // window paints and moves, and Escape halts the call (the program is asked to end).
    if (interrupt::tick_hook)
        request.step = [] {
            if (interrupt::tick_due && !interrupt::requested) interrupt::run_tick();
        };
    int64_t result = platform::call(request);
    if (interrupt::requested) interrupt::take();
    // What was captured stays in the targets, also when an output passed its limit and the
    // call ends in no-memory.
    append_captured(out, request.output.captured);
    append_captured(err, request.error.captured);
    if (request.output.overflowed || request.error.overflowed) memory::raise_no_memory();
    set_integer(&r, int32_t(result));
    stack::set_result(&r);
}

// browse: opens a URL or file in the desktop's default application; the result is unset.
void browse(const int32_t* refs) {
    platform::open_with_default_application(string::to_utf8(arg(0)));
    Cell nothing;
    set_unset(&nothing);
    stack::set_result(&nothing);
}

// ---- files ----

// size?: the size of a file; none for a directory or a file that cannot be opened. Sizes
// beyond the integer range come back as float!.
void size_q(const int32_t* refs) {
    std::optional<uint64_t> size = platform::file_size(string::to_utf8(arg(0)));
    Cell r;
    if (!size) set_none(&r);
    else if (*size > 2147483647u) set_float(&r, double(*size));
    else set_integer(&r, int32_t(*size));
    stack::set_result(&r);
}

}  // namespace os_natives

}  // namespace zel::natives
