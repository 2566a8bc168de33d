// The engine's two stacks, shared by every running call: the rule stack (the open levels,
// three cells each) and the series stack (the input of every call and of every open `into`).
// Both are blocks under collector roots; a call reads them by index only.
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "natives/parse/walk.h"

namespace zel::parse {

uint32_t rule_stack = 0;
uint32_t series_stack = 0;

void init_stacks() {
    rule_stack = block::new_node(100);
    series_stack = block::new_node(8);
    static bool registered = false;
    if (!registered) {
        collector::register_node_root(&rule_stack, collector::NodeRootKind::Cells);
        collector::register_node_root(&series_stack, collector::NodeRootKind::Cells);
        registered = true;
    }
}

uint32_t rule_stack_cells() { return rule_stack ? buf(rule_stack)->length() : 0; }
uint32_t series_stack_cells() { return series_stack ? buf(series_stack)->length() : 0; }

[[noreturn]] void raise_stack() { error::raise(error::ERR_SCRIPT_PARSE_STACK); }

int32_t innermost_repetition(const Walk& w) {
    const Cell* cells = rs()->cells();
    for (int64_t at = int64_t(rs_len()) - LEVEL_CELLS; at >= int64_t(w.rule_base); at -= LEVEL_CELLS) {
        const Cell* c = cells + at;
        if (type_of(c) != TYPE_NONE && type_of(c + 2) == TYPE_TRIPLE && is_repetition(triple::b_of(c + 2)))
            return int32_t(at);
    }
    return -1;
}

}  // namespace zel::parse
