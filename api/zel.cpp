// The runtime interface (see zel.h): a thin layer over start-up, the lexer, the interpreter,
// the mold and form actions, the error former and the print hooks. Every entry point catches
// the unwindings its work can raise, so none crosses into the caller.
#include "api/zel.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/actions.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/interrupt.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/print_hooks.h"
#include "core/routines.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/tracer.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/series/char_width.h"
#include "datatypes/lexer/lexer.h"
#include "platform/console_io.h"
#include "platform/current_dir.h"
#include "platform/files.h"
#include "platform/os_info.h"
#include "platform/process.h"
#include "platform/process_exit.h"
#include "platform/terminal.h"
#include "startup/runtime.h"

namespace zel::api {

namespace {

// The cells behind Value handles: a root section of the collector. A Cell* into it is
// re-derived after anything that may make a new handle (the vector may move).
constexpr uint32_t NO_SLOT = UINT32_MAX;
std::vector<Cell> slots;
std::vector<uint32_t> free_slots;

void mark_slots() { collector::mark_cells(slots.data(), slots.data() + slots.size()); }

uint32_t take_slot() {
    static bool registered = false;
    if (!registered) {
        collector::add_root_marker(&mark_slots);
        registered = true;
    }
    uint32_t s;
    if (!free_slots.empty()) {
        s = free_slots.back();
        free_slots.pop_back();
    } else {
        s = uint32_t(slots.size());
        slots.emplace_back();
    }
    set_unset(&slots[s]);
    return s;
}

Cell* cell(const Value& v) { return &slots[v.slot()]; }

// The system/<object>/<field> cell, or nullptr.
Cell* system_field(const char* object_name, const char* field) {
    const Cell* sys = word::global_value("system");
    if (!sys || type_of(sys) != TYPE_OBJECT) return nullptr;
    const Cell* o = object::field(sys, symbol::intern(object_name));
    if (!o || type_of(o) != TYPE_OBJECT) return nullptr;
    return object::field(o, symbol::intern(field));
}

// The raw command-line text of arguments: joined by single blanks, an empty argument or one
// holding a blank or a tab between double quotes.
std::string raw_text(const std::vector<std::string>& args) {
    std::string text;
    for (size_t i = 0; i < args.size(); i++) {
        if (i) text += ' ';
        const std::string& a = args[i];
        if (a.empty() || a.find_first_of(" \t") != std::string::npos) text += '"' + a + '"';
        else text += a;
    }
    return text;
}

// Molds or forms into a new string, cut as zel.h says; raises what the value's handler raises.
std::string text_of(const Cell* value, int32_t limit, bool molded) {
    Cell text;
    uint32_t node = string::new_node(64);
    set_series(&text, TYPE_STRING, node);
    collector::RootGuard keep(&text);
    Cell v = *value;
    collector::RootGuard keep_value(&v);
    int32_t budget = limit < 0 ? -1 : limit + 5;
    if (molded) actions::mold_into(&v, node, false, false, false, budget);
    else actions::form_into(&v, node, budget);
    if (limit >= 0) {
        string::truncate(node, uint32_t(budget));
        if (int32_t(memory::buf(node)->length()) > limit) {
            int32_t cut = limit - 3;
            if (cut < 1) cut = 1;
            string::truncate(node, uint32_t(cut));
            string::append_ascii(node, "...");
        }
    }
    return string::node_to_utf8(node);
}

bool shown(const Value& v, std::string& out, int32_t limit, bool molded) {
    if (stack::capture([&] { out = text_of(cell(v), limit, molded); }) == stack::LEVEL_NONE) return true;
    Cell err = stack::unwind_value;
    collector::RootGuard keep(&err);
    out = error::form_to_utf8(&err);
    return false;
}

}  // namespace

// ---- start-up ----

namespace {

// system/build/date: when the build was configured (ZEL_BUILD_EPOCH, seconds since 1970 in
// UTC, given by CMake), as a date with its time in UTC.
void publish_build_date() {
#ifdef ZEL_BUILD_EPOCH
    stack::capture([&] {
        Cell* f = system_field("build", "date");
        if (!f) return;
        int64_t epoch = int64_t(ZEL_BUILD_EPOCH);
        int64_t day = date::day_count(1970, 1, 1) + epoch / 86400;
        uint32_t word = date::word_from_day_count(day, date::pack_zone(0, 0, false), true);
        date::set_cell(f, word, double(epoch % 86400));
    });
#endif
}

}  // namespace

void start(const std::vector<std::string>& args, void (*define_routines)()) {
    platform::start_process();
    runtime::init(args, define_routines);
    publish_build_date();
}

void end(int status) { platform::exit_process(status); }

void publish_command_line(const CommandLine& line) {
    stack::capture([&] {
        collector::RootedCell block;
        block::init_cell(&block, int64_t(line.args.size()));
        for (const std::string& a : line.args) {
            Cell s;
            string::from_utf8(&s, a);
            block::append(series_node(&block), &s);
        }
        if (Cell* f = system_field("options", "args")) *f = *&block;
        if (Cell* f = system_field("script", "args")) {
            if (line.any_arguments) string::from_utf8(f, raw_text(line.raw));
            else set_none(f);
        }
        if (Cell* f = system_field("options", "script")) {
            if (line.script.empty()) set_none(f);
            else string::from_utf8(f, line.script, TYPE_FILE);
        }
        // The folder the program was started in: a script runs in its own folder, and reaches
        // its caller's through this one.
        if (Cell* f = system_field("options", "home")) {
            std::string dir = platform::get_current_dir();
            if (dir.empty()) set_none(f);
            else {
                if (dir.back() != '/') dir += '/';
                string::from_utf8(f, dir, TYPE_FILE);
            }
        }
        if (Cell* f = system_field("options", "boot")) {
            std::string exe = platform::executable_path();
            if (exe.empty()) set_none(f);
            else string::from_utf8(f, exe);
        }
    });
}

// ---- values ----

Value::Value() : slot_(take_slot()) {}

Value::~Value() {
    if (slot_ == NO_SLOT) return;
    set_unset(&slots[slot_]);
    free_slots.push_back(slot_);
}

Value::Value(Value&& other) noexcept : slot_(other.slot_) { other.slot_ = NO_SLOT; }

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        this->~Value();
        slot_ = other.slot_;
        other.slot_ = NO_SLOT;
    }
    return *this;
}

std::string type_name(const Value& v) { return actions::type_name(type_of(cell(v))); }

bool is_unset(const Value& v) { return type_of(cell(v)) == TYPE_UNSET; }
bool is_none(const Value& v) { return type_of(cell(v)) == TYPE_NONE; }

bool is_truthy(const Value& v) {
    const Cell* c = cell(v);
    return !(type_of(c) == TYPE_NONE || (type_of(c) == TYPE_LOGIC && c->d1 == 0));
}

int64_t to_integer(const Value& v) {
    const Cell* c = cell(v);
    switch (type_of(c)) {
        case TYPE_INTEGER: return int_value(c);
        case TYPE_CHAR: return int64_t(c->d2);
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double d = float_value(c);
            return d != d ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : int64_t(d);
        }
        default: return 0;
    }
}

std::string text(const Value& v) {
    const Cell* c = cell(v);
    if (is_text_type(type_of(c))) return string::to_utf8(c);
    if (is_all_word_type(type_of(c))) return std::string(symbol::spelling(word_symbol(c)));
    return {};
}

int64_t position(const Value& v) {
    const Cell* c = cell(v);
    return is_series_type(type_of(c)) ? int64_t(series_head(c)) : 0;
}

std::vector<Value> items(const Value& v) {
    std::vector<Value> out;
    if (!is_any_block_type(type_of(cell(v)))) return out;
    int32_t n = block::length(cell(v));
    out.reserve(size_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; i++) {
        out.emplace_back();
        // Re-derived at each step: a new handle may move the slots.
        const Cell* b = cell(v);
        if (i >= block::length(b)) break;
        *cell(out.back()) = block::head(b)[i];
    }
    return out;
}

void set_none(Value& v) { zel::set_none(cell(v)); }
void set_logic(Value& v, bool on) { zel::set_logic(cell(v), on); }
void set_integer(Value& v, int64_t n) {
    zel::set_integer(cell(v), int32_t(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n));
}
void set_char(Value& v, uint32_t code_point) { zel::set_char(cell(v), code_point); }
void set_pair(Value& v, int32_t x, int32_t y) { zel::set_pair(cell(v), x, y); }

void set_text(Value& v, std::string_view utf8) {
    Cell s;
    set_unset(&s);
    stack::capture([&] { string::from_utf8(&s, utf8); });
    *cell(v) = s;
}

void set_word(Value& v, std::string_view spelling) {
    Cell w;
    set_unset(&w);
    stack::capture([&] { word::make_global(&w, TYPE_WORD, spelling); });
    *cell(v) = w;
}

void set_block(Value& v, const std::vector<Value>& values) {
    stack::capture([&] {
        collector::RootedCell b;
        block::init_cell(&b, int64_t(values.size()));
        for (const Value& x : values) block::append(series_node(&b), cell(x));
        *cell(v) = *&b;
    });
}

// ---- routines ----

namespace {

// Routines defined through this interface: the core's routine registry holds plain function
// pointers, so each of these has a trampoline of its own that knows its index here.
struct HostRoutine {
    RoutineFn fn;
    int arity;
};
std::vector<HostRoutine> host_routines;
constexpr size_t MAX_HOST_ROUTINES = 64;

void call_host_routine(size_t index, Cell* args) {
    const HostRoutine& r = host_routines[index];
    std::vector<Value> values(size_t(r.arity));
    // Copied from the argument cells, which lie on the value stack and do not move.
    for (int i = 0; i < r.arity; i++) *cell(values[size_t(i)]) = args[i];
    Value result;
    zel::set_none(cell(result));
    Args a(values, result);
    r.fn(a);
    args[0] = *cell(result);
}

template <size_t I>
void host_trampoline(Cell* args) {
    call_host_routine(I, args);
}

template <size_t... I>
constexpr std::array<routines::RoutineFn, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
    return {&host_trampoline<I>...};
}
constexpr auto trampolines = make_trampolines(std::make_index_sequence<MAX_HOST_ROUTINES>());

}  // namespace

void define_routine(std::string_view name, std::string_view spec, RoutineFn fn) {
    if (host_routines.size() >= MAX_HOST_ROUTINES) {
        std::fprintf(stderr, "*** Start-up error: more than %zu host routines\n", MAX_HOST_ROUTINES);
        std::exit(1);
    }
    size_t index = host_routines.size();
    uint32_t level = stack::capture([&] {
        collector::RootedCell spec_block, out;
        lexer::load_utf8(&spec_block, spec);
        routines::define(name, &spec_block, trampolines[index], &out);
        int arity = int((out->header >> HEADER_ROUTINE_ARITY_SHIFT) & 31);
        host_routines.push_back({fn, arity});
    });
    if (level != stack::LEVEL_NONE) {
        std::fprintf(stderr, "*** Start-up error: the spec of routine %.*s does not load\n", int(name.size()),
                     name.data());
        std::exit(1);
    }
}

// ---- evaluating text ----

bool load(std::string_view text, Value& out) {
    Cell loaded;
    set_unset(&loaded);
    collector::RootGuard keep(&loaded);
    if (stack::capture([&] { lexer::load_utf8(&loaded, text); }) == stack::LEVEL_NONE) {
        *cell(out) = loaded;
        return true;
    }
    *cell(out) = stack::unwind_value;
    return false;
}

bool script_body(const Value& code_in, Value& body) {
    const Cell* code = cell(code_in);
    if (type_of(code) != TYPE_BLOCK) return false;
    const Cell* head = block::head(code);
    if (block::length(code) < 2 || type_of(head) != TYPE_WORD || symbol::spelling(word_symbol(head)) != "Zel" ||
        type_of(head + 1) != TYPE_BLOCK)
        return false;
    Cell rest = *code;
    set_series_head(&rest, series_head(code) + 2);
    *cell(body) = rest;
    return true;
}

Outcome expand_script(const Value& code, Value& out) {
    // The preprocessor reports its own errors and then halts: the halt request ends the
    // expansion with nothing to evaluate.
    Value call;
    if (!load("expand-directives", call)) {
        *cell(out) = *cell(call);
        return Outcome::Error;
    }
    block::append(series_node(cell(call)), cell(code));
    return evaluate(call, out);
}

Outcome evaluate(const Value& code_in, Value& out) {
    collector::RootedCell code;
    *&code = *cell(code_in);
    Cell result;
    set_unset(&result);
    collector::RootGuard keep(&result);
    interrupt::clear();   // one that came while the console waited for input
    uint32_t level = stack::capture([&] {
        // Evaluate as `try [do code]` does, so that errors name `do` when no function
        // call is under way. The try frame is also the console's catch: throws named
        // console end there.
        stack::open_frame(sym(SYM_TRY), 0, stack::FRAME_CATCH, stack::FRAME_CONSOLE_CATCH);
        stack::open_frame(symbol::intern("do"), 0, stack::FRAME_NATIVE);
        interp::eval_block(&code, false);
        if (!stack::unwinding()) result = *(stack::top - 1);
    });
    if (level == stack::LEVEL_NONE) {
        *cell(out) = result;
        return Outcome::Value;
    }
    // Only a throw named console reaches the top as a throw: the others found no catch and
    // were raised as errors where they were thrown.
    if (level == stack::LEVEL_THROW) {
        const Cell* thrown = &stack::unwind_value;
        if (type_of(thrown) == TYPE_WORD && symbol::same_canonical(word_symbol(thrown), sym(SYM_HALT_REQUEST))) {
            set_unset(cell(out));
            return Outcome::Halted;
        }
        *cell(out) = *thrown;
        return Outcome::Value;
    }
    if (level != stack::LEVEL_ERROR) {
        set_unset(cell(out));
        return Outcome::Nothing;
    }
    *cell(out) = stack::unwind_value;
    return Outcome::Error;
}

Outcome evaluate_text(std::string_view text, Value& out) {
    Value code;
    if (!load(text, code)) {
        *cell(out) = *cell(code);
        return Outcome::Error;
    }
    return evaluate(code, out);
}

Outcome evaluate_as_library(std::string_view text, Value& out) {
    Value code;
    if (!load(text, code)) {
        *cell(out) = *cell(code);
        return Outcome::Error;
    }
    memory::buf(series_node(cell(code)))->flags |= F_LIBRARY_CODE;
    return evaluate(code, out);
}

char open_delimiter(std::string_view text) {
    char open = 0;
    stack::capture([&] { open = lexer::open_at_end(reinterpret_cast<const uint8_t*>(text.data()), text.size()); });
    return open;
}

// ---- molding and forming ----

bool mold(const Value& v, std::string& out, int32_t limit) { return shown(v, out, limit, true); }
bool form(const Value& v, std::string& out, int32_t limit) { return shown(v, out, limit, false); }

std::string form_error(const Value& error) {
    Cell err = *cell(error);
    collector::RootGuard keep(&err);
    return error::form_to_utf8(&err);
}

// ---- output ----

void add_print_hooks(PrintHook print, OutputHook output) { print_hooks::add(print, output); }
void remove_print_hooks(PrintHook print, OutputHook output) { print_hooks::remove(print, output); }

namespace {

// The function output is routed to (route_output_to), kept in a slot of its own.
Value* route_target = nullptr;

void routed_output(const char* text, long length, int new_line) {
    if (!route_target) return;
    const size_t n = length < 0 ? std::char_traits<char>::length(text) : size_t(length);
    // Room for the call and what the function does with the text.
    if (stack::limit - stack::top < 80 || stack::flimit - stack::ftop < 60)
        error::raise(error::ERR_INTERNAL_STACK_OVERFLOW);
    Cell args[2];
    string::from_utf8(&args[0], std::string_view(text, n));
    collector::RootGuard keep_text(&args[0]);
    set_logic(&args[1], new_line != 0);
    Cell fn = *cell(*route_target);
    collector::RootGuard keep_fn(&fn);
    // The output is not itself traced; the tracer is on again afterwards, by any route.
    struct Untraced {
        bool saved = tracer::active;
        Untraced() { tracer::active = false; }
        ~Untraced() { tracer::active = saved; }
    } untraced;
    interp::call_with_args(&fn, symbol::intern("vprint"), args, 2);
}

}  // namespace

void route_output_to(const Value& function) {
    const uint32_t t = type_of(cell(function));
    const bool on = t == TYPE_FUNCTION || t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_ROUTINE;
    if (!on) {
        remove_print_hooks(&routed_output, &routed_output);
        return;
    }
    if (!route_target) route_target = new Value();
    *cell(*route_target) = *cell(function);
    // Once: a second routing only changes the function.
    remove_print_hooks(&routed_output, &routed_output);
    add_print_hooks(&routed_output, &routed_output);
}

void print(std::string_view text, bool new_line) {
    stack::capture([&] { print_hooks::call_print(text, new_line); });
}

void write_stdout(std::string_view text) {
    std::fflush(stdout);
    platform::write_stdout(text);
}

// ---- host services ----

bool input_is_terminal() { return platform::stdin_is_terminal(); }

int display_width(uint32_t code_point) { return char_width::of(code_point); }

bool output_is_terminal() { return platform::stdout_is_terminal(); }
bool enter_raw_mode() { return platform::enter_raw_mode(); }
void leave_raw_mode() { platform::leave_raw_mode(); }
bool in_raw_mode() { return platform::in_raw_mode(); }
bool terminal_hung_up() { return platform::hung_up(); }
int terminal_erase_char() { return platform::erase_char(); }
void terminal_size(int& columns, int& rows) {
    platform::TerminalSize s = platform::terminal_size();
    columns = s.columns;
    rows = s.rows;
}
long read_input(uint8_t* out, size_t n, int timeout_ms) { return platform::read_input(out, n, timeout_ms); }
bool input_pending() { return platform::input_pending(); }
bool take_resized() { return platform::take_resized(); }

int terminal_columns() {
    int n = platform::terminal_columns();
    return n > 0 ? n : 80;
}

// Read through the platform layer: a stream of the C++ library would set up its locale
// machinery at every start only for this one read.
bool read_file(const std::string& path, std::string& out) {
    platform::InputFile in(path);
    if (!in.is_open()) return false;
    out.clear();
    size_t have = 0;
    size_t room = size_t(in.size_hint()) + 1;   // one byte more sees the end in the same pass
    for (;;) {
        out.resize(have + room);
        int64_t n = in.read_fully(reinterpret_cast<uint8_t*>(out.data()) + have, room);
        if (n < 0) return false;
        have += size_t(n);
        if (size_t(n) < room) break;
        room = have < 65536 ? 65536 : have;
    }
    out.resize(have);
    return true;
}

bool replace_file(const std::string& path, std::string_view text, std::string& reason) {
    return platform::replace_file(path, text, reason);
}

int lock_folder(const std::string& path) { return platform::lock_dir(path); }
void unlock_folder(int handle) { platform::unlock_dir(handle); }

void halt_on_interrupt() {
    interrupt::armed = true;
    platform::on_interrupt(interrupt::request);
}

void clear_interrupt() { interrupt::clear(); }

bool request_interrupt() {
    if (!interrupt::armed) return false;
    interrupt::request();
    return true;
}

// The library keeps the current directory in system/options/path: it follows the change
// (stored directly, the directory is current already).
bool change_dir(const std::string& path) {
    if (!platform::set_current_dir(path)) return false;
    std::string dir = platform::get_current_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    stack::capture([&] {
        if (Cell* f = system_field("options", "path")) string::from_utf8(f, dir, TYPE_FILE);
    });
    return true;
}

}  // namespace zel::api
