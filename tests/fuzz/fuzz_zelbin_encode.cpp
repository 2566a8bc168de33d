// Builds values from the input bytes and sends them through both Zelbin writers and back.
// The bytes are read as a little program (one statement per operation byte, its operands
// after it) that fills a block with scalars of every kind the writer knows, strings of every
// unit size, binaries, blocks, parens, paths, hashes, maps, objects (with change handlers),
// words bound to objects and functions, functions, natives, actions, ops, errors, images,
// vectors, deep nestings, and shared and cyclic series made by appending values to each
// other. That block is then encoded in the compact and the plain mode.
//
// Faults: a crash or sanitizer report; an encode failing with anything but the errors a
// value can deserve (too deep, no codec, too large); an encoding that does not decode; a
// value without cycles whose decoded copy molds differently; a decoded value whose own
// encoding, decoded and encoded again, changes.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/actions.h"
#include "core/block.h"
#include "core/callable.h"
#include "core/context.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/series/string.h"
#include "fuzz_support.h"
#include "datatypes/lexer/lexer.h"
#include "io/zelbin.h"

using namespace zel;

namespace {

// Scalars and special values, each a Zel expression.
const char* const LITERALS[] = {
    "none", "true", "false", "#\"x\"", "#\"^(1F600)\"", "1.2.3", "1.2.3.4.5.6.7.8.9.10.11.12", "3x-4",
    "10%", "12.345%", "-0.0", "1.#NaN", "1.#INF", "-1.#INF", "1e-310", "2147483000.0", "2147483001.0",
    "$1.23", "-USD$4.50", "1-Jan-2000", "1-Feb-2024/3:04:05+1:00", "10:20:30.5", "-1:00",
    "'w", "quote w:", "quote :w", "/ref", "#issue", "<tag a=1>", "a@b.c", "http://x.y/z?q", "%dir/file.txt",
    "@ref", "integer!", "make typeset! [integer! block! image!]", "make bitset! [#\"a\" - #\"z\"]",
    "complement make bitset! #{F0}", "make vector! [integer! 32 [1 -2 3]]", "make vector! [float! 64 [1.5]]",
    "make vector! [char! 8 [#\"a\"]]", "make vector! [integer! 16 [7]]", "make point2D! [1.5 -2]",
    "make point3D! [1 2 3]", "make image! 2x2", "make image! [2x1 #{010203040506} #{80FF}]",
    "next make image! [3x1 #{010203040506070809}]", "make image! 0x3", ":append", ":if", ":+",
    "func [x] [x + 1]", "function [a /b c] [d: a]", "make op! func [a b] [a - b]", "1 / 0",
    "make error! \"boom\"", "quote (1 + 2)", "'a/b/c", "quote a/b:", "quote :a/b",
    "object [a: 1 on-change*: func [w o n] []]", "object [s: [] on-deep-change*: func [o w t a n i p] []]",
    ":quit-return", "2147483647", "-2147483648", "63", "64", "-1", "0", "\"\"", "#{}", "[]", "make map! []",
    "make hash! [a 1]", "to ref! \"x\"", "to tag! \"\"", "#[a 1 b [2]]", "new-line [a b] true",
    "context [f: func [x] [x * y] y: 2]", "f: func [n] [either n < 2 [1] [n * f n - 1]]",
};
constexpr size_t LITERAL_COUNT = sizeof(LITERALS) / sizeof(LITERALS[0]);

// The program's prelude: `keep` appends a statement's value (none for no value) to vals.
constexpr std::string_view PRELUDE =
    "vals: copy [] keep: func [v [any-type!]] [append/only vals either unset? get/any 'v [none] [get/any 'v]]\n";
constexpr size_t MAX_STATEMENTS = 48;

// Reads the input a byte at a time; 0 once it is used up.
struct Input {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        left--;
        return *p++;
    }
};

void append_hex(std::string& out, uint32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out.append(buf, r.ptr);
}

std::string float_text(double d) {
    if (std::isnan(d)) return "1.#NaN";
    if (std::isinf(d)) return d < 0 ? "-1.#INF" : "1.#INF";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// A string literal of up to 11 code points from the four ranges that need units of 1, 2 and
// 4 bytes, each written as a caret escape.
std::string text_literal(Input& in) {
    std::string s = "\"";
    for (int n = in.byte() % 12; n > 0; n--) {
        uint8_t k = in.byte();
        uint32_t c;
        switch (k % 4) {
            case 0: c = 0x20 + k % 0x5F; break;
            case 1: c = 0xA0 + k; break;
            case 2: c = 0x100 + uint32_t(k) * 211; break;
            default: c = 0x10000 + uint32_t(k) * 4099; break;
        }
        s += "^(";
        append_hex(s, c);
        s += ")";
    }
    return s + "\"";
}

// `pick vals i` for one of the n values made so far.
std::string earlier(Input& in, size_t n) { return "pick vals " + std::to_string(1 + in.byte() % n); }

// One statement's expression, or an empty string when it needs values and there are none.
std::string expression(Input& in, size_t made) {
    const uint8_t op = in.byte() % 16;
    if (op >= 5 && made == 0) return {};
    switch (op) {
        case 0: return LITERALS[in.byte() % LITERAL_COUNT];
        case 1: {
            uint32_t v = 0;
            for (int k = 0; k < 4; k++) v = v << 8 | in.byte();
            return std::to_string(int32_t(v));
        }
        case 2: {
            uint64_t bits = 0;
            for (int k = 0; k < 8; k++) bits = bits << 8 | in.byte();
            double d;
            std::memcpy(&d, &bits, 8);
            const uint8_t kind = in.byte() % 3;
            std::string t = float_text(d);
            return kind == 0 ? t : kind == 1 ? "to percent! " + t : "attempt [to time! " + t + "]";
        }
        case 3: {
            static const char* const KINDS[] = {"", "to file! ", "to url! ", "to tag! ", "to email! ", "to ref! ",
                                                "next ", "skip "};
            const uint8_t kind = in.byte() % 8;
            std::string t = text_literal(in);
            return std::string(KINDS[kind]) + t + (kind == 7 ? " 2" : "");
        }
        case 4: {
            std::string s = "#{";
            for (int n = in.byte() % 16; n > 0; n--) {
                char b[3];
                std::snprintf(b, sizeof b, "%02X", in.byte());
                s += b;
            }
            return s + "}";
        }
        case 5: {
            // a series of the values made last
            static const char* const MAKERS[] = {"", "to paren! ", "to path! ", "to lit-path! ", "to set-path! ",
                                                 "to get-path! ", "make hash! ", "next "};
            const uint8_t k = in.byte();
            std::string s = std::string(MAKERS[(k >> 3) % 8]) + "reduce [";
            for (int n = k % 8; n > 0; n--) s += " " + earlier(in, made);
            return s + "]";
        }
        case 6: {
            std::string s = "make map! reduce [";
            for (int n = in.byte() % 4; n > 0; n--) s += " " + earlier(in, made) + " " + earlier(in, made);
            return s + "]";
        }
        case 7: {
            static const char* const FIELDS[] = {"a", "b", "c", "d"};
            std::string s = "make object! [";
            for (int n = 1 + in.byte() % 4, k = 0; k < n; k++) s += std::string(" ") + FIELDS[k] + ": " + earlier(in, made);
            return s + "]";
        }
        // blocks grow by the value appended (a string or binary appended to itself would
        // double each time)
        case 8: return "x: " + earlier(in, made) + " if any-block? :x [append/only x " + earlier(in, made) + "] :x";
        case 9: return "skip " + earlier(in, made) + " " + std::to_string(in.byte() % 5);
        case 10: return "in " + earlier(in, made) + " 'a";
        case 11: {
            // nesting around a value, up to beyond the depth the writer takes
            const std::string levels = std::to_string(uint32_t(in.byte()) * 5);
            return "v: " + earlier(in, made) + " loop " + levels + " [v: reduce [v]] v";
        }
        case 12: return "func [x] compose/only [x (" + earlier(in, made) + ")]";
        case 13: return "first body-of function [x] [x + a: " + earlier(in, made) + "]";
        case 14: return "x: " + earlier(in, made) + " if any-block? :x [append/only x :x] :x";
        default: return "new-line " + earlier(in, made) + " true";
    }
}

std::string program(Input& in) {
    std::string out(PRELUDE);
    size_t made = 0;
    while (in.left && made < MAX_STATEMENTS) {
        std::string e = expression(in, made);
        if (e.empty()) continue;
        out += "keep try [" + e + "]\n";
        made++;
    }
    return out + "vals\n";
}

// Whether mold would meet a value inside itself (or nest too deep to say): it walks blocks,
// maps, the fields of objects and errors and the spec and body of functions. Each node is
// walked once (values made of shared parts can mold far larger than they are).
struct CycleSearch {
    std::vector<uint32_t> path;
    std::unordered_set<uint32_t> done;
};

bool has_cycle(const Cell* v, CycleSearch& search) {
    std::vector<uint32_t>& path = search.path;
    if (path.size() > 1200) return true;
    const uint32_t t = type_of(v);
    uint32_t node = 0;
    if (is_any_block_type(t) || t == TYPE_MAP) node = series_node(v);
    else if (t == TYPE_OBJECT || t == TYPE_ERROR) node = object_ctx(v);
    else if (t == TYPE_FUNCTION) node = callable_ctx(v);
    if (!node || search.done.count(node)) return false;
    for (uint32_t n : path)
        if (n == node) return true;
    path.push_back(node);
    bool found = false;
    auto walk = [&](uint32_t series) {
        for (uint32_t i = 0; !found && i < memory::buf(series)->length(); i++) {
            Cell c = memory::buf(series)->cells()[i];
            found = has_cycle(&c, search);
        }
    };
    if (is_any_block_type(t) || t == TYPE_MAP) {
        walk(node);
    } else if (t == TYPE_FUNCTION) {
        walk(callable_spec(v));
        Cell body = memory::buf(callable_aux(v))->cells()[callable::AUX_BODY];
        if (is_any_block_type(type_of(&body))) walk(series_node(&body));
    } else if (const Cell* values = context::values(node)) {
        for (uint32_t i = 0; !found && i < context::word_count(node); i++) {
            Cell c = values[word_index(context::word_at(node, i))];
            found = has_cycle(&c, search);
        }
    }
    path.pop_back();
    if (!found) search.done.insert(node);
    return found;
}

// The program of the input being run, shown with a fault.
const std::string* running = nullptr;

[[noreturn]] void fault(const char* what, const std::string& a = {}, const std::string& b = {}) {
    std::fprintf(stderr, "zelbin round trip: %s\n%s\n%s\nprogram:\n%s", what, a.c_str(), b.c_str(),
                 running ? running->c_str() : "");
    std::abort();
}

std::string error_id() {
    const uint32_t sym = error::id_symbol(&stack::unwind_value);
    return sym ? std::string(symbol::spelling(sym)) : std::string();
}

// The molded text of a value, at most about MOLD_LIMIT characters of it (values made of
// shared parts can mold far larger than they are); false when mold refuses it (too deep).
constexpr int32_t MOLD_LIMIT = 100000;

bool mold_text(const Cell* v, std::string& out) {
    Cell* m = stack::push_none();
    Cell* part = stack::push_none();
    set_integer(part, MOLD_LIMIT);
    const bool molded = stack::capture([&] {
        Cell value = *v;
        string::init_cell(m, 64);
        actions::get<actions::MoldFn>(type_of(&value), ACT_MOLD)(&value, series_node(m), false, false, false, part,
                                                                 MOLD_LIMIT, 0);
    }) == stack::LEVEL_NONE;
    if (molded) out = string::to_utf8(m);
    return molded;
}

// Encodes v into bytes; false when the writer refuses it as it may.
bool encode(const Cell* v, bool compact, std::vector<uint8_t>& bytes) {
    Cell* b = stack::push_none();
    if (stack::capture([&] { zelbin::encode(b, v, compact); }) != stack::LEVEL_NONE) {
        const std::string id = error_id();
        if (id != "too-deep" && id != "no-codec" && id != "no-memory" && id != "stack-overflow")
            fault("encode raised", id);
        return false;
    }
    const SeriesBuf* buf = memory::buf(series_node(b));
    bytes.assign(buf->data(), buf->data() + buf->tail);
    return true;
}

// Decodes bytes that a writer made into a new block on the stack; they must decode.
Cell* decode(const std::vector<uint8_t>& bytes) {
    Cell* arg = stack::push_none();
    Cell* dest = stack::push();
    block::init_cell(dest, 4);
    if (stack::capture([&] { zelbin::decode(bytes.data(), bytes.size(), series_node(dest), arg); }) !=
        stack::LEVEL_NONE)
        fault("decode of the writer's own bytes raised", error_id());
    if (memory::buf(series_node(dest))->length() != 1) fault("decode gave other than one value");
    return memory::buf(series_node(dest))->cells();
}

void round_trip(const Cell* value, bool compact) {
    std::vector<uint8_t> first, second, third;
    if (!encode(value, compact, first)) return;
    Cell* decoded = stack::push_copy(decode(first));
    CycleSearch search;
    std::string before, after;
    const bool comparable = !has_cycle(value, search) && mold_text(value, before);
    const bool molds = mold_text(decoded, after);
    if (comparable && (!molds || before != after)) fault("the decoded value molds differently", before, after);
    // The decoded value's own encoding is stable from then on.
    if (!encode(decoded, compact, second)) fault("the decoded value cannot be encoded", error_id());
    Cell* again = stack::push_copy(decode(second));
    if (!encode(again, compact, third)) fault("the value decoded twice cannot be encoded", error_id());
    if (second != third) fault(compact ? "compact encoding not stable" : "plain encoding not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_runtime();
    Input in{data, size};
    const std::string source = program(in);
    running = &source;
    if (std::getenv("ZEL_FUZZ_SHOW")) std::fprintf(stderr, "%s", source.c_str());
    fuzz::run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, source);
        interp::eval_block(code, false);
        if (stack::unwinding()) return;
        Cell* value = stack::push_copy(stack::top - 1);
        round_trip(value, true);
        round_trip(value, false);
    });
    return 0;
}
