// Shared by the fuzz harnesses: start the runtime once, run one input as a catch site of
// every language error and unwinding, and collect now and then so memory stays bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/block.h"
#include "core/collector.h"
#include "core/interpreter.h"
#include "core/stack.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/string.h"
#include "datatypes/lexer/lexer.h"
#include "console/console_routines.h"
#include "platform/current_dir.h"
#include "platform/parallel.h"
#include "startup/runtime.h"

namespace zel::fuzz {

inline void init_runtime() {
    static bool done = false;
    if (done) return;
    done = true;
    // Work the runtime spreads over threads (decoding a large text) runs on this thread
    // alone: the coverage of code on other threads, and which way their waits for each other
    // went, depend on timing, and the same seed would not repeat the same run.
    platform::limit_threads(0);
    // The runtime starts in "/" and the harness goes back after: the library keeps the
    // current folder's name (system/options/path) from its start, and its characters, compared
    // on the way, would feed libFuzzer's mutations the random name of run.sh's scratch folder.
    // libFuzzer writes its corpus and findings there by relative paths.
    const std::string here = platform::get_current_dir();
    platform::set_current_dir("/");
    runtime::init_for_tests(console::define_routines);
    platform::set_current_dir(here);
}

// Splits off the input's first byte, which picks the harness's entry and options, leaving the
// rest as the input proper. False (nothing to run) when no byte is left for the mode, or
// fewer than min_rest bytes after it.
inline bool take_mode(const uint8_t*& data, size_t& size, uint8_t& mode, size_t min_rest = 0) {
    if (size < 1 + min_rest) return false;
    mode = data[0];
    data++;
    size--;
    return true;
}

// Runs fn with every error and non-local exit stopped here; the stacks are put back after.
template <typename Fn>
void run_guarded(Fn&& fn) {
    stack::capture(fn);
    static unsigned runs = 0;
    if (++runs % 64 == 0) collector::run_cycle();
}

// Evaluates the harness's Zel source (the functions its checks call) on the first call only.
inline void define_once(std::string_view source) {
    static bool defined = false;
    if (defined) return;
    defined = true;
    run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, source);
        interp::eval_block(code, false);
    });
}

// How check_finds_fault hands the input over.
enum class Text { STRING, BINARY };

// Calls the Zel function named check with the input as a string! (or binary!) followed by the
// integers given; true when the call ran to its end and returned true (a round trip found
// broken). Errors and unwindings inside the call are stopped and count as not broken.
inline bool check_finds_fault(std::string_view check, const uint8_t* data, size_t size,
                              std::initializer_list<int32_t> ints = {}, Text as = Text::STRING) {
    bool broken = false;
    run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, check);
        Cell* text = stack::push_none();
        if (as == Text::BINARY) binary::from_memory(text, data, size);
        else string::from_utf8(text, std::string_view(reinterpret_cast<const char*>(data), size));
        block::append(series_node(code), text);
        for (int32_t n : ints) {
            Cell* c = stack::push_none();
            integer::write_cell(c, n);
            block::append(series_node(code), c);
        }
        interp::eval_block(code, false);
        if (stack::unwinding()) return;
        const Cell* r = stack::top - 1;
        broken = type_of(r) == TYPE_LOGIC && logic_value(r);
    });
    return broken;
}

}  // namespace zel::fuzz
