/*
 * Tests the B-tree index layer directly on one index file of 155-byte keys, where a node holds at
 * most 25 entries. The fixture creates and opens the file. Tests insert numeric keys whose record
 * number equals the key number, then check the current position as node and entry, the header's
 * root, leaf links and node counters, and node images read back after idx_close, which also runs
 * the structure check. Cases cover splits, handing entries left instead of splitting, merges and a
 * shrinking root on delete, equal keys, moves at both edges, signed byte order, bad slots, and
 * fatal reports for damaged nodes.
 */
#include <string>
#include <vector>

#include "db/check.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

// Every split and merge count below rests on this limit: the 26th key overflows a node.
constexpr int KL = 155;  // 25 entries per node

class BtreeTest : public EngineTest {
 protected:
  BtreeTest() {
    idx_create("t.idx", KL);
    slot = idx_open("t.idx");
  }
  // Keys sort in the order of v, as the walks over 1 to 300 below show.
  std::string key(int v) const { return num_key(v, KL); }
  // Inserts keys from..to with record number = key number.
  void insert_range(int from, int to) {
    // Passing true refuses a key equal to one already in the tree, so a duplicate here fails the
    // test.
    for (int v = from; v <= to; ++v) ASSERT_EQ(idx_insert(slot, key(v).data(), v, true), 0) << v;
  }
  // Copies the key at the current position, which can be a separator held by an internal node.
  std::string current_key() {
    std::string k(KL, '\0');
    idx_current_key(slot, k.data());
    return k;
  }
  // Closes the file, checks its structure and returns its bytes.
  std::string close_and_check() {
    // Setting slot to -1 keeps later code from using a closed slot; the returned bytes are those
    // of the closed file.
    EXPECT_EQ(idx_close(slot), 0);
    slot = -1;
    for (const auto& v : check_index_file("t.idx")) ADD_FAILURE() << format_violation(v);
    return bytes("t.idx");
  }
  std::vector<std::int32_t> walk_forward() {
    std::vector<std::int32_t> out;
    // A record number of 0 means no record, so the walk stops there and record numbers must start
    // at 1.
    for (std::int32_t r = idx_first(slot); r != 0; r = idx_next(slot)) out.push_back(r);
    return out;
  }
  int slot = -1;
};

TEST_F(BtreeTest, FirstKeyMakesNodeOneTheRootLeaf) {
  insert_range(7, 7);
  // The first key sits at entry 1 of node 1; entry 0 is kept for a separator's record.
  EXPECT_EQ(idx_position(slot), (Position{1, 1}));
  std::string f = close_and_check();
  IndexHeader h = header_in(f);
  EXPECT_EQ(h.root, 1);
  EXPECT_EQ(h.first_leaf, 1);
  EXPECT_EQ(h.last_leaf, 1);
  NodeImage n = node_in(f, 1, KL);
  EXPECT_EQ(n.h.kind, NODE_LEAF);
  EXPECT_EQ(n.h.count, 1);
  EXPECT_EQ(n.pointers, std::vector<std::int32_t>{7});
}

TEST_F(BtreeTest, TwentySixthKeySplitsTheRootLeaf) {
  // Trace: 26 entries split as 13 left (1 to 13), key 14 up into new root node 3, and 12 right (15
  // to 26). next_node 4 shows that nodes 1 to 3 are in use.
  insert_range(1, 26);
  EXPECT_EQ(idx_position(slot), (Position{2, 12}));  // the new key, last in node 2
  std::string f = close_and_check();
  IndexHeader h = header_in(f);
  EXPECT_EQ(h.root, 3);
  EXPECT_EQ(h.first_leaf, 1);
  EXPECT_EQ(h.last_leaf, 2);
  EXPECT_EQ(h.next_node, 4);
  NodeImage left = node_in(f, 1, KL), right = node_in(f, 2, KL), root = node_in(f, 3, KL);
  EXPECT_EQ(left.h.count, 13);
  EXPECT_EQ(left.h.next, 2);
  EXPECT_EQ(left.h.parent, 3);
  EXPECT_EQ(root.h.kind, NODE_INTERNAL);
  EXPECT_EQ(root.h.count, 1);
  EXPECT_EQ(root.h.left_pointer, 1);
  EXPECT_EQ(root.pointers, std::vector<std::int32_t>{2});
  EXPECT_EQ(root.keys[0], key(14));
  EXPECT_EQ(right.h.count, 12);
  EXPECT_EQ(right.h.left_pointer, 14);  // the record of the key that moved up
  EXPECT_EQ(right.h.prev, 1);
  EXPECT_EQ(right.keys[0], key(15));
}

TEST_F(BtreeTest, OverflowHandsEntriesToTheLeftNeighbourInsteadOfSplitting) {
  insert_range(1, 26);    // node 1: 13 entries, node 2: 12
  // Node 2 has 15 to 26 and gains 27 to 40, reaching 26 entries at key 40. Its left neighbour
  // takes entries instead, so no node is added.
  insert_range(27, 40);   // node 2 overflows at its 26th entry
  EXPECT_EQ(idx_header(slot)->next_node, 4);  // no node added
  std::string f = close_and_check();
  NodeImage left = node_in(f, 1, KL), right = node_in(f, 2, KL), root = node_in(f, 3, KL);
  EXPECT_EQ(left.h.count, 19);  // (13 + 26) / 2
  EXPECT_EQ(right.h.count, 20);
  // Trace: 13 + 1 separator + 26 = 40 entries give 1 to 19 left, 20 as the new separator and 21 to
  // 40 right.
  EXPECT_EQ(root.keys[0], key(20));
  EXPECT_EQ(right.h.left_pointer, 20);
}

TEST_F(BtreeTest, RedistributionMovesThePositionWithItsEntry) {
  // Leaf 1 with 10 entries, leaf 2 with 16, separator 11 in root 3.
  idx_set_current(slot);
  for (int n = 1; n <= 3; ++n) node_alloc();
  std::vector<std::pair<std::string, std::int32_t>> l, r;
  for (int v = 1; v <= 10; ++v) l.push_back({key(v), v});
  for (int v = 12; v <= 27; ++v) r.push_back({key(v), v});
  // The node header is given with kind first, then parent, prev and next, and left_pointer last;
  // node 2's left_pointer holds 11, the separator's record.
  put_node(1, {NODE_LEAF, 3, 0, 2, 0, 0}, l);
  put_node(2, {NODE_LEAF, 3, 1, 0, 0, 11}, r);
  put_node(3, {NODE_INTERNAL, 0, 0, 0, 0, 1}, {{key(11), 2}});
  IndexHeader& h = idx_table().slots[slot].header;
  h.root = 3;
  h.first_leaf = 1;
  h.last_leaf = 2;
  // Entry 0 of node 2 is the separator's record held in left_pointer.
  idx_table().slots[slot].current = {2, 0};  // on the separator's record, 11

  // Trace: 10 + 1 + 16 = 27 entries give 1 to 13, separator 14 and 15 to 27, so record 11 becomes
  // entry 11 of node 1.
  idx_redistribute(slot, 1, 2);  // three entries move left
  EXPECT_EQ(idx_position(slot), (Position{1, 11}));
  EXPECT_EQ(idx_current_record(slot), 11);
  std::string k(KL, '\0');
  // Rereads the key at the moved position to show it still matches record 11.
  idx_reread_key(slot, k.data());
  EXPECT_EQ(k, key(11));
  EXPECT_EQ(idx_next(slot), 12);
  std::string f = close_and_check();
  EXPECT_EQ(node_in(f, 1, KL).h.count, 13);
  EXPECT_EQ(node_in(f, 2, KL).h.count, 13);
  EXPECT_EQ(node_in(f, 3, KL).keys[0], key(14));
}

TEST_F(BtreeTest, DeletingTheOnlyKeyFreesNodeOneForTheNextInsert) {
  insert_range(5, 5);
  // Removing the last entry empties the tree: root and leaf links go to 0 and node 1 is put on the
  // free list.
  ASSERT_EQ(idx_delete(slot, key(5).data(), 5), 0);
  const IndexHeader* h = idx_header(slot);
  EXPECT_EQ(h->root, 0);
  EXPECT_EQ(h->first_leaf, 0);
  EXPECT_EQ(h->last_leaf, 0);
  EXPECT_EQ(h->free_node, 1);
  EXPECT_EQ(idx_first(slot), 0);
  EXPECT_EQ(idx_last(slot), 0);
  // The next insert takes node 1 back from the free list, so next_node stays at 2.
  insert_range(6, 6);
  EXPECT_EQ(h->root, 1);
  EXPECT_EQ(h->free_node, 0);
  EXPECT_EQ(h->next_node, 2);
  close_and_check();
}

TEST_F(BtreeTest, DeletedSeparatorIsReplacedByItsSuccessor) {
  insert_range(1, 26);  // key 14 is the root's separator
  // Deleting the separator puts its successor 15 in its place and leaves the position on 15.
  ASSERT_EQ(idx_delete(slot, key(14).data(), 14), 0);
  EXPECT_EQ(idx_current_record(slot), 15);
  EXPECT_EQ(current_key(), key(15));
  EXPECT_EQ(idx_next(slot), 16);
  std::string f = close_and_check();
  // Node 2 fell to 11 entries and merged into node 1; the root shrank.
  IndexHeader h = header_in(f);
  EXPECT_EQ(h.root, 1);
  EXPECT_EQ(h.last_leaf, 1);
  // Trace: 13 entries + 15 moved down + 11 left in node 2 = 25, with key 15 at index 13.
  EXPECT_EQ(node_in(f, 1, KL).h.count, 25);
  EXPECT_EQ(node_in(f, 1, KL).keys[13], key(15));
}

TEST_F(BtreeTest, DeletingFromALeafLeavesThePositionOnTheKeyBefore) {
  insert_range(1, 60);
  // After a delete inside a leaf the position rests on the key before, so next skips straight to
  // 6.
  ASSERT_EQ(idx_delete(slot, key(5).data(), 5), 0);
  EXPECT_EQ(idx_current_record(slot), 4);
  EXPECT_EQ(idx_next(slot), 6);
  std::vector<std::int32_t> want;
  for (int v = 1; v <= 60; ++v)
    if (v != 5) want.push_back(v);
  EXPECT_EQ(walk_forward(), want);
  close_and_check();
}

TEST_F(BtreeTest, DeletingAPairThatIsNotThereChangesNothing) {
  insert_range(1, 40);
  ASSERT_EQ(idx_close(slot), 0);
  // The bytes are taken after a close, so they are comparable with the bytes close_and_check
  // returns.
  std::string before = bytes("t.idx");
  slot = idx_open("t.idx");
  // A pair that is not there still returns 0, not an error.
  EXPECT_EQ(idx_delete(slot, key(7).data(), 8), 0);   // key there, record not
  EXPECT_EQ(idx_delete(slot, key(99).data(), 99), 0);  // key not there
  std::string after = close_and_check();
  EXPECT_TRUE(before == after);
}

TEST_F(BtreeTest, EqualKeys) {
  insert_range(1, 30);
  // With false, an equal key is allowed and goes in front of the existing ones, so the find
  // returns 100 before 10.
  EXPECT_EQ(idx_insert(slot, key(10).data(), 100, true), -1);
  EXPECT_EQ(idx_insert(slot, key(10).data(), 100, false), 0);
  EXPECT_EQ(idx_current_record(slot), 100);
  EXPECT_EQ(idx_find(slot, key(10).data()), 100);  // the new one went in front
  EXPECT_EQ(idx_next(slot), 10);
  EXPECT_EQ(idx_next(slot), 11);
  // Equal to a separator: the new entry goes right behind it.
  EXPECT_EQ(idx_insert(slot, key(14).data(), 140, false), 0);
  EXPECT_EQ(idx_find(slot, key(14).data()), 14);
  EXPECT_EQ(idx_next(slot), 140);
  // Deleting by key and record removes only the 140 entry and leaves the separator's 14.
  EXPECT_EQ(idx_delete(slot, key(14).data(), 140), 0);
  EXPECT_EQ(idx_find(slot, key(14).data()), 14);
  EXPECT_EQ(idx_next(slot), 15);
  close_and_check();
}

TEST_F(BtreeTest, FindAndMovesAtTheEdges) {
  // On an empty tree the find returns 0 and clears the position.
  EXPECT_EQ(idx_find(slot, key(1).data()), 0);  // empty tree: no position
  EXPECT_EQ(idx_position(slot), Position{});
  insert_range(1, 26);  // leaves 1..13 | 15..26, separator 14
  // A separator: its record lives at position 0 of the leaf right of it.
  EXPECT_EQ(idx_find(slot, key(14).data()), 14);
  EXPECT_EQ(idx_position(slot), (Position{2, 0}));
  EXPECT_EQ(current_key(), key(14));
  // A missing key between the two leaves: on the separator after the left leaf.
  std::string probe = key(13);
  // 0x7F is the highest signed byte, so this makes a key above key 13 that is not in the tree.
  probe[KL - 1] = '\x7F';
  EXPECT_EQ(idx_find(slot, probe.data()), 0);
  EXPECT_EQ(idx_position(slot), (Position{2, 0}));
  EXPECT_EQ(current_key(), key(14));
  EXPECT_EQ(idx_next(slot), 15);
  // Above every key: no position; next starts at the first, prev at the last.
  EXPECT_EQ(idx_find(slot, key(500).data()), 0);
  EXPECT_EQ(idx_position(slot), Position{});
  EXPECT_EQ(idx_next(slot), 1);
  EXPECT_EQ(idx_find(slot, key(500).data()), 0);
  EXPECT_EQ(idx_prev(slot), 26);
  // At the last key next stays; at the first key prev moves before it.
  EXPECT_EQ(idx_last(slot), 26);
  EXPECT_EQ(idx_next(slot), 0);
  EXPECT_EQ(idx_prev(slot), 25);
  EXPECT_EQ(idx_first(slot), 1);
  EXPECT_EQ(idx_prev(slot), 0);
  EXPECT_EQ(idx_next(slot), 1);
  // Every record once, forwards and backwards, separators included.
  insert_range(27, 300);
  std::vector<std::int32_t> fwd = walk_forward(), back;
  for (std::int32_t r = idx_last(slot); r != 0; r = idx_prev(slot)) back.push_back(r);
  std::vector<std::int32_t> want;
  for (int v = 1; v <= 300; ++v) want.push_back(v);
  EXPECT_EQ(fwd, want);
  EXPECT_EQ(std::vector<std::int32_t>(back.rbegin(), back.rend()), want);
  // After the backward walk runs out, the position is entry 0 of the first leaf, before its first
  // key.
  EXPECT_EQ(idx_position(slot), (Position{idx_header(slot)->first_leaf, 0}));
  close_and_check();
}

TEST_F(BtreeTest, KeysCompareAsSignedBytes) {
  std::string high = key(1), low = key(1);
  high[0] = '\x7F';
  // As a signed byte 0x80 is -128, so the order is low (3), key 2 (2), high (1).
  low[0] = '\x80';  // sorts below 0x00 to 0x7F
  ASSERT_EQ(idx_insert(slot, high.data(), 1, true), 0);
  ASSERT_EQ(idx_insert(slot, key(2).data(), 2, true), 0);
  ASSERT_EQ(idx_insert(slot, low.data(), 3, true), 0);
  EXPECT_EQ(walk_forward(), (std::vector<std::int32_t>{3, 2, 1}));
}

TEST_F(BtreeTest, BadSlotsAreRefused) {
  // Slot 10 is outside the table and slot 3 is not open; both fail with -1 rather than a fatal
  // error.
  EXPECT_EQ(idx_insert(10, key(1).data(), 1, true), -1);
  EXPECT_EQ(idx_insert(3, key(1).data(), 1, true), -1);
  EXPECT_EQ(idx_delete(-1, key(1).data(), 1), -1);
  EXPECT_EQ(idx_delete(10, key(1).data(), 1), -1);
}

TEST_F(BtreeTest, DamagedNodesAreFatalIndexCorrupt) {
  insert_range(1, 60);
  ASSERT_EQ(idx_close(slot), 0);
  std::string good = bytes("t.idx");
  struct Case {
    const char* what;
    int node, offset, value, width;
  } cases[] = {
      {"count above max_keys", 1, NODE_COUNT, 26, 2},
      {"negative count", 2, NODE_COUNT, -1, 2},
      {"bad kind", 3, NODE_KIND, 7, 2},
      {"child outside the file", 3, NODE_LEFT_POINTER, 9999, 4},
      {"child is the root itself", 3, NODE_LEFT_POINTER, 3, 4},
      {"leaf linked to itself", 1, NODE_NEXT, 1, 4},
      {"parent link outside the file", 2, NODE_PARENT, 5000, 4},
  };
  for (const auto& c : cases) {
    std::string f = good;
    // Node n starts at n blocks into the file; the offsets name fields within the node header.
    char* p = f.data() + c.node * IDX_BLOCK_SIZE + c.offset;
    if (c.width == 2) store_i16(p, static_cast<std::int16_t>(c.value));
    else store_i32(p, c.value);
    dir.write("t.idx", f);
    // Clears the in-memory slot state so that the damaged file is opened afresh.
    idx_reset_state();
    int s = idx_open("t.idx");
    // The open itself succeeds; the damage is only met when the nodes are read.
    ASSERT_GE(s, 0);
    // The walk, the finds and the inserts together touch every node, so each damage is reached;
    // each must end in DB_INDEX_CORRUPT.
    int code = fatal_code([&] {
      for (std::int32_t r = idx_first(s); r != 0; r = idx_next(s)) {
      }
      for (int v = 1; v <= 60; ++v) idx_find(s, key(v).data());
      for (int v = 61; v <= 80; ++v) idx_insert(s, key(v).data(), v, true);
    });
    EXPECT_EQ(code, DB_INDEX_CORRUPT) << c.what;
  }
}

}  // namespace
}  // namespace kv::test
