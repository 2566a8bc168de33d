// The runtime interface: everything a program outside the runtime (the console's entry point
// and terminal, embedders and tools) needs to start Zel, evaluate text,
// show values and errors, and take the output of print. It is the only runtime header such a
// program includes; nothing here exposes cells, nodes or the value stack.
//
// Contract:
// - Call start (once) before anything else, on the thread that will run the interpreter (the
//   main thread: the native stack guard is armed there).
// - No call here lets an error or another unwinding (break, throw, halt ...) escape: each
//   reports its outcome. A call that evaluates Zel code may run the collector; Value handles
//   stay valid across it (the runtime keeps what they hold alive).
// - Strings in and out are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::api {

// ---- start-up ----

// Prepares the process (signals, a large native stack, the fault reporter), then builds the
// runtime and evaluates the library. args: the command line without the program name. Ends
// the process with status 1 when the library cannot be loaded. define_routines, when given,
// is called while the runtime starts, before the library runs: the program defines its own
// routines there with define_routine (the console passes console::define_routines).
void start(const std::vector<std::string>& args, void (*define_routines)() = nullptr);

// Ends the process with status once what must end first has ended (the GUI's windows and
// application, while the libraries' globals they touch still live); returning from main
// instead would leave that to the exit handlers, after some of those globals are gone.
[[noreturn]] void end(int status);

// Forgets an interrupt (Ctrl+C) that came while nothing was being evaluated.
void clear_interrupt();
// An interrupt as a Ctrl+C signal gives one, for a Ctrl+C read as a key: true when
// interrupts halt evaluations (halt_on_interrupt), false (and nothing done) otherwise.
bool request_interrupt();

// What the language sees of the command line (system/options and system/script).
struct CommandLine {
    std::vector<std::string> args;   // system/options/args: a block of strings
    bool any_arguments = false;      // false: system/script/args is none, else the raw text of raw
    std::vector<std::string> raw;    // the arguments whose text system/script/args holds
    std::string script;              // system/options/script as a file! (empty: none)
};
// Publishes the command line to the language; system/options/boot becomes the executable's
// path (a string!), system/options/home the current folder (a file! ending in "/"): the
// caller's folder, which a script run in its own folder resolves its arguments against.
void publish_command_line(const CommandLine& line);

// ---- values ----

// A handle on one Zel value, kept alive by the runtime while the handle exists. Starts as
// unset!. Move-only; a moved-from handle may only be destroyed or assigned to.
class Value {
public:
    Value();
    ~Value();
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    // The runtime's slot for the value (for the implementation).
    uint32_t slot() const { return slot_; }
private:
    uint32_t slot_;
};

// The datatype's name ("integer!", "block!" ...).
std::string type_name(const Value& v);
bool is_unset(const Value& v);
bool is_none(const Value& v);
// Anything but none and false.
bool is_truthy(const Value& v);
// An integer!'s value, a char!'s code point, a float! or percent! truncated; 0 otherwise.
int64_t to_integer(const Value& v);
// The text of a string-like value from its position, or a word's spelling, as UTF-8; empty
// for other values.
std::string text(const Value& v);
// The 0-based position of a series value (0 for other values).
int64_t position(const Value& v);
// The values of a block-like value from its position (empty for other values).
std::vector<Value> items(const Value& v);

// Makers: each replaces what the handle held.
void set_none(Value& v);
void set_logic(Value& v, bool on);
void set_integer(Value& v, int64_t n);
void set_char(Value& v, uint32_t code_point);
void set_pair(Value& v, int32_t x, int32_t y);
// A new string! of the UTF-8 text (invalid sequences become U+FFFD).
void set_text(Value& v, std::string_view utf8);
// A word! of that spelling, bound to the global context.
void set_word(Value& v, std::string_view spelling);
// A new block! of copies of the values.
void set_block(Value& v, const std::vector<Value>& values);

// ---- routines ----

// A routine's arguments (in spec order) and its result, which starts as none.
class Args {
public:
    Args(std::vector<Value>& args, Value& result) : args_(args), result_(result) {}
    int count() const { return int(args_.size()); }
    const Value& operator[](int i) const { return args_[size_t(i)]; }
    Value& result() { return result_; }
private:
    std::vector<Value>& args_;
    Value& result_;
};
using RoutineFn = void (*)(Args& args);

// Defines a global routine whose body is C++. spec: the text of its spec block (arguments and
// their types, no refinements). The runtime checks argument types before the call. The
// function must not evaluate Zel code. Call it only from the define_routines hook given to
// start, which runs before the library does.
void define_routine(std::string_view name, std::string_view spec, RoutineFn fn);

// ---- evaluating text ----

enum class Outcome {
    Value,     // evaluated; the value is the result
    Error,     // raised an error; the value is the error! value
    Nothing,   // ended by another unwinding that reached the top (quit ...)
    Halted,    // ended by the console's halt request (`halt`: halt-request thrown to console)
};

// Reads source text into a block. On a syntax error, returns false and out holds the error.
bool load(std::string_view text, Value& out);

// Splits a loaded script: true when the block starts with the word Zel and a header block,
// with body set to the block after the header; false for any other block.
bool script_body(const Value& code, Value& body);

// Runs the preprocessor (`expand-directives`) over a loaded script from its header word on,
// changing the block in place, as the console does before it evaluates a script. out gets
// the error when the expansion raises one.
Outcome expand_script(const Value& code, Value& out);

// Evaluates a block as the console does: as `try [do code]` (errors name do when no
// function runs) under a catch of the throws named console. out gets the last value, the
// error, or the value thrown to console; the thrown word halt-request gives Halted.
Outcome evaluate(const Value& code, Value& out);

// Loads and evaluates text.
Outcome evaluate_text(std::string_view text, Value& out);

// The same for a call the program makes itself, as start-up code does (the console's
// `system/console/launch`): the loaded block counts as library code, so an error raised
// under it takes no `near` from it and a tracer does not step into it.
Outcome evaluate_as_library(std::string_view text, Value& out);

// The character that opens the construct the text ends inside of ('[', '(' or '{'), or 0
// when the text is complete (or wrong in a way that more lines cannot mend).
char open_delimiter(std::string_view text);

// ---- molding and forming ----

// mold and form of the value into out. With limit >= 0 the text holds at most limit
// characters: a longer one is cut to limit - 3 characters (at least 1) followed by "...".
// False when molding raised an error (a value's own handler): out then holds the formed error.
bool mold(const Value& v, std::string& out, int32_t limit = -1);
bool form(const Value& v, std::string& out, int32_t limit = -1);
// The error as the console shows it ("*** Script Error: ..." with its where and near lines).
std::string form_error(const Value& error);

// ---- output ----

// Receives the text of print (new_line 1) and prin (new_line 0), and low-level output. While
// no print hook is added, print writes to standard output itself.
using PrintHook = void (*)(const char* text, long length, int new_line);
using OutputHook = void (*)(const char* text, long length, int new_line);
void add_print_hooks(PrintHook print, OutputHook output);
void remove_print_hooks(PrintHook print, OutputHook output);
// Hands the text of print and prin, and every piece of low-level output, to a Zel function of
// two arguments (the text as a new string!, and true after print or a low-level line end,
// false after prin) in place of standard output: a window that shows the output. The
// function runs untraced; with fewer than 60 call frames or 80 value cells left the output
// raises internal/stack-overflow instead, so a deep recursion that prints fails with an
// error. A value that is not a function stops the routing.
void route_output_to(const Value& function);
// Prints text as print does (through the hooks, or to standard output).
void print(std::string_view text, bool new_line = true);
// Writes text to standard output unformatted and flushes it (prompts, the console's own lines).
void write_stdout(std::string_view text);

// ---- host services a console needs ----

// True when standard input is a terminal.
bool input_is_terminal();
// Columns a code point takes on a terminal: 0 (combining marks, NUL), 1, or 2 (wide).
int display_width(uint32_t code_point);
// Columns of the terminal on standard output (80 when unknown).
int terminal_columns();
// Reads a whole file; false when it cannot be read.
bool read_file(const std::string& path, std::string& out);
// Writes text as the whole new content of the file at path, atomically (a temporary file of
// its own beside it, renamed over path): false with the reason on failure.
bool replace_file(const std::string& path, std::string_view text, std::string& reason);
// Locks a folder against other processes for a read, change and write of a file in it (a
// handle, -1 when no lock could be had in about five seconds); unlock_folder releases it.
int lock_folder(const std::string& path);
void unlock_folder(int handle);
// Changes the current folder; false on failure.
bool change_dir(const std::string& path);
// True when standard output is a terminal.
bool output_is_terminal();

// The terminal a console edits its lines on (standard input and output). Raw mode: no echo,
// no line buffering, no signals from keys, bracketed paste asked for; every way out of the
// process puts the terminal back as it was.
bool enter_raw_mode();
void leave_raw_mode();
bool in_raw_mode();
// True once the terminal has hung up: its input has ended, whatever is still buffered.
bool terminal_hung_up();
// The character the terminal's Backspace key sends (its erase character); -1 when unknown.
int terminal_erase_char();
// Columns and rows of the terminal; 0 when unknown.
void terminal_size(int& columns, int& rows);
// Reads up to n bytes of standard input, waiting at most timeout_ms (-1: no limit): the count,
// 0 when the time passed, -1 at the end of the input or after a hang-up, -2 when a signal
// (a resize) ended the wait.
long read_input(uint8_t* out, size_t n, int timeout_ms);
bool input_pending();
// A resize happened since the last call (answered once).
bool take_resized();

// From now on an interrupt (Ctrl+C) halts the running evaluation at its next expression
// (evaluate then gives Halted) instead of ending the process.
void halt_on_interrupt();

}  // namespace zel::api
