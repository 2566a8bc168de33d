// Binding a block to an object's context and then to a function's, in one walk
// (context::bind_block_both) and in two (bind_block twice): every word ends bound alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/block_ops.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "datatypes/lexer/lexer.h"
#include "test_support.h"

using namespace zel;

namespace {

using BindTest = test::RuntimeTest;

// Each word of the block and of the blocks, parens and paths in it, as (type, context, index).
void collect_bindings(uint32_t node, std::vector<std::string>& out) {
    for (uint32_t i = 0; i < memory::buf(node)->length(); i++) {
        const Cell* c = &memory::buf(node)->cells()[i];
        const uint32_t t = type_of(c);
        if (is_any_block_type(t)) {
            out.push_back("[");
            collect_bindings(series_node(c), out);
            out.push_back("]");
        } else if (t >= TYPE_WORD && t <= TYPE_REFINEMENT) {
            out.push_back(std::string(symbol::spelling(word_symbol(c))) + " " + std::to_string(t) + " " +
                          std::to_string(word_context(c)) + " " + std::to_string(word_index(c)));
        }
    }
}

uint32_t object_context(const std::vector<std::string>& words) {
    uint32_t ctx = context::allocate(3, false, true, context::KIND_OBJECT);
    for (const std::string& w : words) context::add_word(ctx, symbol::intern(w));
    return ctx;
}

TEST_F(BindTest, OneWalkBindsAsTheTwoBinds) {
    // The function's words: arguments and locals, one spelled as a field, one as self.
    uint32_t fn = context::allocate(4, true, false, context::KIND_FUNCTION);
    for (const char* w : {"arg", "Field3", "self", "local"}) context::add_word(fn, symbol::intern(w));
    // A small object (looked up in a flat copy) and a large one (looked up in its table).
    std::vector<std::string> few = {"field1", "field2", "field3", "other"};
    std::vector<std::string> many = few;
    for (int i = 0; i < 30; i++) many.push_back("extra" + std::to_string(i));
    const char* source =
        "arg field1 :field2 'FIELD3 field3: /other self :self 'self self: local global "
        "[field1 (arg self [other extra7 arg])] field1/field2/arg extra29 {text} 10";
    for (const std::vector<std::string>* fields : {&few, &many}) {
        Cell source_block, two, one;
        set_none(&two);
        set_none(&one);
        collector::RootGuard keep_source(&source_block), keep_two(&two), keep_one(&one);
        lexer::load_utf8(&source_block, source);
        const uint32_t obj = object_context(*fields);
        block_ops::copy_deep(&two, &source_block);
        block_ops::copy_deep(&one, &source_block);
        context::bind_block(series_node(&two), 0, obj, true);
        context::bind_block(series_node(&two), 0, fn, false);
        context::bind_block_both(series_node(&one), 0, obj, fn);
        std::vector<std::string> by_two, by_one;
        collect_bindings(series_node(&two), by_two);
        collect_bindings(series_node(&one), by_one);
        EXPECT_EQ(by_one, by_two) << fields->size() << " fields";
        // The walk reached the words at every depth and bound some of them to each context.
        std::string all;
        for (const std::string& s : by_one) all += s + "\n";
        EXPECT_NE(all.find(" " + std::to_string(obj) + " "), std::string::npos);
        EXPECT_NE(all.find(" " + std::to_string(fn) + " "), std::string::npos);
    }
}

}  // namespace
