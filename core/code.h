// Compiled blocks: the code a block gets when it is evaluated again and again (a loop body, a
// function body, a branch), and the tables that keep it. Internal to the interpreter.
//
// A block is compiled on its second evaluation (a function's body on its first call, a block
// naming a loop native on its first, once the walker reaches the loop: code_loop_at) into a
// description of the expressions it can run without the walker, then lowered into a flat
// program (see "flat programs" below) that code_run.cpp runs:
//   - plain expressions: chains of operands (literals, words holding plain values, path reads
//     through fields and block positions, parens of such chains) joined by the fast numeric
//     ops (= and <> also of other values whose comparison only reads them), optionally set
//     into a word; they raise nothing, call nothing and allocate nothing, so they skip the
//     per-expression protocol;
//   - expressions with calls of functions with a fixed number of evaluated arguments (and of
//     natives and actions with evaluated arguments before any refinement, and of the type
//     tests), run with
//     the walker's protocol (frames, `near`, value-stack cells) and the decoding done, the
//     frames of inlined natives and ops and `near` kept lazily (see "flat programs");
//   - any and all of a literal block whose expressions compile, run as the native runs them
//     (its frame, and eval_next's around each expression) with a jump out once one decides;
//   - either/if/unless with a plain condition and literal blocks, return with a plain value,
//     and while/until/loop/repeat (and foreach of one word over a block) with literal blocks,
//     their blocks compiled into the code (a loop's body made only of plain expressions runs
//     its rounds in one instruction, one after the other: FlatLoop::plain_body);
//   - everything else by the walker's own step, at the same position, with the same stack.
//
// The code is keyed by the block's node. It keeps a copy of every cell it was made from and
// runs only while they are the same, and while the words of the global context and of objects
// that it calls or applies (and the words after its expressions, which must not hold an op)
// hold what they held (Code::guards). Both are compared only when `code_epoch` has moved since
// the code was last found current: natives (when they start and end; not those that change
// nothing a code is made from, see action_keeps_code, natives::keeps_code and
// routines::keep_code), the walker's hand-overs inside an expression, set-paths, the walker's
// set-words, the C++ entries, eval_block and collections move it, and so do other word
// setters when a callable, an op or unset is involved (note_word_change). A block a code compares is marked F_CODE_SOURCE for good. A
// function-local word is checked where the walker would look it up. When a check fails, the walker takes over from that point
// in the state it would be in there. The functions a code calls are kept alive by a collector
// root, so an identity check cannot match a recycled node.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>
#include <vector>

#include "core/collector.h"
#include "core/eval_support.h"
#include "core/routines.h"

namespace zel::interp {

// Where a word's value is found, decoded when the code is made from the word's binding
// (context::slot_ref; a: the values node or the function context, b: the index).
using CodeWhere = context::SlotWhere;
using enum context::SlotWhere;

struct CodeItem {
    // PATH: a path read (word/field/2 ...): cell is its head word (a, b, where decode it), op
    // the path, node its series, args its first element after the head and end its length.
    enum Kind : uint8_t { LIT, WORD, PAREN, OP, CALL, ANY, PATH };
    Cell cell;         // the literal, the operand word, the op word or the called word
    Cell op;           // OP: the op value the code was made for; CALL: the function, native
                       // or action; ANY: the any or all native
    Cell body;         // CALL: the function's body (fixed for the function's life); none for
                       // a native or action; ANY: the literal block
    uint32_t a, b;     // WORD, OP, CALL: see CodeWhere; PAREN: a is its entry in Code::parens
    uint32_t pos;      // PAREN, CALL: its position in its code
    uint32_t node;     // CALL: the code it stands in, and that code's end
    uint32_t end;
    uint32_t args;     // CALL: its first argument expression in Code::args; ANY: its block's
                       // expressions, as an entry in Code::parens
    uint32_t info;     // CALL: the function's call info (arity, locals, types)
    const struct CodeExpr* const* argp;   // CALL: its argument expressions (Code::flat_args)
    const uint64_t* arg_types;            // CALL: the types each argument takes, one bit per
                                          // type id (Code::flat_arg_types)
    uint64_t keeps_code = 0;              // CALL of an action: the types of its series for which
                                          // it changes nothing a code is made from, else 0
    actions::PlainCall plain = nullptr;   // CALL of such an action: its common call
                                          // (actions::plain_call), or nullptr
    // CALL of a function: its body's code as the table held it when code_slots_version was
    // callee_version (a stand-in that never runs when it had none: never nullptr once looked
    // up); looked up again once it moved.
    mutable struct Code* callee = nullptr;
    mutable uint64_t callee_version = 0;
    const struct CodeExpr* inner;         // PAREN of one expression: that expression
    Kind kind;
    CodeWhere where;   // WORD, OP, CALL
    uint8_t fast;      // OP: its FastOp; ANY: 1 for any, 0 for all
    bool select_text = false;   // CALL of select of two arguments, each one word or one
                                // literal that may be the map! and the string! it looks up
                                // without its frame (select_in_map_without_frame)
};

// One expression: [set-word] operand (op operand)*; tail: the cell after it is a word that
// must not hold an op.
struct CodeExpr {
    uint32_t items;      // first item in Code::items
    uint32_t count;      // items (operands and ops)
    uint32_t next;       // the position after the expression
    uint32_t node;       // the code it stands in, its position there and the code's end
    uint32_t start;
    uint32_t end;
    bool has_target;
    bool has_tail;
    bool tail_folded;    // the tail's word is checked with the code's cells (Code::guards)
    bool flat;           // no paren and no call among the operands
    bool pure;           // no call among the operands, in parens neither: a plain expression
    CodeWhere target_where;   // the set-word's value cell (WHERE_VALUES or WHERE_STACK)
    uint32_t ta, tb;
    Cell target;         // the set-word
    Cell tail;           // the word after the expression
    // A plain expression of a common shape: its own evaluator and items (see chain_one).
    bool (*eval)(const struct Code*, const CodeExpr&, Cell*) = nullptr;
    // The same shapes computed on integers only, for a paren among another's operands: its
    // integer value, or false when it has none (a value of another type, an overflow, an
    // inexact division: the general chain of the expression holding it decides).
    bool (*ieval)(const struct Code*, const CodeExpr&, int32_t*) = nullptr;
    const CodeItem* itemp = nullptr;
    // The commonest shapes of all, evaluated where they stand (run_code_expr_inline): a word of
    // a running function alone (n), or with a fast op and an integer literal (n - 1, x > 100).
    // values_op_int: a word of a series-held context with a fast op and an integer literal
    // (i + 1), evaluated where it stands in a loop's plain rounds (plain_expr).
    // Two forms of SHAPE_LOCAL_OP_INT are computed without a switch on the op: an addition or
    // subtraction as the sum n + shape_add (SHAPE_LOCAL_ADD_INT), and a comparison whose truth
    // is whether n lies in a non-empty range, in arithmetic modulo 2^32, as
    // uint32(n - shape_lo) <= shape_span (SHAPE_LOCAL_CMP_INT: n < 2 is [INT32_MIN, 1], n <> 5
    // is [6, 4] round past the largest integer).
    // Both keep shape_op and shape_int for the general computation.
    enum Shape : uint8_t { SHAPE_OTHER, SHAPE_LOCAL, SHAPE_LOCAL_OP_INT, SHAPE_LOCAL_ADD_INT, SHAPE_LOCAL_CMP_INT };
    Shape shape = SHAPE_OTHER;
    bool values_op_int = false;
    uint8_t shape_op = 0;        // the FastOp
    uint32_t shape_ctx = 0;      // the word's function context (or values node) and index
    uint32_t shape_index = 0;
    int32_t shape_int = 0;       // the literal
    int32_t shape_add = 0;       // SHAPE_LOCAL_ADD_INT: the literal, negated for a subtraction
    uint32_t shape_lo = 0;       // SHAPE_LOCAL_CMP_INT: the range's low end and length - 1
    uint32_t shape_span = 0;
};

// A conditional: either, if or unless with a plain condition and literal blocks, in the
// shape the walker gathers them in place (gather_conditional).
struct CodeCond {
    CodeItem word;       // the word naming the native (its value must still be that native)
    uint32_t cond;       // the condition's expression
    uint32_t blocks;     // 1 or 2 literal blocks, right after the condition
    uint32_t next;       // the position after the last block
    Cell block[2];
    int32_t branch[2];   // each block's sequence in Code::seqs, or -1 (evaluated as a block)
    bool has_tail;       // the last block is followed by a word, which must not hold an op
    bool tail_folded;    // that word is checked with the code's cells (Code::guards)
    Cell tail;
    // Set when the program is made, for its running: the condition, whether the native's
    // word or the tail need checking at each run, and each branch's shape.
    const struct CodeExpr* condp;
    uint8_t native;      // CORE_SLOT_IF, _UNLESS or _EITHER
    int8_t pick[2];      // the block it runs when its condition is false, and when true; -1: none
    bool word_checked;   // (side by side: checks() tests both in one load)
    bool tail_checked;
    bool tail_on_stack;      // tail_checked: the tail is a function's word (tail_ctx, tail_index)
    bool tail_is_cmp_word;   // the tail is the word the condition compares (SHAPE_LOCAL_CMP_INT):
                             // tested only where the comparison does not find it an integer
    uint32_t tail_ctx;
    uint32_t tail_index;
    struct Branch {
        uint8_t alone;   // CodeSeq::Alone, ALONE_NONE when not compiled
        bool compiled;
        const struct CodeExpr* plain;     // ALONE_PLAIN: the expression
        const struct CodeReturn* ret;     // ALONE_RETURN: the return
    } br[2];
    // Nonzero when the native's word or the tail needs checking (either flag set).
    uint16_t checks() const {
        uint16_t both;
        std::memcpy(&both, &word_checked, sizeof both);
        return both;
    }
};
static_assert(offsetof(CodeCond, tail_checked) == offsetof(CodeCond, word_checked) + 1,
              "a conditional's two checks are read as one");

// return with a plain value.
struct CodeReturn {
    const struct CodeExpr* valuep;   // its value's expression, once the program is made
    CodeItem word;       // the word naming the native
    uint32_t value;      // the value's expression
};

// A paren among the operands: its expressions, in order.
struct CodeParen {
    __m128i position;    // its error position with the index lane zero
    Cell paren;
    uint32_t node, head, end;
    bool pure;
    bool user_code;      // its positions become errors' `near` (error::is_user_code)
    std::vector<uint32_t> exprs;
    // The block of any/all (CodeItem::ANY) followed by a word, which must not hold an op (the
    // native's argument would be the op's value): checked at each run unless folded.
    bool has_tail = false;
    bool tail_folded = false;
    Cell tail{};
};

// What stands at a position of a compiled block.
// loop, repeat, while, until or foreach with literal blocks (and a plain count or series),
// run in place: the
// native's frame and arguments and its loop frame as the native makes them, its blocks
// compiled into the code and entered again at each round.
struct CodeLoop {
    CodeItem word;       // the word naming the native (its value must still be that native)
    uint32_t slot;       // the native's slot
    int32_t count;       // loop, repeat: the count's expression; foreach: the series'
    Cell counter;        // repeat, foreach: the word it sets
    CodeWhere counter_where;   // and where its value lives when the loop sets it directly (a
    uint32_t counter_a;        // word of the global context or of a function: see CodeWhere),
    uint32_t counter_index;    // else WHERE_LOOKUP (word::set)
    uint32_t args;       // the native's arguments: the counter, the count, the blocks
    uint32_t blocks;     // while: its condition and body; the others: the body
    Cell block[2];
    int32_t seq[2];      // each block's sequence
    uint32_t next;       // the position after the last block
    bool has_tail;       // the last block is followed by a word, which must not hold an op
    bool tail_folded;
    Cell tail;
};

struct CodeEntry {
    enum Kind : uint8_t { NONE, EXPR, COND, RETURN, LOOP };
    Kind kind;
    uint32_t index;
};

// A compiled block: the evaluated block itself (seqs[0]) or a branch.
struct CodeSeq {
    Cell block;
    uint32_t node, head, end;
    bool user_code;                 // its positions become errors' `near` (error::is_user_code)
    // A block that needs no frame around it when a conditional chooses it: one plain
    // expression (plain[0]), or one return with a plain value (at[0]).
    enum Alone : uint8_t { ALONE_NONE, ALONE_PLAIN, ALONE_RETURN };
    Alone alone = ALONE_NONE;
    bool walks = false;             // some of its steps are the walker's
    std::vector<CodeEntry> at;      // per position from head
    std::vector<uint32_t> plain;    // when every expression is plain: them, in order
};

// The cells a code was made from: node's cells [head, len) are code.snap[snap...].
struct CodeSpan {
    uint32_t node, head, len, snap;
};

// ---- flat programs ----
//
// A compiled block runs as one flat program: the steps of the block and those of the branches
// and parens compiled into it, each instruction one piece of the walker's work with the
// decoding done (words resolved to where their values live, callables and ops to the values
// they must still hold, stack cells to fixed offsets from the block's base: every expression
// leaves exactly one value, so the walker would use the same cells). The protocol is the
// walker's: the frames of calls, conditionals, ops and set-words, the error position of
// blocks and parens, safe points at block entry and before each step that may raise.
//
// Every instruction inside an expression names the innermost construct it stands in (its
// level: an infix chain, an op's frame, a paren, a call's argument, a set-word), each level
// naming the one around it up to the block's step. When a check fails (a word holds other
// than what the code was made for, or something that ran changed the code's cells), or an
// unwinding comes out of a call, flat_resume hands the rest to the walker from that point:
// it finishes each construct the walker's way, innermost first, up to the step, and the
// program goes on at the step where the walker stopped. A failure before a construct did
// anything lets the walker start that construct itself (its operand, argument or expression).
//
// Two parts of the walker's protocol are kept lazily, since only code outside the program
// can see them: the frames of the natives, ops and set-words the program runs itself, and
// errors' `near` position. Such a frame takes its slot on the frame stack when it opens (so
// every frame above it, the depth and the overflow limit are the walker's), but its record is
// written only when something may read it; the position is not kept at all. Every instruction
// carries what the walker would have there (FlatIns::frames, FlatIns::near), and before the
// program hands anything to code outside it (the walker, a native, an op's general path, a
// raise, a collection) flat_leave writes the records and sets the position for the whole
// chain of runs. Outside code therefore always finds the walker's frames and position.
//
// A compiled call of a function runs the body's program in the same loop as a run of its own.
// A return with a plain value at the body's own level (or in its conditional's plain branch),
// with no frame of the run open, lands at its call at once: the result and unwind_value as the
// pending return would have left them after its landing, nothing pending. A run writes the
// cells of its own layout (a conditional's arguments, a call's plain arguments) without the
// value stack's overflow test: its entry found room for them (code_has_stack_room).
//
// Nothing is kept in C++ locals across a step but the value stack's base, which does not move.

enum FlatOp : uint8_t {
    F_ENTER,           // a block's entry: its base, a safe point, the error position saved
    F_EXIT,            // a block's end: the position restored, the value passed or kept
    F_WALK,            // one walker step at the position in FlatState::pos
    F_NEXT,            // a jump to the walker's step at a position no step was compiled for: the
                       // position set in FlatState::pos (no other jump writes it)
    F_STEP_PURE,       // a plain expression (set into its word)
    F_STEP_EXPR,       // an expression with calls: its step's protocol, then its instructions
    F_STEP_SET,        // the same, set into a word under the set-word's frame
    F_SET_END,
    F_STEP_COND,       // either/if/unless: without the native's frame when the chosen block is plain
    F_COND_FRAMED,     // the native's frame and arguments, the chosen block
    F_COND_CLOSE,
    F_STEP_RETURN,     // return with a plain value
    F_PUSH_OPERAND,    // a literal or a word holding a plain value
    F_PUSH_PURE_PAREN, // a paren of plain expressions, or a path read (CodeItem::PATH)
    F_OP_INLINE,       // a fast op whose right operand is a literal or plain word: computed in place
    F_OP_OPEN,         // a fast op whose right operand needs evaluating: the op's frame
    F_OP_CLOSE,
    F_EXPR_END,        // the end of an expression with calls: no op may follow
    F_PAREN_EXPR,      // the start of a paren's expression
    F_PAREN_PURE,      // a plain expression of a paren
    F_PAREN_CLOSE,
    F_CALL_OPEN,       // a call: its function checked, its frame
    F_ARG_PURE,        // a plain argument, written into the frame
    F_ARG_START,       // an argument with calls: the cells must still be those compiled
    F_ARG_CHECK,       // its type
    F_CALL_RUN,        // locals, the body, the frame closed
    F_CALL_PURE,       // a call whose arguments are all plain: CALL_OPEN, ARG_PURE..., CALL_RUN
    F_PAREN1_CLOSE,    // a paren of one expression: its EXPR_END and PAREN_CLOSE
    F_STEP_END,        // a step's EXPR_END and NEXT
    F_STEP_LOOP,       // loop, repeat, while, until or foreach: the native's frame, arguments, loop frame
    F_LOOP_ROUND,      // repeat: its word set to the round's number
    F_LOOP_ROUND_AFTER,   // repeat: a break or continue from setting the word
    F_LOOP_COND_AFTER, // while: after its condition block
    F_LOOP_COND_PLAIN, // while: a condition of one plain expression, computed in place (else
                       // its block, which follows)
    F_LOOP_AFTER,      // after the body: the next round or the end
    F_LOOP_FINISH,     // the loop frame closed, its value the native's
    F_LOOP_CLOSE,      // the native's frame closed: the rest of the step
    F_NATIVE_PURE,     // F_CALL_PURE and F_CALL_RUN of a native or action: its frame, no locals,
    F_NATIVE_RUN,      // and run_native_call
    F_NATIVE_OPEN,     // F_CALL_OPEN of a native or action and its plain arguments before the
                       // first with calls (each as F_ARG_PURE)
    F_NATIVE_LAST,     // F_ARG_CHECK of a native's last argument (one with calls) and F_NATIVE_RUN
    F_LOOP_ROUNDS_PLAIN,   // F_LOOP_ROUND of a repeat whose body is plain (FlatLoop::plain_body)
    F_WHILE_ROUNDS_PLAIN,  // F_LOOP_COND_PLAIN of a while whose body is plain
    F_LOOP_BODY_EXIT,      // F_EXIT of a loop's body, then its F_LOOP_AFTER (the next one)
    F_ANY_OPEN,        // any/all of a literal block: the native's frame (virtual), its block and
                       // its result (none)
    F_ANY_EXPR,        // the start of one of its expressions: the frame eval_next opens (virtual)
    F_ANY_PURE,        // a plain expression of it
    F_ANY_TEST,        // that frame closed, the value tested: the close when it decides
    F_ANY_CLOSE,       // the result in the native's place, its frame closed
    F_FOREACH_ROUND,   // foreach: its word set to the next value of its copy of the block, or
                       // the loop's finish at the tail
    F_CALL_RETURN,     // never in a program: where a return that went straight to its
                       // compiled call leaves the call's body (run_flat's own)
};

// Where errors' `near` stands at an instruction, as the walker would have set it: the
// innermost step of a user-code block or expression of a user-code paren around it.
enum FlatNearKind : uint8_t {
    NEAR_OUTER,   // none in this program: the position of the call or evaluation that ran it
    NEAR_TOP,     // the top block (its position comes from the cell it was run as) at `at`
    NEAR_BLOCK,   // block `of` at `at`
    NEAR_PAREN,   // paren `of` (Code::parens) at `at`
    NEAR_WALK,    // block `of` at the walker's step (FlatState::pos)
};
struct FlatNear {
    FlatNearKind kind = NEAR_OUTER;
    uint32_t of = 0;
    uint32_t at = 0;
};

// A frame the program may have open at an instruction. Real frames (calls, loops) are
// written when they open; the others are virtual (see "flat programs").
struct FlatFrame {
    uint32_t symbol;      // the naming word
    uint32_t word_ctx;
    uint32_t saved_off;   // the arguments base before it, from the top block's base
    bool real;
};

struct FlatIns {
    FlatOp op;
    uint8_t depth;     // ENTER, EXIT, WALK: the block's nesting depth (its slot)
    uint16_t level;    // the innermost construct (flat_resume)
    uint32_t a;        // the block, expression, item, paren, conditional or return
    uint32_t b;        // a position, or an argument's number
    uint32_t c;        // ARG_*: the argument's expression
    uint32_t off;      // the stack cell the construct works at, from the top block's base
    uint32_t next;     // a jump target: its index while the program is made, then (once it is
                       // complete) its distance in bytes from this instruction (jump())
    uint32_t frames;   // the frames that may be open here, outermost first, from the first
                       // virtual one to the last (those write_frames writes): Code::flat_frames
    uint16_t frame_count;   // [frames, frames + frame_count); 0 when none is virtual
    FlatNearKind near_kind; // errors' near here (FlatNear)
    uint8_t frame_skip;     // the frames open below them (from the run's first frame)
    uint32_t near_of;
    uint32_t near_at;
    const void* handler;    // its label in run_flat's loop (direct threading)
    const void* p;     // what a names: its CodeItem, CodeExpr, CodeParen, CodeCond,
                       // CodeReturn or FlatBlock, set once the program is complete
    const struct FlatBlock* blk;   // the block whose step it stands in

    FlatNear near() const { return FlatNear{near_kind, near_of, near_at}; }
    // The jump target of a complete program's instruction: one add to the instruction's
    // address, without the program's start.
    const FlatIns* jump() const {
        return reinterpret_cast<const FlatIns*>(reinterpret_cast<const char*>(this) + int32_t(next));
    }
};
static_assert(sizeof(FlatIns) == 64, "an instruction is one cache line");

enum FlatLevelKind : uint8_t { LV_STEP, LV_INFIX, LV_OPFRAME, LV_PAREN, LV_CALL, LV_SET, LV_ANY };

struct FlatLevel {
    FlatLevelKind kind;
    uint16_t parent;
    uint32_t a;        // STEP: the block; INFIX, SET: the expression; OPFRAME: the op item;
                       // PAREN: the paren; CALL: the call item; ANY: the any/all item
    uint32_t b;        // OPFRAME: the right operand's item; PAREN: its position; CALL: the argument
    uint32_t off;      // the construct's cell: the expression's value, the op's left operand, the
                       // paren's value, the call's frame base, the set-word's frame base
    FlatNear outside;  // PAREN: errors' near around it
};

struct FlatBlock {
    __m128i position;  // the block's error position with its index lane zero (a branch's: the
                       // top block's comes from the cell it was entered with)
    const struct CodeSeq* sq;
    uint32_t seq;
    uint32_t walk;     // its F_WALK and F_EXIT
    uint32_t exit;
    uint8_t depth;
    std::vector<uint32_t> label;   // per position from the head: its step, or NO_LABEL
};

struct FlatCond {
    uint32_t enter[2];   // the F_ENTER of each compiled branch
    uint32_t close;
};

// The instructions of a loop run in place (cond: while's condition, its F_LOOP_COND_PLAIN
// when it is one plain expression). plain_body: the body is made only of plain expressions,
// so that its rounds run one after the other in the instruction that starts them (a while's
// plain condition, repeat's round: F_WHILE_ROUNDS_PLAIN, F_LOOP_ROUNDS_PLAIN; loop's after)
// without dispatching the body's instructions.
struct FlatLoop {
    uint32_t round, round_after, cond, cond_after, body, after, finish, close;
    bool plain_body;
    uint32_t body_exprs;   // plain_body: its expressions, Code::plain_exprs [body_exprs, + body_count)
    uint32_t body_count;
};

constexpr uint32_t NO_LABEL = UINT32_MAX;
constexpr uint32_t FLAT_DEPTH = 24;   // nested blocks and parens of one program
constexpr uint16_t NO_LEVEL = 0xFFFF;

// A word of the global context or of an object that the code calls or applies, or that must
// not hold an op: checked with the code's cells (code_valid) instead of at each use, since its
// value changes only where the epoch moves (note_word_change).
struct CodeGuard {
    uint32_t values;     // the context's values node and the word's index
    uint32_t index;
    Cell expected;       // identity: the value it must still hold
    bool identity;       // else: it must not hold an op
};

struct Code {
    uint32_t head = 0;
    std::vector<CodeSpan> spans;       // the block first, then parens and branches, each after its holder
    std::vector<Cell> snap;
    std::vector<CodeItem> items;
    std::vector<CodeExpr> exprs;
    std::vector<CodeParen> parens;
    std::vector<CodeCond> conds;
    std::vector<CodeReturn> returns;
    std::vector<CodeLoop> loops;
    std::vector<uint32_t> args;
    std::vector<CodeSeq> seqs;
    std::vector<FlatIns> flat;         // the program (see "flat programs")
    const void* entry_handler = nullptr;   // its first step's handler for a compiled call's
                                           // entry, which found the code current
    std::vector<FlatLevel> levels;
    std::vector<FlatBlock> blocks;
    std::vector<FlatCond> flat_conds;  // per conditional
    std::vector<FlatLoop> flat_loops;  // per loop
    std::vector<const CodeExpr*> plain_exprs;   // the expressions of the loops' plain bodies
    std::vector<const CodeExpr*> flat_args;   // the calls' argument expressions, in order
    std::vector<uint64_t> flat_arg_types;     // and the types they take (CodeItem::arg_types)
    std::vector<FlatFrame> flat_frames;       // the frames open at each instruction (FlatIns::frames)
    std::vector<CodeGuard> guards;
    uint32_t depth = 0;                // the program's nesting depth: its runs' slots
    uint32_t top_end = 0;              // seqs[0].end, for a compiled call's entry
    uint32_t need_cells = 0;           // the most value-stack cells and frames a run of the
    uint32_t need_frames = 0;          // program takes itself (its calls' runs check their own)
    size_t need_cell_bytes = 0;        // the same in bytes, for the test at a call's entry
    size_t need_frame_bytes = 0;
    bool plain = false;                // the block is made only of plain expressions (run_plain)
    uint64_t valid_epoch = 0;          // the epoch at which its cells were last found unchanged
    uint32_t runs = 0;                 // runs so far, and how many steps of them the code took
    uint32_t hits = 0;
    uint32_t walks = 0;                // and how many the walker took
    uint32_t running = 0;              // runs under way but compiled calls' (a code replaced
                                       // meanwhile waits for them and those: code_in_call_runs)
    bool dropped = false;              // replaced or found stale: deleted when no run is left
};

// The codes that call functions, in a slot or still running (their callables stay marked).
extern std::vector<Code*> calling_codes;

// Deletes a code (no slot holds it and no run of it is under way).
[[gnu::noinline, gnu::cold]] void delete_code(Code* code);

// Whether a compiled call's run of the code is under way (code_run.cpp): those runs are not
// counted in Code::running, the stack of runs is searched instead (a code is seldom dropped).
bool code_in_call_runs(const Code* code);
// A dropped code whose last counted run ended: deleted unless a compiled call's run of it is
// still under way (code_run.cpp).
[[gnu::noinline, gnu::cold]] void delete_dropped_code(Code* code);

// Deletes a code no slot holds any more once no run of it is under way.
inline void release_code(Code* code) {
    if (code->running || code_in_call_runs(code)) code->dropped = true;
    else delete_code(code);
}

struct CodeRun;
// The innermost counted run under way (CodeRun::below links the others).
extern CodeRun* code_runs;

// Counts a run of a code for the time it is under way, however it ends (the outermost run of
// a program; its compiled calls' runs are found on the stack of runs). The runs under way are
// linked, innermost first, so that a collection keeps what they read (mark_running_codes).
struct CodeRun {
    Code* code;
    CodeRun* below;
    explicit CodeRun(Code* c) : code(c), below(code_runs) {
        code->running++;
        code_runs = this;
    }
    CodeRun(const CodeRun&) = delete;
    CodeRun& operator=(const CodeRun&) = delete;
    ~CodeRun() {
        code_runs = below;
        if (--code->running == 0 && code->dropped) delete_dropped_code(code);
    }
};

// Marks the blocks and parens of every code under way (collector root marker): a change may
// drop one of them from the code that held it while a run is inside it, and the walker that
// takes over from that run goes on reading it.
void mark_running_codes();

// The table slot of a node: its code, or how often it was evaluated without one.
struct CodeSlot {
    Code* code = nullptr;
    uint16_t seen = 0;
    uint16_t failures = 0;
};
// All zero bits is an empty slot: the table is allocated zeroed (calloc) and copied bytewise.
static_assert(std::is_trivially_copyable_v<CodeSlot>);
extern CodeSlot* code_table;   // indexed by node
extern uint32_t code_table_size;
// Moves on whenever a slot of the table takes or loses its code (CodeItem::callee).
extern uint64_t code_slots_version;

constexpr uint16_t CODE_NEVER = 0xFFFF;      // `seen` of a block not worth compiling
constexpr uint32_t CODE_MAX_CELLS = 1024;    // the largest code kept (block, parens, branches)
constexpr uint32_t CODE_MAX_DEPTH = 8;       // paren and branch nesting inlined
constexpr uint16_t CODE_MAX_FAILURES = 4;    // changes after which a block stays walked
constexpr uint32_t CODE_TRIAL_RUNS = 16;     // runs after which a code must have earned its keep

inline bool same_cell(const Cell* a, const Cell* b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// True while the cells the code was made from are unchanged and its guarded words hold what
// they held (code_build.cpp).
bool code_valid(const Code* code);

// True while the code may go on: nothing that may change a series ran since its cells were
// last compared, or they are still the same.
[[gnu::always_inline]] inline bool code_current(Code* code) {
    if (code->valid_epoch == code_epoch) return true;
    if (!code_valid(code)) return false;
    code->valid_epoch = code_stamp();
    return true;
}

// A safe point of compiled code: a collection moves the epoch on.
[[gnu::always_inline]] inline void code_safe_point() {
    if (memory::safe_point_due()) {
        collector::collect_at_safe_point();
        code_epoch++;
    }
}

inline bool is_return_native(const Cell* v) {
    return type_of(v) == TYPE_NATIVE && callable_slot(v) == natives::CORE_SLOT_RETURN;
}

// A function a code may call directly: a fixed number of evaluated arguments, no tracing
// attribute.
inline bool is_compiled_callee(const Cell* v) {
    if (type_of(v) != TYPE_FUNCTION || (v->header & (callable::ATTR_TRACE | callable::ATTR_NO_TRACE))) return false;
    return (callable::call_info(v) & callable::CALL_SIMPLE) != 0;
}

// A native or action a code may call: the walker's common call (evaluated arguments only, or
// those before its first refinement, every refinement unused), run as the walker runs it. The
// conditionals stay the walker's: it gathers their blocks its own way (gather_conditional).
inline bool is_compiled_native(const Cell* v) {
    uint32_t t = type_of(v);
    // A routine that changes nothing (a type test, routines::keep_code) with evaluated
    // arguments and no locals is called as the walker calls it: a native's frame, its
    // arguments, its code. (Others stay the walker's: compiled around them, a body would
    // compare its cells after each of their calls.)
    if (t == TYPE_ROUTINE) {
        bool keeps = false;
        return routines::code(v, &keeps) && keeps && (callable::call_info(v) & callable::CALL_SIMPLE) &&
               callable::call_locals(callable::call_info(v)) == 0;
    }
    if (t != TYPE_NATIVE && t != TYPE_ACTION) return false;
    if (t == TYPE_NATIVE && is_conditional_native(callable_slot(v))) return false;
    return (callable::call_info(v) & (callable::CALL_SIMPLE | callable::CALL_PLAIN_HEAD)) != 0;
}

// The types of the values an action given CodeItem::keeps_code may get beside its series.
constexpr uint64_t CODE_KEEPING_VALUES = type_bit(TYPE_STRING) | type_bit(TYPE_BINARY) | type_bit(TYPE_NONE) |
                                         type_bit(TYPE_LOGIC) | type_bit(TYPE_INTEGER) | type_bit(TYPE_FLOAT) |
                                         type_bit(TYPE_CHAR);

// The cells a call's frame takes beyond its arguments: a function's locals (a native's info
// counts its refinements there, which take no cells in a plain call).
inline uint32_t call_local_cells(const CodeItem& it) {
    return type_of(&it.op) == TYPE_FUNCTION ? uint32_t(std::max(callable::call_locals(it.info), 0)) : 0;
}

// Room on the stacks for a run of a code's program: all it pushes and opens itself, at least
// what the walker would use for one plain expression. Without it the walker runs the block
// and raises any overflow exactly where it would, so nothing in a run ever overflows (a
// virtual frame is never written in a raise of its own program's making).
constexpr uint32_t CODE_VALUE_ROOM = 64;
constexpr uint32_t CODE_FRAME_ROOM = 32;
constexpr size_t CODE_NATIVE_ROOM = 64 * 1024;

inline bool code_has_stack_room(const Code* code) {
    const char* top = reinterpret_cast<const char*>(stack::top);
    const char* ftop = reinterpret_cast<const char*>(stack::ftop);
    return top + code->need_cell_bytes < reinterpret_cast<const char*>(stack::limit) &&
           ftop + code->need_frame_bytes < reinterpret_cast<const char*>(stack::flimit);
}
inline bool code_has_room(const Code* code) {
    return code_has_stack_room(code) && native_stack_pointer() > native_stack_floor + CODE_NATIVE_ROOM;
}

// After its trial runs: false when the code was dropped (code_build.cpp).
bool kept_after_trial(Code* code, uint32_t node);
// The code of the block at node from head when it is valid; compiles on the second evaluation
// (code_build.cpp).
Code* code_lookup(const Cell& block, uint32_t node, uint32_t head, bool body);
// The handlers of the flat programs' instructions, by FlatOp (code_run.cpp).
const void* const* flat_handlers();
// The same for an instruction only reached with its code known current (the check it would
// begin with left out), or its usual handler where it has no such form (code_run.cpp).
const void* const* flat_current_handlers();
// F_EXIT's handlers where the program knows whether it ends the top block, and the handlers
// of F_NATIVE_PURE and F_NATIVE_LAST for a call of select, find or put, which try the quiet
// common calls on a map! first, and F_LOOP_BODY_EXIT's of a repeat whose body is not plain
// (code_run.cpp).
struct FlatSpecialHandlers {
    const void* top_exit;
    const void* nested_exit;
    const void* native_pure_map;
    const void* native_last_map;
    const void* repeat_body_exit;
};
FlatSpecialHandlers flat_special_handlers();
// The evaluator of a plain expression of a common shape, or nullptr (code_run.cpp).
bool (*chain_evaluator(const Code* code, const CodeExpr& e))(const Code*, const CodeExpr&, Cell*);
// Its integer evaluator (CodeExpr::ieval), or nullptr (code_run.cpp).
bool (*int_chain_evaluator(const Code* code, const CodeExpr& e))(const Code*, const CodeExpr&, int32_t*);
// Runs a compiled block when the stacks have room for it (code_run.cpp); false, with nothing
// done, when they have not (the walker then runs it and raises any overflow where it would).
bool run_compiled(Code* code, const Cell& block, bool pass);

// Set by code_lookup when it finds a block on its first evaluation naming a loop native: the
// position of that word (else NO_LOOP_AT). The walker runs the block's expressions up to it
// and, when a step starts there, compiles the block (code_at_loop) and runs the rest as its
// program: a loop at a script's top level then runs whole in one program, with the words its
// blocks use already set by the expressions before it.
constexpr uint32_t NO_LOOP_AT = UINT32_MAX;
extern uint32_t code_loop_at;
// Compiles the block for the rest of its first evaluation; nullptr when it was compiled or
// given up meanwhile, or nothing in it compiles (code_build.cpp).
Code* code_at_loop(const Cell& block, uint32_t node, uint32_t head);
// Runs a compiled block from the step at pos, the walker having run those before it with the
// block's base at the top of the stack (code_run.cpp); false, with nothing done, when the
// stacks have no room for it.
bool run_compiled_from(Code* code, const Cell& block, bool pass, uint32_t pos);

// code_lookup with the common case inline: a code still on trial or kept, valid (compared
// now, or at the current epoch when the caller changed nothing since: again).
[[gnu::always_inline]] inline Code* code_for(const Cell& block, uint32_t node, uint32_t head, bool again, bool body) {
    Code* code = node < code_table_size ? code_table[node].code : nullptr;
    if (code && code->head == head && code->runs != CODE_TRIAL_RUNS) {
        if (again && code->valid_epoch == code_epoch) return code;
        if (code_valid(code)) {
            code->valid_epoch = code_stamp();
            return code;
        }
    }
    return code_lookup(block, node, head, body);
}



}  // namespace zel::interp
