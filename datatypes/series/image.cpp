// image! (see image.h): making, converting, molding, path access, pick and poke, positioning,
// change, copy by region, comparison, and the file and binary entry points of the codecs.
#include "datatypes/series/image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/object.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/tuple.h"
#include "core/cycle_stack.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"

namespace zel::image {

// Called last in register_image, after the action table and the collector hook are registered.
void register_kind();

using memory::buf;
using stack::arg;

namespace {

// Pixel count narrowed to 32 bits; mold_text subtracts the head from it to get the pixels shown,
// and at, skip and tail use it as the tail offset.
inline uint32_t count_of(const Cell* img) { return uint32_t(pixel_count(img)); }

// The pixel word of a colour tuple: A = 255 - t (opaque for a three-byte tuple).
uint32_t tuple_pixel(const Cell* t) {
    const uint8_t* b = tuple::bytes(t);
    uint32_t a = tuple::count(t) >= 4 ? 255u - b[3] : 255u;
    return (a << 24) | (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}

// Pushes a new stack cell set to none; decode_binary returns it when the bytes match no known
// signature.
Cell* none_cell() {
    Cell* c = stack::push();
    set_none(c);
    return c;
}

// `image/pixel-index`: the absolute pixel offset an index addresses, clamped to 0..w × h.
// With a flag pointer, an index that leaves the image sets it.
uint32_t pixel_index(const Cell* img, const Cell* index, int32_t fallback, int32_t base, bool* out_of_range) {
    int64_t w = width_of(img), h = height_of(img), count = w * h;
    int64_t p = series_head(img);
    int64_t i;
    if (type_of(index) == TYPE_PAIR) {
        int64_t x = pair::x_of(index), y = pair::y_of(index);
        if (out_of_range) {
            // Base 1 accepts x in 1..w and y in 1..h, base 0 accepts 0..w-1 and 0..h-1; a pair
            // outside these is still turned into an offset below, with the flag set.
            bool outside = base == 1 ? (x < 1 || x > w || y < 1 || y > h) : (x < 0 || x >= w || y < 0 || y >= h);
            if (outside) *out_of_range = true;
        }
        // Only y is made zero-based here; x keeps its base, which the subtraction of base below
        // removes. On a 4-wide image at head 0, pair 2x2 gives i = 1 × 4 + 2 = 6 and offset 5,
        // which is column 1 of row 1.
        if (base == 1 && y > 0) y--;
        i = y * w + x;
    } else if (type_of(index) == TYPE_INTEGER) {
        i = int_value(index);
    } else {
        i = fallback;
    }
    // With base 1, an index below 1 is taken as zero-based, so it counts back from the head. At
    // head 5, index -1 gives offset 4, the pixel before the head; index 0 gives offset 5 with i =
    // 0.
    if (base == 1 && i < 1) base = 0;
    int64_t offset = p + i - base;
    // Offsets clamp to 0 or to the tail (count, not count - 1); i is zeroed so the flag below
    // reports the clamp.
    if (offset < 0) {
        offset = 0;
        i = 0;
    } else if (offset >= count) {
        offset = count;
        i = 0;
    }
    // An index of 0 also counts as leaving the image, so pick of 0 yields none. skip passes no
    // flag pointer, so for it 0 just keeps the head.
    if (out_of_range && i == 0) *out_of_range = true;
    return uint32_t(offset);
}

}  // namespace

// ---- cells and pixel data ----

namespace {
// Null until set_face_capture installs a backend; while null, `to` gives none for every face.
FaceCapture face_capture = nullptr;
}  // namespace

// Passing null turns face capture off again.
void set_face_capture(FaceCapture capture) { face_capture = capture; }

// With a buffer the size is read from it and the w and h arguments are ignored; with node 0 the
// cell has no pixels but carries the given size. Either way the head starts at 0.
void init_cell(Cell* c, uint32_t node, uint32_t w, uint32_t h) {
    if (node) {
        w = buffer_width(node);
        h = buffer_height(node);
    }
    c->header = TYPE_IMAGE;
    set_series_head(c, 0);
    set_series_node(c, node);
    set_size_word(c, size_word(w, h));
}

void pixel_tuple(Cell* out, const Cell* img, uint32_t offset) {
    // At or past the tail, or without a buffer, the result is none rather than an error.
    if (offset >= count_of(img) || !series_node(img)) {
        set_none(out);
        return;
    }
    uint32_t px = get_pixel(series_node(img), offset);
    // The fourth tuple byte is transparency, 255 - A: pixel 0xFF102030 becomes 16.32.48.0.
    uint8_t bytes[4] = {uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px), uint8_t(255 - (px >> 24))};
    tuple::write_cell(out, bytes, 4);
}

// Mode 0, 1 and 2 (alpha, rgb, argb, as eval_path chooses) give 1, 3 or 4 bytes per pixel, sized
// by the full pixel count.
Cell* get_pixel_data(const Cell* img_in, int32_t mode) {
    Cell img = *img_in;
    size_t n = count_of(&img);
    size_t per = mode == 0 ? 1 : mode == 1 ? 3 : 4;
    Cell* out = stack::push();
    uint32_t node = memory::new_series(n * per, 1);
    SeriesBuf* b = buf(node);
    b->tail = uint32_t(n * per);
    set_series(out, TYPE_BINARY, node);
    // An image with no pixels gives an empty binary without locking any buffer.
    if (n == 0) return out;
    const uint32_t* px = lock_pixels(&img, false);
    uint8_t* d = b->data();
    if (mode == 2) {
        // The pixel words are copied as they lie in memory, so the byte order of argb data follows
        // the host's.
        std::memcpy(d, px, n * 4);
    } else if (mode == 1) {
        for (size_t i = 0; i < n; i++) {
            d[3 * i] = uint8_t(px[i] >> 16);
            d[3 * i + 1] = uint8_t(px[i] >> 8);
            d[3 * i + 2] = uint8_t(px[i]);
        }
    } else {
        // Alpha bytes are transparency (255 - A), the same as the fourth byte of a pixel tuple.
        for (size_t i = 0; i < n; i++) d[i] = uint8_t(255 - (px[i] >> 24));
    }
    unlock_pixels(&img);
    return out;
}

void set_pixel_data(const Cell* img_in, const Cell* value, int32_t mode) {
    Cell img = *img_in;
    size_t n = count_of(&img);
    uint32_t vt = type_of(value);
    // Any other type raises before any pixel is touched.
    if (vt != TYPE_BINARY && vt != TYPE_TUPLE && vt != TYPE_INTEGER) error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    if (n > 0) {
        uint32_t* px = lock_pixels(&img, true);
        if (vt == TYPE_BINARY) {
            SeriesBuf* b = buf(series_node(value));
            // A negative head reads from byte 0; a head past the tail gives no bytes, so no pixel
            // changes.
            uint32_t head = series_head(value) < 0 ? 0 : uint32_t(series_head(value));
            size_t len = head < b->tail ? b->tail - head : 0;
            const uint8_t* s = b->data() + head;
            if (mode == 2) {
                std::memcpy(px, s, std::min(len, 4 * n));
            } else if (mode == 1) {
                // Only whole three-byte groups are used, and pixels beyond the data keep their
                // colour; rgb writes keep each pixel's alpha.
                size_t k = std::min(len / 3, n);
                for (size_t i = 0; i < k; i++)
                    px[i] = (px[i] & 0xFF000000u) | (uint32_t(s[3 * i]) << 16) | (uint32_t(s[3 * i + 1]) << 8) |
                            s[3 * i + 2];
            } else {
                size_t k = std::min(len, n);
                // Each byte is a transparency value: 0 makes the pixel opaque (A = 255); the rgb
                // part is kept.
                for (size_t i = 0; i < k; i++) px[i] = (px[i] & 0xFFFFFFu) | (uint32_t(255 - s[i]) << 24);
            }
        } else {
            uint32_t v;
            if (vt == TYPE_TUPLE) {
                const uint8_t* t = tuple::bytes(value);
                uint32_t tb = tuple::count(value) >= 4 ? t[3] : 0;
                // The tuple R.G.B.T is packed with R lowest, the same layout in which an integer
                // is read, so integer 255 and tuple 255.0.0 both name red.
                v = uint32_t(t[0]) | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16) | (tb << 24);
            } else {
                v = uint32_t(int_value(value));
            }
            // For argb, tuple 255.0.0 gives r = 255, t = 0 and the fill word 0xFFFF0000, opaque
            // red.
            uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, bl = (v >> 16) & 0xFF, t = v >> 24;
            if (mode == 2) {
                uint32_t word = ((255 - t) << 24) | (r << 16) | (g << 8) | bl;
                std::fill(px, px + n, word);
            } else if (mode == 1) {
                uint32_t rgb = (r << 16) | (g << 8) | bl;
                for (size_t i = 0; i < n; i++) px[i] = (px[i] & 0xFF000000u) | rgb;
            } else {
                // In alpha mode the first byte of the value is the transparency: tuple 128.0.0 or
                // integer 128 sets A = 127 on every pixel.
                uint32_t a = (255 - r) << 24;
                for (size_t i = 0; i < n; i++) px[i] = (px[i] & 0xFFFFFFu) | a;
            }
        }
        unlock_pixels(&img);
    }
    // The owner is told even when the image has no pixels, with a count of 0.
    series::notify_owner(&img, series::Change::POKE, value, series_head(&img), 0);
}

// ---- codecs ----

Cell* decode_binary(const Cell* bin) {
    SeriesBuf* b = buf(series_node(bin));
    uint32_t head = series_head(bin) < 0 ? 0 : uint32_t(series_head(bin));
    size_t n = head < b->tail ? b->tail - head : 0;
    // Bytes with no known signature give none; bytes whose signature is known but whose decoding
    // fails raise bad-media below.
    if (signature_of(b->data() + head, n) < 0) return none_cell();
    uint32_t node = decode_memory(buf(series_node(bin))->data() + head, n);
    if (!node) error::raise(error::ERR_ACCESS_BAD_MEDIA);
    Cell* out = stack::push();
    init_cell(out, node);
    return out;
}

void load_file(Cell* out, const Cell* file) {
    // out holds unset until a buffer is loaded; on failure it stays unset and the open error is
    // raised.
    set_unset(out);
    std::string path = string::to_utf8(file);
    // A path holding a NUL byte is refused as unopenable rather than cut short by c_str.
    uint32_t node = path.find('\0') == std::string::npos ? load_file_buffer(path.c_str()) : 0;
    if (!node) error::raise(error::ERR_ACCESS_CANNOT_OPEN, file);
    init_cell(out, node);
}

Cell* decode_as(const Cell* data) {
    if (type_of(data) == TYPE_BINARY) return decode_binary(data);
    // Anything else is taken for a file name; a value that names no file cannot be opened.
    if (!is_text_type(type_of(data))) error::raise(error::ERR_ACCESS_CANNOT_OPEN, data);
    Cell file = *data;
    Cell* out = stack::push();
    load_file(out, &file);
    return out;
}

Cell* encode_as(const Cell* img_in, Cell* target, int32_t container) {
    Cell img = *img_in;
    // A zero width or height raises bad-media before the codec is called.
    if (width_of(&img) == 0 || height_of(&img) == 0) error::raise(error::ERR_ACCESS_BAD_MEDIA);
    // Without a usable target a fresh none cell is pushed for encode to fill; that cell is what is
    // returned.
    if (!target || type_of(target) == TYPE_NONE) target = stack::push_none();
    encode(&img, target, container);
    return target;
}

Cell* push_resized(const Cell* img_in, uint32_t w, uint32_t h) {
    Cell img = *img_in;
    Cell* out = stack::push();
    // A zero side skips resize and gives a cell without a buffer.
    init_cell(out, w && h ? resize(&img, w, h) : 0);
    return out;
}

// ---- actions ----

namespace {

void make_sized(Cell* out, int32_t w, int32_t h, const Cell* size, const Cell* fill, const Cell* alpha) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Negative sides were made 0 above; a side over MAX_SIDE raises out-of-range naming the size
    // pair.
    if (uint32_t(w) > MAX_SIDE || uint32_t(h) > MAX_SIDE) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, size);
    const Cell* rgb = fill && type_of(fill) == TYPE_BINARY ? fill : nullptr;
    const Cell* colour = fill && type_of(fill) == TYPE_TUPLE ? fill : nullptr;
    // A binary fill is passed as rgb and a tuple fill as colour; any other fill passes neither.
    uint32_t node = make_bitmap(uint32_t(w), uint32_t(h), rgb, alpha, colour);
    init_cell(out, node, uint32_t(w), uint32_t(h));
}

void copy_image(Cell* out, Cell* value, Cell* part, bool, Cell*);

// The face test of the front end: made from `face!` (the same class), or holding every field
// the backend needs from a face.
bool is_face(const Cell* o) {
    const Cell* proto = word::global_value("face!");
    // When face! is not bound to an object, only the field test below decides.
    if (proto && type_of(proto) == TYPE_OBJECT && object_class(proto) == object_class(o)) return true;
    static const char* const needed[] = {"type", "offset", "size",  "parent", "pane",
                                         "state", "para",  "font", "actors"};
    for (const char* name : needed)
        if (!object::field(o, symbol::intern(name))) return false;
    return true;
}

void to(Cell* out, Cell*, Cell* spec, uint32_t) {
    // An image spec is copied through copy_image with no part, i.e. from its head.
    if (type_of(spec) == TYPE_IMAGE) {
        copy_image(out, spec, nullptr, false, nullptr);
        return;
    }
    // A face's pixels come from the GUI backend (none when no backend can capture it); any
    // other object is refused like every other value.
    if (type_of(spec) == TYPE_OBJECT && is_face(spec)) {
        if (face_capture && face_capture(out, spec)) return;
        set_none(out);
        return;
    }
    Cell dt;
    set_datatype(&dt, TYPE_IMAGE);
    error::raise(error::ERR_SCRIPT_BAD_TO_ARG, &dt, spec);
}

// make image! 2x2 gives a blank 2x2 image; make image! [2x2 255.0.0] fills it with the tuple; a
// third value must be binary alpha, and values after the third are not read.
void make(Cell* result, Cell* proto, Cell* spec, uint32_t type) {
    uint32_t st = type_of(spec);
    if (st == TYPE_PAIR) {
        Cell* out = stack::push();
        make_sized(out, pair::x_of(spec), pair::y_of(spec), spec, nullptr, nullptr);
        *result = *out; return;
    }
    // Any spec other than a pair or block is handled as `to`.
    if (st != TYPE_BLOCK) { to(result, proto, spec, type); return; }
    int32_t n = series::count_to_tail(spec);
    if (n == 0) {
        if (type_of(proto) == TYPE_IMAGE) {
            copy_image(result, proto, nullptr, false, nullptr);
            return;
        }
        error::raise(error::ERR_SCRIPT_INVALID_ARG, spec);
    }
    // Values are read straight from the block's buffer at its head; n counts from that head.
    const Cell* values = buf(series_node(spec))->cells() + series_head(spec);
    Cell size = values[0];
    if (type_of(&size) != TYPE_PAIR) error::raise(error::ERR_SCRIPT_INVALID_ARG, &size);
    Cell fill, alpha;
    set_none(&fill);
    set_none(&alpha);
    if (n >= 2) {
        fill = values[1];
        if (type_of(&fill) != TYPE_BINARY && type_of(&fill) != TYPE_TUPLE) error::raise(error::ERR_SCRIPT_INVALID_ARG, &fill);
    }
    if (n >= 3) {
        alpha = values[2];
        if (type_of(&alpha) != TYPE_BINARY) error::raise(error::ERR_SCRIPT_INVALID_ARG, &alpha);
    }
    Cell* out = stack::push();
    make_sized(out, pair::x_of(&size), pair::y_of(&size), &size, n >= 2 ? &fill : nullptr, n >= 3 ? &alpha : nullptr);
    *result = *out;
}

// `image/mold-text`.
int32_t mold_text(const Cell* img_in, uint32_t b, bool only, bool flat, const Cell* part, int32_t limit,
                  int32_t indent) {
    Cell img = *img_in;
    // Every piece written lowers limit by its length; limit is returned so callers can tell how
    // much room is left.
    auto put = [&](const char* s) {
        size_t n = std::strlen(s);
        string::append_ascii(b, s);
        limit -= int32_t(n);
    };
    auto line = [&](int32_t level) {
        put("\n");
        limit = cycle::emit_indent(b, level, limit);
    };
    if (!only) put("make image! [");
    put((std::to_string(width_of(&img)) + "x" + std::to_string(height_of(&img))).c_str());
    uint32_t count = count_of(&img);
    // Without a buffer or pixels the mold is the size followed by an empty binary, e.g. make
    // image! [0x0 #{}].
    if (!series_node(&img) || count == 0) {
        put(" #{}");
        if (!only) put("]");
        return limit;
    }
    // A negative head shows from pixel 0; a head past the tail shows no pixels.
    uint32_t head = series_head(&img) < 0 ? 0 : std::min<uint32_t>(uint32_t(series_head(&img)), count);
    uint32_t shown = count - head;
    const uint32_t* px = lock_pixels(&img, false);
    static const char HEX[] = "0123456789ABCDEF";
    put(" ");
    put("#{");
    // Images showing fewer than 8 pixels keep their hex on the same line.
    if (!flat && shown >= 8) line(indent);
    bool transparent = false;
    for (uint32_t i = head, k = 1; i < count; i++, k++) {
        uint32_t p = px[i];
        char digits[7];
        // Six digits per pixel, red high nibble first: 0xFF1A2B3C writes 1A2B3C; the alpha byte is
        // left out here.
        for (int d = 0; d < 6; d++) digits[d] = HEX[(p >> (20 - 4 * d)) & 0xF];
        digits[6] = 0;
        put(digits);
        if ((p >> 24) != 255) transparent = true;
        if (!flat && k % 10 == 0) line(indent);
        // With part, molding stops as soon as the limit is spent, mid-binary.
        if (part && limit <= 0) return limit;
    }
    // When the count shown is a multiple of 10, the loop has already broken the line at indent.
    if (!flat && shown >= 8 && shown % 10 != 0) line(indent - 1);
    put("}");
    // The second binary appears only if some shown pixel is not fully opaque; each byte is 255 -
    // A.
    if (transparent) {
        put(" ");
        put("#{");
        line(indent);
        for (uint32_t i = head, k = 1; i < count; i++, k++) {
            uint32_t t = 255 - (px[i] >> 24);
            char digits[3] = {HEX[t >> 4], HEX[t & 0xF], 0};
            put(digits);
            if (!flat && k % 10 == 0) line(indent);
            if (part && limit <= 0) return limit;
        }
        line(indent - 1);
        put("}");
    }
    unlock_pixels(&img);
    if (!only) put("]");
    return limit;
}

int32_t form(const Cell* value, uint32_t buffer, const Cell* part, int32_t limit) {
    // form gives the same text as mold, make image! wrapper included, broken into lines at indent
    // 0.
    return mold_text(value, buffer, false, false, part, limit, 0);
}

int32_t mold(const Cell* value, uint32_t buffer, bool only, bool, bool flat, const Cell* part, int32_t limit,
             int32_t indent) {
    // Pixel rows sit one indent level deeper than the value being molded.
    return mold_text(value, buffer, only, flat, part, limit, indent + 1);
}

void pick(Cell* out, Cell* img, int32_t index, Cell* index_cell) {
    bool outside = false;
    // The index is read from index_cell when it is an integer or pair; the int32 index is used
    // only when it is neither.
    uint32_t offset = pixel_index(img, index_cell, index, 1, &outside);
    if (outside) set_none(out);
    else pixel_tuple(out, img, offset);
}

void poke(Cell* out, Cell* img_in, int32_t index, Cell* value, Cell* index_cell) {
    Cell img = *img_in;
    bool outside = false;
    uint32_t offset = pixel_index(&img, index_cell, index, 1, &outside);
    // Unlike pick, an out-of-range poke raises, as does a poke into an image without a buffer.
    if (outside || !series_node(&img)) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, index_cell);
    if (type_of(value) != TYPE_TUPLE) error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    set_pixel(series_node(&img), offset, tuple_pixel(value));
    Cell v = *value;
    // The owner is told after the pixel is written, with its absolute offset and a count of 1.
    series::notify_owner(&img, series::Change::POKE, &v, int32_t(offset), 1);
    *out = *value;
}

void eval_path(Cell* result, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    uint32_t et = type_of(element);
    if (et == TYPE_INTEGER || et == TYPE_PAIR) {
        // For a pair, 0 is passed as the index; pixel_index reads the pair cell instead.
        int32_t i = et == TYPE_INTEGER ? int_value(element) : 0;
        if (!value) { pick(result, parent, i, element); return; }
        poke(result, parent, i, value, element); return;
    }
    const Cell* path = step.path ? step.path : element;
    if (et == TYPE_WORD) {
        uint32_t s = word_symbol(element);
        if (symbol::same_canonical(s, sym(SYM_SIZE))) {
            // size can only be read; setting it raises invalid-path.
            if (value) error::raise(error::ERR_SCRIPT_INVALID_PATH, path, element);
            Cell* out = stack::push();
            pair::write_cell(out, int32_t(width_of(parent)), int32_t(height_of(parent)));
            *result = *out; return;
        }
        int32_t mode = symbol::same_canonical(s, sym(SYM_ARGB))    ? 2
                       : symbol::same_canonical(s, sym(SYM_RGB))   ? 1
                       : symbol::same_canonical(s, sym(SYM_ALPHA)) ? 0
                                                                    : -1;
        if (mode >= 0) {
            // Reading argb, rgb or alpha yields a new binary; setting one writes through
            // set_pixel_data and returns the value.
            if (!value) { *result = *get_pixel_data(parent, mode); return; }
            set_pixel_data(parent, value, mode);
            *result = *value; return;
        }
    }
    error::raise(error::ERR_SCRIPT_INVALID_PATH, path, element);
}

// Rewrites the head of the argument slot in place and keeps that slot as the result. At head 5, at
// 1 and at 0 both stay at 5, skip 1 moves to 6, and any move past the tail clamps to it.
void at_or_skip(int32_t base) {
    Cell* img = arg(0);
    Cell* n = arg(1);
    if (type_of(n) != TYPE_INTEGER && type_of(n) != TYPE_PAIR) error::raise(error::ERR_SCRIPT_INVALID_ARG, n);
    set_series_head(img, int32_t(pixel_index(img, n, 0, base, nullptr)));
    stack::keep_result_slot();
}
void at() { at_or_skip(1); }
void skip() { at_or_skip(0); }

void next() {
    Cell* img = arg(0);
    int64_t h = series_head(img) < 0 ? 0 : series_head(img);
    // The head stops at the tail; a negative head counts as 0, so next moves it to 1.
    if (h + 1 <= int64_t(count_of(img))) set_series_head(img, int32_t(h + 1));
    stack::keep_result_slot();
}

void tail() {
    set_series_head(arg(0), int32_t(count_of(arg(0))));
    stack::keep_result_slot();
}

void is_tail() {
    bool r = series_head(arg(0)) >= int32_t(count_of(arg(0)));
    // The logic result goes into the base slot, which is kept as the result.
    set_logic(stack::base, r);
    stack::keep_result_slot();
}

int32_t length(const Cell* img) { return int32_t(count_of(img)); }

void change(Cell* img, Cell* value, int32_t part, bool, int32_t dup) {
    // Only a plain change (no part, one copy) is handled; anything else raises not-done.
    if (part >= 0 || dup != 1) error::raise(error::ERR_INTERNAL_NOT_DONE);
    uint32_t vt = type_of(value);
    if (vt != TYPE_TUPLE && vt != TYPE_IMAGE) error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, vt);
    Cell v = *value;
    int64_t head = series_head(img) < 0 ? 0 : series_head(img);
    // At or past the tail there is no pixel to change.
    if (head >= int64_t(count_of(img)) || !series_node(img)) return;
    if (vt == TYPE_TUPLE) {
        // CHANGE is sent before the write and CHANGED after it, both with the head and the count
        // written.
        series::notify_owner(img, series::Change::CHANGE, &v, int32_t(head), 1);
        set_pixel(series_node(img), uint32_t(head), tuple_pixel(&v));
        set_series_head(img, int32_t(head + 1));
        series::notify_owner(img, series::Change::CHANGED, &v, int32_t(head), 1);
        return;
    }
    uint32_t w = width_of(img), h = height_of(img);
    // w is non-zero here, since the head lies below a non-zero pixel count.
    uint32_t x0 = uint32_t(head % w), y0 = uint32_t(head / w);
    uint32_t sw = width_of(&v), sh = height_of(&v);
    // The pasted block is clipped to the right and bottom edges. On a 4x3 image at head 5 (x0 1,
    // y0 1), a 5x5 source gives 3 columns and 2 rows.
    uint32_t cols = std::min(sw, w - x0), rows = std::min(sh, h - y0);
    // A source without pixels writes nothing, and both notices carry a count of 0.
    if (!series_node(&v)) rows = 0;
    series::notify_owner(img, series::Change::CHANGE, &v, int32_t(head), int32_t(cols * rows));
    if (rows > 0 && cols > 0) {
        // The source is read whole first: it may be the target itself.
        std::vector<uint32_t> source(lock_pixels(&v, false), lock_pixels(&v, false) + size_t(sw) * sh);
        uint32_t* px = lock_pixels(img, true);
        for (uint32_t r = 0; r < rows; r++)
            std::memcpy(px + size_t(y0 + r) * w + x0, source.data() + size_t(r) * sw, size_t(cols) * 4);
        unlock_pixels(img);
        // The head ends just past the block's last row: a 2x2 source pasted at 1x1 of a 4-wide
        // image leaves it at 2 × 4 + 3 = 11.
        set_series_head(img, int32_t((y0 + rows - 1) * w + std::min(x0 + sw, w)));
    }
    series::notify_owner(img, series::Change::CHANGED, &v, int32_t(head), int32_t(cols * rows));
}

void copy_image(Cell* out, Cell* value, Cell* part, bool, Cell*) {
    Cell img = *value;
    int64_t w = width_of(&img), h = height_of(&img), count = w * h;
    // An image without size or buffer copies as a cell without a buffer.
    if (w == 0 || h == 0 || !series_node(&img)) {
        init_cell(out, 0);
        return;
    }
    int64_t head = std::clamp<int64_t>(series_head(&img), 0, count);
    int64_t x0 = head % w, y0 = head / w;
    int64_t rx = x0, ry = y0, rw = 0, rh = 0;
    if (!part) {
        // Only a copy from head 0 with no part copies the whole buffer; from a later head, the
        // rectangle runs from the head's column to the right edge and from its row to the bottom.
        if (head == 0) {
            copy_whole(&img, out);
            return;
        }
        rw = w - x0;
        rh = h - y0;
    } else if (type_of(part) == TYPE_PAIR) {
        int64_t px = pair::x_of(part), py = pair::y_of(part);
        if (px >= 1 && py >= 1 && head < count) {
            // A positive pair is a size from the head, clipped: on a 4x3 image at head 5, part
            // 10x1 copies 3x1 from 1x1.
            rw = std::min(px, w - x0);
            rh = std::min(py, h - y0);
        } else if (px < 0 && py < 0 && head > 0) {
            // At the start of a row the head's column counts as w, so the region reaches back from
            // the right edge.
            int64_t cx = x0 == 0 ? w : x0;
            if (-px > cx) {
                rw = cx;
                rx = 0;
            } else {
                rw = -px;
                rx = cx + px;
            }
            int64_t cy = y0 < h ? y0 + 1 : y0;
            if (-py > cy) {
                rh = cy;
                ry = 0;
            } else {
                rh = -py;
                ry = cy + py;
            }
        }
    } else if (type_of(part) == TYPE_IMAGE) {
        // An image part must share the buffer; the rectangle spans the two positions' columns and
        // rows, so when the later position's column is not right of the earlier one the width is
        // below 1 and the copy is empty.
        if (series_node(part) != series_node(&img)) error::raise_invalid_refine(SYM_PART, part);
        int64_t other = std::clamp<int64_t>(series_head(part), 0, count);
        int64_t lo = std::min(head, other), hi = std::max(head, other);
        rx = lo % w;
        ry = lo / w;
        rw = hi % w - rx;
        rh = hi / w - ry;
    } else if (type_of(part) == TYPE_INTEGER) {
        error::raise(error::ERR_INTERNAL_NOT_DONE);
    } else {
        error::raise_invalid_refine(SYM_PART, part);
    }
    // A region with no width or height, or with an origin outside the image, gives a cell without
    // a buffer.
    if (rw < 1 || rh < 1 || rx < 0 || ry < 0 || rx >= w || ry >= h) {
        init_cell(out, 0);
        return;
    }
    copy_region(&img, out, uint32_t(rx), uint32_t(ry), uint32_t(rw), uint32_t(rh));
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    // -2 reports the pair as not comparable, as for any op not listed below.
    if (type_of(b) != TYPE_IMAGE) return -2;
    // Sharing both buffer and head makes two images equal without reading pixels; for same-ness,
    // this test alone decides.
    bool same = series_node(a) == series_node(b) && series_head(a) == series_head(b);
    if (op == actions::OP_SAME) return same ? 0 : -1;
    if (same && (op == actions::OP_EQUAL || op == actions::OP_NOT_EQUAL || op == actions::OP_STRICT_EQUAL)) return 0;
    switch (op) {
        case actions::OP_EQUAL: case actions::OP_NOT_EQUAL: case actions::OP_STRICT_EQUAL:
        case actions::OP_SORT: case actions::OP_CASE_SORT: case actions::OP_FIND: {
            uint64_t ca = pixel_count(a), cb = pixel_count(b);
            // Images order first by pixel count, then by a byte compare of the raw pixel words, so
            // the order follows the host's byte order.
            if (ca != cb) return ca < cb ? -1 : 1;
            if (ca == 0 || !series_node(a) || !series_node(b)) return 0;
            int r = std::memcmp(lock_pixels(a, false), lock_pixels(b, false), size_t(ca) * 4);
            return r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        default:
            return -2;
    }
}

}  // namespace

}  // namespace zel::image

namespace zel::datatypes {

// handlers are indexed from the one-based action number, hence action - 1; back, head, head?,
// index? and modify inherit, the rest are set above.
void register_image() {
    using namespace image;
    actions::TypeSpec spec{TYPE_IMAGE, {}};
    auto set = [&](auto action, auto fn) { actions::put(spec, action, fn); };
    auto inherit = [&](int action) { spec.handlers[action - 1] = actions::INHERIT; };
    set(ACT_MAKE, &image::make);
    set(ACT_TO, &to);
    set(ACT_FORM, &form);
    set(ACT_MOLD, &mold);
    set(ACT_EVAL_PATH, &eval_path);
    set(ACT_COMPARE, &compare);
    set(ACT_AT, &at);
    set(ACT_CHANGE, &change);
    set(ACT_COPY, &copy_image);
    set(ACT_LENGTH_Q, &length);
    set(ACT_NEXT, &next);
    set(ACT_PICK, &pick);
    set(ACT_POKE, &poke);
    set(ACT_SKIP, &skip);
    set(ACT_TAIL, &tail);
    set(ACT_TAIL_Q, &is_tail);
    inherit(ACT_BACK);
    inherit(ACT_HEAD);
    inherit(ACT_HEAD_Q);
    inherit(ACT_INDEX_Q);
    inherit(ACT_MODIFY);
    actions::register_type(spec);
    // Registers the collector hook for image buffers before register_kind runs.
    collector::set_image_buffer_marker(&image::collect_hook);
    image::register_kind();
}

}  // namespace zel::datatypes
