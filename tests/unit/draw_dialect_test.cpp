// The draw dialect walked onto the recording canvas: what each command and each argument form
// asks the canvas for, and which value each malformed command reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/gui/draw_dialect.h"
#include "tests/support/draw_recording.h"
#include "core/print_hooks.h"
#include "test_support.h"

using namespace zel;
using zel::gui::draw::Recording;

namespace {

class DrawDialect : public test::StackTest {
protected:
    static void SetUpTestSuite() {
        test::RuntimeTest::SetUpTestSuite();
        // The values the tables draw with.
        test::eval_source(
            "draw-test-img: make image! 4x3 "
            "draw-test-font: make font! [name: \"Serif\" size: 12 style: [bold italic] color: 1.2.3] "
            "draw-test-face: make face! [text: \"hey\" color: 1.1.1 size: 10x20] "
            "draw-test-red: 255.0.0");
    }
};

struct Outcome {
    std::string drawn;   // the operations, "; " between them
    std::string error;   // the id of the error raised, "" for none
    std::string at;      // its first argument, molded
    bool ended = false;  // the canvas was ended
};

// Evaluates source (which gives the commands block) and walks it onto a recording canvas.
Outcome walk(const std::string& source, bool paint = false) {
    Outcome out;
    Cell commands = test::eval_source(source);
    collector::RootGuard keep(&commands);
    Recording rec;
    const uint32_t level = stack::capture([&] {
        gui::draw::do_draw(gui::draw::Target{&Recording::api(), rec.canvas(), 0}, &commands, paint);
    });
    out.ended = rec.ended();
    std::string text = rec.text();
    if (!text.empty()) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ';';
    for (size_t k = 0; (k = text.find(';', k)) != std::string::npos; k += 2) text.insert(k + 1, " ");
    out.drawn = text;
    if (level == stack::LEVEL_ERROR) {
        Cell err = stack::unwind_value;
        out.error = symbol::spelling(word_symbol(error::field(&err, error::F_ID)));
        out.at = test::molded(error::field(&err, error::F_ARG1));
    }
    return out;
}

struct Case {
    const char* source;
    const char* drawn;
};

void check_drawn(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Outcome o = walk(c.source);
        EXPECT_EQ(o.error, "") << c.source << " at " << o.at;
        EXPECT_EQ(o.drawn, c.drawn) << c.source;
        EXPECT_TRUE(o.ended) << c.source;
    }
}

TEST_F(DrawDialect, ShapesAndTheirArgumentForms) {
    check_drawn({
        {"[pen 255.0.0 box 1x1 5x5]", "pen-color pen #ffff0000; box 1,1 5,5 0"},
        {"[pen off fill-pen 0.0.255.128 box 0x0 2x1 3]", "pen-color pen off; pen-color fill #7f0000ff; box 0,0 2,1 3"},
        {"[fill-pen draw-test-red box 5x5 1x1 2.5]", "pen-color fill #ffff0000; box 5,5 1,1 2.5"},
        {"[pen DRAW-TEST-RED BOX 1x1 2x2]", "pen-color pen #ffff0000; box 1,1 2,2 0"},
        {"[line]", "line"},
        {"[line 1x1 2x2 (3.5, 4)]", "line 1,1 2,2 3.5,4"},
        {"[line 1x1 2x2 box 0x0 1x1]", "line 1,1 2,2; box 0,0 1,1 0"},
        {"[triangle 0x0 4x0 0x4]", "polygon 0,0 4,0 0,4"},
        {"[polygon 0x0 4x0 0x4 4x4]", "polygon 0,0 4,0 0,4 4,4"},
        {"[circle 5x5 3]", "ellipse 2,2 6x6"},
        {"[circle 5x5 3 2]", "ellipse 2,3 6x4"},
        {"[circle 5x5 -3]", "ellipse 2,2 6x6"},
        {"[ellipse 1x2 3x4]", "ellipse 1,2 3x4"},
        {"[arc 5x5 3x2 0 90 closed]", "arc 5,5 3,2 0 90 closed"},
        {"[arc 5x5 3x2 0 90 box 0x0 1x1]", "arc 5,5 3,2 0 90; box 0,0 1,1 0"},
        {"[curve 0x0 5x5 10x0]", "curve 0,0 5,5 10,0"},
        {"[curve 0x0 5x5 10x0 15x5]", "curve 0,0 5,5 10,0 15,5"},
        {"[spline 0x0 5x5 10x0 closed]", "spline 0,0 5,5 10,0 closed"},
        {"[spline 0x0 5x5]", "spline 0,0 5,5"},
        {"[text 1x2 \"hi\"]", "text 1,2 \"hi\""},
        {"reduce ['text 0x0 draw-test-face]", "text 0,0 \"hey\" box 10x20 #ff010101"},
        {"[font draw-test-font text 0x0 \"a\"]", "font Serif 12 bold italic #ff010203; text 0,0 \"a\""},
    });
}

TEST_F(DrawDialect, LineStyle) {
    check_drawn({
        {"[line-width 2.5 line-width 0]", "line-width 2.5; line-width 0"},
        {"[line-join round line-join bevel line-join miter-bevel line-join foo]",
         "line-join round; line-join bevel; line-join miter-bevel; line-join miter"},
        {"[line-cap square line-cap round line-cap bar]", "line-cap square; line-cap round; line-cap flat"},
        {"[line-pattern 2 3 line-pattern box 0x0 1x1]", "line-pattern 2 3; line-pattern; box 0,0 1,1 0"},
        {"[anti-alias off anti-alias on anti-alias foo]", "anti-alias off; anti-alias on; anti-alias on"},
    });
}

TEST_F(DrawDialect, Gradients) {
    check_drawn({
        // Without geometry the gradient spans each shape.
        {"[fill-pen linear 255.0.0 0.0.255]", "gradient fill linear pad #ffff0000@0 #ff0000ff@1 fitted"},
        // Positions run from 0 to 1; an explicit one does not advance the next.
        {"[fill-pen radial 255.0.0 0.255.0 0.0.255 5x5 4 reflect]",
         "gradient fill radial reflect #ffff0000@0 #ff00ff00@0.5 #ff0000ff@1 centre 5,5 radii 4,4 focus 5,5"},
        {"[pen linear 255.0.0 0.2 0.0.255 0x0 10x0 repeat]",
         "gradient pen linear repeat #ffff0000@0.2 #ff0000ff@0.2 from 0,0 to 10,0"},
        {"[fill-pen radial 255.0.0 0.0.255 5x5 4 6x5 pad]",
         "gradient fill radial pad #ffff0000@0 #ff0000ff@1 centre 5,5 radii 4,4 focus 6,5"},
        // A diamond's second point lies on its rim: the radius is the distance to it.
        {"[fill-pen diamond 255.0.0 0.0.255 5x5 8x9 6x5]",
         "gradient fill diamond pad #ffff0000@0 #ff0000ff@1 centre 5,5 radii 5,5 focus 6,5"},
        {"[fill-pen diamond 255.0.0 0.0.255 5x5 5x2]",
         "gradient fill diamond pad #ffff0000@0 #ff0000ff@1 centre 5,5 radii 3,3 focus 5,5"},
        // The stop list ends at the first value that is no colour: the next command.
        {"[fill-pen linear draw-test-red 0.0.255 box 0x0 1x1]",
         "gradient fill linear pad #ffff0000@0 #ff0000ff@1 fitted; box 0,0 1,1 0"},
        // The offset form: a point after the gradient word.
        {"[fill-pen linear 10x10 0 20 255.0.0 0.0.255]", "gradient fill linear pad #ffff0000@0 #ff0000ff@1 from 10,10 to 30,10"},
        {"[fill-pen radial 10x10 5 20 90 2 3 255.0.0 0.0.255]",
         "gradient fill radial pad #ffff0000@0 #ff0000ff@1 centre 10,10 radii 15,15 focus 10,10 matrix 0 2 -3 0 0 0"},
        // Fewer than two colours turn the fill off.
        {"[fill-pen linear 255.0.0]", "pen-color fill off"},
        {"[fill-pen radial 255.0.0 5x5 4 box 0x0 1x1]", "pen-color fill off; box 0,0 1,1 0"},
        {"[fill-pen linear box 0x0 1x1]", "pen-color fill off; box 0,0 1,1 0"},
    });
}

TEST_F(DrawDialect, PatternsBitmapsAndImages) {
    check_drawn({
        {"[fill-pen pattern 4x4 1x1 3x3 flip-x [box 0x0 2x2] box 0x0 8x8]",
         "pattern-begin 4,4; box 0,0 2,2 0; pattern-end fill from 1,1 to 3,3 flip-x; box 0,0 8,8 0"},
        {"[pen pattern 4x4 [pen 1.2.3]]", "pattern-begin 4,4; pen-color pen #ff010203; pattern-end pen repeat"},
        {"[pen bitmap draw-test-img clamp]", "bitmap pen 4x3 clamp"},
        {"[fill-pen bitmap draw-test-img 1x1 tile]", "bitmap fill 4x3 from 1,1 repeat"},
        {"[image draw-test-img]", "image 4x3 from 0,0 4x3 at 0,0 4x3"},
        {"[image draw-test-img 10x10]", "image 4x3 from 0,0 4x3 at 10,10 4x3"},
        {"[image draw-test-img 20x30 10x10]", "image 4x3 from 0,0 4x3 at 10,10 10x20"},
        {"[image draw-test-img 0x0 10x0 10x10]", "image 4x3 from 0,0 4x3 onto 0,0 10,0 10,10 0,10"},
        {"[image draw-test-img 0x0 10x0 10x10 2x12 255.0.0 border]", "image 4x3 from 0,0 4x3 onto 0,0 10,0 10,10 2,12"},
        {"[image draw-test-img 1x1 2x2 3x3 4x4 5x5]", "image 4x3 from 0,0 4x3 at 0,0 4x3"},
        {"[image draw-test-img crop 1x1 2x2]", "image 4x3 from 1,1 2x2 at 0,0 2x2"},
        // A crop reaching left of and above the image moves the picture right and down.
        {"[image draw-test-img crop -1x-1 3x3]", "image 4x3 from 0,0 2x2 at 1,1 2x2"},
        {"[image draw-test-img crop 5x5 2x2]", ""},
        {"[image draw-test-img crop -5x-5 2x2 box 0x0 1x1]", "box 0,0 1,1 0"},
        {"[shadow 2x3 4 5 255.0.0 inset shadow off]", "shadow 2,3 4 5 #ffff0000 inset; shadow off"},
        {"[shadow 2x3]", "shadow 2,3 0 0 #ff000000"},
    });
}

TEST_F(DrawDialect, ClipsShapesAndNesting) {
    check_drawn({
        {"[clip 0x0 10x10 union [box 1x1 2x2]]", "save; clip 0,0 10,10; box 1,1 2,2 0; restore"},
        {"[clip 0x0 10x10 box 1x1 2x2]", "clip 0,0 10,10; box 1,1 2,2 0"},
        {"[clip [move 1x1 line 5x5] intersect]", "path-begin clip; move 1,1; line-to 5,5; clip-path"},
        {"[push [pen 1.2.3 box 0x0 1x1] box 0x0 2x2]", "save; pen-color pen #ff010203; box 0,0 1,1 0; restore; box 0,0 2,2 0"},
        {"[[box 0x0 1x1] [[line]]]", "box 0,0 1,1 0; line"},
        // Relative points add up from the current point.
        {"[shape [move 1x1 line 5x1 'line 1x1 1x1 hline 10 'vline 2 arc 20x20 5 5 0 large sweep close]]",
         "path-begin; move 1,1; line-to 5,1; line-to 6,2; line-to 7,3; line-to 10,3; line-to 10,5; "
         "arc-to 20,20 5,5 0 sweep large; close; path-end"},
        // Smooth curves reflect the last control point through the current point.
        {"[shape [move 0x0 curve 1x1 2x2 3x0 curv 5x0 6x0 qcurve 7x1 8x0 qcurv 10x0]]",
         "path-begin; move 0,0; cubic 1,1 2,2 3,0; cubic 4,-2 5,0 6,0; quad 7,1 8,0; quad 9,-1 10,0; path-end"},
        {"[shape [move 2x2 qcurv 4x2 'curve 1x0 1x1 0x1 [hline 0]]]",
         "path-begin; move 2,2; quad 2,2 4,2; cubic 5,2 5,3 4,3; line-to 0,3; path-end"},
        {"[shape ['move 2x2 'arc 1x1 2 3 30]]", "path-begin; move 2,2; arc-to 3,3 2,3 30; path-end"},
    });
}

TEST_F(DrawDialect, Transforms) {
    check_drawn({
        {"[rotate 90]", "matrix drawing 0 1 -1 0 0 0"},
        {"[rotate 90 10x0]", "matrix drawing 0 1 -1 0 10 -10"},
        {"[rotate 'fill-pen 30]", "matrix fill 0.866025 0.5 -0.5 0.866025 0 0"},
        {"[scale 50% 2]", "matrix drawing 0.5 0 0 2 0 0"},
        {"[scale 2 2 5x5]", "matrix drawing 2 0 0 2 -5 -5"},
        {"[translate 3x4 [box 0x0 1x1] box 0x0 1x1]", "save; matrix drawing 1 0 0 1 3 4; box 0,0 1,1 0; restore; box 0,0 1,1 0"},
        {"[skew 45]", "matrix drawing 1 0 1 1 0 0"},
        {"[skew 0 45 2x0]", "matrix drawing 1 1 0 1 0 -2"},
        // Rotation, then scaling, then translation, each in the coordinates set up before.
        {"[transform 90 2 2 5x0]", "matrix drawing 0 2 -2 0 0 10"},
        {"[transform 10x0 90 100% 1 0x0]", "matrix drawing 0 1 -1 0 10 -10"},
        {"[matrix [1 2 3 4 5 6]]", "matrix drawing 1 2 3 4 5 6"},
        {"[matrix 'pen [1 0 0 1 5 5.5]]", "matrix pen 1 0 0 1 5 5.5"},
        {"[reset-matrix invert-matrix 'fill-pen reset-matrix 'pen]", "reset-matrix drawing; invert-matrix fill; reset-matrix pen"},
    });
}

TEST_F(DrawDialect, MalformedCommandsReportTheValueAtFault) {
    struct Bad {
        const char* source;
        const char* id;
        const char* at;
    };
    const Bad table[] = {
        {"[foo]", "draw-invalid", "[foo]"},
        {"[42 box 0x0 1x1]", "draw-invalid", "[42 box 0x0 1x1]"},
        {"[\"text\"]", "draw-invalid", "[\"text\"]"},
        {"[box 1x1 2x2 42 43]", "draw-invalid", "[43]"},
        {"[box 1x1]", "draw-invalid", "[]"},
        {"[box 1x1 foo]", "draw-invalid", "[foo]"},
        {"[line 1x1]", "draw-invalid", "[1x1]"},
        {"[line 1x1 box 0x0 2x2]", "draw-invalid", "[1x1 box 0x0 2x2]"},
        {"[polygon 1x1 2x2]", "draw-invalid", "[1x1 2x2]"},
        {"[polygon box]", "draw-invalid", "[box]"},
        {"[triangle 1x1 2x2 3]", "draw-invalid", "[3]"},
        {"[spline 1x1]", "draw-invalid", "[1x1]"},
        {"[circle 1x1]", "draw-invalid", "[]"},
        {"[ellipse 1x1 2]", "draw-invalid", "[2]"},
        {"[arc 1x1 2x2 0]", "draw-invalid", "[]"},
        {"[curve 1x1 2x2 foo]", "draw-invalid", "[foo]"},
        {"[pen]", "draw-invalid", "[]"},
        {"[pen foo]", "draw-invalid", "[foo]"},
        {"[pen 1.5]", "draw-invalid", "[1.5]"},
        {"[pen 1.2.3.4.5]", "draw-invalid", "[1.2.3.4.5]"},
        {"[fill-pen draw-test-img]", "draw-invalid", "[draw-test-img]"},
        {"[line-width foo]", "draw-invalid", "[foo]"},
        {"[line-join 1]", "draw-invalid", "[1]"},
        {"[anti-alias 1]", "draw-invalid", "[1]"},
        // The offset form needs two colours and integer ends.
        {"[fill-pen linear 10x10 0 20 255.0.0 box 0x0 1x1]", "draw-invalid", "[255.0.0 box 0x0 1x1]"},
        {"[fill-pen linear 10x10 0.5 20 255.0.0 0.0.0]", "draw-invalid", "[0.5 20 255.0.0 0.0.0]"},
        {"[fill-pen radial 255.0.0 0.0.0 5x5 box]", "draw-invalid", "[box]"},
        {"[fill-pen linear 255.0.0 0.0.0 5x5]", "draw-invalid", "[]"},
        {"[fill-pen pattern 4x4 box]", "draw-invalid", "[box]"},
        {"[fill-pen pattern]", "draw-invalid", "[]"},
        {"[pen bitmap 5]", "draw-invalid", "[5]"},
        {"[image]", "draw-invalid", "[]"},
        {"[image 5]", "draw-invalid", "[5]"},
        {"[image draw-test-img crop 1x1]", "draw-invalid", "[]"},
        {"[text 1x1]", "draw-invalid", "[]"},
        {"[text 1x1 42]", "draw-invalid", "[42]"},
        {"[font 42]", "draw-invalid", "[42]"},
        {"[font draw-test-face]", "draw-invalid", "[draw-test-face]"},
        {"[shadow (1, 2)]", "draw-invalid", "[(1, 2)]"},
        {"[shadow]", "draw-invalid", "[]"},
        {"[clip 1x1]", "draw-invalid", "[]"},
        {"[clip foo]", "draw-invalid", "[foo]"},
        {"[shape]", "draw-invalid", "[]"},
        {"[shape [foo]]", "draw-invalid", "[foo]"},
        {"[shape [line]]", "draw-invalid", "[]"},
        {"[shape [move 1x1 42]]", "draw-invalid", "[42]"},
        {"[shape [arc 1x1 2 2]]", "draw-invalid", "[]"},
        // Curves take whole groups of points: one left over is no command.
        {"[shape [curve 1x1 2x2 3x3 4x4]]", "draw-invalid", "[4x4]"},
        {"[push]", "draw-invalid", "[]"},
        {"[push 42]", "draw-invalid", "[42]"},
        {"[rotate]", "draw-invalid", "[]"},
        {"[rotate 'foo 30]", "draw-invalid", "['foo 30]"},
        {"[reset-matrix 'foo]", "draw-invalid", "['foo]"},
        {"[scale 1 foo]", "draw-invalid", "[foo]"},
        {"[translate 1]", "draw-invalid", "[1]"},
        {"[transform 1 2 3]", "draw-invalid", "[]"},
        // matrix: at the word before its block.
        {"[matrix [1 2 3 4 5]]", "draw-invalid", "[matrix [1 2 3 4 5]]"},
        {"[matrix 'pen [1 2 3 4 5 x]]", "draw-invalid", "['pen [1 2 3 4 5 x]]"},
        {"[matrix 42]", "draw-invalid", "[42]"},
        // Numbers that are not finite are no numbers.
        {"reduce ['circle 1x1 0.0 / 0.0]", "draw-invalid", "[1.#NaN]"},
        {"reduce ['line-width 1.0 / 0.0]", "draw-invalid", "[1.#INF]"},
        // A nested block reports its own position.
        {"[box 0x0 1x1 [pen 1.2.3 [box 1x1 foo]]]", "draw-invalid", "[foo]"},
        // A face is drawn as text only as itself, not by its word.
        {"[text 0x0 draw-test-face]", "draw-invalid", "[draw-test-face]"},
    };
    for (const Bad& b : table) {
        const Outcome o = walk(b.source);
        EXPECT_EQ(o.error, b.id) << b.source;
        EXPECT_EQ(o.at, b.at) << b.source;
        EXPECT_TRUE(o.ended) << b.source;
    }
}

TEST_F(DrawDialect, TheCanvasKeepsWhatCameBeforeTheBadCommand) {
    const Outcome o = walk("[box 0x0 1x1 push [pen 1.2.3 foo] line 1x1 2x2]");
    EXPECT_EQ(o.error, "draw-invalid");
    // The push block's state is restored before the drawing ends.
    EXPECT_EQ(o.drawn, "box 0,0 1,1 0; save; pen-color pen #ff010203; restore");
}

TEST_F(DrawDialect, ABlockThatHoldsItselfStops) {
    Outcome o = walk("b: [box 0x0 1x1] append/only b b b");
    EXPECT_EQ(o.error, "draw-infinite");
    EXPECT_EQ(o.at, "[box 0x0 1x1 [...]]");
    EXPECT_EQ(o.drawn, "box 0,0 1,1 0");
    // Through a nested block, and through a shape.
    EXPECT_EQ(walk("a: copy [] b: reduce [a] append/only a b b").error, "draw-infinite");
    EXPECT_EQ(walk("s: copy [move 1x1] append/only s s reduce ['shape s]").error, "draw-infinite");
    // The same block twice side by side is no recursion.
    EXPECT_EQ(walk("b: [box 0x0 1x1] reduce [b b]").drawn, "box 0,0 1,1 0; box 0,0 1,1 0");
    // Nesting as deep as the walk can follow stops with an error, not a crash.
    EXPECT_EQ(walk("b: [] loop 5000 [b: reduce [b]] b").error, "too-deep");
    EXPECT_EQ(walk("b: [] loop 5000 [b: reduce [b]] reduce ['shape b]").error, "too-deep");
}

TEST_F(DrawDialect, SetWordsMarkTheCommandThatFollows) {
    Cell cmds = test::eval_source("draw-test-cmds: [x: box 1x1 2x2 shape [y: move 3x3]]");
    collector::RootGuard keep(&cmds);
    Recording rec;
    ASSERT_EQ(stack::capture([&] {
                  gui::draw::do_draw(gui::draw::Target{&Recording::api(), rec.canvas(), 0}, &cmds, false);
              }),
              stack::LEVEL_NONE);
    Cell x = test::eval_source("x");
    EXPECT_EQ(test::molded(&x), "[box 1x1 2x2 shape [y: move 3x3]]");
    // In a shape, the set-word keeps its own position.
    Cell y = test::eval_source("y");
    EXPECT_EQ(test::molded(&y), "[y: move 3x3]");
    // Changing the command through it changes the next drawing.
    test::eval_source("x/3: 5x5");
    Recording again;
    ASSERT_EQ(stack::capture([&] {
                  gui::draw::do_draw(gui::draw::Target{&Recording::api(), again.canvas(), 0}, &cmds, false);
              }),
              stack::LEVEL_NONE);
    EXPECT_EQ(again.text().substr(0, again.text().find('\n')), "box 1,1 5,5 0");
}

std::string printed;
void keep_printed(const char* text, long length, int) { printed.append(text, size_t(length)); }

TEST_F(DrawDialect, PaintModePrintsAndSilentModeSaysNothing) {
    print_hooks::add(keep_printed, nullptr);
    printed.clear();
    Outcome o = walk("[box 0x0 1x1 foo line 1x1 2x2]", true);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.drawn, "box 0,0 1,1 0");
    EXPECT_NE(printed.find("DRAW - invalid input at:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("foo line"), std::string::npos) << printed;
    printed.clear();
    test::eval_source("system/view/silent?: true");
    for (bool paint : {false, true}) {
        o = walk("[box 0x0 1x1 foo line 1x1 2x2]", paint);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.drawn, "box 0,0 1,1 0");
    }
    // Other errors are not silenced.
    EXPECT_EQ(walk("b: [] loop 5000 [b: reduce [b]] b").error, "too-deep");
    test::eval_source("system/view/silent?: false");
    EXPECT_EQ(printed, "");
    print_hooks::remove(keep_printed, nullptr);
}

TEST_F(DrawDialect, PaintModeRefusesTheWordsOfAFunction) {
    // A function's local names a colour only while the function runs; a face's drawing is
    // painted when no call of it may run, so there it is refused.
    test::eval_source(
        "draw-test-walk: func [/local c] [c: 255.0.0 draw-test-out: [pen c box 0x0 1x1]] draw-test-walk");
    print_hooks::add(keep_printed, nullptr);
    printed.clear();
    Outcome o = walk("draw-test-out", true);
    EXPECT_EQ(o.drawn, "");
    EXPECT_NE(printed.find("DRAW - invalid input at:"), std::string::npos) << printed;
    print_hooks::remove(keep_printed, nullptr);
    // The same outside the call in raise mode: the local has no value any more.
    o = walk("draw-test-out");
    EXPECT_EQ(o.error, "draw-invalid");
    EXPECT_EQ(o.at, "[c box 0x0 1x1]");
}

}  // namespace
