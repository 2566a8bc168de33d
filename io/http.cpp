// HTTP requests through libcurl (see http.h).
#include "io/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "core/actions.h"
#include "core/error.h"
#include "core/hex_digit.h"
#include "core/interrupt.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/block.h"
#include "core/case_map.h"
#include "core/utf8.h"
#include "datatypes/series/map.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "io/simple_io.h"
#include "platform/environment.h"
#include "platform/shared_library.h"

namespace zel::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long CONNECT_TIMEOUT_SECONDS = 60;
// A transfer during which no byte comes or goes for this long, once connected, is abandoned.
// The environment variable ZEL_HTTP_STALL_SECONDS gives another time (the tests use a short
// one).
constexpr double STALL_SECONDS = 60;
constexpr int MAX_REDIRECTS = 20;

struct Reply {
    std::string body;
    // The header lines of the latest response (a redirect's headers are dropped when the
    // next response starts).
    std::vector<std::string> header_lines;
    size_t header_bytes = 0;
    // Whether the latest response's header lines were ended by their empty line: a connection
    // closed before it cut the reply, even when the client takes what came as a whole reply.
    bool headers_ended = false;
    // Set when the body or the headers outgrow what a series holds, or memory for them ran
    // out: the transfer was ended and the request raises no-memory.
    bool too_large = false;
    // The stall watch: whether the connection is made, when a byte last moved, the bytes
    // sent so far, and how long a transfer may go without one.
    void* curl = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    bool connected = false;
    Clock::time_point last_byte;
    curl_off_t sent = 0;
    std::chrono::duration<double> stall{STALL_SECONDS};
    // What left the window console's periodic step, when something did: the transfer was
    // ended, and it goes on once libcurl has returned.
    std::exception_ptr step_failed;
};

// Whether n more bytes fit beside the held ones; sets too_large when not.
bool room_for(Reply* reply, size_t held, size_t n) {
    if (n <= memory::series_limit && held <= memory::series_limit - n) return true;
    reply->too_large = true;
    return false;
}

// Callbacks of the transfer: no exception may cross libcurl, and a result other than n ends
// the transfer.
size_t on_body(char* p, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    if (!room_for(reply, reply->body.size(), size * n)) return 0;
    try {
        reply->body.append(p, size * n);
    } catch (const std::bad_alloc&) {
        reply->too_large = true;
        return 0;
    }
    reply->last_byte = Clock::now();
    return size * n;
}

size_t on_header(char* p, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::string_view line(p, size * n);
    if (!room_for(reply, reply->header_bytes, line.size())) return 0;
    try {
        if (line.substr(0, 5) == "HTTP/") {
            reply->header_lines.clear();
            reply->header_bytes = 0;
            reply->headers_ended = false;
        } else if (line == "\r\n" || line == "\n") {
            reply->headers_ended = true;
        } else {
            reply->header_lines.emplace_back(line);
            reply->header_bytes += line.size();
        }
    } catch (const std::bad_alloc&) {
        reply->too_large = true;
        return 0;
    }
    reply->last_byte = Clock::now();
    return size * n;
}

// The stall time-out: the seconds of ZEL_HTTP_STALL_SECONDS when it holds a positive number,
// else the default.
std::chrono::duration<double> stall_time() {
    if (auto text = platform::read_env_var("ZEL_HTTP_STALL_SECONDS")) {
        char* end = nullptr;
        double seconds = std::strtod(text->c_str(), &end);
        if (end != text->c_str() && *end == 0 && seconds > 0 && seconds < 1e9)
            return std::chrono::duration<double>(seconds);
    }
    return std::chrono::duration<double>(STALL_SECONDS);
}

// The text of a header name or value: a word's spelling, a string's text, else formed.
std::string header_text(const Cell* v, bool name) {
    uint32_t t = type_of(v);
    if (name && (t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD))
        return std::string(symbol::spelling(word_symbol(v)));
    if (!name && t == TYPE_STRING) return string::to_utf8(v);
    Cell formed;
    actions::form_value(&formed, v);
    return string::to_utf8(&formed);
}

// The body to send: a binary's bytes, anything else as UTF-8 text (formed when not text).
std::string body_bytes(const Cell* data) {
    if (type_of(data) == TYPE_BINARY) {
        const SeriesBuf* b = memory::buf(series_node(data));
        uint32_t head = series::clipped_head(data);
        return std::string(reinterpret_cast<const char*>(b->data()) + head, b->tail - head);
    }
    return header_text(data, false);
}

// The request target of a url!: its text (held decoded) as UTF-8, with the bytes that may not
// stand bare in a request line percent-encoded: controls, blanks, bytes beyond ASCII and
// " < > \ ^ ` { | }, and an "@" of the user info (all but the authority's last). A "%" stays
// when it starts an escape (a url made from text may hold them already), else it is encoded
// itself.
std::string request_target(const Cell* url) {
    auto is_hex = [](char c) { return hex_digit_value(uint8_t(c)) >= 0; };
    std::string text = string::to_utf8(url), out;
    size_t user_info = url::user_info_end(text);
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        bool escape = b <= 0x20 || b >= 0x7F || std::string_view("\"<>\\^`{|}").find(char(b)) != std::string_view::npos;
        if (b == '@' && user_info != std::string::npos && i < user_info) escape = true;
        if (b == '%') escape = !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]));
        if (escape) url::append_escape(out, b);
        else out.push_back(char(b));
    }
    return out;
}

// The text with every letter upper-cased, beyond ASCII too (the method word's spelling).
std::string upper_case(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0, len = 0; i < text.size(); i += len)
        utf8::encode(out, case_map::upper_char(utf8::decode_or_replace(p + i, text.size() - i, len)));
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

// Whether a header line ("Name: value", or "Name;" for an empty value) has that name.
bool header_is(std::string_view h, std::string_view name) {
    return h.size() > name.size() && (h[name.size()] == ':' || h[name.size()] == ';') &&
           same_name(h.substr(0, name.size()), name);
}

bool lists_header(const std::vector<std::string>& list, std::string_view name) {
    for (const std::string& h : list)
        if (header_is(h, name)) return true;
    return false;
}

// libcurl's progress callback, about once a second while a transfer waits: runs the window
// console's periodic step when it is due (its window stays alive, and Escape halts the
// request); ends the transfer (a nonzero answer) when an interrupt came (Ctrl+C at the
// console, Escape in the window), or when no byte has come or gone for the stall time since
// the connection was made. Until then the connect time-out rules.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* reply = static_cast<Reply*>(user);
    if (interrupt::tick_due && !interrupt::requested) {
        // Nothing may unwind through libcurl: what the step throws waits in the reply.
        try {
            interrupt::run_tick();
        } catch (...) {
            reply->step_failed = std::current_exception();
            return 1;
        }
    }
    if (interrupt::requested) return 1;
    const Clock::time_point now = Clock::now();
    if (!reply->connected) {
        curl_off_t ready = 0;
        if (reply->getinfo(reply->curl, CURLINFO_PRETRANSFER_TIME_T, &ready) != CURLE_OK || ready <= 0) return 0;
        reply->connected = true;
        reply->last_byte = now;
    }
    if (sent != reply->sent) {
        reply->sent = sent;
        reply->last_byte = now;
    }
    return now - reply->last_byte >= reply->stall ? 1 : 0;
}

// Whether the final response ended before the body its Content-Length promised: a cut
// transfer, which fails as a broken connection does. libcurl lets pass a length it cannot
// hold (more than 63 bits) and then reads to the end of the connection. A HEAD request, a
// status that has no body (1xx, 204, 304) and a chunked body are not measured by the header.
bool cut_short(const Reply& reply, std::string_view method, long status) {
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
    if (lists_header(reply.header_lines, "Transfer-Encoding")) return false;
    for (const std::string& h : reply.header_lines) {
        if (!header_is(h, "Content-Length")) continue;
        std::string_view v = std::string_view(h).substr(std::string_view("Content-Length").size() + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
            v.remove_suffix(1);
        if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return false;
        while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
        const std::string have = std::to_string(reply.body.size());
        // Decimal numbers without leading zeros compare by length, then digit by digit.
        return v.size() != have.size() ? v.size() > have.size() : v > have;
    }
    return false;
}

// The origin of a URL: its text up to the path, in lower case (scheme, user, host and port).
std::string origin_of(std::string_view url) {
    size_t scheme = url.find("://");
    size_t end = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
    std::string out(url.substr(0, end));
    for (char& c : out) c = char(std::tolower(uint8_t(c)));
    return out;
}

// libcurl is loaded on the first request: linking it would map and relocate it, and the
// thirty-odd libraries it needs, at every start of every script.
#define ZEL_CURL_FUNCTIONS(F)                                                                           \
    F(global_init, curl_global_init) F(easy_init, curl_easy_init) F(easy_setopt, curl_easy_setopt)     \
    F(easy_perform, curl_easy_perform) F(easy_getinfo, curl_easy_getinfo)                              \
    F(easy_cleanup, curl_easy_cleanup) F(slist_append, curl_slist_append)                              \
    F(slist_free_all, curl_slist_free_all)
ZEL_LAZY_LIBRARY(CurlLibrary, "libcurl.so.4", ZEL_CURL_FUNCTIONS);

// The library, ready once libcurl's global state is set up.
struct Curl : CurlLibrary {
    bool ready = false;
    Curl() { ready = loaded && global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
};

}  // namespace

// `simple-io/parse-headers`: "name: value" lines into a map of name words; a repeated name
// collects its values in a block.
void parse_headers(Cell* out, const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    // The field whose value the latest line gave (its last value), or none.
    size_t last = std::string::npos;
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // A line that starts with a blank continues the value before it (the old way of
        // folding a long value over lines): its text joins that value after one space.
        if (!line.empty() && is_blank(line[0])) {
            size_t from = line.find_first_not_of(" \t");
            if (last != std::string::npos && from != std::string::npos) {
                std::string& value = fields[last].second.back();
                if (!value.empty()) value += ' ';
                value += line.substr(from, line.find_last_not_of(" \t") + 1 - from);
            }
            continue;
        }
        last = std::string::npos;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Blanks between the name and the colon are no part of the name.
        size_t name_end = colon;
        while (name_end > 0 && is_blank(line[name_end - 1])) name_end--;
        if (name_end == 0) continue;
        std::string name = line.substr(0, name_end);
        size_t v = colon + 1;
        if (v < line.size() && line[v] == ' ') v++;
        std::string value = line.substr(v);
        last = 0;
        while (last < fields.size() && !same_name(fields[last].first, name)) last++;
        if (last == fields.size()) fields.push_back({name, {value}});
        else fields[last].second.push_back(value);
    }
    // The keys and values live on the stack (rooted) until the map is made from them.
    Cell* first = stack::top;
    for (const auto& [name, values] : fields) {
        word::make_global(stack::push(), TYPE_WORD, name);
        Cell* v = stack::push();
        if (values.size() == 1) {
            string::from_utf8(v, values[0]);
        } else {
            block::init_cell(v, int64_t(values.size()));
            for (const std::string& s : values) {
                Cell text;
                string::from_utf8(&text, s);
                block::append(series_node(v), &text);
            }
        }
    }
    map::from_cells(out, first, uint32_t(stack::top - first));
    stack::top = first;
}

// Whether c may stand in a header's name.
static bool is_name_char(char c) {
    return std::isalnum(uint8_t(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_url(const Cell* url) {
    std::string text = string::to_utf8(url);
    return text.size() >= 4 && same_name(std::string_view(text).substr(0, 4), "http");
}

bool request(Cell* out, std::string method, const Cell* url, const Cell* headers, const Cell* data, bool binary,
             bool lines, bool info) {
    static const Curl curl_lib;
    if (!curl_lib.ready) return false;
    method = upper_case(method);
    std::vector<std::string> header_list;
    if (!headers) {
        header_list = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                       "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)"};
    } else if (is_any_block_type(type_of(headers))) {
        int32_t n = block::length(headers);
        for (int32_t i = 0; i + 1 < n; i += 2) {
            const Cell* h = block::head(headers) + i;
            std::string name = header_text(h, true), value = header_text(h + 1, false);
            // A line break would start a header of its own, a colon or blank in the name would
            // move text into the value or make a line servers refuse, and a zero byte would
            // end the text early: such a pair is refused before anything is sent. A name is
            // made of the characters a header name may hold (letters, digits and
            // !#$%&'*+-.^_`|~).
            if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
                error::raise(error::ERR_SCRIPT_INVALID_ARG, h);
            if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                error::raise(error::ERR_SCRIPT_INVALID_ARG, h + 1);
            // "Name;" is how the client sends a header whose value is empty ("Name:" alone
            // would drop it).
            header_list.push_back(value.empty() ? name + ";" : name + ": " + value);
        }
    }
    bool sends_body = data && method != "GET" && method != "HEAD";
    std::string body = sends_body ? body_bytes(data) : std::string();
    std::string where = request_target(url);

    CURL* curl = curl_lib.easy_init();
    if (!curl) return false;
    Reply reply;
    const std::chrono::duration<double> stall = stall_time();
    curl_lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &reply);
    curl_lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_lib.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Only web addresses, also when a redirect names another scheme.
    curl_lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_lib.easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_lib.easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    // Redirects are followed here rather than by libcurl, which would repeat a method other
    // than POST without its body, or after a 303.
    curl_lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    std::string origin = origin_of(where);
    long status = 0;
    bool done = false;
    for (int hop = 0;; hop++) {
        reply = Reply();
        reply.curl = curl;
        reply.getinfo = curl_lib.easy_getinfo;
        reply.stall = stall;
        // The request carries the headers of the list only: the ones libcurl would add on
        // its own (Accept, Expect, and Content-Type for a body) are switched off unless the
        // list names them.
        struct curl_slist* list = nullptr;
        for (const std::string& h : header_list) list = curl_lib.slist_append(list, h.c_str());
        for (const char* own : {"Accept", "Expect", "Content-Type"})
            if (!lists_header(header_list, own)) list = curl_lib.slist_append(list, (std::string(own) + ":").c_str());
        curl_lib.easy_setopt(curl, CURLOPT_URL, where.c_str());
        curl_lib.easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (method == "HEAD") {
            curl_lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (method != "GET") {
            if (method != "POST") curl_lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (sends_body || method == "POST") {
                curl_lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
                curl_lib.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            }
        }
        CURLcode rc = curl_lib.easy_perform(curl);
        curl_lib.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_lib.slist_free_all(list);
        if (rc != CURLE_OK) break;
        curl_lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        curl_lib.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !next) {
            done = reply.headers_ended && !cut_short(reply, method, status);
            break;
        }
        if (hop == MAX_REDIRECTS) break;
        where = next;
        // After 303 the request becomes a GET (a HEAD stays one), after 301 and 302 a POST
        // does; any other request is repeated as it was, with its body.
        if ((status == 303 && method != "HEAD") || (status != 307 && status != 308 && method == "POST")) {
            method = "GET";
            sends_body = false;
            body.clear();
        }
        // Credentials stay with the site they were given for.
        std::string next_origin = origin_of(where);
        if (next_origin != origin) {
            std::erase_if(header_list, [](const std::string& h) {
                return header_is(h, "Authorization") || header_is(h, "Cookie") || header_is(h, "Proxy-Authorization");
            });
            origin = next_origin;
        }
    }
    curl_lib.easy_cleanup(curl);
    if (reply.step_failed) {
        std::string().swap(reply.body);
        std::rethrow_exception(reply.step_failed);
    }
    if (interrupt::requested) interrupt::take();
    if (reply.too_large) {
        std::string().swap(reply.body);   // given back before the error is made
        memory::raise_no_memory();
    }
    if (!done) return false;

    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.body.data());
    if (!info) {
        simple_io::bytes_to_value(out, bytes, reply.body.size(), binary, lines);
        return true;
    }
    // [status headers body], each part on the stack until the block holds it.
    Cell* first = stack::top;
    set_integer(stack::push(), int32_t(status));
    parse_headers(stack::push(), reply.header_lines);
    simple_io::bytes_to_value(stack::push(), bytes, reply.body.size(), binary, lines);
    Cell result;
    block::init_cell(&result, 3);
    block::append_cells(series_node(&result), first, 3);
    stack::top = first;
    *out = result;
    return true;
}

}  // namespace zel::http
