// The draw dialect's walk (see draw_dialect.h).
#include "backend/gui/draw_dialect.h"
#include "backend/gui/text_box.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "backend/gui/draw_geometry.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycle_stack.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/print_hooks.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/word.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/image.h"

namespace zel::gui::draw {

namespace geo = draw_geometry;

namespace {

// ---- the words the dialect knows ----

// Command words of the walk and keywords of their arguments (backend/gui/draw_words.def),
// compared by canonical symbol.
enum Word : int {
// Each entry of draw_words.def becomes an enumerator W_name in file order, so commands, shape
// commands and keywords share one numbering, and WORD_COUNT, after the include, counts them all.
#define ZEL_DRAW_COMMAND(name, spelling) W_##name,
#define ZEL_DRAW_SHAPE_COMMAND(name, spelling) W_##name,
#define ZEL_DRAW_KEYWORD(name, spelling) W_##name,
#include "backend/gui/draw_words.def"
        WORD_COUNT
};

// Canonical symbols of the words, interned on first use.
const uint32_t* word_symbols() {
    // Starts zero-filled; while table[0] is still 0 the loop below fills the table, so the first
    // call interns every spelling.
    static uint32_t table[WORD_COUNT] = {0};
    if (!table[0]) {
        static const char* const spellings[WORD_COUNT] = {
#define ZEL_DRAW_COMMAND(name, spelling) spelling,
#define ZEL_DRAW_SHAPE_COMMAND(name, spelling) spelling,
#define ZEL_DRAW_KEYWORD(name, spelling) spelling,
#include "backend/gui/draw_words.def"
        };
        // Each spelling is interned and reduced to its canonical symbol, so command_of and
        // is_keyword compare canonical symbols on both sides.
        for (int i = 0; i < WORD_COUNT; i++) table[i] = symbol::canonical(symbol::intern(spellings[i]));
    }
    return table;
}

// Indexes the table by the enumerator; any W_ value, command or keyword, is valid here.
uint32_t sym(Word w) { return word_symbols()[w]; }

// The commands are the list's first entries, from PEN to PUSH.
constexpr int COMMAND_COUNT = 0
#define ZEL_DRAW_COMMAND(name, spelling) +1
#define ZEL_DRAW_SHAPE_COMMAND(name, spelling)
#define ZEL_DRAW_KEYWORD(name, spelling)
#include "backend/gui/draw_words.def"
    ;
// command_of scans W_PEN to W_PUSH as the commands. COMMAND_COUNT counts only ZEL_DRAW_COMMAND
// entries, because shape commands and keywords expand to nothing above. So this assert fails to
// compile if a keyword or shape command is placed among the commands.
static_assert(W_PEN == 0 && W_PUSH + 1 == COMMAND_COUNT, "draw_words.def: the commands come first, PUSH last");

// The command a word of the walk names, -1 for none (commands come first in the list).
int command_of(const Cell* v) {
    // The word's symbol is canonicalised the same way as the table, then looked up by linear scan;
    // the index found is also the Word value that command() switches on.
    const uint32_t s = symbol::canonical(word_symbol(v));
    const uint32_t* table = word_symbols();
    for (int i = W_PEN; i <= W_PUSH; i++)
        if (table[i] == s) return i;
    return -1;
}

bool is_keyword(const Cell* v, Word w) {
    // Only a plain word matches; a lit-word or set-word with the same spelling does not count as
    // the keyword.
    return type_of(v) == TYPE_WORD && symbol::canonical(word_symbol(v)) == sym(w);
}

// Thrown by an error that system/view/silent? keeps quiet: it ends the drawing and nothing else.
struct Quiet {};

bool silent() {
    // A missing silent? field, or one that is not logic!, counts as not silent.
    const Cell* s = word::system_field({"view", "silent?"});
    return s && type_of(s) == TYPE_LOGIC && logic_value(s);
}

bool finite_point(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// A pair! or point2D! with finite coordinates.
bool point_of(const Cell* v, ZelDrawPoint& p) {
    // A pair's coordinates are converted without a finiteness test; only a point2D's components
    // are checked.
    if (type_of(v) == TYPE_PAIR) {
        p = ZelDrawPoint{double(pair_x(v)), double(pair_y(v))};
        return true;
    }
    if (type_of(v) == TYPE_POINT2D) {
        p = ZelDrawPoint{double(point::component(v, 0)), double(point::component(v, 1))};
        return finite_point(p.x, p.y);
    }
    return false;
}

// An integer! or float! (with percent, also a percent!, as its fraction), finite.
bool number_of(const Cell* v, double& n, bool percent = false) {
    const uint32_t t = type_of(v);
    // An integer is always finite once converted, so only a float or percent can make the test
    // below fail.
    if (t == TYPE_INTEGER) n = int_value(v);
    else if (t == TYPE_FLOAT || (percent && t == TYPE_PERCENT)) n = float_value(v);
    else return false;
    // A non-finite value still returns false, so need_number and friends reject inf and nan as
    // they reject a wrong type.
    return std::isfinite(n);
}

// Runs restore on the canvas when it goes, also when an error passes.
class SavedState {
public:
    // Each save made here is matched by one restore in the destructor, so a fail that throws (a
    // raised error or Quiet) out of nested, clip or transform still restores the canvas state.
    explicit SavedState(const Target& t) : t_(t) { t_.api->save(t_.canvas); }
    ~SavedState() { t_.api->restore(t_.canvas); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    // A reference: the Target given to the constructor must outlive the guard, as the walker's own
    // t_ does.
    const Target& t_;
};

// The walk of one drawing.
class Walker {
public:
    // depth_ notes how many blocks were on the cycle stack before this walk; fail_at and
    // fail_infinite compare the current depth against it.
    Walker(const Target& target, bool paint) : t_(target), api_(*target.api), c_(target.canvas), paint_(paint) {
        depth_ = cycle::depth();
    }

    // `draw/parse-draw`: the block from its head to its tail.
    void draw_block(const Cell* block);

private:
    const Target& t_;
    const ZelDrawCanvasApi& api_;
    ZelDrawCanvas* c_;
    // paint_ is true for a face's painting: it makes silent? errors quiet, and it refuses words
    // bound to no context or to a function's context.
    bool paint_;
    uint32_t depth_;

    // The block being walked: its node and tail (fixed for the walk: nothing evaluates).
    struct Span {
        uint32_t node;
        uint32_t tail;
        // Looks up the node's buffer on every access instead of keeping a cell pointer.
        const Cell* at(uint32_t i) const { return memory::buf(node)->cells() + i; }
        // tail is the block's length when it was entered, so an index at or beyond it is treated
        // as a missing argument.
        bool has(uint32_t i) const { return i < tail; }
    };

    // Every argument error of the dialect is a draw-invalid error pointing at the value at i of
    // the walked block.
    [[noreturn]] void fail(const Span& s, uint32_t i) { fail_at(error::ERR_SCRIPT_DRAW_INVALID, s.node, i); }
    [[noreturn]] void fail_at(error::Id id, uint32_t node, uint32_t index);
    [[noreturn]] void fail_infinite(const Cell* block);

    // Enters a block for a walk: refuses one already being walked.
    Span enter(const Cell* block);

    // Values by word: the value a word names, or null. required: in paint mode an unbound
    // word or a function's local is an error at it.
    const Cell* word_value(const Span& s, uint32_t i, bool required);
    bool color_at(const Span& s, uint32_t i, uint32_t& argb, bool required);
    const Cell* image_at(const Span& s, uint32_t i);

    // Required arguments: the value at i of the kind, else a draw error at i.
    ZelDrawPoint need_point(const Span& s, uint32_t i) {
        ZelDrawPoint p;
        // fail never returns, so p is always set when the function returns.
        if (!s.has(i) || !point_of(s.at(i), p)) fail(s, i);
        return p;
    }
    double need_number(const Span& s, uint32_t i, bool percent = false) {
        double n;
        if (!s.has(i) || !number_of(s.at(i), n, percent)) fail(s, i);
        return n;
    }
    bool point_at(const Span& s, uint32_t i, ZelDrawPoint& p) { return s.has(i) && point_of(s.at(i), p); }
    bool number_at(const Span& s, uint32_t i, double& n, bool percent = false) {
        return s.has(i) && number_of(s.at(i), n, percent);
    }
    bool keyword_at(const Span& s, uint32_t i, Word w) { return s.has(i) && is_keyword(s.at(i), w); }
    bool block_at(const Span& s, uint32_t i) { return s.has(i) && type_of(s.at(i)) == TYPE_BLOCK; }
    // A run of points from i: their number; the points in out.
    uint32_t points_from(const Span& s, uint32_t i, std::vector<ZelDrawPoint>& out) {
        out.clear();
        ZelDrawPoint p;
        while (point_at(s, i + uint32_t(out.size()), p)) out.push_back(p);
        return uint32_t(out.size());
    }

    void set_word(const Span& s, uint32_t i, uint32_t position);
    uint32_t command(int cmd, const Span& s, uint32_t i);
    uint32_t pen(const Span& s, uint32_t i, int32_t which);
    uint32_t gradient(const Span& s, uint32_t i, int32_t which);
    uint32_t pattern_pen(const Span& s, uint32_t i, int32_t which);
    uint32_t bitmap_pen(const Span& s, uint32_t i, int32_t which);
    uint32_t image(const Span& s, uint32_t i);
    uint32_t text(const Span& s, uint32_t i);
    uint32_t shadow(const Span& s, uint32_t i);
    uint32_t clip(const Span& s, uint32_t i);
    uint32_t transform(int cmd, const Span& s, uint32_t i);
    // Runs the block at i with the state saved around it; the index after it.
    uint32_t nested(const Span& s, uint32_t i) {
        // The saved state is restored when the nested block ends, also when it fails; a bare block
        // in draw_block gets no such save.
        SavedState saved(t_);
        draw_block(s.at(i));
        return i + 1;
    }
    int32_t tile_at(const Span& s, uint32_t& i);
    // The optional start and end points and tile mode after a pattern or bitmap pen.
    struct TilePlacement {
        ZelDrawPoint start{}, end{};
        bool has_start = false, has_end = false;
        int32_t tile = 0;
    };
    TilePlacement tile_placement(const Span& s, uint32_t& i);

    // The shape sub-dialect.
    struct PathState {
        // current starts at 0x0, the point where path_begin places a new path, so a relative first
        // command measures from there.
        ZelDrawPoint current{0, 0};
        ZelDrawPoint control{0, 0};   // the last control point of the previous curve
        // Only while after_curve is true does reflected() use control; after a move, line, arc or
        // close it uses the current point instead.
        bool after_curve = false;
    };
    void shape_block(const Cell* block, bool draw, bool nested, PathState& path);
    uint32_t shape_command(const Span& s, uint32_t i, PathState& path);
};

void Walker::fail_at(error::Id id, uint32_t node, uint32_t index) {
    // held is true once this walk has pushed a block on the cycle stack, that is, for a failure
    // inside a block this walk entered.
    const bool held = cycle::depth() > depth_;
    // With silent? on, a face's painting, or a failure inside a walked block, throws Quiet;
    // do_draw catches it, ends the drawing and raises nothing.
    if (silent() && (paint_ || held)) throw Quiet{};
    Cell at;
    // A block! positioned at index, so the error's argument shows the block from the offending
    // value on.
    set_series(&at, TYPE_BLOCK, node, int32_t(index));
    error::raise(id, &at);
}

void Walker::fail_infinite(const Cell* block) {
    const bool held = cycle::depth() > depth_;
    if (silent() && (paint_ || held)) throw Quiet{};
    // The error argument is a copy of the block cell that was refused.
    Cell at = *block;
    error::raise(error::ERR_SCRIPT_DRAW_INFINITE, &at);
}

Walker::Span Walker::enter(const Cell* block) {
    const uint32_t node = series_node(block);
    // A node already on the cycle stack means a block that encloses itself, through nested blocks,
    // push, patterns or shapes; walking it again would never end.
    if (cycle::contains(node)) fail_infinite(block);
    // Pushed before the walk; draw_block and shape_block pop it once their loop finishes.
    cycle::push(node);
    return Span{node, memory::buf(node)->length()};
}

const Cell* Walker::word_value(const Span& s, uint32_t i, bool required) {
    const Cell* w = s.at(i);
    const uint32_t ctx = word_context(w);
    // In paint mode, an unbound word or a word of a function's context yields nothing; it fails
    // only when the value is required.
    if (paint_ && (ctx == 0 || context::kind(ctx) == context::KIND_FUNCTION)) {
        if (required) fail(s, i);
        return nullptr;
    }
    // Otherwise the word's value, which is null when it has none, and that is an error only when
    // required.
    const Cell* v = word::value_or_null(w);
    if (!v && required) fail(s, i);
    return v;
}

bool Walker::color_at(const Span& s, uint32_t i, uint32_t& argb, bool required) {
    if (!s.has(i)) {
        if (required) fail(s, i);
        return false;
    }
    const Cell* v = s.at(i);
    // A word stands for its value; with required false, an unusable word simply makes the colour
    // absent.
    if (type_of(v) == TYPE_WORD) v = word_value(s, i, required);
    // Returns true only for a readable colour; the caller advances past the value only then, so an
    // optional colour consumes nothing when absent.
    if (v && read_color(v, argb)) return true;
    if (required) fail(s, i);
    return false;
}

const Cell* Walker::image_at(const Span& s, uint32_t i) {
    if (!s.has(i)) fail(s, i);
    const Cell* v = s.at(i);
    if (type_of(v) == TYPE_WORD) v = word_value(s, i, true);
    // An image argument is always required: a missing value, an unset word or a non-image value
    // fails at i.
    if (!v || type_of(v) != TYPE_IMAGE) fail(s, i);
    return v;
}

void Walker::set_word(const Span& s, uint32_t i, uint32_t position) {
    const Cell* w = s.at(i);
    const uint32_t ctx = word_context(w);
    // Refuses a word with no context at all, and in paint mode a word bound to a function's
    // context.
    if (ctx == 0 || (paint_ && context::kind(ctx) == context::KIND_FUNCTION)) fail(s, i);
    if (context::on_stack(ctx) && !context::values(ctx)) fail(s, i);   // a function that is not running
    Cell at;
    set_series(&at, TYPE_BLOCK, s.node, int32_t(position));
    // word::set takes a non-const cell, so it gets a copy of the word.
    Cell word = *w;
    // Without change handlers: the walk runs no Zel code.
    word::set(&word, &at, false);
}

void Walker::draw_block(const Cell* block) {
    const Span s = enter(block);
    // The walk starts at the block's own index, with a negative index taken as 0.
    uint32_t i = uint32_t(std::max(0, series_head(block)));
    while (i < s.tail) {
        const Cell* v = s.at(i);
        switch (type_of(v)) {
        case TYPE_WORD: {
            const int cmd = command_of(v);
            // Any word that is not a command, keywords included, is an error where it stands.
            if (cmd < 0) fail(s, i);
            // Each command returns the index after its last argument, which becomes the next value
            // the loop looks at.
            i = command(cmd, s, i + 1);
            break;
        }
        case TYPE_SET_WORD:
            set_word(s, i, i + 1);
            i++;
            break;
        case TYPE_BLOCK: {
            // A bare nested block is walked with the same canvas state, so its pens and transforms
            // stay in force after it.
            const Cell nested_block = *v;
            draw_block(&nested_block);
            i++;
            break;
        }
        // Any other value at command position, a stray number or point for instance, is an error
        // at it.
        default: fail(s, i);
        }
    }
    // Reached only when the walk ends without an error.
    cycle::pop();
}

Walker::TilePlacement Walker::tile_placement(const Span& s, uint32_t& i) {
    TilePlacement t;
    t.has_start = point_at(s, i, t.start);
    if (t.has_start) i++;
    // An end point is read only after a start point; a single point is the start alone.
    t.has_end = t.has_start && point_at(s, i, t.end);
    if (t.has_end) i++;
    // For example, after pattern 8x8, the values 0x0 4x4 flip-x give start 0x0, end 4x4 and
    // FLIP_X, with i left at the value after flip-x.
    t.tile = tile_at(s, i);
    return t;
}

int32_t Walker::tile_at(const Span& s, uint32_t& i) {
    // words and modes are parallel arrays; no keyword gives REPEAT, the same mode the tile keyword
    // names.
    static const Word words[] = {W_TILE, W_FLIP_X, W_FLIP_Y, W_FLIP_XY, W_CLAMP};
    static const int32_t modes[] = {ZEL_TILE_REPEAT, ZEL_TILE_FLIP_X, ZEL_TILE_FLIP_Y, ZEL_TILE_FLIP_XY, ZEL_TILE_CLAMP};
    for (int k = 0; k < 5; k++)
        if (keyword_at(s, i, words[k])) {
            i++;
            return modes[k];
        }
    // Nothing is consumed when no tile keyword follows.
    return ZEL_TILE_REPEAT;
}

// i is the index just after the command word; every case returns the index after the arguments it
// used.
uint32_t Walker::command(int cmd, const Span& s, uint32_t i) {
    // pts is shared by the cases that read a run of points.
    std::vector<ZelDrawPoint> pts;
    switch (cmd) {
    case W_PEN: return pen(s, i, ZEL_DRAW_PEN);
    case W_FILL_PEN: return pen(s, i, ZEL_DRAW_FILL);
    case W_LINE_WIDTH:
        api_.line_width(c_, need_number(s, i));
        return i + 1;
    case W_LINE_JOIN:
    case W_LINE_CAP: {
        // line-join and line-cap take a word; an unknown word is not an error but gives miter or
        // flat.
        if (!s.has(i) || type_of(s.at(i)) != TYPE_WORD) fail(s, i);
        const Cell* v = s.at(i);
        if (cmd == W_LINE_JOIN) {
            const int32_t join = is_keyword(v, W_BEVEL) ? ZEL_JOIN_BEVEL
                                 : is_keyword(v, W_ROUND) ? ZEL_JOIN_ROUND
                                 : is_keyword(v, W_MITER_BEVEL) ? ZEL_JOIN_MITER_BEVEL
                                                                : ZEL_JOIN_MITER;
            api_.line_join(c_, join);
        } else {
            // round names a cap here and a join in line-join; the keyword is the same in both.
            const int32_t cap = is_keyword(v, W_SQUARE) ? ZEL_CAP_SQUARE : is_keyword(v, W_ROUND) ? ZEL_CAP_ROUND : ZEL_CAP_FLAT;
            api_.line_cap(c_, cap);
        }
        return i + 1;
    }
    case W_LINE_PATTERN: {
        std::vector<double> dashes;
        while (s.has(i) && type_of(s.at(i)) == TYPE_INTEGER) dashes.push_back(int_value(s.at(i++)));
        api_.line_pattern(c_, dashes.data(), int32_t(dashes.size()));
        return i;
    }
    case W_ANTI_ALIAS:
        if (!s.has(i) || type_of(s.at(i)) != TYPE_WORD) fail(s, i);
        // Any word other than off turns anti-aliasing on.
        api_.anti_alias(c_, !is_keyword(s.at(i), W_OFF));
        return i + 1;
    case W_BOX: {
        const ZelDrawPoint a = need_point(s, i), b = need_point(s, i + 1);
        double r = 0;
        const bool has_radius = number_at(s, i + 2, r);
        api_.box(c_, a.x, a.y, b.x, b.y, r);
        // With an optional radius, box 0x0 10x10 3 consumes three values and returns i + 3.
        return i + 2 + (has_radius ? 1 : 0);
    }
    case W_LINE: {
        // A single point is no line; none at all is a line of nothing.
        const uint32_t n = points_from(s, i, pts);
        // Zero points is not an error: line is called with count 0.
        if (n == 1) fail(s, i);
        api_.line(c_, pts.data(), int32_t(n));
        return i + n;
    }
    case W_TRIANGLE: {
        const ZelDrawPoint p[3] = {need_point(s, i), need_point(s, i + 1), need_point(s, i + 2)};
        api_.polygon(c_, p, 3);
        return i + 3;
    }
    case W_POLYGON: {
        const uint32_t n = points_from(s, i, pts);
        // A polygon needs three points or more; a shorter run fails at its first value.
        if (n < 3) fail(s, i);
        api_.polygon(c_, pts.data(), int32_t(n));
        return i + n;
    }
    case W_CIRCLE: {
        const ZelDrawPoint c = need_point(s, i);
        const double r = need_number(s, i + 1);
        double ry = r;
        // A second number makes an ellipse with radii r and ry; without it ry stays equal to r.
        const bool two = number_at(s, i + 2, ry);
        const double rx = std::fabs(r);
        ry = std::fabs(ry);
        // Negative radii are taken as their size: circle 50x50 -10 20 gives rx 10, ry 20 and the
        // box 40, 30, 20, 40.
        api_.ellipse(c_, c.x - rx, c.y - ry, 2 * rx, 2 * ry);
        return i + 2 + (two ? 1 : 0);
    }
    case W_ELLIPSE: {
        const ZelDrawPoint a = need_point(s, i), size = need_point(s, i + 1);
        // The second point is the width and height, not the opposite corner, and it is passed
        // unchanged.
        api_.ellipse(c_, a.x, a.y, size.x, size.y);
        return i + 2;
    }
    case W_ARC: {
        // The radii come as one point, rx and ry, and both angles must follow before the optional
        // closed keyword.
        const ZelDrawPoint c = need_point(s, i), r = need_point(s, i + 1);
        const double start = need_number(s, i + 2), sweep = need_number(s, i + 3);
        const bool closed = keyword_at(s, i + 4, W_CLOSED);
        api_.arc(c_, c.x, c.y, r.x, r.y, start, sweep, closed);
        return i + 4 + (closed ? 1 : 0);
    }
    case W_CURVE: {
        ZelDrawPoint p[4] = {need_point(s, i), need_point(s, i + 1), need_point(s, i + 2)};
        // Only a fourth point makes the curve cubic; p[3] is set only when there is one, and only
        // then passed.
        const bool cubic = point_at(s, i + 3, p[3]);
        api_.curve(c_, p, cubic ? 4 : 3);
        return i + (cubic ? 4 : 3);
    }
    case W_SPLINE: {
        const uint32_t n = points_from(s, i, pts);
        if (n < 2) fail(s, i);
        // The closed keyword is looked for right after the run of points.
        const bool closed = keyword_at(s, i + n, W_CLOSED);
        api_.spline(c_, pts.data(), int32_t(n), closed);
        return i + n + (closed ? 1 : 0);
    }
    case W_TEXT: return text(s, i);
    case W_FONT: {
        if (!s.has(i)) fail(s, i);
        const Cell* v = s.at(i);
        if (type_of(v) == TYPE_WORD) v = word_value(s, i, true);
        // f owns the family string that f.font points into, so it stays alive until api_.font has
        // returned.
        FontSpec f;
        // A font word must name a font object that read_font accepts, one with name, size and
        // style fields.
        if (!v || !read_font(v, f)) fail(s, i);
        api_.font(c_, &f.font);
        return i + 1;
    }
    case W_IMAGE: return image(s, i);
    case W_SHADOW: return shadow(s, i);
    case W_CLIP: return clip(s, i);
    case W_SHAPE: {
        if (!block_at(s, i)) fail(s, i);
        PathState path;
        const Cell b = *s.at(i);
        // draw true and nested false: the shape begins its own path and paints it at its end; each
        // shape starts from a fresh PathState at 0x0.
        shape_block(&b, true, false, path);
        return i + 1;
    }
    case W_PUSH:
        if (!block_at(s, i)) fail(s, i);
        return nested(s, i);
    // Every remaining command is a transform; transform fails on any it does not handle.
    default: return transform(cmd, s, i);
    }
}

uint32_t Walker::pen(const Span& s, uint32_t i, int32_t which) {
    if (!s.has(i)) fail(s, i);
    const Cell* v = s.at(i);
    if (type_of(v) == TYPE_WORD) {
        // pen off and fill-pen off switch the brush off through pen_color with off 1.
        if (is_keyword(v, W_OFF)) {
            api_.pen_color(c_, which, 1, 0);
            return i + 1;
        }
        // gradient reads the kind from the keyword itself, so it is given i; pattern and bitmap
        // are given i + 1, past their keyword.
        if (is_keyword(v, W_LINEAR) || is_keyword(v, W_RADIAL) || is_keyword(v, W_DIAMOND)) return gradient(s, i, which);
        if (is_keyword(v, W_PATTERN)) return pattern_pen(s, i + 1, which);
        if (is_keyword(v, W_BITMAP)) return bitmap_pen(s, i + 1, which);
    }
    uint32_t argb;
    // Anything else must be a colour, or a word holding one; a missing or unreadable value fails
    // at i.
    color_at(s, i, argb, true);
    api_.pen_color(c_, which, 0, argb);
    return i + 1;
}

uint32_t Walker::gradient(const Span& s, uint32_t i, int32_t which) {
    ZelDrawGradient g{};
    const Cell* kind = s.at(i);
    g.kind = is_keyword(kind, W_LINEAR) ? ZEL_GRADIENT_LINEAR : is_keyword(kind, W_RADIAL) ? ZEL_GRADIENT_RADIAL : ZEL_GRADIENT_DIAMOND;
    g.spread = ZEL_SPREAD_PAD;
    geo::Matrix brush = geo::IDENTITY;
    uint32_t j = i + 1;
    ZelDrawPoint offset;
    // A point right after the kind word selects the offset form: point, integer start, integer
    // stop, up to three numbers, then the colours.
    const bool offset_form = point_at(s, j, offset);
    double start = 0, stop = 0;
    if (offset_form) {
        j++;
        if (!s.has(j) || type_of(s.at(j)) != TYPE_INTEGER) fail(s, j);
        start = int_value(s.at(j++));
        if (!s.has(j) || type_of(s.at(j)) != TYPE_INTEGER) fail(s, j);
        stop = int_value(s.at(j++));
        double n[3] = {0, 1, 1};
        int count = 0;
        // The optional numbers are, in order, an angle, an x scale and a y scale, with defaults 0,
        // 1 and 1.
        while (count < 3 && number_at(s, j, n[count])) {
            count++;
            j++;
        }
        if (n[0] != 0) brush = geo::multiply(geo::rotation(n[0], 0, 0), brush);
        // Scaling is applied only when at least two numbers were given and they are not both 1;
        // with exactly two, the y scale stays 1. For example, 45 2 rotates by 45 and scales x by
        // 2.
        if (count >= 2 && (n[1] != 1 || n[2] != 1)) brush = geo::multiply(geo::scaling(n[1], n[2], 0, 0), brush);
    }
    // The stops: colours, each with a float! position or a running one.
    std::vector<ZelDrawStop> stops;
    std::vector<bool> placed;
    const uint32_t first_stop = j;
    uint32_t argb;
    // Colours are read until a value that is not one, each followed by an optional finite float!
    // position.
    while (color_at(s, j, argb, false)) {
        j++;
        double position = 0;
        const bool has = s.has(j) && type_of(s.at(j)) == TYPE_FLOAT && std::isfinite(float_value(s.at(j)));
        if (has) position = float_value(s.at(j++));
        stops.push_back(ZelDrawStop{position, argb});
        placed.push_back(has);
    }
    // The offset form needs two colours and fails at the first stop's index; the other form turns
    // the pen off below instead.
    if (offset_form && stops.size() < 2) fail(s, first_stop);
    double running = 0;
    // The spacing of unplaced stops; 0 when there are fewer than two.
    const double step = stops.size() > 1 ? 1.0 / double(stops.size() - 1) : 0;
    for (size_t k = 0; k < stops.size(); k++) {
        if (placed[k]) {
            // A placed stop resets the running position without adding the step, so the unplaced
            // stop after it shares its position: red 0.2 green blue gives 0.2, 0.2 and 0.7.
            running = stops[k].position;
        } else {
            stops[k].position = running;
            // With no stop placed, three colours are spaced 0, 0.5 and 1.
            running += step;
        }
    }
    if (offset_form) {
        if (g.kind == ZEL_GRADIENT_LINEAR) {
            // The linear offset form runs horizontally at the offset's y: offset 10x20 with start
            // 0 and stop 100 goes from 10x20 to 110x20.
            g.x0 = offset.x + start;
            g.y0 = offset.y;
            g.x1 = offset.x + stop;
            g.y1 = offset.y;
        } else {
            g.x0 = g.fx = offset.x;
            g.y0 = g.fy = offset.y;
            // Radial and diamond centre on the offset, with the focal point there and radius stop
            // - start, 100 in that example.
            g.rx = g.ry = stop - start;
        }
    } else {
        ZelDrawPoint a, b, f;
        if (point_at(s, j, a)) {
            if (g.kind == ZEL_GRADIENT_RADIAL) {
                // A radial gradient's geometry is a centre point, a radius number and an optional
                // focal point.
                const double r = need_number(s, j + 1);
                j += 2;
                g.x0 = g.fx = a.x;
                g.y0 = g.fy = a.y;
                g.rx = g.ry = r;
                if (point_at(s, j, f)) {
                    g.fx = f.x;
                    g.fy = f.y;
                    j++;
                }
            } else {
                b = need_point(s, j + 1);
                j += 2;
                if (g.kind == ZEL_GRADIENT_LINEAR) {
                    g.x0 = a.x;
                    g.y0 = a.y;
                    g.x1 = b.x;
                    g.y1 = b.y;
                } else {
                    // A diamond's points: its centre, a point on its rim (the radius is the
                    // distance to it), and its focal point; then it paints as a radial one.
                    g.x0 = g.fx = a.x;
                    g.y0 = g.fy = a.y;
                    g.rx = g.ry = std::hypot(b.x - a.x, b.y - a.y);
                    if (point_at(s, j, f)) {
                        g.fx = f.x;
                        g.fy = f.y;
                        j++;
                    }
                }
            }
        } else {
            // No geometry: fitted to each shape, with unit values, linear from 0x0 to 1x0, radial
            // and diamond centred at 1x1 with radii 1.
            g.fitted = 1;
            if (g.kind == ZEL_GRADIENT_LINEAR) g.x1 = 1;
            else g.x0 = g.y0 = g.fx = g.fy = g.rx = g.ry = 1;
        }
        // The spread keyword is read only in this form; the offset form always pads.
        if (keyword_at(s, j, W_PAD)) j++;
        else if (keyword_at(s, j, W_REPEAT)) g.spread = ZEL_SPREAD_REPEAT, j++;
        else if (keyword_at(s, j, W_REFLECT)) g.spread = ZEL_SPREAD_REFLECT, j++;
    }
    // The brush transform is identity unless the offset form's angle or scales set one.
    std::memcpy(g.transform, brush.data(), sizeof g.transform);
    // Fewer than two colours make no gradient: the pen (or fill) is turned off.
    if (stops.size() < 2) {
        api_.pen_color(c_, which, 1, 0);
        return j;
    }
    g.stops = stops.data();
    g.stop_count = int32_t(stops.size());
    api_.pen_gradient(c_, which, &g);
    return j;
}

uint32_t Walker::pattern_pen(const Span& s, uint32_t i, int32_t which) {
    // i is already past the pattern keyword, so the first value is the pattern's size in pixels.
    const ZelDrawPoint size = need_point(s, i++);
    const TilePlacement t = tile_placement(s, i);
    // The nested drawing is a block that must follow the optional placement values.
    if (!block_at(s, i)) fail(s, i);
    const Cell block = *s.at(i);
    // The nested block is walked by this same walker, so it shares the cycle stack, and a pattern
    // that encloses itself fails as infinite.
    api_.pattern_begin(c_, size.x, size.y);
    try {
        draw_block(&block);
    } catch (...) {
        // On any failure the canvas leaves the pattern with keep 0, which drops it, and the error
        // goes on to do_draw.
        api_.pattern_end(c_, which, 0, t.has_start, t.start, t.has_end, t.end, t.tile);
        throw;
    }
    api_.pattern_end(c_, which, 1, t.has_start, t.start, t.has_end, t.end, t.tile);
    return i + 1;
}

uint32_t Walker::bitmap_pen(const Span& s, uint32_t i, int32_t which) {
    const Cell* img = image_at(s, i++);
    const TilePlacement t = tile_placement(s, i);
    const uint32_t node = series_node(img);
    // An image without pixels turns the pen off.
    if (!node || !image::buffer_width(node) || !image::buffer_height(node)) {
        api_.pen_color(c_, which, 1, 0);
        return i;
    }
    const ZelDrawPixels px{image::buffer_pixels(node), int32_t(image::buffer_width(node)),
                           int32_t(image::buffer_height(node)), node == t_.image_node};
    api_.pen_bitmap(c_, which, &px, t.has_start, t.start, t.has_end, t.end, t.tile);
    return i;
}

uint32_t Walker::image(const Span& s, uint32_t i) {
    const Cell* img = image_at(s, i++);
    std::vector<ZelDrawPoint> pts;
    const uint32_t n = points_from(s, i, pts);
    i += n;
    uint32_t key;
    // The optional colour after the points is consumed and ignored.
    if (color_at(s, i, key, false)) i++;   // accepted; it changes nothing
    bool cropped = false;
    ZelDrawPoint crop_at{}, crop_size{};
    if (keyword_at(s, i, W_BORDER)) {
        i++;
    } else if (keyword_at(s, i, W_CROP)) {
        // crop is followed by two required points, its origin and its size.
        crop_at = need_point(s, i + 1);
        crop_size = need_point(s, i + 2);
        cropped = true;
        i += 3;
    }
    const uint32_t node = series_node(img);
    // All arguments are consumed first, so the walk goes on after an image that has no pixels.
    if (!node) return i;   // an image without pixels: nothing to draw
    const double w = image::buffer_width(node), h = image::buffer_height(node);
    ZelDrawImage d{};
    d.source = ZelDrawPixels{image::buffer_pixels(node), int32_t(w), int32_t(h), node == t_.image_node};
    d.sw = w;
    d.sh = h;
    // A crop: its part of the image; a part left of or above the image moves the picture.
    double shift_x = 0, shift_y = 0;
    if (cropped) {
        // A negative size flips the rectangle: origin 10x0 with size -5x4 becomes x 5 to 10, y 0
        // to 4.
        double x1 = std::min(crop_at.x, crop_at.x + crop_size.x), x2 = std::max(crop_at.x, crop_at.x + crop_size.x);
        double y1 = std::min(crop_at.y, crop_at.y + crop_size.y), y2 = std::max(crop_at.y, crop_at.y + crop_size.y);
        // A crop wholly left of or above the image draws nothing.
        if (x2 <= 0 || y2 <= 0) return i;
        // A crop starting left of or above the image is cut to it, and the picture moves by the
        // part cut: crop -10x0 30x20 on a 100 × 50 image gives source 0, 0, 20, 20 with shift_x
        // 10.
        if (x1 < 0) shift_x = -x1, x1 = 0;
        if (y1 < 0) shift_y = -y1, y1 = 0;
        x2 = std::min(x2, w);
        y2 = std::min(y2, h);
        // A crop past the right or bottom edge is cut too, and one left with no area draws
        // nothing.
        if (x2 <= x1 || y2 <= y1) return i;
        d.sx = x1;
        d.sy = y1;
        d.sw = x2 - x1;
        d.sh = y2 - y1;
    }
    switch (n) {
    case 2:
        // Two points are opposite corners in any order; the rectangle is normalised, and the
        // crop's shift is not applied.
        d.dx = std::min(pts[0].x, pts[1].x);
        d.dy = std::min(pts[0].y, pts[1].y);
        d.dw = std::fabs(pts[1].x - pts[0].x);
        d.dh = std::fabs(pts[1].y - pts[0].y);
        break;
    case 3:
    case 4:
        d.quad = 1;
        d.q[0] = pts[0];
        d.q[1] = pts[1];
        d.q[2] = pts[2];
        // Three points leave the fourth corner from the first point's x and the third's y: 0x0
        // 100x10 110x60 gives 0x60.
        d.q[3] = n == 4 ? pts[3] : ZelDrawPoint{pts[0].x, pts[2].y};
        break;
    default:
        // With no point the picture goes at 0x0, with one at that point, moved by any crop shift,
        // at the source's own size.
        d.dx = (n == 1 ? pts[0].x : 0) + shift_x;
        d.dy = (n == 1 ? pts[0].y : 0) + shift_y;
        d.dw = d.sw;
        d.dh = d.sh;
        break;
    }
    api_.image(c_, &d);
    return i;
}

uint32_t Walker::text(const Span& s, uint32_t i) {
    const ZelDrawPoint at = need_point(s, i++);
    if (!s.has(i)) fail(s, i);
    const Cell* v = s.at(i);
    if (type_of(v) == TYPE_STRING) {
        const std::string utf8 = string::to_utf8(v);
        // A plain string is drawn at the point with the current font, with no font given and no
        // box.
        api_.text(c_, at.x, at.y, utf8.data(), utf8.size(), nullptr, 0, 0, 0, 0);
        return i + 1;
    }
    if (type_of(v) != TYPE_OBJECT) fail(s, i);
    // Rich text is tried first, then faces with a para or base faces, and last any other object as
    // a plain face.
    if (is_rich_text(v)) {
        // A rich-text face: its text laid out in its box with its styles, over its colour.
        TextBoxSpec box;
        uint32_t bad_node = 0, bad_index = 0;
        const TextBoxRead read = read_text_box(v, box, bad_node, bad_index);
        // The error points at the node and index read_text_box names, inside the face's own data
        // rather than the draw block.
        if (read == TextBoxRead::BAD_STYLE) fail_at(error::ERR_SCRIPT_DRAW_INVALID, bad_node, bad_index);
        uint32_t box_color = 0;
        const Cell* col = object::field(v, sym(W_COLOR));
        // The backdrop is drawn through text with an empty string and has_box 1, only for a colour
        // and a box of positive width and height.
        if (col && read_color(col, box_color) && box.box.width > 0 && box.box.height > 0)
            api_.text(c_, at.x, at.y, "", 0, nullptr, 1, box.box.width, box.box.height, box_color);
        // A read that is neither OK nor a bad style may still leave a backdrop, but no text is
        // drawn.
        if (read == TextBoxRead::OK) api_.text_box(c_, at.x, at.y, &box.box);
        return i + 1;
    }
    // A face with a para, and a base face with or without one: its text laid out in its box as
    // the para says (a base face's text is centred in the middle and wrapped unless its para
    // says otherwise, as its window paints it), in its font, over its colour when it has one
    // and a size.
    if (const Cell* para = object::field(v, sym(W_PARA)); is_base(v) || (para && type_of(para) == TYPE_OBJECT)) {
        TextBoxSpec box;
        uint32_t bad_node = 0, bad_index = 0;
        // Here a failed read draws nothing and is not an error.
        if (read_text_box(v, box, bad_node, bad_index) == TextBoxRead::OK) {
            uint32_t box_color = 0;
            const Cell* col = object::field(v, sym(W_COLOR));
            if (col && read_color(col, box_color) && box.box.width > 0 && box.box.height > 0)
                api_.text(c_, at.x, at.y, "", 0, nullptr, 1, box.box.width, box.box.height, box_color);
            api_.text_box(c_, at.x, at.y, &box.box);
        }
        return i + 1;
    }
    // A face: its text in its font at the position, over its colour when it has a colour and a
    // size.
    const Cell* t = object::field(v, sym(W_FACE_TEXT));
    const std::string utf8 = t && type_of(t) == TYPE_STRING ? string::to_utf8(t) : std::string();
    FontSpec font;
    const Cell* f = object::field(v, sym(W_FACE_FONT));
    const bool has_font = f && read_font(f, font);
    uint32_t box_color = 0;
    ZelDrawPoint size{};
    const Cell* col = object::field(v, sym(W_COLOR));
    const Cell* sz = object::field(v, sym(W_SIZE));
    // The backdrop needs both a colour and a size on the face; size is read as a pair or point2D.
    const bool box = col && sz && read_color(col, box_color) && point_of(sz, size);
    // A face whose font does not read is drawn in the current font.
    api_.text(c_, at.x, at.y, utf8.data(), utf8.size(), has_font ? &font.font : nullptr, box, size.x, size.y, box_color);
    return i + 1;
}

uint32_t Walker::shadow(const Span& s, uint32_t i) {
    if (keyword_at(s, i, W_OFF)) {
        api_.shadow(c_, 0, 0, 0, 0, 0, 0, 0);
        return i + 1;
    }
    // The offset must be a pair!; a point2D is an error here.
    if (!s.has(i) || type_of(s.at(i)) != TYPE_PAIR) fail(s, i);
    const Cell* offset = s.at(i++);
    double blur = 0, spread = 0;
    if (s.has(i) && type_of(s.at(i)) == TYPE_INTEGER) {
        blur = int_value(s.at(i++));
        // A spread is read only after a blur: one integer is the blur, two are blur then spread.
        if (s.has(i) && type_of(s.at(i)) == TYPE_INTEGER) spread = int_value(s.at(i++));
    }
    // Without a colour the shadow is opaque black.
    uint32_t argb = 0xFF000000u;
    if (color_at(s, i, argb, false)) i++;
    const bool inset = keyword_at(s, i, W_INSET);
    if (inset) i++;
    // Each call adds one shadow; the API replaces the list with the first shadow after an off.
    api_.shadow(c_, 1, pair_x(offset), pair_y(offset), blur, spread, argb, inset);
    return i;
}

uint32_t Walker::clip(const Span& s, uint32_t i) {
    ZelDrawPoint a, b;
    // A clip is either two points, taken as a rectangle, or a shape block.
    const bool rect = point_at(s, i, a);
    if (rect) {
        b = need_point(s, i + 1);
        i += 2;
    } else if (!block_at(s, i)) {
        fail(s, i);
    } else {
        i++;
    }
    // Used only for a shape clip, where it is the shape block's index.
    const uint32_t shape_index = i - 1;
    // Every mode clips alike: clips always intersect.
    static const Word modes[] = {W_REPLACE, W_INTERSECT, W_UNION, W_XOR, W_EXCLUDE};
    for (Word m : modes)
        if (keyword_at(s, i, m)) {
            i++;
            break;
        }
    auto apply = [&] {
        if (rect) {
            api_.clip_rect(c_, a.x, a.y, b.x, b.y);
        } else {
            PathState path;
            const Cell shape = *s.at(shape_index);
            // draw false builds the path without painting it; clip_path then clips to it and
            // forgets it.
            shape_block(&shape, false, false, path);
            api_.clip_path(c_);
        }
    };
    // Without a following block the clip stays until a restore; with one, the state is saved so
    // the clip ends with that block.
    if (!block_at(s, i)) {
        apply();
        return i;
    }
    SavedState saved(t_);
    apply();
    const Cell block = *s.at(i);
    draw_block(&block);
    return i + 1;
}

uint32_t Walker::transform(int cmd, const Span& s, uint32_t i) {
    // The brush the command turns: the drawing's, or the pen's or fill's by their lit-words.
    int32_t target = ZEL_DRAW_TARGET_DRAWING;
    // Only the lit-words 'pen and 'fill-pen are consumed; any other lit-word is left and fails as
    // a missing argument.
    if (s.has(i) && type_of(s.at(i)) == TYPE_LIT_WORD) {
        const uint32_t w = symbol::canonical(word_symbol(s.at(i)));
        if (w == sym(W_PEN)) target = ZEL_DRAW_TARGET_PEN;
        else if (w == sym(W_FILL_PEN)) target = ZEL_DRAW_TARGET_FILL;
        if (target != ZEL_DRAW_TARGET_DRAWING) i++;
    }
    if (cmd == W_RESET_MATRIX || cmd == W_INVERT_MATRIX) {
        if (cmd == W_RESET_MATRIX) api_.reset_matrix(c_, target);
        else api_.invert_matrix(c_, target);
        // reset-matrix and invert-matrix take no arguments and no block.
        return i;
    }
    geo::Matrix m = geo::IDENTITY;
    ZelDrawPoint centre{0, 0};
    switch (cmd) {
    case W_ROTATE: {
        const double angle = need_number(s, i++);
        // The optional centre follows the angle; without one the rotation is about 0x0.
        if (point_at(s, i, centre)) i++;
        m = geo::rotation(angle, centre.x, centre.y);
        break;
    }
    case W_SCALE: {
        // Scales accept percents as fractions, so scale 50% 2 halves x and doubles y.
        const double sx = need_number(s, i, true), sy = need_number(s, i + 1, true);
        i += 2;
        if (point_at(s, i, centre)) i++;
        m = geo::scaling(sx, sy, centre.x, centre.y);
        break;
    }
    case W_TRANSLATE: {
        const ZelDrawPoint p = need_point(s, i++);
        m = geo::translation(p.x, p.y);
        break;
    }
    case W_SKEW: {
        const double sx = need_number(s, i++);
        double sy = 0;
        // skew takes one required number; the second defaults to 0, then an optional centre.
        if (number_at(s, i, sy)) i++;
        if (point_at(s, i, centre)) i++;
        m = geo::skewing(sx, sy, centre.x, centre.y);
        break;
    }
    case W_TRANSFORM: {
        // transform's centre comes first, before the angle, two scales and the translation point,
        // each required.
        if (point_at(s, i, centre)) i++;
        const double angle = need_number(s, i);
        const double sx = need_number(s, i + 1, true), sy = need_number(s, i + 2, true);
        const ZelDrawPoint t = need_point(s, i + 3);
        i += 4;
        // Rotation, then scaling about the same centre, then translation, each in the
        // coordinates the one before set up.
        m = geo::multiply(geo::translation(t.x, t.y),
                          geo::multiply(geo::scaling(sx, sy, centre.x, centre.y), geo::rotation(angle, centre.x, centre.y)));
        break;
    }
    case W_MATRIX: {
        if (!block_at(s, i)) fail(s, i);
        const Cell* b = s.at(i);
        const Cell* v = block::head(b);
        // The block must hold exactly six finite numbers, in the order m11, m12, m21, m22, dx, dy.
        bool ok = block::length(b) == 6;
        for (int k = 0; ok && k < 6; k++) ok = number_of(&v[k], m[size_t(k)]);
        // A bad matrix fails at the value before the block, which is the command word or the
        // target lit-word.
        if (!ok) fail(s, i - 1);
        i++;
        // A matrix applies directly and takes no trailing block.
        api_.transform(c_, target, m.data());
        return i;
    }
    // fail at i - 1: the value just before the arguments.
    default: fail(s, i - 1);
    }
    // Without a block the transform stays until a restore; with one, it is scoped by the saved
    // state and undone after that block.
    if (!block_at(s, i)) {
        api_.transform(c_, target, m.data());
        return i;
    }
    SavedState saved(t_);
    api_.transform(c_, target, m.data());
    const Cell block = *s.at(i);
    draw_block(&block);
    return i + 1;
}

// ---- the shape sub-dialect ----

void Walker::shape_block(const Cell* block, bool draw, bool nested, PathState& path) {
    const Span s = enter(block);
    // Nested shape blocks share the outer path and its PathState: only the outermost block begins
    // the path and ends it.
    if (!nested) api_.path_begin(c_, draw);
    uint32_t i = uint32_t(std::max(0, series_head(block)));
    while (i < s.tail) {
        const Cell* v = s.at(i);
        switch (type_of(v)) {
        case TYPE_WORD:
        // A lit-word command is relative; shape_command reads that from the word's type.
        case TYPE_LIT_WORD: i = shape_command(s, i, path); break;
        case TYPE_SET_WORD:
            // In a shape the set-word gets the block positioned at itself, not after it as in
            // draw_block.
            set_word(s, i, i);
            i++;
            break;
        case TYPE_BLOCK: {
            const Cell inner = *v;
            shape_block(&inner, draw, true, path);
            i++;
            break;
        }
        default: fail(s, i);
        }
    }
    cycle::pop();
    // A clip path (draw false) is not ended here; clip_path consumes it.
    if (!nested && draw) api_.path_end(c_);
}

uint32_t Walker::shape_command(const Span& s, uint32_t i, PathState& path) {
    const Cell* w = s.at(i);
    const bool rel = type_of(w) == TYPE_LIT_WORD;
    const uint32_t name = symbol::canonical(word_symbol(w));
    // Relative points add to the base given, which is the current point or a curve group's start.
    auto from = [&](ZelDrawPoint p, ZelDrawPoint base) {
        return rel ? ZelDrawPoint{base.x + p.x, base.y + p.y} : p;
    };
    // The reflection of the last control point through the current point.
    auto reflected = [&] {
        return path.after_curve ? ZelDrawPoint{2 * path.current.x - path.control.x, 2 * path.current.y - path.control.y}
                                : path.current;
    };
    std::vector<ZelDrawPoint> pts;
    i++;
    if (name == sym(W_MOVE)) {
        // A relative move adds to the current point, and it ends any curve chain.
        path.current = from(need_point(s, i), path.current);
        path.after_curve = false;
        api_.path_move(c_, path.current.x, path.current.y);
        return i + 1;
    }
    if (name == sym(W_LINE)) {
        const uint32_t n = points_from(s, i, pts);
        if (n < 1) fail(s, i);
        for (const ZelDrawPoint& p : pts) {
            path.current = from(p, path.current);
            api_.path_line(c_, path.current.x, path.current.y);
        }
        path.after_curve = false;
        return i + n;
    }
    if (name == sym(W_HLINE) || name == sym(W_VLINE)) {
        const double n = need_number(s, i);
        // hline and vline change one coordinate; the relative forms add to it.
        double& coord = name == sym(W_HLINE) ? path.current.x : path.current.y;
        coord = rel ? coord + n : n;
        path.after_curve = false;
        api_.path_line(c_, path.current.x, path.current.y);
        return i + 1;
    }
    if (name == sym(W_ARC)) {
        const ZelDrawPoint end = from(need_point(s, i), path.current);
        // The end point is followed by the radii and the ellipse's angle; sweep and large may
        // follow in either order, each at most once.
        const double rx = need_number(s, i + 1), ry = need_number(s, i + 2), angle = need_number(s, i + 3);
        i += 4;
        bool sweep = false, large = false;
        for (int k = 0; k < 2; k++) {
            if (!sweep && keyword_at(s, i, W_SWEEP)) sweep = true, i++;
            else if (!large && keyword_at(s, i, W_LARGE)) large = true, i++;
        }
        api_.path_arc(c_, end.x, end.y, rx, ry, angle, sweep, large);
        path.current = end;
        path.after_curve = false;
        return i;
    }
    // Curves: groups of points, each group relative to the current point where it starts.
    int group = 0, least = 0;
    if (name == sym(W_CURVE)) group = 3, least = 3;
    else if (name == sym(W_CURV)) group = 2, least = 2;
    else if (name == sym(W_QCURVE)) group = 2, least = 2;
    else if (name == sym(W_QCURV)) group = 1, least = 1;
    if (group) {
        const uint32_t n = points_from(s, i, pts);
        if (n < uint32_t(least)) fail(s, i);
        // Only whole groups are drawn; stray points after them are left, and the shape walk then
        // fails at the first of them.
        const uint32_t used = n - n % uint32_t(group);
        for (uint32_t k = 0; k < used; k += uint32_t(group)) {
            // Each group is relative to the point where it starts, so a relative curve from 10x10
            // with 0x0 5x5 10x0 gives controls 10x10 and 15x15 and ends at 20x10.
            const ZelDrawPoint base = path.current;
            if (name == sym(W_CURVE)) {
                const ZelDrawPoint c1 = from(pts[k], base), c2 = from(pts[k + 1], base), e = from(pts[k + 2], base);
                api_.path_cubic(c_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
                path.control = c2;
                path.current = e;
            } else if (name == sym(W_CURV)) {
                // curv's first control reflects the previous curve's last control through the
                // current point: control 15x15 at 20x10 gives 25x5.
                const ZelDrawPoint c1 = reflected(), c2 = from(pts[k], base), e = from(pts[k + 1], base);
                api_.path_cubic(c_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
                path.control = c2;
                path.current = e;
            } else if (name == sym(W_QCURVE)) {
                const ZelDrawPoint c = from(pts[k], base), e = from(pts[k + 1], base);
                api_.path_quad(c_, c.x, c.y, e.x, e.y);
                path.control = c;
                path.current = e;
            } else {
                const ZelDrawPoint c = reflected(), e = from(pts[k], base);
                api_.path_quad(c_, c.x, c.y, e.x, e.y);
                path.control = c;
                path.current = e;
            }
            path.after_curve = true;
        }
        return i + used;
    }
    if (name == sym(W_CLOSE)) {
        api_.path_close(c_);
        path.after_curve = false;
        return i;
    }
    // An unknown shape word fails at the word itself; fail never returns.
    fail(s, i - 1);
}

}  // namespace

bool read_color(const Cell* v, uint32_t& argb) {
    if (type_of(v) != TYPE_TUPLE) return false;
    const uint32_t n = tuple::count(v);
    // Only three- or four-byte tuples are colours.
    if (n != 3 && n != 4) return false;
    const uint8_t* b = tuple::bytes(v);
    const uint32_t alpha = n == 4 ? 255u - b[3] : 255u;
    argb = (alpha << 24) | (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    return true;
}

namespace {
// A font's name is used up to its first 31 characters.
constexpr size_t MAX_FONT_NAME = 31;
std::string cut_name(std::string utf8) {
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size(); i++) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a cut
        // never splits a character.
        if ((uint8_t(utf8[i]) & 0xC0) == 0x80) continue;
        // The test is true at the lead byte of the 32nd character, where the text is cut: 40 ASCII
        // letters keep 31 bytes.
        if (characters++ == MAX_FONT_NAME) {
            utf8.resize(i);
            break;
        }
    }
    return utf8;
}

// The size of a font that gives none: system/view/fonts/size (points above 0), once the
// backend's start has set it; 0 (the host's default) before.
double default_points() {
    const Cell* size = word::system_field({"view", "fonts", "size"});
    double n = 0;
    // A missing size, a non-number or one not above 0 gives 0, the host's default.
    return size && number_of(size, n) && n > 0 ? n : 0;
}
}  // namespace

bool read_font(const Cell* v, FontSpec& out) {
    if (type_of(v) != TYPE_OBJECT) return false;
    const Cell* name = object::field(v, sym(W_NAME));
    const Cell* size = object::field(v, sym(W_SIZE));
    const Cell* style = object::field(v, sym(W_STYLE));
    // All three fields must exist, whatever their types; only then is the object a font.
    if (!name || !size || !style) return false;
    out = FontSpec{};
    // A non-string name leaves the family empty, the default family.
    if (type_of(name) == TYPE_STRING) out.family = cut_name(string::to_utf8(name));
    double points = 0;
    // A size that is not a positive finite number falls back to default_points.
    if (number_of(size, points) && points > 0) out.font.points = points;
    else out.font.points = default_points();
    // Unknown style words and non-word values are ignored rather than refused.
    auto note = [&](const Cell* w) {
        if (type_of(w) != TYPE_WORD) return;
        if (is_keyword(w, W_BOLD)) out.font.bold = 1;
        if (is_keyword(w, W_ITALIC)) out.font.italic = 1;
        if (is_keyword(w, W_UNDERLINE)) out.font.underline = 1;
        if (is_keyword(w, W_STRIKE)) out.font.strike = 1;
    };
    if (type_of(style) == TYPE_BLOCK) {
        const Cell* s = block::head(style);
        for (int32_t k = 0, n = block::length(style); k < n; k++) note(&s[k]);
    } else {
        note(style);
    }
    // A colour field that is not a colour leaves has_color 0.
    if (const Cell* c = object::field(v, sym(W_COLOR))) out.font.has_color = read_color(c, out.font.color);
    // A weight above 0 replaces the style's; anti-aliasing asked for in grey (true), with the
    // colour fringes of the screen's sub-pixels (the word ClearType), or left to the system.
    double n = 0;
    // The weight is capped at 1000 and truncated: 1200 gives 1000, 0.5 gives 0, the style's
    // weight.
    if (const Cell* w = object::field(v, sym(W_WEIGHT)); w && number_of(w, n) && n > 0) out.font.weight = int32_t(std::min(n, 1000.0));
    // The angle is read only from an integer.
    if (const Cell* a = object::field(v, sym(W_ANGLE)); a && type_of(a) == TYPE_INTEGER) out.font.angle = int_value(a);
    if (const Cell* a = object::field(v, sym(W_ANTI_ALIAS_Q))) {
        // true gives grey anti-aliasing, the clear-type word sub-pixel; anything else leaves the
        // system's default.
        if (type_of(a) == TYPE_LOGIC && logic_value(a)) out.font.anti_alias = 1;
        else if (is_keyword(a, W_CLEAR_TYPE)) out.font.anti_alias = 2;
    }
    if (!out.family.empty()) {
        // The pointer is into out.family, so it holds only while that FontSpec lives with its
        // family unchanged.
        out.font.family = out.family.data();
        out.font.family_length = out.family.size();
    }
    return true;
}

void do_draw(const Target& target, const Cell* commands, bool paint, const std::function<void(const Target&)>& prelude,
             const std::function<void()>& end) {
    // The command block is copied into a cell rooted for the whole drawing.
    Cell block = *commands;
    collector::RootGuard keep(&block);
    // After the guard: a restore of the stacks keeps it.
    stack::Saved saved;
    bool quiet = false, failed = false;
    try {
        // The prelude runs inside the try, so its errors end the drawing just as the walk's do.
        if (prelude) prelude(target);
        // Commands that are not a block draw nothing beyond the prelude, and that is not an error.
        if (type_of(&block) == TYPE_BLOCK) {
            Walker walker(target, paint);
            walker.draw_block(&block);
        }
    } catch (const Quiet&) {
        quiet = true;
    } catch (stack::Unwind&) {
        failed = true;
    } catch (const std::bad_alloc&) {
        // Out of memory is turned into a pending no-memory error and then handled as any failure.
        stack::pend_no_memory();
        failed = true;
    }
    // The canvas ends before any error is dealt with, so it is given back or freed on success and
    // on failure alike.
    if (end) end();
    else target.api->end(target.canvas);
    if (quiet) {
        // A quiet failure restores the stacks and returns as if the drawing had succeeded.
        saved.restore();
        return;
    }
    if (!failed) return;
    // Outside a face's painting the pending error is passed on to the caller.
    if (!paint) throw stack::Unwind{};
    // A face's drawing: the error is told, and the painting goes on.
    Cell err = stack::unwind_value;
    const uint32_t level = stack::pending;
    stack::pending = stack::LEVEL_NONE;
    saved.restore();
    // Only an error-level failure with an error! value is printed; any other pending failure is
    // dropped.
    if (level == stack::LEVEL_ERROR && type_of(&err) == TYPE_ERROR) {
        collector::RootGuard keep_error(&err);
        print_hooks::call_print(error::form_to_utf8(&err), true);
    }
}

}  // namespace zel::gui::draw
