// Decoding a large read's UTF-8 by parts and slices (see utf8_slices.h).
//
// While the file is read, the thread that reads a part checks the characters whose first
// byte lies in it: a part's first character starts after the continuation bytes that open it
// (they end the previous part's last character), and its last one may end in the next part,
// so it is checked once every byte is in. The parts agree when each one's last character
// ends where the next one's first starts.
//
// Then the text is decoded in slices (runs of parts, one per thread) at once, by the reader
// threads themselves before they end, or by threads of finish's own when the pieces came
// without them. Text below U+0100 is decoded in place, as the single-threaded decoder does:
// slice k's characters go to offset D(k), the characters of the slices before it. That
// offset is never beyond the slice's own first byte, so a slice's decoding only overwrites
// bytes it has read already, or bytes of earlier slices at or beyond D(k): the bytes of each
// slice that lie at or beyond the next slice's offset (for the text this is about, two
// letters of two bytes in a line of sixty, some 15% of the file) are not decoded from the
// buffer. When the file can be read again, the slice reads them again, a small piece at a
// time into a buffer that stays in its cache, and decodes them from there, checking them as
// the reader did (a file that changed meanwhile is told apart by what the checks find, and
// the caller then reads the text again another way); the slices then wait for nothing. Else
// they are copied aside first, and decoded from there once the slices before have copied
// theirs. Reading again costs a copy from the system's cache into the processor's, where
// copying aside took fresh memory: some 30 MB for 200 MiB of such text, each page cleared by
// the system first, and on a virtual machine that had given its free memory back to the host,
// 5 to 15 ms now and then. Text with wider characters is decoded into a new buffer of the
// wider unit, each slice into its place, from the bytes as read.
#include "datatypes/series/utf8_slices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/memory.h"
#include "datatypes/series/string.h"
#include "core/utf8.h"
#include "platform/os_memory.h"
#include "platform/parallel.h"

namespace zel::string {

using memory::buf;
using Part = Utf8SliceDecoder::Part;

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }
inline size_t round_to_huge_page(size_t n) {
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}
inline uint32_t unit_of(uint32_t cp) { return cp > 0xFFFF ? 4 : cp > 0xFF ? 2 : 1; }

// Checks the character that starts at s.pos, whose bytes may reach up to end. False when
// it needs bytes beyond end (s is unchanged) or is malformed (s.bad is set).
inline bool step(const uint8_t* p, Part& s, size_t end) {
    uint8_t b = p[s.pos];
    if (b < 0x80) {
        s.pos++;
        s.chars++;
        return true;
    }
    size_t need = size_t(utf8::sequence_length(b));
    if (need == 0) {
        s.bad = true;   // a continuation byte where a character starts
        return false;
    }
    if (need > end - s.pos) return false;
    size_t len;
    uint32_t cp = utf8::decode(p + s.pos, need, len);
    if (cp == utf8::INVALID) {
        s.bad = true;
        return false;
    }
    s.pos += len;
    s.chars++;
    s.multibyte = true;
    s.unit = std::max(s.unit, unit_of(cp));
    return true;
}

// Checks characters one by one from s.pos until it reaches stop; false when one needs bytes
// beyond end or is malformed.
inline bool steps_to(const uint8_t* p, Part& s, size_t stop, size_t end) {
    while (s.pos < stop)
        if (!step(p, s, end)) return false;
    return true;
}

// Checks the characters that lie wholly before end, eight bytes at a time while they are
// ASCII; a character that reaches beyond end is left for later.
void scan_plain(const uint8_t* p, Part& s, size_t end) {
    while (s.pos + 8 <= end) {
        uint64_t w;
        std::memcpy(&w, p + s.pos, 8);
        if (!(w & HIGH_BITS)) {
            s.pos += 8;
            s.chars += 8;
            continue;
        }
        if (!steps_to(p, s, s.pos + 8, end)) return;
    }
}

// Decodes n bytes of checked text below U+0100 at src to dst, where dst is at or before src
// (in place) or apart from it; returns the characters written, which are all it writes.
size_t narrow_plain(const uint8_t* src, size_t n, uint8_t* dst) {
    size_t i = 0, o = 0;
    while (i < n) {
        uint8_t b = src[i];
        if (b >= 0x80) {
            // C2 or C3 and a continuation byte: the top two bits come from the lead.
            dst[o++] = uint8_t((b << 6) | (src[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, src + j, 8);
            if (w & HIGH_BITS) break;
            j += 8;
        }
        while (j < n && src[j] < 0x80) j++;
        if (dst + o != src + i) std::memmove(dst + o, src + i, j - i);
        o += j - i;
        i = j;
    }
    return o;
}

#if defined(__x86_64__)

// scan_plain 64 bytes at a time: a block of ASCII, or of ASCII and two-byte characters below
// U+0100 (leads C2 and C3, each followed by a continuation byte and no other continuation
// byte), is counted at once; any other block is checked character by character. A block may
// end on a lead, whose continuation byte then opens the next one (`carry`); the blocks follow
// each other at fixed steps, so that the next one is loaded while this one is checked.
__attribute__((target("avx512bw"))) void scan_vector(const uint8_t* p, Part& s, size_t end) {
    const __m512i top_two = _mm512_set1_epi8(char(0xC0));
    const __m512i continuation = _mm512_set1_epi8(char(0x80));
    const __m512i c2 = _mm512_set1_epi8(char(0xC2));
    const __m512i c3 = _mm512_set1_epi8(char(0xC3));
    while (s.pos + 64 <= end) {
        size_t pos = s.pos, chars = 0;
        uint64_t carry = 0;
        bool multibyte = false;
        for (; pos + 64 <= end; pos += 64) {
            __m512i v = _mm512_loadu_si512(p + pos);
            uint64_t high = _mm512_movepi8_mask(v);
            if (!(high | carry)) {
                chars += 64;
                continue;
            }
            uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top_two), continuation);
            uint64_t lead = high & ~cont;
            uint64_t latin = _mm512_cmpeq_epi8_mask(v, c2) | _mm512_cmpeq_epi8_mask(v, c3);
            if (lead != latin || cont != ((lead << 1) | carry)) break;
            chars += 64 - size_t(__builtin_popcountll(cont));
            carry = lead >> 63;
            multibyte = true;
        }
        // Back to the start of a character: a lead left open is checked again from there.
        if (carry) {
            pos--;
            chars--;
        }
        s.pos = pos;
        s.chars += chars;
        s.multibyte = s.multibyte || multibyte;
        if (pos + 64 > end) break;
        if (!steps_to(p, s, pos + 64, end)) return;
    }
    scan_plain(p, s, end);
}

// narrow_plain 64 bytes at a time, never writing at or beyond dst + room. A block's leads
// are joined with the byte after them and its continuation bytes squeezed out.
__attribute__((target("avx512bw,avx512vbmi2"))) size_t narrow_vector(const uint8_t* src, size_t n, uint8_t* dst,
                                                                      size_t room) {
    const __m512i top_two = _mm512_set1_epi8(char(0xC0));
    const __m512i continuation = _mm512_set1_epi8(char(0x80));
    const __m512i low_six = _mm512_set1_epi8(0x3F);
    size_t i = 0, o = 0;
    // Both loads come before the store, and the store ends at or before the next block's
    // first byte (o <= i when in place), so no byte is overwritten before it is read.
    while (i + 65 <= n && o + 64 <= room) {
        __m512i v = _mm512_loadu_si512(src + i);
        uint64_t high = _mm512_movepi8_mask(v);
        if (!high) {
            _mm512_storeu_si512(dst + o, v);
            i += 64;
            o += 64;
            continue;
        }
        __m512i next = _mm512_loadu_si512(src + i + 1);
        uint64_t cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, top_two), continuation);
        // Shifting 16-bit lanes by 6 and keeping each byte's top two bits gives each byte its
        // own low two bits on top.
        __m512i joined = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(v, 6), top_two),
                                         _mm512_and_si512(next, low_six));
        v = _mm512_mask_blend_epi8(high & ~cont, v, joined);
        _mm512_storeu_si512(dst + o, _mm512_maskz_compress_epi8(~cont, v));
        i += 64;
        o += 64 - size_t(__builtin_popcountll(cont));
    }
    // A block that ended on a lead took its continuation byte along.
    if (i > 0 && i < n && is_continuation(src[i])) i++;
    return o + narrow_plain(src + i, n - i, dst + o);
}

// Asked while statics are made, before the compiler's own detection may have run.
bool cpu_has_scan() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw");
}
bool cpu_has_narrow() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}

#else

void scan_vector(const uint8_t* p, Part& s, size_t end) { scan_plain(p, s, end); }
size_t narrow_vector(const uint8_t* src, size_t n, uint8_t* dst, size_t) { return narrow_plain(src, n, dst); }
bool cpu_has_scan() { return false; }
bool cpu_has_narrow() { return false; }

#endif

bool vector_scan = cpu_has_scan();
bool vector_narrow = cpu_has_narrow();

size_t narrow(const uint8_t* src, size_t n, uint8_t* dst, size_t room) {
    return vector_narrow ? narrow_vector(src, n, dst, room) : narrow_plain(src, n, dst);
}

// Decodes n bytes of checked text to dst in units of U.
template <typename U>
void decode_units(const uint8_t* src, size_t n, U* dst) {
    size_t i = 0;
    while (i < n) {
        uint8_t b = src[i];
        if (b < 0x80) {
            *dst++ = b;
            i++;
            continue;
        }
        size_t len;
        *dst++ = U(utf8::decode(src + i, n - i, len));
        i += len;
    }
}

// Waits until the flag is set, spinning a while first, then giving way to other threads
// while staying ready to run, and only then asleep: the threads arrive within a few
// milliseconds of each other, and a thread put to sleep waited 2 to 3 ms more to be woken
// on a busy machine, holding back the decoding that it takes part in.
void wait_for(const std::atomic<int>& flag) {
    for (int spins = 0; spins < 20000; spins++) {
        if (flag.load(std::memory_order_acquire)) return;
#if defined(__x86_64__)
        _mm_pause();
#endif
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    for (int turns = 0; !flag.load(std::memory_order_acquire); turns++) {
        if (turns % 64 == 63 && std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
    }
    while (!flag.load(std::memory_order_acquire)) flag.wait(0, std::memory_order_acquire);
}

}  // namespace

void Utf8SliceDecoder::use_vector_code(bool on) {
    vector_scan = on && cpu_has_scan();
    vector_narrow = on && cpu_has_narrow();
}

// The threads in end: the last to arrive settles the plan, alone, and lets the others go on;
// for NARROW each then copies its slice's bytes aside and says so, and waits before it
// decodes for the earlier slices whose bytes aside its characters overwrite.
struct Utf8SliceDecoder::Together {
    struct alignas(64) Flag {
        std::atomic<int> set{0};
    };
    std::atomic<unsigned> arrived{0};
    // The threads that call end: begin's count, lowered by started before thread 0 arrives.
    // The threads that arrive before thread 0 are never the last, whichever count they see.
    std::atomic<unsigned> expected{0};
    Flag settled;
    Flag copied[MAX_SLICES];
};

Utf8SliceDecoder::Utf8SliceDecoder(uint8_t* data, Source* source) : data_(data), source_(source) {}

Utf8SliceDecoder::~Utf8SliceDecoder() {
    if (aside_) platform::free_pages(aside_, aside_size_);
}

void Utf8SliceDecoder::begin(size_t parts, unsigned threads, size_t n) {
    asked_ = n;
    parts_.assign(parts, Part{});
    threads_ = std::min(threads, MAX_SLICES);
    together_.reset();
    if (threads_) {
        together_ = std::make_unique<Together>();
        together_->expected.store(threads_, std::memory_order_relaxed);
    }
}

void Utf8SliceDecoder::started(unsigned threads) {
    if (!together_ || threads == 0 || threads >= threads_) return;
    // Read by settle, on the last thread to arrive, which thread 0's arrival reaches first.
    threads_ = threads;
    together_->expected.store(threads, std::memory_order_release);
}

void Utf8SliceDecoder::piece(size_t part, size_t from, size_t to) {
    if (part >= parts_.size()) {
        overflow_.store(true, std::memory_order_relaxed);
        return;
    }
    Part& s = parts_[part];
    const uint8_t* p = data_;
    if (!s.used) {
        s.used = true;
        s.start = s.seen = from;
        if (from == 0) {
            // A byte order mark is skipped. A first piece too short to tell goes to the
            // single-threaded decoder.
            if (to < 3) s.bad = true;
            else s.first = p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
        } else {
            // The continuation bytes that open a part end the previous part's last
            // character; four of them cannot.
            size_t k = 0;
            while (k < 4 && from + k < to && is_continuation(p[from + k])) k++;
            if (k == 4) s.bad = true;
            s.first = from + k;
        }
        s.pos = s.first;
    }
    if (from != s.seen) s.bad = true;
    s.seen = to;
    if (s.bad) return;
    if (vector_scan) scan_vector(p, s, to);
    else scan_plain(p, s, to);
}

void Utf8SliceDecoder::end(unsigned thread) {
    if (!together_) return;
    unsigned expected = together_->expected.load(std::memory_order_acquire);
    if (thread >= expected) return;
    if (together_->arrived.fetch_add(1, std::memory_order_acq_rel) + 1 ==
        together_->expected.load(std::memory_order_acquire)) {
        settle(asked_);
        decoded_ = plan_ == Plan::NARROW;   // the threads go on to do it
        together_->settled.set.store(1, std::memory_order_release);
        together_->settled.set.notify_all();
    } else {
        wait_for(together_->settled.set);
    }
    if (plan_ != Plan::NARROW || thread >= count_) return;
    if (source_) return decode_narrow(thread);
    copy_aside(thread);
    std::atomic<int>& mine = together_->copied[thread].set;
    mine.store(1, std::memory_order_release);
    mine.notify_all();
    // The slices before this one copy less than it does, so they are done by now as a rule.
    const Slice& me = slices_[thread];
    size_t from = me.offset, to = me.offset + me.chars;
    for (unsigned k = 0; k < thread; k++) {
        if (slices_[k].split >= to || slices_[k].end <= from) continue;
        wait_for(together_->copied[k].set);
    }
    decode_narrow(thread);
}

// Settles how the n bytes in are decoded (once all the parts' checks are over): checks that
// the parts cover the n bytes in a row and agree, cuts them into slices and adds up where
// their characters go, and for text below U+0100 where each slice's bytes are split and the
// room aside for them.
void Utf8SliceDecoder::settle(size_t n) {
    if (plan_ != Plan::UNKNOWN) {
        // Settled for another count (a read that came short is settled again with the
        // count it gave): the checks stand as long as the parts' last characters are not
        // checked yet.
        if (planned_n_ == n || decoded_) return;
        if (ends_checked_) {
            plan_ = Plan::SINGLE;
            planned_n_ = n;
            return;
        }
    }
    plan_ = Plan::SINGLE;
    planned_n_ = n;
    const uint8_t* p = data_;
    // The parts that came, in order and each ending where the next starts, the last at n.
    size_t count = 0;
    while (count < parts_.size() && parts_[count].used) count++;
    if (count == 0 || overflow_.load(std::memory_order_relaxed)) return;
    for (size_t k = count; k < parts_.size(); k++)
        if (parts_[k].used) return;
    size_t covered = 0;
    for (size_t k = 0; k < count; k++) {
        if (parts_[k].start != covered || parts_[k].bad) return;
        covered = parts_[k].seen;
    }
    if (covered != n) return;
    // Each part's last characters, now that every byte is in; they must end where the next
    // part's first character starts (a character cut by the end of the text is left to the
    // single-threaded decoder, which decides what it means).
    ends_checked_ = true;
    uint32_t unit = 1;
    bool multibyte = false;
    for (size_t k = 0; k < count; k++) {
        Part& s = parts_[k];
        size_t end = k + 1 < count ? parts_[k + 1].start : n;
        if (!steps_to(p, s, end, n)) return;
        if (k + 1 < count && s.pos != parts_[k + 1].first) return;
        unit = std::max(unit, s.unit);
        multibyte = multibyte || s.multibyte;
    }
    unit_ = unit;
    if (unit == 1 && !multibyte && parts_[0].first == 0) {
        plan_ = Plan::ASCII;
        return;
    }
    // The slices: as many as threads decode them, each a run of whole parts.
    unsigned slices = threads_ ? threads_ : platform::worker_count(MAX_SLICES);
    count_ = unsigned(std::min<size_t>(slices, count));
    size_t offset = 0;
    for (unsigned k = 0; k < count_; k++) {
        Slice& sl = slices_[k];
        sl = Slice{};
        size_t from = count * k / count_, to = count * (k + 1) / count_;
        sl.first = parts_[from].first;
        sl.end = parts_[to - 1].pos;
        sl.offset = offset;
        for (size_t j = from; j < to; j++) {
            sl.chars += parts_[j].chars;
            sl.multibyte = sl.multibyte || parts_[j].multibyte;
        }
        offset += sl.chars;
    }
    if (unit > 1) {
        plan_ = Plan::WIDE;
        return;
    }
    // Each slice decodes its bytes before its split in place; those from the split on,
    // which a later slice may overwrite first, are read again or copied aside. A split falls
    // on the start of a character. The last slice needs none: no slice writes beyond its
    // characters.
    // Each slice's room aside starts on a huge page of its own: threads faulting in the same
    // fresh huge page wait for each other, and the copies then took up to ten times longer.
    size_t aside = 0;
    for (unsigned k = 0; k < count_; k++) {
        Slice& sl = slices_[k];
        size_t next = sl.offset + sl.chars;
        size_t at = sl.end;
        if (k + 1 < count_ && next < at) {
            at = std::max(sl.first, next);
            while (at > sl.first && is_continuation(p[at])) at--;
        }
        sl.split = at;
        sl.aside_at = aside;
        if (!source_) aside += round_to_huge_page(sl.end - at);
    }
    if (aside) {
        aside_size_ = aside;
        aside_ = static_cast<uint8_t*>(platform::allocate_pages(aside_size_));
        if (!aside_) return;
    }
    plan_ = Plan::NARROW;
}

void Utf8SliceDecoder::copy_aside(unsigned k) {
    const Slice& sl = slices_[k];
    if (sl.end > sl.split) std::memcpy(aside_ + sl.aside_at, data_ + sl.split, sl.end - sl.split);
}

void Utf8SliceDecoder::decode_narrow(unsigned k) {
    const Slice& sl = slices_[k];
    if (!sl.multibyte && sl.offset == sl.first) return;   // ASCII already in its place
    uint8_t* dst = data_ + sl.offset;
    size_t done = narrow(data_ + sl.first, sl.split - sl.first, dst, sl.chars);
    if (!source_) {
        narrow(aside_ + sl.aside_at, sl.end - sl.split, dst + done, sl.chars - done);
    } else if (sl.end > sl.split && !narrow_again(sl, dst + done, sl.chars - done)) {
        torn_.store(true, std::memory_order_relaxed);
    }
}

// Reads the slice's bytes from its split on again from the source and decodes them to dst,
// piece by piece, checking each piece as the reader checked the bytes first: they must be
// well formed, all below U+0100, and make exactly `room` characters, which are all that is
// written. False (and maybe some characters written) when they do not: the source changed.
bool Utf8SliceDecoder::narrow_again(const Slice& sl, uint8_t* dst, size_t room) {
    // A piece in the thread's cache; a character cut by its end is carried over to the next.
    constexpr size_t PIECE = size_t(64) << 10;
    uint8_t piece[PIECE + 4];
    size_t at = sl.split, held = 0, written = 0;
    while (at < sl.end) {
        size_t want = std::min(PIECE, sl.end - at);
        if (source_->read_again(piece + held, want, at) != int64_t(want)) return false;
        at += want;
        size_t n = held + want;
        Part s;
        if (vector_scan) scan_vector(piece, s, n);
        else scan_plain(piece, s, n);
        if (!s.bad) steps_to(piece, s, n, n);   // stops before a character cut by the end
        if (s.bad || s.unit != 1 || s.chars > room - written) return false;
        written += narrow(piece, s.pos, dst + written, room - written);
        held = n - s.pos;
        if (held > 3) return false;
        std::memmove(piece, piece + s.pos, held);
    }
    return held == 0 && written == room;
}

void Utf8SliceDecoder::decode_wide(unsigned k, uint8_t* dst) {
    const Slice& sl = slices_[k];
    if (unit_ == 2) decode_units(data_ + sl.first, sl.end - sl.first, reinterpret_cast<uint16_t*>(dst) + sl.offset);
    else decode_units(data_ + sl.first, sl.end - sl.first, reinterpret_cast<uint32_t*>(dst) + sl.offset);
}

uint32_t Utf8SliceDecoder::finish(uint32_t node, size_t n, int32_t* remaining) {
    if (buf(node)->data() != data_) return decode_utf8_in_place(node, n, remaining, false);
    settle(n);
    // The other plans are made only when the last part's characters end at n: nothing is
    // left over then.
    switch (plan_) {
        case Plan::UNKNOWN:
        case Plan::SINGLE:
            return decode_utf8_in_place(node, n, remaining, false);
        case Plan::ASCII:
            buf(node)->tail = uint32_t(n);
            return node;
        case Plan::NARROW:
            if (!decoded_) {
                if (!source_) platform::run_parallel(count_, [&](unsigned k) { copy_aside(k); });
                platform::run_parallel(count_, [&](unsigned k) { decode_narrow(k); });
            }
            if (torn_.load(std::memory_order_relaxed)) return 0;
            buf(node)->tail = uint32_t(slices_[count_ - 1].offset + slices_[count_ - 1].chars);
            return node;
        case Plan::WIDE:
            break;
    }
    size_t total = slices_[count_ - 1].offset + slices_[count_ - 1].chars;
    uint32_t wide = memory::new_series(total, unit_);
    uint8_t* dst = buf(wide)->data();
    platform::run_parallel(count_, [&](unsigned k) { decode_wide(k, dst); });
    buf(wide)->tail = uint32_t(total * unit_);
    return wide;
}

}  // namespace zel::string
