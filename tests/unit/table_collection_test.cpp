// Hash tables growing across collections. In stress mode every cycle moves every buffer a
// table is made of (record, bucket arrays, back-index, chains, entry series, indexed block),
// and garbage made between insertions is reclaimed; the tables keep finding every key, through
// growth, removal and re-insertion.
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/hashtable.h"
#include "core/memory.h"
#include "test_support.h"

using namespace zel;

namespace {

// The tables under test, kept alive as the collector's roots see them: hash! and map! tables
// with their blocks, an entry table through a root marker (its payloads hold no series).
uint32_t hash_root = 0;
uint32_t map_root = 0;
uint32_t entry_root = 0;

void mark_entry_root() { hashtable::mark_entry_buffers(entry_root); }

class TableCollectionTest : public test::RuntimeTest {
protected:
    static void SetUpTestSuite() {
        test::RuntimeTest::SetUpTestSuite();
        static bool registered = false;
        if (!registered) {
            collector::register_node_root(&hash_root, collector::NodeRootKind::Table);
            collector::register_node_root(&map_root, collector::NodeRootKind::Table);
            collector::add_root_marker(mark_entry_root);
            registered = true;
        }
    }
    void SetUp() override {
        saved_stress = collector::state.stress;
        saved_verify = collector::state.verify;
        collector::state.stress = collector::state.verify = true;
    }
    void TearDown() override {
        hash_root = map_root = entry_root = 0;
        collector::state.stress = saved_stress;
        collector::state.verify = saved_verify;
        collector::run_cycle();
    }
    bool saved_stress = false, saved_verify = false;

    // Garbage in front of what comes next, then a cycle that moves every live buffer.
    static void collect_with_garbage() {
        for (int i = 0; i < 50; i++) memory::new_series(48, 1);
        collector::run_cycle();
    }
    static Cell integer(int32_t v) {
        Cell c;
        set_integer(&c, v);
        return c;
    }
    static int32_t find(uint32_t table, int32_t v, int32_t start = 0) {
        Cell c = integer(v);
        return hashtable::lookup(table, &c, start, 1, actions::OP_EQUAL, false);
    }
};

// A hash! holding each of 500 values three times (chains) grows through many rebuilds with
// a collection every few insertions; then removals and re-insertions, each followed by one.
TEST_F(TableCollectionTest, HashIndexGrowsAndChainsAcrossCollections) {
    constexpr int32_t VALUES = 500, COPIES = 3;
    uint32_t block = block::new_node(4);
    hash_root = hashtable::create(4, block, hashtable::KIND_HASH);
    for (int32_t i = 0; i < VALUES * COPIES; i++) {
        Cell c = integer(i % VALUES);
        block::append(hashtable::record(hash_root)->values, &c);
        hashtable::insert_position(hash_root, uint32_t(i));
        if (i % 37 == 0) collect_with_garbage();
    }
    EXPECT_EQ(hashtable::record(hash_root)->count, uint32_t(VALUES));
    for (int32_t v = 0; v < VALUES; v++)
        for (int32_t k = 0; k < COPIES; k++)
            ASSERT_EQ(find(hash_root, v, v + k * VALUES), v + k * VALUES) << v << " copy " << k;
    EXPECT_EQ(find(hash_root, VALUES), -1);

    // Every first copy leaves the index; its chain answers with the second.
    for (int32_t v = 0; v < VALUES; v++) hashtable::delete_position(hash_root, uint32_t(v));
    collect_with_garbage();
    for (int32_t v = 0; v < VALUES; v++) ASSERT_EQ(find(hash_root, v), v + VALUES) << v;
    // Every copy of the even values leaves: their buckets are deleted, the odd ones stay.
    for (int32_t v = 0; v < VALUES; v += 2)
        for (int32_t k = 1; k < COPIES; k++) hashtable::delete_position(hash_root, uint32_t(v + k * VALUES));
    collect_with_garbage();
    EXPECT_EQ(hashtable::record(hash_root)->count, uint32_t(VALUES / 2));
    for (int32_t v = 0; v < VALUES; v++) ASSERT_EQ(find(hash_root, v), v % 2 ? v + VALUES : -1) << v;
    // Put back, the first copies are found first again.
    for (int32_t v = 0; v < VALUES; v++) {
        hashtable::insert_position(hash_root, uint32_t(v));
        if (v % 50 == 0) collect_with_garbage();
    }
    EXPECT_EQ(hashtable::record(hash_root)->count, uint32_t(VALUES));
    for (int32_t v = 0; v < VALUES; v++) {
        ASSERT_EQ(find(hash_root, v), v) << v;
        ASSERT_EQ(find(hash_root, v, v + 1), v % 2 ? v + VALUES : -1) << v;
    }
}

// A map's key index grows with a collection every few keys; every key stays found under its
// position, and a lookup of an absent key finds nothing.
TEST_F(TableCollectionTest, MapIndexGrowsAcrossCollections) {
    constexpr int32_t KEYS = 2000;
    uint32_t block = block::new_node(4);
    map_root = hashtable::create(2, block, hashtable::KIND_MAP, false);
    for (int32_t i = 0; i < KEYS; i++) {
        Cell key = integer(i * 7), value = integer(i);
        ASSERT_EQ(hashtable::map_find(map_root, &key, actions::OP_STRICT_EQUAL), -1) << i;
        uint32_t values = hashtable::record(map_root)->values;
        uint32_t position = memory::buf(values)->cell_count();
        block::append(values, &key);
        block::append(values, &value);
        hashtable::map_insert(map_root, position);
        if (i % 61 == 0) collect_with_garbage();
    }
    collect_with_garbage();
    EXPECT_EQ(hashtable::record(map_root)->count, uint32_t(KEYS));
    for (int32_t i = 0; i < KEYS; i++) {
        Cell key = integer(i * 7);
        ASSERT_EQ(hashtable::map_find(map_root, &key, actions::OP_EQUAL), 2 * i) << i;
        Cell absent = integer(i * 7 + 3);
        ASSERT_EQ(hashtable::map_find(map_root, &absent, actions::OP_EQUAL), -1) << i;
    }
}

// An entry table grows by rebuilds between collections; deleted entries free their buckets,
// which re-insertions reuse, and a rebuild keeps exactly the live entries.
TEST_F(TableCollectionTest, EntryTableGrowsDeletesAndReinsertsAcrossCollections) {
    constexpr uint32_t KEYS = 3000;
    entry_root = hashtable::create_entries(3, 1, hashtable::KIND_ENTRIES);
    for (uint32_t k = 1; k <= KEYS; k++) {
        set_integer(hashtable::insert_pointer(entry_root, k * 16), int32_t(k));
        if (k % 53 == 0) collect_with_garbage();
    }
    auto expect_live = [](auto live) {
        for (uint32_t k = 1; k <= KEYS; k++) {
            Cell* p = hashtable::lookup_pointer(entry_root, k * 16);
            if (!live(k)) {
                ASSERT_EQ(p, nullptr) << k;
                continue;
            }
            ASSERT_NE(p, nullptr) << k;
            ASSERT_EQ(int_value(p), int32_t(k)) << k;
        }
    };
    expect_live([](uint32_t) { return true; });
    for (uint32_t k = 1; k <= KEYS; k += 2) ASSERT_NE(hashtable::delete_pointer(entry_root, k * 16), nullptr) << k;
    collect_with_garbage();
    EXPECT_EQ(hashtable::record(entry_root)->count, KEYS / 2);
    expect_live([](uint32_t k) { return k % 2 == 0; });
    // Re-inserted keys come back fresh (unset payload), with no growth of the entry series.
    uint32_t tail = memory::buf(hashtable::record(entry_root)->values)->tail;
    for (uint32_t k = 1; k <= KEYS; k += 2) {
        Cell* p = hashtable::insert_pointer(entry_root, k * 16);
        ASSERT_EQ(type_of(p), uint32_t(TYPE_UNSET)) << k;
        set_integer(p, int32_t(k));
        if (k % 101 == 0) collect_with_garbage();
    }
    EXPECT_EQ(memory::buf(hashtable::record(entry_root)->values)->tail, tail);
    expect_live([](uint32_t) { return true; });
    // Half deleted again, then a rebuild: only live entries are copied, all still found.
    for (uint32_t k = 2; k <= KEYS; k += 2) hashtable::delete_pointer(entry_root, k * 16);
    collect_with_garbage();
    hashtable::rebuild_entries(entry_root, hashtable::record(entry_root)->buckets);
    collect_with_garbage();
    EXPECT_EQ(hashtable::record(entry_root)->occupied, KEYS / 2);
    EXPECT_EQ(memory::buf(hashtable::record(entry_root)->values)->tail, KEYS / 2 * 2 * sizeof(Cell));
    expect_live([](uint32_t k) { return k % 2 == 1; });
}

}  // namespace
