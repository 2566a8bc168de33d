// The hash! and map! kinds of the hash-table engine: sizing and growth, chains of equal
// values, aligned lookups, deletion, dropping, renumbering and moving ranges, duplication,
// the map's word-key rule and resumable search, and the value hash itself.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/case_map.h"
#include "core/hashtable.h"
#include "startup/runtime.h"
#include "core/stack.h"
#include "core/word.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/cycle_stack.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/map.h"
#include "datatypes/series/string.h"
#include "test_support.h"

using namespace zel;
using hashtable::Record;

namespace {

class HashIndexTest : public test::RuntimeTest {
protected:
    void SetUp() override { saved_top = stack::top; }
    void TearDown() override { stack::top = saved_top; }
    Cell* saved_top = nullptr;

    static Cell integer(int32_t v) {
        Cell c;
        set_integer(&c, v);
        return c;
    }
    static Cell word(const char* s, uint32_t t = TYPE_WORD) {
        Cell c;
        word::make_global(&c, t, s);
        return c;
    }
    static Cell text(const char* s) {
        Cell c;
        string::from_utf8(&c, s);
        return c;
    }
    // A block node of the integers given.
    static uint32_t ints(const std::vector<int32_t>& values) {
        uint32_t node = block::new_node(int64_t(values.size()));
        for (int32_t v : values) {
            Cell c = integer(v);
            block::append(node, &c);
        }
        return node;
    }
    static int32_t find(uint32_t table, int32_t v, int32_t start = 0, int32_t skip = 1, bool backward = false) {
        Cell c = integer(v);
        return hashtable::lookup(table, &c, start, skip, actions::OP_EQUAL, backward);
    }
    // Every position of the block answers a lookup from itself.
    static void expect_positions(uint32_t table) {
        uint32_t node = hashtable::record(table)->values;
        uint32_t n = memory::buf(node)->length();
        for (uint32_t p = 0; p < n; p++) {
            Cell c = memory::buf(node)->cells()[p];
            EXPECT_EQ(hashtable::lookup(table, &c, int32_t(p), 1, actions::OP_STRICT_EQUAL, false), int32_t(p)) << p;
        }
    }
};

TEST_F(HashIndexTest, SizingFollowsTheLoadFactor) {
    uint32_t t = hashtable::create(3, ints({}), hashtable::KIND_HASH);
    EXPECT_EQ(hashtable::record(t)->buckets, 8u);
    EXPECT_EQ(hashtable::record(t)->upper, 6u);
    EXPECT_EQ(hashtable::record(hashtable::create(3, 0, hashtable::KIND_MAP))->buckets, 8u);
    // The seventh distinct value grows the table before it is placed.
    uint32_t node = hashtable::record(t)->values;
    for (int32_t v = 0; v < 7; v++) {
        Cell c = integer(v * 10);
        block::append(node, &c);
        hashtable::insert_position(t, uint32_t(v));
        if (v < 6) {
            EXPECT_EQ(hashtable::record(t)->buckets, 8u) << v;
        }
    }
    EXPECT_GT(hashtable::record(t)->buckets, 8u);
    EXPECT_EQ(hashtable::record(t)->count, 7u);
    for (int32_t v = 0; v < 7; v++) EXPECT_EQ(find(t, v * 10), v);
}

TEST_F(HashIndexTest, EqualValuesShareOneBucketThroughAChain) {
    uint32_t t = hashtable::create(8, ints({5, 7, 5, 5, 7}), hashtable::KIND_HASH);
    EXPECT_EQ(hashtable::record(t)->count, 2u);   // two groups
    EXPECT_EQ(find(t, 5), 0);
    EXPECT_EQ(find(t, 5, 1), 2);
    EXPECT_EQ(find(t, 5, 1, 2), 3);               // only an even distance from 1
    EXPECT_EQ(find(t, 7, 0, 2), 4);               // 1 is an odd distance from 0, 4 an even one
    EXPECT_EQ(find(t, 7, 0, 3), -1);
    EXPECT_EQ(find(t, 5, 4, 1, true), 3);         // backward: the highest at or before the start
    EXPECT_EQ(find(t, 5, 4, 2, true), 2);
    EXPECT_EQ(find(t, 5, -1, 1, true), -1);
    EXPECT_EQ(find(t, 9), -1);
    // Deleting from a chain keeps the group; emptying it frees the bucket.
    hashtable::delete_position(t, 0);
    EXPECT_EQ(find(t, 5), 2);
    hashtable::delete_position(t, 2);
    hashtable::delete_position(t, 3);
    EXPECT_EQ(find(t, 5), -1);
    EXPECT_EQ(hashtable::record(t)->count, 1u);
    hashtable::delete_position(t, 3);             // twice: nothing happens
    EXPECT_EQ(hashtable::record(t)->count, 1u);
    EXPECT_EQ(find(t, 7, 0), 1);
}

TEST_F(HashIndexTest, LookupsCompareUnderTheirOp) {
    uint32_t node = block::new_node(4);
    for (Cell c : {word("abc"), word("ABC"), text("x"), text("X")}) block::append(node, &c);
    uint32_t t = hashtable::create(4, node, hashtable::KIND_HASH);
    Cell upper = word("ABC"), x = text("X");
    EXPECT_EQ(hashtable::lookup(t, &upper, 0, 1, actions::OP_EQUAL, false), 0);
    EXPECT_EQ(hashtable::lookup(t, &upper, 0, 1, actions::OP_STRICT_EQUAL, false), 1);
    EXPECT_EQ(hashtable::lookup(t, &x, 0, 1, actions::OP_EQUAL, false), 2);
    EXPECT_EQ(hashtable::lookup(t, &x, 0, 1, actions::OP_STRICT_EQUAL, false), 3);
    Cell set = word("abc", TYPE_SET_WORD);
    EXPECT_EQ(hashtable::lookup(t, &set, 0, 1, actions::OP_EQUAL, false), -1);   // another datatype
}

TEST_F(HashIndexTest, DroppingRangesAndEmptying) {
    uint32_t t = hashtable::create(8, ints({1, 2, 3, 4, 1}), hashtable::KIND_HASH);
    hashtable::drop_range(t, 1, 2);
    EXPECT_EQ(find(t, 2), -1);
    EXPECT_EQ(find(t, 4), 3);
    EXPECT_FALSE(hashtable::is_indexed(t, 1));
    hashtable::drop_from(t, 3);
    EXPECT_EQ(hashtable::indexed_length(t), 3u);
    EXPECT_EQ(find(t, 1, 1), -1);
    hashtable::sync(t);                           // indexes 3 and 4 again (1 and 2 stay out)
    EXPECT_EQ(find(t, 1, 1), 4);
    EXPECT_EQ(find(t, 2), -1);
    hashtable::empty(t);
    EXPECT_EQ(hashtable::record(t)->count, 0u);
    EXPECT_EQ(find(t, 1), -1);
    hashtable::rebuild(t);
    expect_positions(t);
}

// Index a block, change it, renumber, and compare with the block.
TEST_F(HashIndexTest, RenumberingFollowsInsertionsAndRemovals) {
    std::mt19937 rng(4);
    for (int round = 0; round < 200; round++) {
        std::vector<int32_t> values;
        int n = int(rng() % 30);
        for (int i = 0; i < n; i++) values.push_back(int32_t(rng() % 6));
        uint32_t node = ints(values);
        uint32_t t = hashtable::create(uint32_t(n), node, hashtable::KIND_HASH);
        uint32_t pos = n ? uint32_t(rng() % uint32_t(n + 1)) : 0;
        if (rng() % 2) {
            uint32_t k = 1 + rng() % 3;
            std::vector<Cell> add;
            for (uint32_t i = 0; i < k; i++) add.push_back(integer(int32_t(rng() % 6)));
            block::insert_cells(node, pos, add.data(), k);
            ASSERT_EQ(hashtable::renumber_range(t, int32_t(k), pos, uint32_t(n) - pos, true), 0);
            for (uint32_t p = pos; p < pos + k; p++) hashtable::insert_position(t, p);
        } else if (pos < uint32_t(n)) {
            uint32_t k = std::min<uint32_t>(1 + rng() % 3, uint32_t(n) - pos);
            hashtable::drop_range(t, pos, k);
            SeriesBuf* b = memory::buf(node);
            std::memmove(b->cells() + pos, b->cells() + pos + k, (n - pos - k) * sizeof(Cell));
            b->tail -= k * sizeof(Cell);
            ASSERT_EQ(hashtable::renumber_range(t, -int32_t(k), pos + k, uint32_t(n) - pos - k, true), 0);
        }
        EXPECT_EQ(hashtable::indexed_length(t), memory::buf(node)->length());
        expect_positions(t);
        if (HasFailure()) return;
    }
}

TEST_F(HashIndexTest, RenumberingRefusesLongRanges) {
    std::vector<int32_t> values(30005, 1);
    uint32_t t = hashtable::create(8, ints(values), hashtable::KIND_HASH);
    EXPECT_EQ(hashtable::renumber_range(t, 1, 0, 30001, true), 1);
    EXPECT_EQ(hashtable::indexed_length(t), 30005u);
    EXPECT_EQ(find(t, 1, 30004), 30004);
    EXPECT_EQ(hashtable::renumber_range(t, 1, 4, 30000, true), 0);
}

TEST_F(HashIndexTest, MovingARangeFollowsABlockMove) {
    std::mt19937 rng(8);
    for (int round = 0; round < 200; round++) {
        int n = 2 + int(rng() % 20);
        std::vector<int32_t> values;
        for (int i = 0; i < n; i++) values.push_back(int32_t(rng() % 5));
        uint32_t node = ints(values);
        uint32_t t = hashtable::create(uint32_t(n), node, hashtable::KIND_HASH);
        uint32_t count = 1 + rng() % uint32_t(n - 1);
        uint32_t first = rng() % uint32_t(n - count + 1);
        uint32_t target = rng() % uint32_t(n - count + 1);
        // The block move: count cells from first now start at target.
        std::vector<int32_t> moved(values.begin() + first, values.begin() + first + count);
        values.erase(values.begin() + first, values.begin() + first + count);
        values.insert(values.begin() + target, moved.begin(), moved.end());
        for (int i = 0; i < n; i++) memory::buf(node)->cells()[i] = integer(values[size_t(i)]);
        hashtable::move_range(t, target, first, count);
        expect_positions(t);
        if (HasFailure()) return;
    }
}

TEST_F(HashIndexTest, DuplicatesShareNothing) {
    uint32_t node = ints({1, 2, 1});
    uint32_t t = hashtable::create(4, node, hashtable::KIND_HASH);
    uint32_t copy_node = memory::duplicate_series(node);
    uint32_t c = hashtable::duplicate(t, copy_node);
    EXPECT_EQ(hashtable::record(c)->values, copy_node);
    hashtable::delete_position(t, 0);
    hashtable::delete_position(t, 2);
    EXPECT_EQ(find(t, 1), -1);
    EXPECT_EQ(find(c, 1), 0);
    EXPECT_EQ(find(c, 1, 1), 2);
    expect_positions(c);
}

TEST_F(HashIndexTest, MapKeysOfTheWordFamilyAreFoundAsSetWords) {
    uint32_t node = block::new_node(8);
    for (Cell c : {word("k", TYPE_SET_WORD), integer(1), text("a"), integer(2), text("A"), integer(3)})
        block::append(node, &c);
    uint32_t t = hashtable::create(4, node, hashtable::KIND_MAP);
    for (uint32_t p = 0; p < 6; p += 2) hashtable::map_insert(t, p);
    EXPECT_EQ(hashtable::record(t)->count, 3u);
    for (uint32_t type : {TYPE_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_SET_WORD}) {
        Cell k = word("K", type);
        EXPECT_EQ(hashtable::map_find(t, &k, actions::OP_EQUAL), 0) << type;
        EXPECT_EQ(hashtable::map_find(t, &k, actions::OP_STRICT_EQUAL), -1) << type;
    }
    Cell refinement = word("k", TYPE_REFINEMENT);
    EXPECT_EQ(hashtable::map_find(t, &refinement, actions::OP_EQUAL), -1);
    // The resumable search meets both spellings of "a".
    Cell a = text("a");
    hashtable::Cursor cursor;
    std::vector<int32_t> seen;
    for (int32_t p; (p = hashtable::map_find_next(t, &a, actions::OP_EQUAL, cursor)) >= 0;) seen.push_back(p);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(hashtable::map_find_next(t, &a, actions::OP_EQUAL, cursor), -1);
    // Growing keeps every key.
    for (int32_t i = 0; i < 100; i++) {
        uint32_t at = memory::buf(node)->length();
        Cell k = integer(i), v = integer(-i);
        block::append(node, &k);
        block::append(node, &v);
        hashtable::map_insert(t, at);
    }
    for (int32_t i = 0; i < 100; i++) {
        Cell k = integer(i);
        EXPECT_EQ(hashtable::map_find(t, &k, actions::OP_EQUAL), 6 + 2 * i);
    }
}

// A lookup's hash is the key's value hash, for one text after another: the same characters
// in another text or another kind of text, a text changed in place (at the same length, too),
// a head moved on, a case variant, texts too long for a short cut and wide ones; and each key
// is found where it lies.
TEST_F(HashIndexTest, MapLookupsHashEachKeyAsItIsNow) {
    uint32_t node = block::new_node(8);
    uint32_t t = hashtable::create(4, node, hashtable::KIND_MAP);
    std::string long_text(40, 'q');
    std::vector<Cell> keys = {text("ab"), text("xb"), text("abc"), text(long_text.c_str()), text("été")};
    for (Cell k : keys) {
        uint32_t at = memory::buf(node)->length();
        Cell v = integer(int32_t(at));
        block::append(node, &k);
        block::append(node, &v);
        hashtable::map_insert(t, at);
    }
    Cell probe = text("ab");
    Cell file = probe;
    file.header = TYPE_FILE;
    Cell upper = text("AB");
    Cell abc = text("xabc");
    Cell abc_on = abc;
    set_series_head(&abc_on, 1);
    Cell long_upper = text(std::string(40, 'Q').c_str());
    Cell long_other = text((std::string(39, 'q') + "r").c_str());
    struct Step {
        Cell* key;
        char poke;   // written over the key's first character before the lookup (0: none)
        int32_t strict, equal;   // the positions found
    };
    std::vector<Step> steps = {
        {&probe, 0, 0, 0},         {&keys[0], 0, 0, 0},      {&file, 0, -1, -1},
        {&upper, 0, -1, 0},        {&probe, 'x', 2, 2},      {&probe, 'x', 2, 2},
        {&probe, 'a', 0, 0},       {&abc_on, 0, 4, 4},       {&abc, 0, -1, -1},
        {&abc, 'a', -1, -1},       {&abc_on, 0, 4, 4},     {&long_upper, 0, -1, 6},
        {&keys[3], 0, 6, 6},       {&long_other, 0, -1, -1}, {&keys[4], 0, 8, 8},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        Step& s = steps[i];
        if (s.poke) memory::buf(series_node(s.key))->data()[series_head(s.key)] = uint8_t(s.poke);
        for (int32_t op : {int32_t(actions::OP_STRICT_EQUAL), int32_t(actions::OP_EQUAL)}) {
            uint32_t hash = 0;
            int32_t p = hashtable::map_find(t, s.key, op, hash);
            EXPECT_EQ(hash, hashtable::value_hash(s.key)) << i;
            EXPECT_EQ(p, op == actions::OP_EQUAL ? s.equal : s.strict) << i << " op " << op;
            EXPECT_EQ(hashtable::map_find(t, s.key, op), p) << i;
        }
    }
}

TEST_F(HashIndexTest, MapsBuildFromCellsAndTakePairs) {
    // a 1 "s" 2 A 3 a 4: the word a (and its case variant A, a different key when built
    // strictly) keeps its first place and takes the later value.
    std::vector<Cell> cells = {word("a"), integer(1), text("s"), integer(2), word("A"), integer(3), word("a"), integer(4)};
    set_new_line(&cells[1], true);
    Cell m;
    map::from_cells(&m, cells.data(), uint32_t(cells.size()));
    EXPECT_EQ(type_of(&m), TYPE_MAP);
    EXPECT_EQ(map::count(&m), 3u);
    const Cell* kv = memory::buf(series_node(&m))->cells();
    EXPECT_EQ(kv[0].header, uint32_t(TYPE_SET_WORD));
    EXPECT_EQ(int_value(&kv[1]), 4);
    EXPECT_FALSE(has_new_line(&kv[1]));
    EXPECT_NE(series_node(&kv[2]), series_node(&cells[2]));   // text keys are copies
    // extend's pairs: found keys (case-insensitively) take the new value, new keys go last.
    uint32_t pairs = block::new_node(6);
    for (Cell c : {text("S"), integer(7), word("S"), integer(8), integer(5), integer(6)}) block::append(pairs, &c);
    Cell pb;
    set_series(&pb, TYPE_BLOCK, pairs);
    map::put_pairs(&m, &pb, false);
    EXPECT_EQ(map::count(&m), 5u);   // the word S and 5 are new keys; the string "S" is "s"
    kv = memory::buf(series_node(&m))->cells();
    EXPECT_EQ(int_value(&kv[3]), 7);
    Cell key = word("s"), five = integer(5);
    EXPECT_EQ(hashtable::map_find(map::table_node(&m), &key, actions::OP_EQUAL), 6);
    EXPECT_EQ(hashtable::map_find(map::table_node(&m), &five, actions::OP_EQUAL), 8);
    Cell odd;
    set_series(&odd, TYPE_BLOCK, ints({1, 2, 3}));
    stack::Saved saved;
    bool raised = false;
    try {
        map::put_pairs(&m, &odd, false);
    } catch (stack::Unwind&) {
        raised = true;
        stack::pending = stack::LEVEL_NONE;
        saved.restore();
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(map::count(&m), 5u);
}

TEST_F(HashIndexTest, ValueHashes) {
    using hashtable::value_hash;
    Cell a = word("Hello"), b = word("hELLO", TYPE_SET_WORD);
    EXPECT_EQ(value_hash(&a), value_hash(&b));
    Cell s1 = text("Straße"), s2 = text("STRAßE");
    EXPECT_EQ(value_hash(&s1), value_hash(&s2));
    EXPECT_NE(value_hash(&s1, true), value_hash(&s2, true));
    Cell z, nz;
    set_float(&z, 0.0);
    set_float(&nz, -0.0);
    EXPECT_EQ(value_hash(&z), value_hash(&nz));
    Cell p1, p2;
    p1.header = p2.header = TYPE_POINT3D;
    float xyz[3] = {1.5f, -2.0f, 0.0f};
    std::memcpy(payload_bytes(&p1), xyz, 12);
    xyz[2] = -0.0f;
    std::memcpy(payload_bytes(&p2), xyz, 12);
    EXPECT_EQ(value_hash(&p1), value_hash(&p2));
    Cell u, n;
    set_unset(&u);
    set_none(&n);
    EXPECT_EQ(value_hash(&u), uint32_t(-2));
    EXPECT_EQ(value_hash(&n), uint32_t(-1));
}

// The hash of a text, written out: each code point's upper case one 32-bit block of
// MurmurHash3, the length fed as 4 bytes a code point. One-byte texts (looked up by table)
// must hash as this says, as their wider forms do, or maps would not find their keys.
uint32_t folded_text_hash(const std::vector<uint32_t>& cps) {
    uint32_t h = 0;
    for (uint32_t cp : cps) {
        uint32_t k = case_map::upper_char(cp) * 0xcc9e2d51;
        k = (k << 15) | (k >> 17);
        k *= 0x1b873593;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64;
    }
    return hashtable::fmix32(h ^ uint32_t(cps.size() * 4));
}

TEST_F(HashIndexTest, OneByteTextsHashAsTheirCodePointsSay) {
    std::vector<uint32_t> all;
    for (uint32_t c = 1; c < 256; c++) {
        Cell one;
        string::init_cell(&one, 1);
        string::append_char(series_node(&one), c);
        EXPECT_EQ(hashtable::value_hash(&one), folded_text_hash({c})) << c;
    }
    Cell text_cell;
    string::init_cell(&text_cell, 300);
    for (uint32_t c = 1; c < 128; c++) {
        string::append_char(series_node(&text_cell), c);
        all.push_back(c);
    }
    ASSERT_EQ(memory::buf(series_node(&text_cell))->unit(), 1u);
    EXPECT_EQ(hashtable::value_hash(&text_cell), folded_text_hash(all));
    // The same characters and more in a wide text.
    for (uint32_t c : {0xE9u, 0xFFu, 0x4E2Du}) {
        string::append_char(series_node(&text_cell), c);
        all.push_back(c);
    }
    ASSERT_GT(memory::buf(series_node(&text_cell))->unit(), 1u);
    EXPECT_EQ(hashtable::value_hash(&text_cell), folded_text_hash(all));
    Cell word_text = text("Motaze"), upper = text("MOTAZE");
    EXPECT_EQ(hashtable::value_hash(&word_text), folded_text_hash({'M', 'O', 'T', 'A', 'Z', 'E'}));
    EXPECT_EQ(hashtable::value_hash(&word_text), hashtable::value_hash(&upper));
    // Every length, so that each count of characters left after whole rounds is hashed, and
    // from a head past the start.
    std::vector<uint32_t> points;
    for (uint32_t len = 0; len <= 41; len++) {
        Cell t;
        string::init_cell(&t, 48);
        string::append_char(series_node(&t), 'x');
        for (uint32_t c : points) string::append_char(series_node(&t), c);
        t.d1 = 1;   // the head past the 'x'
        ASSERT_EQ(memory::buf(series_node(&t))->unit(), 1u);
        EXPECT_EQ(hashtable::value_hash(&t), folded_text_hash(points)) << len;
        points.push_back(len % 3 == 0 ? 'a' + len % 26 : len % 3 == 1 ? 'A' + len % 26 : '0' + len % 10);
    }
}

TEST_F(HashIndexTest, KeysMatchFloatsByExactValue) {
    Cell a, b, c, nan1, nan2, i;
    set_float(&a, 0.1 + 0.2);
    set_float(&b, 0.3);
    set_float(&c, -0.0);
    set_float(&nan1, std::nan(""));
    set_float(&nan2, std::nan(""));
    set_integer(&i, 0);
    Cell zero;
    set_float(&zero, 0.0);
    EXPECT_FALSE(hashtable::keys_equal(&a, &b, actions::OP_EQUAL));
    EXPECT_TRUE(hashtable::keys_equal(&c, &zero, actions::OP_EQUAL));
    EXPECT_TRUE(hashtable::keys_equal(&nan1, &nan2, actions::OP_EQUAL));
    EXPECT_FALSE(hashtable::keys_equal(&zero, &i, actions::OP_EQUAL));
}

// Two distinct nested keys meet only when their identity hashes collide; a comparison too
// deep to finish then counts as unequal instead of failing the insert or lookup.
TEST_F(HashIndexTest, KeysTooDeepToCompareAreUnequal) {
    Cell deep = test::eval_source("a: [1] loop 600 [a: reduce [a]]  b: [1] loop 600 [b: reduce [b]]  reduce [a b]");
    collector::RootGuard keep_deep(&deep);
    Cell shallow = test::eval_source("reduce [[1 [2]] [1 [2]]]");
    collector::RootGuard keep_shallow(&shallow);
    Cell a = block::head(&deep)[0], b = block::head(&deep)[1];
    EXPECT_FALSE(hashtable::keys_equal(&a, &b, actions::OP_EQUAL));
    EXPECT_FALSE(stack::unwinding());
    EXPECT_EQ(cycle::depth(), 0u);
    EXPECT_TRUE(hashtable::keys_equal(&a, &a, actions::OP_EQUAL));
    EXPECT_TRUE(hashtable::keys_equal(block::head(&shallow), block::head(&shallow) + 1, actions::OP_EQUAL));
}

// Inserts far from the tail mark a hash!'s index stale instead of renumbering it; the first
// lookup rebuilds it once (new bucket arrays), later lookups find it in step.
TEST_F(HashIndexTest, HeadInsertsLeaveOneRebuildForTheNextLookup) {
    Cell h = test::eval_source("h: make hash! []  repeat i 200 [append h i]  repeat i 300 [insert h i + 1000]  h");
    uint32_t table = hash::table_node(&h);
    EXPECT_EQ(hashtable::record(table)->stamp, 1u);
    uint32_t keys_before = hashtable::record(table)->keys;
    EXPECT_EQ(hash::synced_table(&h), table);
    EXPECT_EQ(hashtable::record(table)->stamp, 0u);
    uint32_t keys_rebuilt = hashtable::record(table)->keys;
    EXPECT_NE(keys_rebuilt, keys_before);
    hash::synced_table(&h);
    EXPECT_EQ(hashtable::record(table)->keys, keys_rebuilt);
    expect_positions(table);
    EXPECT_EQ(find(table, 1300), 0);
    EXPECT_EQ(find(table, 1), 300);
    // A change near the tail keeps the index in step at once.
    Cell t = test::eval_source("append h 7  remove back tail h  h");
    EXPECT_EQ(hashtable::record(hash::table_node(&t))->stamp, 0u);
    expect_positions(hash::table_node(&t));
}

// A map keeps each bucket's key hash beside the key's position (one slot a bucket, position
// plus one, 0 when empty): after growth every occupied bucket holds the hash of its key, and
// text keys are found through it.
TEST_F(HashIndexTest, MapBucketsKeepTheirKeysHashes) {
    Cell m = test::eval_source("m: make map! []  repeat i 3000 [put m rejoin [\"k\" i] i]  put m 'w 1  m");
    const Record* r = hashtable::record(map::table_node(&m));
    const uint32_t* slots = reinterpret_cast<const uint32_t*>(memory::buf(r->keys)->data());
    ASSERT_EQ(memory::buf(r->keys)->tail, r->buckets * 8);
    uint32_t occupied = 0;
    for (uint32_t b = 0; b < r->buckets; b++) {
        if (slots[2 * b] == 0) continue;
        occupied++;
        Cell key = memory::buf(r->values)->cells()[slots[2 * b] - 1];
        EXPECT_EQ(slots[2 * b + 1], hashtable::map_key_hash(&key)) << b;
    }
    EXPECT_EQ(occupied, 3001u);
    Cell k = text("K2999");
    EXPECT_EQ(hashtable::map_find(map::table_node(&m), &k, actions::OP_EQUAL), 2 * 2998);
    EXPECT_EQ(hashtable::map_find(map::table_node(&m), &k, actions::OP_STRICT_EQUAL), -1);
    Cell w = word("W");
    EXPECT_EQ(hashtable::map_find(map::table_node(&m), &w, actions::OP_EQUAL), 2 * 3000);
}

// A map made from a block files each key in the bucket an insertion one by one would give it
// (the first empty bucket of its probe path, where the search for an earlier equal key
// stopped): its buckets are those of the same keys inserted one by one into as many buckets,
// and every key is found at its place.
TEST_F(HashIndexTest, MapsMadeFromBlocksFileKeysAsInsertionsDo) {
    const char* sources[] = {
        "make map! [a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j 10 k 11 l 12]",
        "make map! [a 1 A 2 b 3 a 4 c 5]",   // a repeated key keeps its first place
        "make map! [\"x\" 1 \"X\" 2 \"y\" 3 %x 4 <x> 5]",
        "make map! [1 a 2 b 3 c 17 d 33 e 49 f 65 g 81 h]",   // integers with equal low bits
        "make map! []",
        "b: copy []  repeat i 500 [append b reduce [to word! rejoin [\"k\" i] i]]  make map! b",
        "b: copy []  repeat i 300 [append b reduce [rejoin [\"t\" i // 250] i]]  make map! b",
    };
    for (const char* src : sources) {
        Cell m = test::eval_source(src);
        ASSERT_EQ(type_of(&m), uint32_t(TYPE_MAP)) << src;
        uint32_t table = map::table_node(&m);
        const Record* r = hashtable::record(table);
        const uint8_t* made_bytes = memory::buf(r->keys)->data();
        std::vector<uint8_t> made(made_bytes, made_bytes + size_t(r->buckets) * 8);
        uint32_t buckets = r->buckets, count = r->count, occupied = r->occupied;
        uint32_t len = memory::buf(r->values)->length();
        EXPECT_EQ(count, len / 2) << src;
        EXPECT_EQ(occupied, len / 2) << src;
        for (uint32_t p = 0; p < len; p += 2) {
            Cell key = memory::buf(hashtable::record(table)->values)->cells()[p];
            EXPECT_EQ(hashtable::map_find(table, &key, actions::OP_STRICT_EQUAL), int32_t(p)) << src << " " << p;
        }
        // The same keys inserted one by one, in block order, into a table of as many buckets.
        uint32_t again = hashtable::create(std::max<uint32_t>(len / 2, 2), hashtable::record(table)->values,
                                           hashtable::KIND_MAP);
        ASSERT_EQ(hashtable::record(again)->buckets, buckets) << src;
        for (uint32_t p = 0; p < len; p += 2) hashtable::map_insert(again, p);
        const Record* ra = hashtable::record(again);
        const uint8_t* d = memory::buf(ra->keys)->data();
        EXPECT_EQ(std::vector<uint8_t>(d, d + size_t(buckets) * 8), made) << src;
        EXPECT_EQ(ra->occupied, occupied) << src;
    }
}

}  // namespace
