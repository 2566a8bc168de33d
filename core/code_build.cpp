// Compiling blocks: the builder that reads a block into the description of its expressions,
// the lowering into a flat program, and the table of codes by node (see code.h).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <new>
#include <utility>

#include "core/code.h"
#include "core/context.h"
#include "core/runtime_words.h"
#include "core/symbol.h"
#include "core/typeset_bits.h"

namespace zel::interp {

std::vector<Code*> calling_codes;
CodeSlot* code_table = nullptr;
uint32_t code_table_size = 0;
uint64_t code_slots_version = 1;

void delete_code(Code* code) {
    auto at = std::find(calling_codes.begin(), calling_codes.end(), code);
    if (at != calling_codes.end()) calling_codes.erase(at);
    delete code;
}


// True while the cells the code was made from are unchanged. The block's span comes first
// and each paren's and branch's after the cell that holds it, so no node is read before a
// cell that still names it has been compared.
namespace {

bool cells_and_guards_hold(const Code* code) {
    for (const CodeSpan& s : code->spans) {
        const SeriesBuf* b = buf(s.node);
        if (b->cell_count() != s.len) return false;
        const __m128i* x = reinterpret_cast<const __m128i*>(b->data()) + s.head;
        const __m128i* y = reinterpret_cast<const __m128i*>(code->snap.data() + s.snap);
        __m128i diff = _mm_setzero_si128();
        for (uint32_t i = 0, n = s.len - s.head; i < n; i++)
            diff = _mm_or_si128(diff, _mm_xor_si128(_mm_load_si128(x + i), _mm_loadu_si128(y + i)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    for (const CodeGuard& g : code->guards) {
        const SeriesBuf* b = buf(g.values);
        if (g.index >= b->cell_count()) return false;
        const Cell* v = reinterpret_cast<const Cell*>(b->data()) + g.index;
        if (g.identity ? !same_cell(v, &g.expected) : type_of(v) == TYPE_OP) return false;
    }
    return true;
}

[[noreturn, gnu::cold]] void code_cache_fault(const Code* code) {
    std::fprintf(stderr,
                 "*** Code cache verifier: the cells or guarded words of a compiled block changed while the code "
                 "epoch stood still (block node %u, epoch %llu)\n",
                 code->spans.empty() ? 0u : code->spans[0].node, static_cast<unsigned long long>(code_epoch));
    std::abort();
}

}  // namespace

bool code_valid(const Code* code) {
    if (cells_and_guards_hold(code)) return true;
    // Found current at this very epoch, and changed since: something broke the contract.
    if (code_verify_mark && code->valid_epoch == code_stamp()) code_cache_fault(code);
    return false;
}


namespace {

inline bool calls_functions(const Code* code) {
    return std::any_of(code->items.begin(), code->items.end(), [](const CodeItem& it) { return it.kind == CodeItem::CALL; });
}

// Marks the functions the codes call (collector root marker).
// A dead block's code goes with it: it would keep the functions it calls alive (they are
// marked from it) and its own memory until a block at the same node was evaluated.
void forget_code(uint32_t node) {
    if (node >= code_table_size) return;
    CodeSlot& slot = code_table[node];
    if (slot.code) {
        release_code(slot.code);
        code_slots_version++;   // calls that kept this code look their body's code up again
    }
    slot = CodeSlot{};
}

void mark_code_callables() {
    for (const Code* code : calling_codes)
        for (const CodeItem& it : code->items)
            if (it.kind == CodeItem::CALL) collector::mark_cell(&it.op);
}

class CodeBuilder {
public:
    explicit CodeBuilder(Code* c) : code(c) {}

    // Records the cells of node from head as a span; false when the code would grow too big.
    bool add_span(uint32_t node, uint32_t head) {
        uint32_t len = buf(node)->cell_count();
        if (head > len || code->snap.size() + (len - head) > CODE_MAX_CELLS) return false;
        code->spans.push_back(CodeSpan{node, head, len, uint32_t(code->snap.size())});
        buf(node)->flags |= F_CODE_SOURCE;   // its cells now count: see run_keeping_code
        const Cell* cells = buf(node)->cells();
        code->snap.insert(code->snap.end(), cells + head, cells + len);
        return true;
    }

    // Compiles the block at node from head (its span already added) into a new sequence;
    // returns its index, or -1 when nothing in it compiled (the sequence is then dropped).
    int32_t sequence(const Cell& block, uint32_t node, uint32_t head, uint32_t depth, bool force = false) {
        uint32_t end = buf(node)->cell_count();
        uint32_t me = uint32_t(code->seqs.size());
        code->seqs.push_back(CodeSeq{});
        std::vector<CodeEntry> at(end - head, CodeEntry{CodeEntry::NONE, 0});
        bool any = false;
        bool walks = false;   // some step is the walker's
        for (uint32_t pos = head; pos < end;) {
            const Cell* c = buf(node)->cells() + pos;
            if (type_of(c) == TYPE_WORD) {
                int32_t k = conditional(node, pos, end, depth);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::COND, uint32_t(k)};
                    any = true;
                    pos = code->conds[size_t(k)].next;
                    continue;
                }
                k = return_(node, pos, end);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::RETURN, uint32_t(k)};
                    any = true;
                    pos = code->exprs[code->returns[size_t(k)].value].next;
                    continue;
                }
                k = loop_(node, pos, end, depth);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::LOOP, uint32_t(k)};
                    any = true;
                    pos = code->loops[size_t(k)].next;
                    continue;
                }
            }
            int32_t k = expression(node, pos, end, true, depth);
            if (k < 0) {
                walks = true;
                pos = past_walked_call(node, pos, end);
                continue;
            }
            at[pos - head] = CodeEntry{CodeEntry::EXPR, uint32_t(k)};
            any = true;
            pos = code->exprs[size_t(k)].next;
        }
        if (!any && !force) {
            code->seqs.resize(me);
            return -1;
        }
        CodeSeq& s = code->seqs[me];
        s.block = block;
        s.node = node;
        s.head = head;
        s.end = end;
        s.user_code = error::is_user_code(node);   // the library's flag never changes after loading
        s.walks = walks;
        s.at = std::move(at);
        for (uint32_t pos = head; pos < end;) {
            const CodeEntry& e = s.at[pos - head];
            if (e.kind != CodeEntry::EXPR || !code->exprs[e.index].pure) {
                s.plain.clear();
                break;
            }
            s.plain.push_back(e.index);
            pos = code->exprs[e.index].next;
        }
        const CodeEntry& first = s.at[0];
        if (s.plain.size() == 1) s.alone = CodeSeq::ALONE_PLAIN;
        else if (first.kind == CodeEntry::RETURN && code->exprs[code->returns[first.index].value].next == end)
            s.alone = CodeSeq::ALONE_RETURN;
        return int32_t(me);
    }

    // An expression at pos of node's cells [0, end); appends it and returns its index, or -1
    // (with nothing appended).
    int32_t expression(uint32_t node, uint32_t pos, uint32_t end, bool allow_set, uint32_t depth) {
        Mark mark = here();
        int32_t k = try_expression(node, pos, end, allow_set, depth);
        if (k < 0) back_to(mark);
        return k;
    }

private:
    Code* code;

    // Where to look for the next step after a step the walker takes at pos. A word naming a
    // function, native or action with a fixed count of evaluated arguments takes at least a
    // cell for each, so no step of the walker starts among them: compiling expressions there
    // would only make code for cells never run as steps (a handler's body made of one walked
    // call got a code of its arguments' words). Any other step: the next cell. Only which
    // positions get code depends on it; a step without code is the walker's.
    static uint32_t past_walked_call(uint32_t node, uint32_t pos, uint32_t end) {
        const Cell* c = buf(node)->cells() + pos;
        if (type_of(c) != TYPE_WORD) return pos + 1;
        const Cell* v = word_value_or_null(c);
        if (!v) return pos + 1;
        uint32_t t = type_of(v);
        if (t != TYPE_FUNCTION && t != TYPE_NATIVE && t != TYPE_ACTION) return pos + 1;
        uint32_t info = callable::call_info(v);
        if (!(info & (callable::CALL_SIMPLE | callable::CALL_PLAIN_HEAD))) return pos + 1;
        return std::min(end, pos + 1 + callable::call_arity(info));
    }

    struct Mark {
        size_t spans, snap, items, exprs, parens, conds, returns, args, seqs, loops;
    };
    Mark here() const {
        return Mark{code->spans.size(), code->snap.size(), code->items.size(), code->exprs.size(),
                    code->parens.size(), code->conds.size(), code->returns.size(), code->args.size(),
                    code->seqs.size(), code->loops.size()};
    }
    void back_to(const Mark& m) {
        code->spans.resize(m.spans);
        code->snap.resize(m.snap);
        code->items.resize(m.items);
        code->exprs.resize(m.exprs);
        code->parens.resize(m.parens);
        code->conds.resize(m.conds);
        code->returns.resize(m.returns);
        code->args.resize(m.args);
        code->seqs.resize(m.seqs);
        code->loops.resize(m.loops);
    }

    // The literal blocks of a conditional or a loop (x.blocks of them) from p, with the word
    // after the last one as its tail. A block followed by a word is the value of an expression
    // that ends there while the word holds no op: only the last one may be. Returns the
    // position after the blocks, or -1.
    template <class Construct>
    static int32_t literal_blocks(uint32_t node, uint32_t p, uint32_t end, Construct& x) {
        for (uint32_t i = 0; i < x.blocks; i++, p++) {
            const Cell* c = buf(node)->cells() + p;
            bool last = i + 1 == x.blocks;
            if (p >= end || type_of(c) != TYPE_BLOCK || (!last && p + 1 < end && type_of(c + 1) == TYPE_WORD)) return -1;
            x.block[i] = *c;
            if (last && p + 1 < end && type_of(c + 1) == TYPE_WORD) {
                x.has_tail = true;
                x.tail = c[1];
            }
        }
        return int32_t(p);
    }

    // A conditional at pos (the word naming it); appends it and returns its entry, or -1.
    int32_t conditional(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || type_of(v) != TYPE_NATIVE || !is_conditional_native(callable_slot(v)) || pos + 1 >= end) return -1;
        Mark mark = here();
        int32_t k = try_expression(node, pos + 1, end, false, depth);
        if (k < 0 || !code->exprs[size_t(k)].pure || reads_path(code->exprs[size_t(k)])) {
            back_to(mark);
            return -1;
        }
        CodeCond cond{};
        cond.word = word_item(w, CodeItem::OP, v);   // an op item: the value it must keep
        cond.cond = uint32_t(k);
        cond.blocks = callable_slot(v) == natives::CORE_SLOT_EITHER ? 2 : 1;
        uint32_t p = code->exprs[size_t(k)].next;
        int32_t after = literal_blocks(node, p, end, cond);
        if (after < 0) {
            back_to(mark);
            return -1;
        }
        cond.next = uint32_t(after);
        // The blocks join the code when they compile.
        for (uint32_t i = 0; i < cond.blocks; i++) {
            cond.branch[i] = -1;
            const Cell& b = cond.block[i];
            uint32_t bnode = series_node(&b);
            int32_t h = series_head(&b);
            uint32_t bhead = h < 0 ? 0 : uint32_t(h);
            if (depth >= CODE_MAX_DEPTH || bhead >= buf(bnode)->cell_count()) continue;
            Mark before = here();
            if (!add_span(bnode, bhead)) continue;
            int32_t s = sequence(b, bnode, bhead, depth + 1);
            if (s < 0) back_to(before);
            cond.branch[i] = s;
        }
        code->conds.push_back(cond);
        return int32_t(code->conds.size() - 1);
    }

    // loop, repeat, while, until or foreach at pos (the word naming it), with literal blocks
    // that are not empty and, for loop and repeat, a plain count, for foreach a plain series
    // (which runs in place when it is a block); the word of repeat and foreach is a word as
    // the code writes it (foreach's block of words stays the native's). Appends it and returns
    // its entry, or -1.
    int32_t loop_(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || type_of(v) != TYPE_NATIVE || depth >= CODE_MAX_DEPTH) return -1;
        uint32_t slot = callable_slot(v);
        if (slot != natives::CORE_SLOT_LOOP && slot != natives::CORE_SLOT_REPEAT && slot != natives::CORE_SLOT_WHILE &&
            slot != natives::CORE_SLOT_UNTIL && slot != natives::CORE_SLOT_FOREACH)
            return -1;
        Mark mark = here();
        CodeLoop loop{};
        loop.word = word_item(w, CodeItem::OP, v);
        loop.slot = slot;
        loop.count = -1;
        uint32_t p = pos + 1;
        const bool counted = slot == natives::CORE_SLOT_REPEAT || slot == natives::CORE_SLOT_FOREACH;
        if (counted) {
            if (p >= end || type_of(buf(node)->cells() + p) != TYPE_WORD) return -1;
            loop.counter = buf(node)->cells()[p++];
            context::SlotRef r = context::slot_ref(&loop.counter);
            loop.counter_where = r.kind == context::KIND_OBJECT ? WHERE_LOOKUP : r.where;
            loop.counter_a = r.a;
            loop.counter_index = r.index;
            loop.args++;
        }
        if (slot == natives::CORE_SLOT_LOOP || counted) {
            if (p >= end) return -1;
            int32_t k = try_expression(node, p, end, false, depth);
            if (k < 0 || !code->exprs[size_t(k)].pure) {
                back_to(mark);
                return -1;
            }
            loop.count = k;
            loop.args++;
            p = code->exprs[size_t(k)].next;
        }
        loop.blocks = slot == natives::CORE_SLOT_WHILE ? 2 : 1;
        loop.args += loop.blocks;
        // foreach keeps its copy of the series and its words after its arguments.
        if (slot == natives::CORE_SLOT_FOREACH) loop.args += 2;
        int32_t after = literal_blocks(node, p, end, loop);
        if (after < 0) {
            back_to(mark);
            return -1;
        }
        loop.next = uint32_t(after);
        for (uint32_t i = 0; i < loop.blocks; i++) {
            const Cell& b = loop.block[i];
            uint32_t bnode = series_node(&b);
            int32_t h = series_head(&b);
            uint32_t bhead = h < 0 ? 0 : uint32_t(h);
            if (bhead >= buf(bnode)->cell_count() || !add_span(bnode, bhead)) {
                back_to(mark);
                return -1;
            }
            // A loop whose blocks take walker steps stays the native's: each step moves the
            // epoch, and the code around would be compared with its cells at every round.
            loop.seq[i] = sequence(b, bnode, bhead, depth + 1, true);
            if (code->seqs[size_t(loop.seq[i])].walks) {
                back_to(mark);
                return -1;
            }
        }
        code->loops.push_back(loop);
        return int32_t(code->loops.size() - 1);
    }

    // return followed by a plain expression; appends it and returns its entry, or -1.
    int32_t return_(uint32_t node, uint32_t pos, uint32_t end) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || !is_return_native(v) || pos + 1 >= end) return -1;
        Mark mark = here();
        int32_t k = try_expression(node, pos + 1, end, false, 0);
        if (k < 0 || !code->exprs[size_t(k)].pure) {
            back_to(mark);
            return -1;
        }
        CodeReturn r{};
        r.word = word_item(w, CodeItem::OP, v);
        r.value = uint32_t(k);
        code->returns.push_back(r);
        return int32_t(code->returns.size() - 1);
    }

    int32_t try_expression(uint32_t node, uint32_t pos, uint32_t end, bool allow_set, uint32_t depth) {
        CodeExpr e{};
        e.node = node;
        e.start = pos;
        e.end = end;
        std::vector<CodeItem> mine;
        const Cell* c = buf(node)->cells() + pos;
        if (type_of(c) == TYPE_SET_WORD) {
            // Only words the walker sets directly: global and function words (object fields
            // have change flags and handlers).
            if (!allow_set || pos + 1 >= end) return -1;
            context::SlotRef r = context::slot_ref(c);
            if (r.where == WHERE_LOOKUP || r.kind == context::KIND_OBJECT) return -1;
            e.has_target = true;
            e.target = *c;
            e.target_where = r.where;
            e.ta = r.a;
            e.tb = r.index;
            pos++;
        }
        pos = operand(node, pos, end, depth, mine);
        if (!pos) return -1;
        while (pos < end) {
            Cell w = buf(node)->cells()[pos];
            if (type_of(&w) != TYPE_WORD) break;
            const Cell* v = word_value_or_null(&w);
            if (!v || type_of(v) != TYPE_OP) break;   // the expression ends here as things stand
            if (fast_op_of(v) == FAST_NONE || pos + 1 >= end) return -1;
            mine.push_back(word_item(w, CodeItem::OP, v));
            mine.back().pos = pos;
            pos = operand(node, pos + 1, end, depth, mine);
            if (!pos) return -1;
        }
        if (pos < end && type_of(buf(node)->cells() + pos) == TYPE_WORD) {
            e.has_tail = true;
            e.tail = buf(node)->cells()[pos];
        }
        e.items = uint32_t(code->items.size());
        e.count = uint32_t(mine.size());
        // (A path, or a literal that is no number, which = and <> compare on the general
        // chain: equality_compute.)
        e.flat = std::none_of(mine.begin(), mine.end(), [](const CodeItem& i) {
            return i.kind == CodeItem::PAREN || i.kind == CodeItem::CALL || i.kind == CodeItem::ANY ||
                   i.kind == CodeItem::PATH ||
                   (i.kind == CodeItem::LIT && type_of(&i.cell) != TYPE_INTEGER && type_of(&i.cell) != TYPE_FLOAT);
        });
        e.pure = std::none_of(mine.begin(), mine.end(), [this](const CodeItem& i) {
            return i.kind == CodeItem::CALL || i.kind == CodeItem::ANY ||
                   (i.kind == CodeItem::PAREN && !code->parens[i.a].pure);
        });
        // A plain expression sets its word directly (run_code_top); one with calls sets it
        // under the set-word's frame, as the walker does (x_set).
        e.next = pos;
        code->items.insert(code->items.end(), mine.begin(), mine.end());
        code->exprs.push_back(e);
        return int32_t(code->exprs.size() - 1);
    }

    // One operand at pos; appends its item to mine and returns the position after it, or 0.
    uint32_t operand(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth, std::vector<CodeItem>& mine) {
        Cell c = buf(node)->cells()[pos];
        uint32_t t = type_of(&c);
        if (t == TYPE_WORD) {
            const Cell* v = word_value_or_null(&c);
            if (!v) return 0;
            if (type_of(v) == TYPE_NATIVE &&
                (callable_slot(v) == natives::CORE_SLOT_ANY || callable_slot(v) == natives::CORE_SLOT_ALL)) {
                if (uint32_t after = any_all(c, v, node, pos, end, depth, mine)) return after;
            }
            if (is_compiled_callee(v) || is_compiled_native(v)) return call(c, v, node, pos, end, depth, mine);
            // A word with no value yet is taken as an operand: the code checks its value
            // where it reads it and hands over to the walker while it is still unset, or has
            // become an op or a callable. So a loop's counter, first set by the loop, and a
            // word set earlier in the same block do not leave the expression to the walker.
            if (type_of(v) != TYPE_UNSET && ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1)) return 0;
            mine.push_back(word_item(c, CodeItem::WORD, v));
            mine.back().pos = pos;
            return pos + 1;
        }
        if (t == TYPE_PATH) return path_read(c, pos, mine);
        if (t == TYPE_PAREN) {
            int32_t p = paren(c, depth + 1);
            if (p < 0) return 0;
            CodeItem it{};
            it.kind = CodeItem::PAREN;
            it.a = uint32_t(p);
            it.pos = pos;
            it.cell = c;
            mine.push_back(it);
            return pos + 1;
        }
        // A lit-word's value is its word (the walker's: the same binding).
        if (t == TYPE_LIT_WORD) retype(&c, TYPE_WORD);
        else if (!is_inert_type(t) || t == TYPE_UNSET) return 0;
        CodeItem it{};
        it.kind = CodeItem::LIT;
        it.cell = c;
        it.pos = pos;
        mine.push_back(it);
        return pos + 1;
    }

    // A call of the function v named by the word w at pos, with its arguments.
    uint32_t call(const Cell& w, const Cell* v, uint32_t node, uint32_t pos, uint32_t end, uint32_t depth,
                  std::vector<CodeItem>& mine) {
        if (depth > CODE_MAX_DEPTH) return 0;
        CodeItem it = word_item(w, CodeItem::CALL, v);
        if (type_of(v) == TYPE_FUNCTION) it.body = buf(callable_aux(v))->cells()[callable::AUX_BODY];
        else set_none(&it.body);
        it.info = callable::call_info(v);
        it.pos = pos;
        it.node = node;
        it.end = end;
        uint32_t n = callable::call_arity(it.info);
        std::vector<uint32_t> args;
        uint32_t p = pos + 1;
        for (uint32_t i = 0; i < n; i++) {
            if (p >= end) return 0;
            int32_t k = try_expression(node, p, end, false, depth + 1);
            if (k < 0) return 0;
            args.push_back(uint32_t(k));
            p = code->exprs[size_t(k)].next;
        }
        it.args = uint32_t(code->args.size());
        code->args.insert(code->args.end(), args.begin(), args.end());
        mine.push_back(it);
        return p;
    }

    // any or all (the native v named by the word w at pos) of a literal block whose every
    // expression compiles, as a paren's would: its item, with the block's expressions run in
    // the code (F_ANY_OPEN); 0 with nothing appended otherwise (the native is then called).
    uint32_t any_all(const Cell& w, const Cell* v, uint32_t node, uint32_t pos, uint32_t end, uint32_t depth,
                     std::vector<CodeItem>& mine) {
        if (depth > CODE_MAX_DEPTH || pos + 1 >= end) return 0;
        Cell block = buf(node)->cells()[pos + 1];
        if (type_of(&block) != TYPE_BLOCK) return 0;
        Cell tail = pos + 2 < end ? buf(node)->cells()[pos + 2] : Cell{};
        bool has_tail = pos + 2 < end && type_of(&tail) == TYPE_WORD;
        if (has_tail) {
            const Cell* tv = word_value_or_null(&tail);
            if (tv && type_of(tv) == TYPE_OP) return 0;   // the op's value is the argument
        }
        Mark mark = here();
        int32_t p = paren(block, depth + 1);
        if (p < 0) {
            back_to(mark);
            return 0;
        }
        CodeItem it = word_item(w, CodeItem::ANY, v);
        it.op = *v;
        it.body = block;
        it.args = uint32_t(p);
        it.pos = pos;
        it.fast = callable_slot(v) == natives::CORE_SLOT_ANY ? 1 : 0;
        code->parens[size_t(p)].has_tail = has_tail;
        if (has_tail) code->parens[size_t(p)].tail = tail;
        mine.push_back(it);
        return pos + 2;
    }

    // The item of a word (an operand, an op or a native holding value v, a called word).
    static CodeItem word_item(const Cell& w, CodeItem::Kind kind, const Cell* v) {
        CodeItem it{};
        it.kind = kind;
        it.cell = w;
        context::SlotRef r = context::slot_ref(&w);
        it.where = r.where;
        it.a = r.a;
        it.b = r.index;
        if (kind == CodeItem::OP || kind == CodeItem::CALL) {
            it.op = *v;
            if (kind == CodeItem::OP && type_of(v) == TYPE_OP) it.fast = uint8_t(fast_op_of(v));
        }
        return it;
    }

    // Whether an expression reads a path among its operands. A conditional whose condition
    // does stays the walker's: its blocks would be compiled into the code whether they run or
    // not, and the bodies that test a path (a flag, a field: if system/reactivity/debug?
    // [...]) are often copied per object and called a few times each.
    bool reads_path(const CodeExpr& e) const {
        for (uint32_t i = 0; i < e.count; i++)
            if (code->items[e.items + i].kind == CodeItem::PATH) return true;
        return false;
    }

    // A path operand read without the walker (CodeItem::PATH): a word holding an object or a
    // block now, then words and integers (face/state, o/b/2). Its cells are read where they
    // are each time (path_operand checks its length and head word), so they take no span of
    // the code's. Where the read meets anything else when the code runs (a function, a
    // missing field, a value of another kind, a changed path), the walker evaluates the whole
    // expression. Appends its item and returns the position after it, or 0.
    uint32_t path_read(const Cell& p, uint32_t pos, std::vector<CodeItem>& mine) {
        uint32_t pnode = series_node(&p);
        int32_t h = series_head(&p);
        if (h < 0) return 0;
        uint32_t len = buf(pnode)->cell_count();
        if (uint32_t(h) + 2 > len) return 0;
        const Cell* cells = buf(pnode)->cells();
        Cell head = cells[h];
        if (type_of(&head) != TYPE_WORD) return 0;
        for (uint32_t i = uint32_t(h) + 1; i < len; i++)
            if (type_of(cells + i) != TYPE_WORD && type_of(cells + i) != TYPE_INTEGER) return 0;
        const Cell* v = word_value_or_null(&head);
        if (!v || (type_of(v) != TYPE_OBJECT && type_of(v) != TYPE_BLOCK)) return 0;
        CodeItem it = word_item(head, CodeItem::PATH, v);
        it.op = p;
        it.pos = pos;
        it.node = pnode;
        it.args = uint32_t(h) + 1;
        it.end = len;
        mine.push_back(it);
        return pos + 1;
    }

    // A paren whose every expression compiles, without set-words (nothing may be stored
    // before the whole expression is known to run without the walker); its entry, or -1.
    int32_t paren(const Cell& p, uint32_t depth) {
        if (depth > CODE_MAX_DEPTH) return -1;
        uint32_t node = series_node(&p);
        int32_t h = series_head(&p);
        uint32_t head = h < 0 ? 0 : uint32_t(h);
        uint32_t end = buf(node)->cell_count();
        if (head >= end || !add_span(node, head)) return -1;
        CodeParen mine;
        mine.paren = p;
        mine.node = node;
        mine.head = head;
        mine.end = end;
        mine.pure = true;
        mine.user_code = error::is_user_code(node);
        mine.position = error::position_base(p.header, node, series_extra(&p));
        for (uint32_t pos = head; pos < end;) {
            int32_t k = try_expression(node, pos, end, false, depth);
            if (k < 0) return -1;
            mine.exprs.push_back(uint32_t(k));
            mine.pure = mine.pure && code->exprs[size_t(k)].pure;
            pos = code->exprs[size_t(k)].next;
        }
        code->parens.push_back(std::move(mine));
        return int32_t(code->parens.size() - 1);
    }
};


// The types an argument takes, one bit per type id (the walker's check: a typeset, or every
// type but unset! for untyped arguments).
uint64_t argument_types(uint32_t info, const Cell* typeset) {
    uint64_t bits = 0;
    for (uint32_t t = 0; t < TYPE_TABLE_SIZE; t++)
        if (typeset_bits::has(typeset, t) || ((info & callable::CALL_UNTYPED) && t != TYPE_UNSET)) bits |= type_bit(t);
    return bits;
}

// The types of an action's series for which the action evaluates nothing, sets no word and
// changes no block: it reads or changes a text or binary, reads a block, or reads or sets a
// key of a map (whose pairs live in a block of its own, which no code is made from). Given
// plain values beside (CODE_KEEPING_VALUES), such a call cannot change what a code was made
// from, so the code need not be compared again after it. 0 for the other actions. (A few
// more calls keep the code on a condition of their values: run_keeping_code, code_run.cpp.)
uint64_t action_keeps_code(uint32_t action) {
    constexpr uint64_t texts = type_bit(TYPE_STRING) | type_bit(TYPE_BINARY);
    switch (action) {
        case ACT_APPEND: case ACT_INSERT:
            return texts;
        case ACT_PUT:
            return type_bit(TYPE_MAP);
        case ACT_SELECT:
            return texts | type_bit(TYPE_BLOCK) | type_bit(TYPE_MAP);
        case ACT_AT: case ACT_BACK: case ACT_COPY: case ACT_FIND: case ACT_HEAD: case ACT_HEAD_Q: case ACT_INDEX_Q:
        case ACT_LENGTH_Q: case ACT_NEXT: case ACT_PICK: case ACT_SKIP: case ACT_TAIL: case ACT_TAIL_Q:
            return texts | type_bit(TYPE_BLOCK);
        default:
            return 0;
    }
}

// Lowers a code's sequences into its flat program (Code::flat). Every sequence the builder
// made is reached from the block's (seqs[0]) through the conditionals' branches.
//
// While it emits, it keeps what the walker would have at each instruction: the frames open
// (the natives', ops' and set-words' virtual, calls' and loops' real) and errors' near
// position, and records them in each instruction for flat_leave.
class FlatLowering {
public:
    explicit FlatLowering(Code* c) : code(c) {}

    // False when the program would nest deeper than the runs' slots allow.
    bool lower() {
        code->flat_conds.resize(code->conds.size());
        code->flat_loops.resize(code->loops.size());
        block(0, 0, 0, 0, true);
        for (const Fixup& f : fixups) resolve(f);
        // Direct pointers, now that no table grows any more.
        for (CodeItem& it : code->items) {
            if (it.kind != CodeItem::CALL) continue;
            it.argp = reinterpret_cast<const CodeExpr* const*>(code->flat_args.size());
            uint32_t cache = callable::args_cache(&it.op);
            for (uint32_t i = 0; i < callable::call_arity(it.info); i++) {
                code->flat_args.push_back(&code->exprs[code->args[it.args + i]]);
                code->flat_arg_types.push_back(argument_types(it.info, code_at(cache, i)));
            }
            it.keeps_code = type_of(&it.op) == TYPE_ACTION ? action_keeps_code(callable_slot(&it.op)) : 0;
            it.plain = it.keeps_code ? actions::plain_call(int(callable_slot(&it.op))) : nullptr;
        }
        for (CodeItem& it : code->items)
            if (it.kind == CodeItem::CALL) {
                it.arg_types = code->flat_arg_types.data() + reinterpret_cast<uintptr_t>(it.argp);
                it.argp = code->flat_args.data() + reinterpret_cast<uintptr_t>(it.argp);
                it.select_text = may_select_text_in_map(it);
            }
        const void* const* handlers = flat_handlers();
        for (FlatIns& ins : code->flat) {
            ins.handler = handlers[ins.op];
            ins.p = target_of(ins);
            uint16_t lv = ins.level;
            while (code->levels[lv].kind != LV_STEP) lv = code->levels[lv].parent;
            ins.blk = &code->blocks[code->levels[lv].a];
        }
        trust_checked();
        // Jump targets from here on as distances from their instructions (FlatIns::jump).
        for (size_t i = 0; i < code->flat.size(); i++)
            code->flat[i].next = uint32_t(int32_t((int64_t(code->flat[i].next) - int64_t(i)) * int64_t(sizeof(FlatIns))));
        fold_guards();
        for (const CodeGuard& g : code->guards) buf(g.values)->flags |= F_CODE_SOURCE;
        for (CodeItem& it : code->items) {
            it.inner = nullptr;
            if (it.kind == CodeItem::PAREN && code->parens[it.a].exprs.size() == 1)
                it.inner = &code->exprs[code->parens[it.a].exprs[0]];
        }
        // A paren's expression is made before the expression holding it: its evaluator is
        // known when the holder's is chosen.
        for (CodeExpr& e : code->exprs) e.itemp = code->items.data() + e.items;
        for (CodeReturn& r : code->returns) r.valuep = &code->exprs[r.value];
        for (CodeCond& c : code->conds) {
            c.condp = &code->exprs[c.cond];
            c.native = uint8_t(callable_slot(&c.word.op));
            // either: the first block when true, the second when false; if: the block when
            // true; unless: the block when false.
            c.pick[1] = c.native == natives::CORE_SLOT_UNLESS ? -1 : 0;
            c.pick[0] = c.native == natives::CORE_SLOT_EITHER ? 1 : c.native == natives::CORE_SLOT_UNLESS ? 0 : -1;
            c.word_checked = c.word.where != WHERE_VALUES;
            c.tail_checked = c.has_tail && !c.tail_folded;
            c.tail_on_stack = false;
            if (c.tail_checked) {
                context::SlotRef r = context::slot_ref(&c.tail);
                c.tail_on_stack = r.where == WHERE_STACK;
                c.tail_ctx = r.a;
                c.tail_index = r.index;
            }
            for (uint32_t k = 0; k < c.blocks; k++) {
                CodeCond::Branch& br = c.br[k];
                br = CodeCond::Branch{CodeSeq::ALONE_NONE, c.branch[k] >= 0, nullptr, nullptr};
                if (c.branch[k] < 0) continue;
                const CodeSeq& seq = code->seqs[size_t(c.branch[k])];
                br.alone = seq.alone;
                if (seq.alone == CodeSeq::ALONE_PLAIN) br.plain = &code->exprs[seq.plain[0]];
                if (seq.alone == CodeSeq::ALONE_RETURN) br.ret = &code->returns[seq.at[0].index];
            }
        }
        for (CodeExpr& e : code->exprs) {
            e.eval = chain_evaluator(code, e);
            e.ieval = int_chain_evaluator(code, e);
            if (e.eval) shape_of(e);
        }
        // if x > 100 [...] x: the comparison reads the tail's cell itself, and an integer
        // there is no op, so the tail's own test is left for when the comparison's read fails.
        for (CodeCond& c : code->conds) {
            const CodeExpr& ce = *c.condp;
            c.tail_is_cmp_word = c.tail_checked && c.tail_on_stack && ce.shape == CodeExpr::SHAPE_LOCAL_CMP_INT &&
                                 ce.shape_ctx == c.tail_ctx && ce.shape_index == c.tail_index;
            if (c.tail_is_cmp_word) c.tail_checked = false;
        }
        for (size_t li = 0; li < code->loops.size(); li++) {
            FlatLoop& fl = code->flat_loops[li];
            if (!fl.plain_body) continue;
            const CodeLoop& loop = code->loops[li];
            const CodeSeq& body = code->seqs[size_t(loop.seq[loop.blocks - 1])];
            fl.body_exprs = uint32_t(code->plain_exprs.size());
            fl.body_count = uint32_t(body.plain.size());
            for (uint32_t k : body.plain) code->plain_exprs.push_back(&code->exprs[k]);
        }
        for (FlatBlock& b : code->blocks) {
            const CodeSeq& seq = code->seqs[b.seq];
            b.sq = &seq;
            b.position = error::position_base(seq.block.header, seq.node, series_extra(&seq.block));
        }
        code->depth = deepest + 1;
        code->top_end = code->seqs[0].end;
        code->plain = !code->seqs[0].plain.empty();
        code->need_cells = std::max(CODE_VALUE_ROOM, most_cells + 8);
        code->need_frames = std::max(CODE_FRAME_ROOM, most_frames + 2);
        code->need_cell_bytes = code->need_cells * sizeof(Cell);
        code->need_frame_bytes = code->need_frames * sizeof(stack::Frame);
        return deepest < FLAT_DEPTH;
    }

private:
    // Whether a call of select may be one of a string! in a map! by arguments read where they
    // are (CodeItem::select_text): the action, two arguments, each one word or one literal,
    // the map's no literal of another type, the key's no literal of another type than
    // string!. A literal key of another kind (select rec 'id) never takes the try.
    bool may_select_text_in_map(const CodeItem& it) const {
        if (type_of(&it.op) != TYPE_ACTION || callable_slot(&it.op) != uint32_t(ACT_SELECT) ||
            callable::call_arity(it.info) != 2)
            return false;
        for (uint32_t i = 0; i < 2; i++) {
            const CodeExpr& e = *it.argp[i];
            if (e.count != 1 || e.has_target) return false;
            const CodeItem& x = code->items[e.items];
            if (x.kind == CodeItem::LIT && type_of(&x.cell) != (i == 0 ? TYPE_MAP : TYPE_STRING)) return false;
            if (x.kind != CodeItem::LIT && x.kind != CodeItem::WORD) return false;
        }
        return true;
    }

    // An instruction that begins by comparing the code's cells needs no comparison where only
    // the instruction before it leads to it, falling through after such a comparison of its
    // own, with nothing between that may change what the code was made from (a literal or
    // plain word pushed, a paren's first expression begun): it takes the handler that leaves
    // the comparison out. Anything else that leads to an instruction (a jump, the walker's
    // hand-over going on at a step, the landing after a call, a loop's next round) makes it
    // a target, and a target keeps its comparison. A compiled call's first step is entered
    // right after its code was found current: Code::entry_handler.
    void trust_checked() {
        std::vector<FlatIns>& flat = code->flat;
        const size_t n = flat.size();
        std::vector<bool> target(n + 1, false);
        auto mark = [&](uint32_t i) {
            if (i < n) target[i] = true;
        };
        for (size_t i = 0; i < n; i++) {
            mark(flat[i].next);
            switch (flat[i].op) {
                case F_STEP_PURE: case F_STEP_EXPR: case F_STEP_SET: case F_PAREN_EXPR: case F_PUSH_OPERAND:
                case F_OP_OPEN: case F_PAREN1_CLOSE: case F_EXPR_END: case F_ARG_START: case F_CALL_OPEN:
                    break;
                default:
                    mark(uint32_t(i + 1));   // a call's landing, a loop's rounds: not followed only by a check
            }
        }
        for (const FlatBlock& b : code->blocks) {
            mark(b.walk);
            mark(b.exit);
            for (uint32_t l : b.label) if (l != NO_LABEL) mark(l);
        }
        for (const FlatCond& c : code->flat_conds) {
            mark(c.enter[0]);
            mark(c.enter[1]);
            mark(c.close);
        }
        for (const FlatLoop& l : code->flat_loops)
            for (uint32_t i : {l.round, l.round_after, l.cond, l.cond_after, l.body, l.after, l.finish, l.close}) mark(i);
        const void* const* usual = flat_handlers();
        const void* const* current = flat_current_handlers();
        for (size_t i = 1; i < n; i++) {
            FlatOp op = flat[i].op;
            if (current[op] == usual[op]) continue;   // no form without the comparison
            for (size_t j = i; j-- > 0;) {
                if (target[j + 1]) break;
                const FlatIns& before = flat[j];
                bool passes = before.op == F_PUSH_OPERAND || (before.op == F_PAREN_EXPR && before.b == 0);
                if (passes) continue;
                bool checks = before.op == F_STEP_EXPR || before.op == F_STEP_SET || before.op == F_PAREN1_CLOSE ||
                              before.op == F_OP_OPEN || before.op == F_EXPR_END || before.op == F_ARG_START ||
                              before.op == F_CALL_OPEN || (before.op == F_PAREN_EXPR && before.b > 0);
                if (checks) flat[i].handler = current[op];
                break;
            }
        }
        // A block's end knows whether it is its program's top block.
        const FlatSpecialHandlers special = flat_special_handlers();
        for (FlatIns& ins : flat) {
            if (ins.op == F_EXIT) ins.handler = ins.b ? special.top_exit : special.nested_exit;
            if (ins.op == F_LOOP_BODY_EXIT) {
                // A repeat's body that is not plain goes on to the next round without the
                // tests of the loop's kind.
                const FlatIns& after = flat[ins.next];
                if (after.op == F_LOOP_AFTER && static_cast<const CodeLoop*>(after.p)->slot == natives::CORE_SLOT_REPEAT &&
                    !code->flat_loops[after.a].plain_body)
                    ins.handler = special.repeat_body_exit;
            }
            if (ins.op == F_NATIVE_PURE || ins.op == F_NATIVE_LAST) {
                // A call of select, find or put (that keeps the code on a map! and has a
                // common call there): the quiet common calls on a map! first.
                const CodeItem& it = *static_cast<const CodeItem*>(ins.p);
                const uint32_t slot = callable_slot(&it.op);
                if (type_of(&it.op) == TYPE_ACTION &&
                    (slot == uint32_t(ACT_SELECT) || slot == uint32_t(ACT_FIND) || slot == uint32_t(ACT_PUT)) &&
                    TYPE_MAP < 64 && (it.keeps_code >> TYPE_MAP & 1) && it.plain && actions::handler_of(TYPE_MAP, int(slot)))
                    ins.handler = ins.op == F_NATIVE_PURE ? special.native_pure_map : special.native_last_map;
            }
        }
        // (The top block's F_ENTER comes first, and jumps to its first step or its F_EXIT.)
        code->entry_handler = current[flat[flat[0].next].op];
    }

    Code* code;
    uint32_t deepest = 0;
    // A jump to the step at position pos of a block, resolved once every label is known.
    struct Fixup {
        uint32_t ins, block, pos;
    };
    std::vector<Fixup> fixups;
    std::unordered_map<uint64_t, uint32_t> walk_steps;   // a block's F_NEXT for a position

    // What the walker would have at the next instruction: the frames open, errors' near
    // position, and the arguments base (from the top block's base).
    std::vector<FlatFrame> open;
    uint32_t open_first = 0;
    bool open_recorded = false;
    FlatNear near;
    uint32_t base_off = 0;
    // The most cells a run pushes above its base and the most frames it opens.
    uint32_t most_cells = 0;
    uint32_t most_frames = 0;

    void open_frame(const Cell& word, uint32_t saved_off, bool real) {
        open.push_back(FlatFrame{word_symbol(&word), word_context(&word), saved_off, real});
        open_recorded = false;
        most_frames = std::max(most_frames, uint32_t(open.size()));
    }
    void open_real_frame() {
        open.push_back(FlatFrame{0, 0, 0, true});
        open_recorded = false;
        most_frames = std::max(most_frames, uint32_t(open.size()));
    }
    void close_frame() {
        open.pop_back();
        open_recorded = false;
    }

    // An instruction whose work takes cells [off, off + cells) above the top block's base.
    uint32_t emit(FlatOp op, uint16_t level, uint32_t a = 0, uint32_t b = 0, uint32_t off = 0, uint8_t depth = 0,
                  uint32_t cells = 2) {
        if (!open_recorded) {
            open_first = uint32_t(code->flat_frames.size());
            code->flat_frames.insert(code->flat_frames.end(), open.begin(), open.end());
            open_recorded = true;
        }
        most_cells = std::max(most_cells, off + cells);
        // The span of the open frames from the first virtual one to the last (the real ones
        // outside it have their records already); the skip is kept within its byte, starting
        // the span earlier if need be.
        uint32_t first = 0, last = 0;
        for (uint32_t k = 0; k < open.size(); k++)
            if (!open[k].real) {
                if (last == 0) first = k;
                last = k + 1;
            }
        if (first > UINT8_MAX) first = UINT8_MAX;
        if (last == 0) first = 0;
        FlatIns ins{op, depth, level, a, b, 0, off, 0, open_first + first, uint16_t(last - first), near.kind,
                    uint8_t(first), near.of, near.at, nullptr, nullptr, nullptr};
        code->flat.push_back(ins);
        return uint32_t(code->flat.size() - 1);
    }
    uint16_t level(FlatLevelKind kind, uint16_t parent, uint32_t a, uint32_t b, uint32_t off) {
        code->levels.push_back(FlatLevel{kind, parent, a, b, off, near});
        return uint16_t(code->levels.size() - 1);
    }
    void jump_to_step(uint32_t ins, uint32_t block, uint32_t pos) { fixups.push_back(Fixup{ins, block, pos}); }

    // The words of series-held contexts that the code calls or applies, and the words after
    // its expressions that must not hold an op, join the checks of its cells (Code::guards).
    void fold_guards() {
        auto fold = [&](const CodeItem& it) {
            if (it.where == WHERE_VALUES) code->guards.push_back(CodeGuard{it.a, it.b, it.op, true});
        };
        for (const CodeItem& it : code->items)
            if (it.kind == CodeItem::OP || it.kind == CodeItem::CALL || it.kind == CodeItem::ANY) fold(it);
        for (const CodeCond& c : code->conds) fold(c.word);
        for (const CodeReturn& r : code->returns) fold(r.word);
        for (const CodeLoop& l : code->loops) fold(l.word);
        auto fold_tail = [&](const Cell& w) {
            context::SlotRef r = context::slot_ref(&w);
            if (r.where != WHERE_VALUES) return false;
            Cell none;
            set_none(&none);
            code->guards.push_back(CodeGuard{r.a, r.index, none, false});
            return true;
        };
        for (CodeExpr& e : code->exprs)
            if (e.has_tail) e.tail_folded = fold_tail(e.tail);
        for (CodeCond& c : code->conds)
            if (c.has_tail) c.tail_folded = fold_tail(c.tail);
        for (CodeLoop& l : code->loops)
            if (l.has_tail) l.tail_folded = fold_tail(l.tail);
        for (CodeParen& p : code->parens)
            if (p.has_tail) p.tail_folded = fold_tail(p.tail);
    }

    // The shape of a plain expression that has an evaluator of its own (CodeExpr::shape).
    void shape_of(CodeExpr& e) const {
        const CodeItem* it = code->items.data() + e.items;
        if (it[0].kind != CodeItem::WORD || (it[0].where != WHERE_STACK && it[0].where != WHERE_VALUES)) return;
        if (e.count == 3 && (it[2].kind != CodeItem::LIT || type_of(&it[2].cell) != TYPE_INTEGER)) return;
        if (it[0].where == WHERE_VALUES) {
            if (e.count != 3) return;
            e.values_op_int = true;
        } else {
            e.shape = e.count == 1 ? CodeExpr::SHAPE_LOCAL : CodeExpr::SHAPE_LOCAL_OP_INT;
        }
        e.shape_ctx = it[0].a;
        e.shape_index = it[0].b;
        if (e.count == 3) {
            e.shape_op = it[1].fast;
            e.shape_int = int_value(&it[2].cell);
            if (e.shape == CodeExpr::SHAPE_LOCAL_OP_INT) local_op_form(e);
        }
    }

    // A word of a running function with an op on an integer literal, in a form computed
    // without a switch on the op (CodeExpr::SHAPE_LOCAL_ADD_INT, SHAPE_LOCAL_CMP_INT), where
    // it has one: k's negation must be an integer, and the range of the words' values that
    // make a comparison true must not be empty.
    static void local_op_form(CodeExpr& e) {
        const int64_t k = e.shape_int;
        if (e.shape_op == FAST_ADD || (e.shape_op == FAST_SUB && k != INT32_MIN)) {
            e.shape = CodeExpr::SHAPE_LOCAL_ADD_INT;
            e.shape_add = int32_t(e.shape_op == FAST_ADD ? k : -k);
            return;
        }
        int64_t lo = INT32_MIN, hi = INT32_MAX;
        switch (e.shape_op) {
            case FAST_EQ: lo = hi = k; break;
            case FAST_NE: lo = k + 1; hi = k - 1 + (int64_t(1) << 32); break;   // wraps round past k
            case FAST_LT: hi = k - 1; break;
            case FAST_LE: hi = k; break;
            case FAST_GT: lo = k + 1; break;
            case FAST_GE: lo = k; break;
            default: return;
        }
        if (lo > hi) return;
        e.shape = CodeExpr::SHAPE_LOCAL_CMP_INT;
        e.shape_lo = uint32_t(lo);
        e.shape_span = uint32_t(hi - lo);
    }

    // What an instruction's a names.
    const void* target_of(const FlatIns& ins) const {
        switch (ins.op) {
            case F_ENTER: case F_EXIT: case F_WALK: case F_LOOP_BODY_EXIT:
                return &code->blocks[ins.a];
            case F_STEP_PURE: case F_STEP_EXPR: case F_STEP_SET: case F_SET_END: case F_STEP_END:
            case F_EXPR_END: case F_PAREN_PURE:
                return &code->exprs[ins.a];
            case F_LOOP_COND_PLAIN: case F_WHILE_ROUNDS_PLAIN:
                return &code->exprs[ins.c];
            case F_STEP_LOOP: case F_LOOP_ROUND: case F_FOREACH_ROUND: case F_LOOP_ROUNDS_PLAIN: case F_LOOP_ROUND_AFTER: case F_LOOP_COND_AFTER: case F_LOOP_AFTER:
            case F_LOOP_FINISH: case F_LOOP_CLOSE:
                return &code->loops[ins.a];
            case F_STEP_COND: case F_COND_FRAMED: case F_COND_CLOSE:
                return &code->conds[ins.a];
            case F_STEP_RETURN:
                return &code->returns[ins.a];
            case F_PAREN_EXPR: case F_PAREN_CLOSE: case F_PAREN1_CLOSE:
                return &code->parens[ins.a];
            case F_PUSH_OPERAND: case F_PUSH_PURE_PAREN: case F_OP_INLINE: case F_OP_OPEN: case F_OP_CLOSE:
            case F_CALL_OPEN: case F_ARG_PURE: case F_ARG_START: case F_ARG_CHECK: case F_CALL_RUN: case F_CALL_PURE:
            case F_NATIVE_PURE: case F_NATIVE_RUN: case F_NATIVE_OPEN: case F_NATIVE_LAST:
            case F_ANY_OPEN: case F_ANY_EXPR: case F_ANY_TEST: case F_ANY_CLOSE:
                return &code->items[ins.a];
            case F_ANY_PURE:
                return &code->exprs[ins.a];
            case F_NEXT: case F_CALL_RETURN:
                return nullptr;
        }
        return nullptr;
    }

    // The step at pos: its label, or the block's end, or an F_NEXT that sets the position
    // the block's walker step reads from the run and goes there (one for each block and
    // position, after the program's instructions). The steps that jump so leave the run's
    // position unwritten: F_NEXT alone leads to the walker's step from them.
    void resolve(const Fixup& f) {
        const FlatBlock& b = code->blocks[f.block];
        const CodeSeq& seq = code->seqs[b.seq];
        code->flat[f.ins].c = f.pos;
        uint32_t to;
        if (f.pos >= seq.end) {
            to = b.exit;
        } else if (b.label[f.pos - seq.head] != NO_LABEL) {
            to = b.label[f.pos - seq.head];
        } else {
            const uint64_t key = uint64_t(f.block) << 32 | f.pos;
            auto found = walk_steps.find(key);
            if (found == walk_steps.end()) {
                const FlatIns& walk = code->flat[b.walk];
                const uint32_t next = emit(F_NEXT, walk.level, f.block, 0, walk.off, walk.depth);
                code->flat[next].c = f.pos;
                code->flat[next].next = b.walk;
                found = walk_steps.emplace(key, next).first;
            }
            to = found->second;
        }
        code->flat[f.ins].next = to;
    }

    // Errors' near inside the step at pos of block bi: the step itself in user code, else
    // what was around the block.
    static FlatNear step_near(const CodeSeq& seq, uint32_t bi, uint32_t pos, const FlatNear& around) {
        if (!seq.user_code) return around;
        return FlatNear{bi == 0 ? NEAR_TOP : NEAR_BLOCK, bi, pos};
    }

    // The block of sequence si, its base at off; a branch's caller base is its conditional's
    // frame base, at caller_off.
    uint32_t block(uint32_t si, uint32_t off, uint32_t caller_off, uint32_t depth, bool top) {
        deepest = std::max(deepest, depth);
        uint32_t bi = uint32_t(code->blocks.size());
        code->blocks.push_back(FlatBlock{});
        const CodeSeq& seq = code->seqs[si];
        const FlatNear around = near;
        const uint32_t base_around = base_off;
        base_off = off;
        std::vector<uint32_t> label(seq.end - seq.head, NO_LABEL);
        uint16_t step = level(LV_STEP, NO_LEVEL, bi, 0, off);
        jump_to_step(emit(F_ENTER, step, bi, top ? 1 : 0, off, uint8_t(depth)), bi, seq.head);
        for (uint32_t pos = seq.head; pos < seq.end;) {
            const CodeEntry& en = seq.at[pos - seq.head];
            near = step_near(seq, bi, pos, around);
            switch (en.kind) {
                case CodeEntry::NONE:
                    pos++;
                    continue;
                case CodeEntry::EXPR: {
                    const CodeExpr& e = code->exprs[en.index];
                    if (e.pure) {
                        label[pos - seq.head] = emit(F_STEP_PURE, step, en.index, pos, off, uint8_t(depth));
                        jump_to_step(label[pos - seq.head], bi, e.next);
                    } else if (e.has_target) {
                        // The set-word's frame: its base is the block's, the word its first cell.
                        open_frame(e.target, off, false);
                        label[pos - seq.head] = emit(F_STEP_SET, step, en.index, pos, off, uint8_t(depth));
                        uint16_t set = level(LV_SET, step, en.index, 0, off);
                        uint16_t infix = expression(en.index, set, off + 1, depth, false);
                        jump_to_step(emit(F_SET_END, infix, en.index, 0, off), bi, e.next);
                        close_frame();
                    } else {
                        label[pos - seq.head] = emit(F_STEP_EXPR, step, en.index, pos, off, uint8_t(depth));
                        uint16_t infix = expression(en.index, step, off, depth, false);
                        jump_to_step(emit(F_STEP_END, infix, en.index, 0, off), bi, e.next);
                    }
                    pos = e.next;
                    continue;
                }
                case CodeEntry::COND: {
                    const CodeCond& cond = code->conds[en.index];
                    uint32_t at = emit(F_STEP_COND, step, en.index, pos, off, uint8_t(depth));
                    label[pos - seq.head] = at;
                    jump_to_step(at, bi, cond.next);
                    // The native's frame: its base is the block's; the condition and the blocks
                    // are its arguments, each branch's base after them.
                    open_frame(cond.word.cell, off, false);
                    emit(F_COND_FRAMED, step, en.index, pos, off, uint8_t(depth), 1 + cond.blocks);
                    uint32_t exits[2] = {NO_LABEL, NO_LABEL};
                    for (uint32_t k = 0; k < cond.blocks; k++) {
                        code->flat_conds[en.index].enter[k] = NO_LABEL;
                        if (cond.branch[k] < 0) continue;
                        code->flat_conds[en.index].enter[k] = uint32_t(code->flat.size());
                        uint32_t inner = block(uint32_t(cond.branch[k]), off + 1 + cond.blocks, off, depth + 1, false);
                        exits[k] = code->blocks[inner].exit;
                    }
                    uint32_t close = emit(F_COND_CLOSE, step, en.index, pos, off, uint8_t(depth));
                    close_frame();
                    code->flat_conds[en.index].close = close;
                    for (uint32_t x : exits)
                        if (x != NO_LABEL) code->flat[x].next = close;
                    jump_to_step(close, bi, cond.next);
                    pos = cond.next;
                    continue;
                }
                case CodeEntry::RETURN: {
                    label[pos - seq.head] = emit(F_STEP_RETURN, step, en.index, pos, off, uint8_t(depth));
                    pos = code->exprs[code->returns[en.index].value].next;
                    continue;
                }
                case CodeEntry::LOOP: {
                    label[pos - seq.head] = loop_steps(en.index, step, bi, pos, off, depth);
                    pos = code->loops[en.index].next;
                    continue;
                }
            }
        }
        near = seq.user_code ? FlatNear{NEAR_WALK, bi, 0} : around;
        uint32_t walk = emit(F_WALK, step, bi, 0, off, uint8_t(depth));
        near = around;
        uint32_t exit = emit(F_EXIT, step, bi, top ? 1 : 0, caller_off, uint8_t(depth));
        base_off = base_around;
        FlatBlock& b = code->blocks[bi];
        b.seq = si;
        b.walk = walk;
        b.exit = exit;
        b.depth = uint8_t(depth);
        b.label = std::move(label);
        return bi;
    }

    // A loop at pos of block bi, its native's frame at off; returns its first instruction.
    // The loop's state and its blocks take the next depth; the loop frame's base (its
    // result) comes after the native's arguments, and each block's base after it.
    uint32_t loop_steps(uint32_t li, uint16_t step, uint32_t bi, uint32_t pos, uint32_t off, uint32_t depth) {
        const CodeLoop& loop = code->loops[li];
        uint32_t d = depth + 1;
        uint32_t frame = off + loop.args;
        const bool foreach = loop.slot == natives::CORE_SLOT_FOREACH;
        FlatLoop fl{NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL,
                    !code->seqs[size_t(loop.seq[loop.blocks - 1])].plain.empty(), 0, 0};
        uint32_t first = emit(F_STEP_LOOP, step, li, pos, off, uint8_t(depth), loop.args + 2);
        // The native's frame and the loop frame, both written when they open.
        open_real_frame();
        open_real_frame();
        if (loop.slot == natives::CORE_SLOT_REPEAT || foreach) {
            fl.round = emit(foreach ? F_FOREACH_ROUND : fl.plain_body ? F_LOOP_ROUNDS_PLAIN : F_LOOP_ROUND, step, li, 0,
                            frame, uint8_t(d));
            fl.round_after = emit(F_LOOP_ROUND_AFTER, step, li, 0, frame, uint8_t(d));
        }
        uint32_t cond_exit = NO_LABEL;
        if (loop.slot == natives::CORE_SLOT_WHILE) {
            fl.cond = uint32_t(code->flat.size());
            const CodeSeq& cond = code->seqs[size_t(loop.seq[0])];
            if (cond.alone == CodeSeq::ALONE_PLAIN)
                code->flat[emit(fl.plain_body ? F_WHILE_ROUNDS_PLAIN : F_LOOP_COND_PLAIN, step, li, 0, frame, uint8_t(d))].c =
                    cond.plain[0];
            cond_exit = code->blocks[block(uint32_t(loop.seq[0]), frame + 1, frame, d, false)].exit;
            fl.cond_after = emit(F_LOOP_COND_AFTER, step, li, 0, frame, uint8_t(d));
        }
        fl.body = uint32_t(code->flat.size());
        uint32_t body_exit = code->blocks[block(uint32_t(loop.seq[loop.blocks - 1]), frame + 1, frame, d, false)].exit;
        fl.after = emit(F_LOOP_AFTER, step, li, 0, frame, uint8_t(d));
        fl.finish = emit(F_LOOP_FINISH, step, li, 0, frame, uint8_t(d));
        close_frame();
        fl.close = emit(F_LOOP_CLOSE, step, li, pos, off, uint8_t(depth));
        close_frame();
        jump_to_step(fl.close, bi, loop.next);
        if (cond_exit != NO_LABEL) code->flat[cond_exit].next = fl.cond_after;
        code->flat[body_exit].next = fl.after;
        code->flat[body_exit].op = F_LOOP_BODY_EXIT;
        code->flat_loops[li] = fl;
        return first;
    }

    // An expression with calls, its value pushed at off; its end is checked by F_EXPR_END
    // unless the caller's next instruction checks it (with_end false). Returns its level.
    uint16_t expression(uint32_t ei, uint16_t parent, uint32_t off, uint32_t depth, bool with_end = true) {
        const CodeExpr& e = code->exprs[ei];
        uint16_t infix = level(LV_INFIX, parent, ei, 0, off);
        operand(e.items, infix, off, depth);
        for (uint32_t i = 1; i < e.count; i += 2) {
            uint32_t op = e.items + i, right = op + 1;
            const CodeItem& r = code->items[right];
            // (A literal that is no number: the op's frame, whose close computes any op.)
            if ((r.kind == CodeItem::LIT && (type_of(&r.cell) == TYPE_INTEGER || type_of(&r.cell) == TYPE_FLOAT)) ||
                r.kind == CodeItem::WORD) {
                emit(F_OP_INLINE, infix, op, 0, off);
                continue;
            }
            // The op's frame: its base is its left operand; F_OP_CLOSE puts back the base
            // around it (its c).
            const uint32_t base_around = base_off;
            open_frame(code->items[op].cell, base_around, false);
            emit(F_OP_OPEN, infix, op, 0, off);
            base_off = off;
            uint16_t frame = level(LV_OPFRAME, infix, op, right, off);
            operand(right, frame, off + 1, depth);
            code->flat[emit(F_OP_CLOSE, frame, op, 0, off)].c = base_around;
            base_off = base_around;
            close_frame();
        }
        if (with_end) emit(F_EXPR_END, infix, ei, 0, off);
        return infix;
    }

    // One operand (item ii), its value pushed at off.
    void operand(uint32_t ii, uint16_t lv, uint32_t off, uint32_t depth) {
        const CodeItem& it = code->items[ii];
        switch (it.kind) {
            case CodeItem::LIT:
            case CodeItem::WORD:
                emit(F_PUSH_OPERAND, lv, ii, it.pos, off);
                return;
            case CodeItem::PATH:
                emit(F_PUSH_PURE_PAREN, lv, ii, it.pos, off);
                return;
            case CodeItem::PAREN: {
                const CodeParen& p = code->parens[it.a];
                if (p.pure) {
                    emit(F_PUSH_PURE_PAREN, lv, ii, it.pos, off);
                    return;
                }
                uint32_t d = depth + 1;
                deepest = std::max(deepest, d);
                const FlatNear around = near;
                uint16_t pl = level(LV_PAREN, lv, it.a, it.pos, off);
                auto inside = [&](uint32_t ei) {
                    return p.user_code ? FlatNear{NEAR_PAREN, it.a, code->exprs[ei].start} : around;
                };
                if (p.exprs.size() == 1 && !code->exprs[p.exprs[0]].pure) {
                    near = inside(p.exprs[0]);
                    uint16_t infix = expression(p.exprs[0], pl, off, d, false);
                    code->flat[emit(F_PAREN1_CLOSE, infix, it.a, it.pos, off, uint8_t(d))].c = p.exprs[0];
                    near = around;
                    return;
                }
                for (uint32_t k = 0; k < p.exprs.size(); k++) {
                    uint32_t ei = p.exprs[k];
                    near = inside(ei);
                    emit(F_PAREN_EXPR, pl, it.a, k, off);
                    if (code->exprs[ei].pure) emit(F_PAREN_PURE, pl, ei, code->exprs[ei].start, off);
                    else expression(ei, pl, off, d);
                }
                near = around;
                emit(F_PAREN_CLOSE, lv, it.a, it.pos, off, uint8_t(d));
                return;
            }
            case CodeItem::ANY: {
                // The walker calls the native, which evaluates each expression of its block with
                // eval_next: the native's frame (its base the block, then its result), and around
                // each expression a frame of its own (named body) whose base takes the value.
                // Both frames are virtual; each test jumps to the close once it decides.
                const CodeParen& p = code->parens[it.args];
                uint32_t d = depth + 1;
                deepest = std::max(deepest, d);
                const FlatNear around = near;
                const uint32_t base_around = base_off;
                open_frame(it.cell, base_around, false);
                code->flat[emit(F_ANY_OPEN, lv, ii, it.pos, off, 0, 3)].c = base_around;
                base_off = off;
                uint16_t al = level(LV_ANY, lv, ii, 0, off);
                std::vector<uint32_t> tests;
                for (uint32_t k = 0; k < p.exprs.size(); k++) {
                    uint32_t ei = p.exprs[k];
                    const CodeExpr& e = code->exprs[ei];
                    near = p.user_code ? FlatNear{NEAR_PAREN, it.args, e.start} : around;
                    open.push_back(FlatFrame{sym(SYM_BODY), 0, off, false});
                    open_recorded = false;
                    most_frames = std::max(most_frames, uint32_t(open.size()));
                    base_off = off + 2;
                    code->flat[emit(F_ANY_EXPR, al, ii, k, off, 0, 3)].c = ei;
                    if (e.pure) emit(F_ANY_PURE, al, ei, e.start, off + 2);
                    else expression(ei, al, off + 2, d);
                    tests.push_back(emit(F_ANY_TEST, al, ii, k, off, 0, 3));
                    close_frame();
                    base_off = off;
                }
                near = around;
                uint32_t close = emit(F_ANY_CLOSE, lv, ii, it.pos, off, 0, 3);
                code->flat[close].c = base_around;
                for (uint32_t t : tests) code->flat[t].next = close;
                base_off = base_around;
                close_frame();
                return;
            }
            case CodeItem::CALL: {
                uint32_t n = callable::call_arity(it.info);
                uint32_t cells = n + call_local_cells(it) + 2;
                bool plain = true;
                for (uint32_t i = 0; i < n; i++) plain = plain && code->exprs[code->args[it.args + i]].pure;
                const bool native = type_of(&it.op) != TYPE_FUNCTION;
                // The call's frame, open from its instruction until the call has landed; its
                // arguments are evaluated on its base.
                open_real_frame();
                const uint32_t base_around = base_off;
                base_off = off;
                if (plain) {
                    // One level per argument, in order: the instruction hands argument i over
                    // at its first level + i.
                    uint16_t first = uint16_t(code->levels.size());
                    for (uint32_t i = 0; i < n; i++) level(LV_CALL, lv, ii, i, off);
                    uint32_t end = n ? code->exprs[code->args[it.args + n - 1]].next : it.pos + 1;
                    code->flat[emit(native ? F_NATIVE_PURE : F_CALL_PURE, lv, ii, end, off, 0, cells)].c = first;
                } else {
                    // A native's plain arguments before its first with calls are evaluated by
                    // its opening (one level each, as for F_NATIVE_PURE), and its last argument,
                    // when it has calls, is checked by the instruction that runs it. An argument
                    // with calls needs its own check of the code's cells (F_ARG_START) only after
                    // another argument's calls: the opening and F_ARG_PURE check them, and a
                    // plain argument changes nothing.
                    uint32_t lead = 0;
                    while (native && lead < n && code->exprs[code->args[it.args + lead]].pure) lead++;
                    uint16_t first = uint16_t(code->levels.size());
                    for (uint32_t i = 0; i < lead; i++) level(LV_CALL, lv, ii, i, off);
                    code->flat[emit(native ? F_NATIVE_OPEN : F_CALL_OPEN, lv, ii, it.pos, off, 0, cells)].c = first;
                    uint32_t end = lead ? code->exprs[code->args[it.args + lead - 1]].next : it.pos + 1;
                    bool checked = true;
                    bool ran = false;
                    for (uint32_t i = lead; i < n; i++) {
                        uint32_t ei = code->args[it.args + i];
                        const CodeExpr& e = code->exprs[ei];
                        uint16_t arg = level(LV_CALL, lv, ii, i, off);
                        if (e.pure) {
                            code->flat[emit(F_ARG_PURE, arg, ii, i, off, 0, cells)].c = ei;
                        } else {
                            if (!checked) code->flat[emit(F_ARG_START, arg, ii, i, off, 0, cells)].c = ei;
                            expression(ei, arg, off + i, depth);
                            checked = false;
                            if (native && i + 1 == n) {
                                emit(F_NATIVE_LAST, lv, ii, e.next, off, 0, cells);
                                ran = true;
                            } else {
                                emit(F_ARG_CHECK, arg, ii, i, off, 0, cells);
                            }
                        }
                        end = e.next;
                    }
                    if (!ran) emit(native ? F_NATIVE_RUN : F_CALL_RUN, lv, ii, end, off, 0, cells);
                }
                base_off = base_around;
                close_frame();
                return;
            }
            default:
                return;
        }
    }
};

template <typename T>
size_t vector_bytes(const std::vector<T>& v) { return v.capacity() * sizeof(T); }

// The memory a code holds (about: its vectors' storage, not the allocator's own).
size_t code_bytes(const Code& c) {
    size_t n = sizeof(Code) + vector_bytes(c.spans) + vector_bytes(c.snap) + vector_bytes(c.items) +
               vector_bytes(c.exprs) + vector_bytes(c.parens) + vector_bytes(c.conds) + vector_bytes(c.returns) +
               vector_bytes(c.loops) + vector_bytes(c.args) + vector_bytes(c.seqs) + vector_bytes(c.flat) +
               vector_bytes(c.levels) + vector_bytes(c.blocks) + vector_bytes(c.flat_conds) +
               vector_bytes(c.flat_loops) + vector_bytes(c.flat_args) + vector_bytes(c.flat_arg_types) +
               vector_bytes(c.flat_frames) + vector_bytes(c.guards);
    for (const CodeSeq& q : c.seqs) n += vector_bytes(q.at) + vector_bytes(q.plain);
    for (const CodeParen& p : c.parens) n += vector_bytes(p.exprs);
    for (const FlatBlock& b : c.blocks) n += vector_bytes(b.label);
    return n;
}

}  // namespace

// Compiles the block at node from head; nullptr when nothing in it compiles.
Code* compile_block(const Cell& block, uint32_t node, uint32_t head) {
    std::unique_ptr<Code> code;
    try {
        code = std::make_unique<Code>();
        code->head = head;
        CodeBuilder builder(code.get());
        if (!builder.add_span(node, head) || builder.sequence(block, node, head, 0) != 0 ||
            !FlatLowering(code.get()).lower())
            return nullptr;
        // Current from now on, unless a guard already fails: compiled where a word it takes as
        // no op holds one at this moment (a block compiled at its loop, after the walker's
        // steps before it set that word), the code hands over to the walker until it holds.
        if (cells_and_guards_hold(code.get())) code->valid_epoch = code_stamp();
        if (calls_functions(code.get())) calling_codes.push_back(code.get());
        // A code lives as long as its block, which only a collection finds dead: its memory
        // counts toward the next collection as the block's own would (else a script making
        // and running blocks piles up codes between collections).
        memory::note_allocation(code_bytes(*code));
    } catch (const std::bad_alloc&) {
        return nullptr;   // no memory to compile it: the block is walked
    }
    return code.release();
}

// After its trial runs: false when the code was dropped, its compiled steps being seldom
// reached (they sit behind a branch) or few among the walked ones, so that checking the code
// costs more than it saves.
bool kept_after_trial(Code* code, uint32_t node) {
    if (code->runs != CODE_TRIAL_RUNS || (code->hits >= code->runs && code->hits >= 2 * code->walks)) return true;
    release_code(code);
    code_table[node].code = nullptr;
    code_slots_version++;
    code_table[node].seen = CODE_NEVER;
    buf(node)->flags |= F_NO_CODE;
    return false;
}

namespace {

// The position of the first word of the block at node from head that names a loop native
// (loop, repeat, while, until, foreach), or NO_LOOP_AT.
uint32_t first_loop_word(uint32_t node, uint32_t head) {
    uint32_t len = buf(node)->cell_count();
    if (head >= len || len - head > CODE_MAX_CELLS) return NO_LOOP_AT;
    for (uint32_t i = head; i < len; i++) {
        const Cell* c = buf(node)->cells() + i;
        if (type_of(c) != TYPE_WORD) continue;
        const Cell* v = word_value_or_null(c);
        if (!v || type_of(v) != TYPE_NATIVE) continue;
        uint32_t slot = callable_slot(v);
        if (slot == natives::CORE_SLOT_LOOP || slot == natives::CORE_SLOT_REPEAT || slot == natives::CORE_SLOT_WHILE ||
            slot == natives::CORE_SLOT_UNTIL || slot == natives::CORE_SLOT_FOREACH)
            return i;
    }
    return NO_LOOP_AT;
}

// Compiles the block into its slot; nullptr (and the block marked) when nothing in it compiles.
Code* compile_into_slot(const Cell& block, uint32_t node, uint32_t head) {
    Code* code = compile_block(block, node, head);
    if (!code) {
        code_table[node].seen = CODE_NEVER;
        buf(node)->flags |= F_NO_CODE;
    }
    code_table[node].code = code;
    code_slots_version++;
    return code;
}

}  // namespace

uint32_t code_loop_at = NO_LOOP_AT;

Code* code_at_loop(const Cell& block, uint32_t node, uint32_t head) {
    if (memory::library_loading || node >= code_table_size || (buf(node)->flags & F_NO_CODE)) return nullptr;
    CodeSlot& slot = code_table[node];
    if (slot.code || slot.seen == CODE_NEVER) return nullptr;   // compiled or given up meanwhile
    return compile_into_slot(block, node, head);
}

// The code of the block at node from head when it is valid; compiles on the second
// evaluation. nullptr: walk (and the block is marked F_NO_CODE when not worth compiling).
[[gnu::noinline]] Code* code_lookup(const Cell& block, uint32_t node, uint32_t head, bool body) {
    // Start-up evaluates most of the library once: nothing is compiled while it loads.
    if (memory::library_loading) return nullptr;
    if (node >= code_table_size) {
        // calloc: a table this large comes as fresh zeroed pages from the system, so only
        // the pages of the nodes used cost anything (start-up's node ids are in the tens of
        // thousands, and clearing the whole table was a tenth of an empty script's time).
        uint32_t size = std::max(node + 1, code_table_size * 2);
        auto* table = static_cast<CodeSlot*>(std::calloc(size, sizeof(CodeSlot)));
        if (!table) return nullptr;   // no memory for the table: the block is walked
        if (!code_table) {
            collector::add_root_marker(mark_code_callables);
            collector::add_root_marker(mark_running_codes);
            collector::add_node_release_hook(forget_code);
        }
        if (code_table_size) std::memcpy(table, code_table, code_table_size * sizeof(CodeSlot));
        std::free(code_table);
        code_table = table;
        code_table_size = size;
    }
    CodeSlot& slot = code_table[node];
    if (Code* code = slot.code) {
        if (!kept_after_trial(code, node)) return nullptr;
        if (code->head == head && code_valid(code)) {
            code->valid_epoch = code_stamp();
            return code;
        }
        if (code->head == head) {
            // Changed since it was compiled: made again, until it changes too often.
            release_code(code);
            slot.code = nullptr;
            code_slots_version++;
            if (++slot.failures >= CODE_MAX_FAILURES) {
                slot.seen = CODE_NEVER;
                buf(node)->flags |= F_NO_CODE;
                return nullptr;
            }
            slot.seen = 1;
        }
        return nullptr;
    }
    if (slot.seen == CODE_NEVER) {
        // A new block at a node whose former block was not worth compiling.
        slot.seen = 0;
        slot.failures = 0;
    }
    // A function's body is compiled on its first call: every level of a recursion then runs
    // alike, the first included (a native stack overflow comes at the same depth each time).
    if (++slot.seen < (body ? 1 : 2)) {
        // A first evaluation: a loop among the block's expressions is worth compiling the
        // block for once the walker reaches it (code_at_loop).
        if (!body) code_loop_at = first_loop_word(node, head);
        return nullptr;
    }
    return compile_into_slot(block, node, head);
}


}  // namespace zel::interp
