// Decoding the UTF-8 text of a large file while several threads read it, part after part
// (io/simple_io.cpp). Each reader thread checks the bytes it has just read while they are
// still in its cache: where the characters of the part start, how many there are, the
// widest, and that they are well formed. Once every part is in, the readers decode the text
// together, each a slice of the parts into its place in the string, before they end.
//
// The result is the one decode_utf8_in_place(node, n, remaining, false) gives for the same
// bytes, to the byte: the same code points, the same unit (the narrowest that holds the
// widest character), a leading byte order mark skipped. Whatever the checks do not take (a
// malformed sequence, one cut short by the end, a read that came short) is handed to that
// very function over the bytes as read, so the same error is raised or the same text made.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel::string {

class Utf8SliceDecoder {
public:
    // The most slices the text is decoded in at once (and threads that call end).
    static constexpr unsigned MAX_SLICES = 8;

    // Where the bytes of the read can be read again (the file itself).
    class Source {
    public:
        // Bytes [from, from + n) of the read into `into`, on any thread: the count read
        // (short where the source now ends), -1 on an error.
        virtual int64_t read_again(uint8_t* into, size_t n, size_t from) = 0;

    protected:
        ~Source() = default;
    };

    // data: the start of the buffer the read fills, where the text is decoded in place. It
    // must not move until finish. With a source, the bytes of a slice that a later slice
    // overwrites before they are decoded are read again from it; without one they are
    // copied aside first.
    explicit Utf8SliceDecoder(uint8_t* data, Source* source = nullptr);
    ~Utf8SliceDecoder();
    Utf8SliceDecoder(const Utf8SliceDecoder&) = delete;
    Utf8SliceDecoder& operator=(const Utf8SliceDecoder&) = delete;

    // Before the read: the n bytes asked for are cut into `parts` parts, and `threads`
    // threads (at most MAX_SLICES; 0 when none) will call end. It may come again, with
    // nothing read in between.
    void begin(size_t parts, unsigned threads, size_t n);

    // When fewer threads than begin named call end (some could not be made): how many do,
    // numbered from 0. On thread 0, before it calls end; the others may be in end already.
    void started(unsigned threads);

    // On a reader thread: bytes [from, to) of the buffer, of part `part`, are in. Parts are
    // numbered in the order of their bytes, the first starting at 0 and each ending where the
    // next starts; the pieces of a part come in order from its start, one after the other,
    // from one thread. Calls for different parts may run at once.
    void piece(size_t part, size_t from, size_t to);

    // On each of the threads begin named, once it has no more parts to read; they run at once,
    // as they wait for each other here. When every byte asked for came, the parts agree and
    // the text is all below U+0100, they decode it in place together before they return.
    void end(unsigned thread);

    // After the read, on the thread that started it, with n the bytes read into node's buffer
    // (a unit-1 buffer of at least n bytes whose data is the buffer given to the constructor):
    // the node holding the decoded text, node itself or a new buffer of a wider unit (node is
    // then left unused). Decodes what end did not (all of it when no thread called end).
    // Raises access/invalid-utf8 as decode_utf8_in_place does, and like it, when the text
    // ends inside a character, stops before it and writes the bytes left to *remaining when
    // given (they are still as read, at the end of node's buffer). 0 when bytes read again
    // from the source were not text that takes the place of those read first (the file
    // changed meanwhile): the buffer then holds nothing of use, and the text is to be read
    // another way.
    uint32_t finish(uint32_t node, size_t n, int32_t* remaining = nullptr);

    // Whether the processor's vector instructions are used where it has them (the default).
    // Off, the plain code runs: tests compare the two.
    static void use_vector_code(bool on);

    // What the checks found in one part. Padded to a cache line, as each is written by the
    // thread that reads the part.
    struct alignas(64) Part {
        bool used = false;        // a piece of it came
        bool bad = false;         // something the fast decoding does not take
        bool multibyte = false;   // a character of more than one byte
        uint32_t unit = 1;        // the unit its widest character needs
        size_t start = 0;         // its first byte
        size_t seen = 0;          // the end of the bytes in so far
        size_t first = 0;         // where its first character starts
        size_t pos = 0;           // the start of the next character not checked yet
        size_t chars = 0;         // the characters checked
    };

private:
    // How the text is decoded, once the parts are all in.
    enum class Plan {
        UNKNOWN,   // not settled yet
        SINGLE,    // by decode_utf8_in_place
        ASCII,     // nothing to do: the bytes are the text
        NARROW,    // in place, by slices at once
        WIDE,      // into a new buffer of a wider unit, by slices at once
    };
    // A run of parts decoded by one thread: bytes [first, end) to characters
    // [offset, offset + chars); for NARROW, the bytes from split on are read again from the
    // source, or else first copied aside, to aside_ + aside_at.
    struct Slice {
        size_t first = 0, end = 0, chars = 0, offset = 0, split = 0, aside_at = 0;
        bool multibyte = false;
    };
    void settle(size_t n);
    void copy_aside(unsigned k);
    void decode_narrow(unsigned k);
    bool narrow_again(const Slice& sl, uint8_t* dst, size_t room);
    void decode_wide(unsigned k, uint8_t* dst);
    struct Together;

    uint8_t* data_;
    Source* source_;
    std::atomic<bool> torn_{false};   // bytes read again differed from those read first
    size_t asked_ = 0;            // the bytes the read asks for (begin)
    unsigned threads_ = 0;        // the threads that call end (begin, started)
    std::vector<Part> parts_;
    std::atomic<bool> overflow_{false};   // a piece of a part beyond those begin named came
    // Set by settle: the plan, for how many bytes, and for NARROW and WIDE the slices and the
    // unit.
    Plan plan_ = Plan::UNKNOWN;
    bool ends_checked_ = false;   // settle has checked the parts' last characters
    size_t planned_n_ = 0;
    unsigned count_ = 0;          // slices
    Slice slices_[MAX_SLICES];
    uint32_t unit_ = 1;
    uint8_t* aside_ = nullptr;
    size_t aside_size_ = 0;
    bool decoded_ = false;        // end decoded the text
    std::unique_ptr<Together> together_;
};

}  // namespace zel::string
