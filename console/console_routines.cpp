// The console's routines (see console_routines.h).
#include "console/console_routines.h"

#include <cstdio>
#include <string>
#include <vector>

#include "api/zel.h"
#include "console/key_decoder.h"
#include "console/line_view.h"

namespace zel::console {

namespace {

LineView view;
KeyDecoder decoder;
// Bytes read from the terminal and not decoded yet.
std::vector<uint8_t> pending;
size_t pending_at = 0;

bool interactive() { return api::input_is_terminal() && api::output_is_terminal(); }

void terminal_dims(int& columns, int& rows) {
    api::terminal_size(columns, rows);
    if (columns <= 0) columns = 80;
    if (rows <= 0) rows = 24;
}

// Writes output, with line feeds as carriage return and line feed while the terminal is raw.
void write_out(const char* text, size_t n) {
    std::fflush(stdout);
    if (!api::in_raw_mode()) {
        api::write_stdout(std::string_view(text, n));
        return;
    }
    std::string out;
    out.reserve(n + 16);
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    api::write_stdout(out);
}

// The column the cursor stands in after text that started at column col.
int column_after(const char* text, size_t n, int col, int columns) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len = decode_utf8(p + i, n - i, true, cp);
        i += len;
        if (cp == '\n' || cp == '\r') col = 0;
        else if (cp == '\t') col = (col / 8 + 1) * 8;
        else if (cp == 0x1b) {
            // An escape sequence takes no room: skipped up to its final letter.
            while (i < n && !((p[i] >= '@' && p[i] <= '~') && p[i] != '[')) i++;
            if (i < n) i++;
        } else if (cp >= 0x20) col += api::display_width(cp);
        if (col >= columns) col %= columns;
    }
    return col;
}

void shown_output(const char* text, long length, int new_line) {
    size_t n = length < 0 ? std::char_traits<char>::length(text) : size_t(length);
    bool was_shown = view.shown();
    view.erase();
    write_out(text, n);
    if (new_line) write_out("\n", 1);
    int columns, rows;
    terminal_dims(columns, rows);
    view.start_col = column_after(text, n, view.start_col, columns);
    if (new_line) view.start_col = 0;
    if (was_shown) {
        // The line being edited goes on below the output.
        if (view.start_col != 0) {
            write_out("\n", 1);
            view.start_col = 0;
        }
        view.redraw();
    }
}

// ---- routines ----

void interactive_p(api::Args& a) { api::set_logic(a.result(), interactive()); }
void input_tty_p(api::Args& a) { api::set_logic(a.result(), api::input_is_terminal()); }

void size(api::Args& a) {
    int columns, rows;
    terminal_dims(columns, rows);
    api::set_pair(a.result(), columns, rows);
}

// One line of standard input (not a terminal in raw mode) without its line end; none at the
// end of the input, and after the terminal hung up (a hang-up sent while the terminal stays
// open would otherwise leave the console waiting for a line nobody can type). Read through
// C's stdio, as the input is not a terminal being edited.
void read_line(api::Args& a) {
    std::string line;
    bool any = false;
    for (int c; !api::terminal_hung_up() && (c = std::getchar()) != EOF;) {
        any = true;
        if (c == '\n') break;
        line += char(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    api::clear_interrupt();
    if (!any) api::set_none(a.result());
    else api::set_text(a.result(), line);
}

// Keys typed after a line was taken (those that came with it, and those typed since while
// the terminal is still raw) are read before it leaves raw mode: the terminal's own line
// editing would take them otherwise (a Ctrl+D there is lost, a Ctrl+C only a key for the next
// ask). They wait for the next ask, except a Ctrl+C key (not a byte of a paste), which halts
// the command about to run as it would once that runs. A copy of the decoder tells the keys
// apart; the next ask decodes the bytes left with the decoder itself.
void take_typed_ahead() {
    uint8_t buf[4096];
    while (api::input_pending()) {
        long got = api::read_input(buf, sizeof buf, 0);
        if (got <= 0) break;
        pending.insert(pending.end(), buf, buf + got);
    }
    KeyDecoder scan = decoder;
    for (size_t i = pending_at; i < pending.size();) {
        Key key;
        size_t used = scan.decode(pending.data() + i, pending.size() - i, false, key);
        if (used == 0) break;   // a key cut short, or a paste whose end has not come
        if (key.kind == Key::Char && key.code == 0x03 && !key.alt && api::request_interrupt())
            pending.erase(pending.begin() + long(i), pending.begin() + long(i + used));
        else i += used;
    }
}

void raw(api::Args& a) {
    if (api::is_truthy(a[0])) api::set_logic(a.result(), api::enter_raw_mode());
    else {
        bool was_raw = api::in_raw_mode();
        if (was_raw) take_typed_ahead();
        api::leave_raw_mode();
        // What came between that reading and the change of mode is held as raw bytes, which
        // the terminal now gives at once: no key is left to the terminal's own editing.
        if (was_raw) take_typed_ahead();
        api::set_logic(a.result(), true);
    }
}

// Waits for the next key. The result: none at the end of the input, the word resize after a
// change of the terminal's size, or a block of the key (a char!, a word! naming the key, or a
// string! of text), then ctrl?, shift?, alt? and pasted? as logic values.
void read_key(api::Args& a) {
    Key key;
    for (;;) {
        if (api::take_resized()) {
            api::set_word(a.result(), "resize");
            return;
        }
        if (pending.size() > pending_at) {
            size_t used = decoder.decode(pending.data() + pending_at, pending.size() - pending_at, false, key);
            if (used > 0) {
                pending_at += used;
                if (key.kind != Key::None) break;
                continue;
            }
        }
        // More bytes are needed. A lone escape waits a little for the rest of its sequence; a
        // paste waits longer for its end mark.
        pending.erase(pending.begin(), pending.begin() + long(pending_at));
        pending_at = 0;
        int timeout = decoder.pasting() ? 2000 : pending.empty() ? -1 : 60;
        uint8_t buf[4096];
        long got = api::read_input(buf, sizeof buf, timeout);
        if (got > 0) {
            pending.insert(pending.end(), buf, buf + got);
            continue;
        }
        if (got == -2) continue;   // a signal: a resize is looked at first
        if (!pending.empty() || decoder.pasting()) {
            // Nothing more came: what is there is decided now.
            size_t used = decoder.decode(pending.data(), pending.size(), true, key);
            if (used == 0 && !pending.empty()) used = 1;   // never stuck on a byte
            pending_at = used > pending.size() ? pending.size() : used;
            if (key.kind != Key::None) break;
            continue;
        }
        if (got == -1) break;   // the end of the input
    }
    api::clear_interrupt();
    if (key.kind == Key::None) {
        api::set_none(a.result());
        return;
    }
    // Backspace sends the terminal's erase character (127, or 8 on some terminals); the other
    // of the two comes from Ctrl+H or Ctrl+Backspace: Ctrl is held.
    if (key.kind == Key::Char && (key.code == 8 || key.code == 127)) {
        bool erase_is_8 = api::terminal_erase_char() == 8;
        if (key.code == (erase_is_8 ? 127u : 8u)) key.ctrl = true;
    }
    std::vector<api::Value> parts(5);
    switch (key.kind) {
        case Key::Char: api::set_char(parts[0], key.code); break;
        case Key::Named: api::set_word(parts[0], key.name); break;
        default: api::set_text(parts[0], key.text); break;
    }
    api::set_logic(parts[1], key.ctrl);
    api::set_logic(parts[2], key.shift);
    api::set_logic(parts[3], key.alt);
    api::set_logic(parts[4], key.pasted);
    api::set_block(a.result(), parts);
}

void pending_p(api::Args& a) {
    api::set_logic(a.result(), pending.size() > pending_at || decoder.pasting() || api::input_pending());
}

// Draws the edited line: the whole line from its head (prompt and input), the caret's index
// in it, the index from which characters are hidden (-1: none), a selection's two indexes, and
// style runs as a flat block of integers: start length colour (-1: none) flags (1 bold,
// 2 underline), starts counted from the line's head.
void draw(api::Args& a) {
    LineState s;
    std::string utf8 = api::text(a[0]);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
    s.text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        i += decode_utf8(p + i, utf8.size() - i, true, cp);
        s.text.push_back(cp);
    }
    auto clamp = [&](int64_t v) { return v < 0 ? size_t(0) : size_t(v) > s.text.size() ? s.text.size() : size_t(v); };
    s.caret = clamp(api::to_integer(a[1]));
    s.mask_from = api::to_integer(a[2]) < 0 ? SIZE_MAX : clamp(api::to_integer(a[2]));
    s.sel_start = clamp(api::to_integer(a[3]));
    s.sel_end = clamp(api::to_integer(a[4]));
    if (s.sel_start > s.sel_end) std::swap(s.sel_start, s.sel_end);
    std::vector<api::Value> runs = api::items(a[5]);
    for (size_t i = 0; i + 3 < runs.size(); i += 4) {
        StyleRun r;
        r.start = clamp(api::to_integer(runs[i]));
        r.length = size_t(api::to_integer(runs[i + 1]) < 0 ? 0 : api::to_integer(runs[i + 1]));
        r.color = int(api::to_integer(runs[i + 2]));
        int64_t flags = api::to_integer(runs[i + 3]);
        r.bold = flags & 1;
        r.underline = flags & 2;
        s.styles.push_back(r);
    }
    int columns, rows;
    terminal_dims(columns, rows);
    view.draw(s, columns, rows);
}

void finish(api::Args&) { view.finish(); }

void clear_screen(api::Args&) {
    api::write_stdout("\x1b[H\x1b[2J");
    view.screen_cleared();
}

void color_index(api::Args& a) {
    api::set_integer(a.result(), nearest_256(int(api::to_integer(a[0])), int(api::to_integer(a[1])),
                                             int(api::to_integer(a[2]))));
}

// system/console/init: the terminal's title, through the escape sequence terminals know; a
// standard output that is no terminal gets nothing.
void title(api::Args& a) {
    if (!api::output_is_terminal()) return;
    std::string t = api::text(a[0]);
    std::string clean;
    for (char c : t)
        if (uint8_t(c) >= 0x20 && c != 0x7f) clean += c;
    api::write_stdout("\x1b]0;" + clean + "\x07");
}

// A line on the diagnostic output (standard error), for what the console reports about itself.
// Reported while a line is edited (a history that cannot be written), it goes above the line,
// which is drawn again below it, as output does.
void warn(api::Args& a) {
    std::fflush(stdout);
    bool was_shown = view.shown();
    view.erase();
    std::string text = api::text(a[0]) + "\n";
    std::string line;
    for (char c : text) {
        if (c == '\n' && api::in_raw_mode()) line += '\r';
        line += c;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (was_shown) {
        view.start_col = 0;
        view.redraw();
    }
}

// The window console's output: print, prin and low-level output go to the function given
// (its terminal's vprint); none stops that.
void route_output(api::Args& a) { api::route_output_to(a[0]); }

// The console's configuration file: written whole through a temporary file of this process
// renamed over it (none, or the reason it failed), and a lock on its folder held while a
// session reads, merges and writes it (a handle; -1 when none was had).
void cfg_write(api::Args& a) {
    std::string reason;
    if (api::replace_file(api::text(a[0]), api::text(a[1]), reason)) api::set_none(a.result());
    else api::set_text(a.result(), reason);
}

void cfg_lock(api::Args& a) { api::set_integer(a.result(), api::lock_folder(api::text(a[0]))); }
void cfg_unlock(api::Args& a) { api::unlock_folder(int(api::to_integer(a[0]))); }

void catch_interrupts(api::Args&) { api::halt_on_interrupt(); }
void forget_interrupt(api::Args&) { api::clear_interrupt(); }

void shown_print(const char* text, long length, int new_line) { shown_output(text, length, new_line); }
void shown_low_level(const char* text, long length, int new_line) { shown_output(text, length, new_line); }

}  // namespace

void install_terminal_output() { api::add_print_hooks(&shown_print, &shown_low_level); }

void define_routines() {
    api::define_routine("_term-interactive?", "", interactive_p);
    api::define_routine("_term-input-tty?", "", input_tty_p);
    api::define_routine("_term-size", "", size);
    api::define_routine("_term-read-line", "", read_line);
    api::define_routine("_term-raw", "on [logic!]", raw);
    api::define_routine("_term-read-key", "", read_key);
    api::define_routine("_term-pending?", "", pending_p);
    api::define_routine("_term-draw",
                        "text [string!] caret [integer!] mask [integer!] sel-start [integer!] sel-end [integer!] "
                        "styles [block! none!]",
                        draw);
    api::define_routine("_term-finish", "", finish);
    api::define_routine("_term-clear-screen", "", clear_screen);
    api::define_routine("_term-color", "r [integer!] g [integer!] b [integer!]", color_index);
    api::define_routine("_term-title", "str [string!]", title);
    api::define_routine("_term-warn", "text [string!]", warn);
    api::define_routine("_term-catch-interrupts", "", catch_interrupts);
    api::define_routine("_gui-route-output", "fn [any-function! none!]", route_output);
    api::define_routine("_term-forget-interrupt", "", forget_interrupt);
    api::define_routine("_cfg-write", "path [string!] text [string!]", cfg_write);
    api::define_routine("_cfg-lock", "dir [string!]", cfg_lock);
    api::define_routine("_cfg-unlock", "handle [integer!]", cfg_unlock);
}

}  // namespace zel::console
