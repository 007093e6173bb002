/*
 * Tests the index file layer and the node cache it shares across open files. idx_create writes a
 * one-block header; idx_open checks that header, sets its open flag on disk, takes a slot and
 * sizes the cache from free memory and a limit; idx_close writes back dirty buffers and clears the
 * flag. The node tests pick a file with idx_set_current, hand out node numbers with node_alloc and
 * pass whole blocks through cache_write_node and cache_read_node. They check which buffer a miss
 * evicts, which file a victim goes to, and when blocks reach the disk. All tests run on the engine
 * state that EngineTest resets.
 */
#include <string>

#include "db/early_writeback.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

using IndexFileTest = EngineTest;

// Each case pairs a key length with the max_keys the header must hold for it. The expected file is
// one block of NULs carrying key_length at byte 4, max_keys at byte 6 and a 1 at byte 12, so any
// other byte the header sets fails the comparison.
TEST_F(IndexFileTest, NewFileIsOneBlockWithKeyLengthMaxKeysAndNextNode) {
  struct Case {
    int key_length, max_keys;
  } cases[] = {{155, 25}, {15, 214}, {55, 69}, {1, 815}};
  for (const auto& c : cases) {
    idx_create("t.idx", c.key_length);
    std::string want(IDX_BLOCK_SIZE, '\0');
    store_i16(want.data() + 4, static_cast<std::int16_t>(c.key_length));
    store_i16(want.data() + 6, static_cast<std::int16_t>(c.max_keys));
    want[12] = 1;
    // Streaming the key length names the failing case.
    EXPECT_EQ(bytes("t.idx"), want) << c.key_length;
  }
}

// The first open takes slot 0. A slot freed by a close cannot be closed twice, and slots out of
// range, such as 10 or -1, are refused with -1.
TEST_F(IndexFileTest, OpenFlagIsOneOnDiskWhileOpenAndZeroAfterClose) {
  idx_create("t.idx", 15);
  int s = idx_open("t.idx");
  ASSERT_EQ(s, 0);
  EXPECT_EQ(load_i16(bytes("t.idx").data() + IDX_OPEN_FLAG), 1);
  EXPECT_EQ(idx_position(s), Position{});
  EXPECT_EQ(idx_close(s), 0);
  EXPECT_EQ(load_i16(bytes("t.idx").data() + IDX_OPEN_FLAG), 0);
  EXPECT_EQ(idx_close(s), -1);
  EXPECT_EQ(idx_close(10), -1);
  EXPECT_EQ(idx_close(-1), -1);
}

// Each bad file is a copy of a valid header with one field changed. Every one must be refused and
// keep its exact bytes, so a refused open writes no open flag.
TEST_F(IndexFileTest, FilesThatCannotBeUsedAreRefusedAndLeftUnchanged) {
  idx_create("good.idx", 155);
  const std::string good = bytes("good.idx");
  // A width of 2 stores a 16-bit field; any other width stores a 32-bit one.
  auto with = [&](int offset, std::int32_t value, int width) {
    std::string b = good;
    if (width == 2) store_i16(b.data() + offset, static_cast<std::int16_t>(value));
    else store_i32(b.data() + offset, value);
    return b;
  };
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"open flag set", with(IDX_OPEN_FLAG, 1, 2)},
      {"key_length 0", with(IDX_KEY_LENGTH, 0, 2)},
      {"key_length 156", with(IDX_KEY_LENGTH, 156, 2)},
      {"max_keys not matching", with(IDX_MAX_KEYS, 26, 2)},
      {"next_node 0", with(IDX_NEXT_NODE, 0, 4)},
      {"root outside the file", with(IDX_ROOT, 1, 4)},
      {"free node outside the file", with(IDX_FREE_NODE, 5, 4)},
      {"first leaf without root", with(IDX_FIRST_LEAF, 0x7FFFFFFF, 4)},
      {"shorter than next_node blocks", with(IDX_NEXT_NODE, 2, 4)},
      {"truncated header", good.substr(0, 20)},
  };
  for (const auto& c : cases) {
    dir.write("bad.idx", c.content);
    EXPECT_EQ(idx_open("bad.idx"), -1) << c.what;
    EXPECT_EQ(bytes("bad.idx"), c.content) << c.what;
  }
  // A missing file is refused like the bad ones, and none of these refusals sets db_error.
  EXPECT_EQ(idx_open("missing.idx"), -1);
  EXPECT_EQ(db_error(), DB_OK);
  // The refusals took no slot, so the good file still gets slot 0.
  int s = idx_open("good.idx");
  EXPECT_EQ(s, 0);
  EXPECT_EQ(idx_open("good.idx"), -1);  // now open: its flag refuses a second opener
}

// IDX_MAX_OPEN + 1 files are made, and the first IDX_MAX_OPEN take slots 0 upward in order. The
// one left over is refused and its on-disk flag stays 0.
TEST_F(IndexFileTest, TenIndexFilesOpenAtMost) {
  for (int i = 0; i <= IDX_MAX_OPEN; ++i) idx_create("t" + std::to_string(i) + ".idx", 15);
  for (int i = 0; i < IDX_MAX_OPEN; ++i) ASSERT_EQ(idx_open("t" + std::to_string(i) + ".idx"), i);
  EXPECT_EQ(idx_open("t10.idx"), -1);
  EXPECT_EQ(load_i16(bytes("t10.idx").data() + IDX_OPEN_FLAG), 0);
}

// The count is set at each open from the free memory given by cache_set_free_memory_for_test. For
// example, 49153 gives (49153 - 32768) / 4096 - 1 = 4 - 1 = 3, and 32768 + 4096 * 11 gives 11 - 1
// = 10. The cases run in order, because 40000 keeps the 100 left by the case before it.
TEST_F(IndexFileTest, BufferCountFollowsFreeMemory) {
  struct Case {
    long free_memory;
    int buffers;
  } cases[] = {
      {0, 5},                                   // at start: 5
      {49152, 5},                               // at the threshold: kept
      {49153, 3},                               // just above: (free - 32768) / 4096 - 1
      {32768 + 4096 * 11, 10},
      {1L << 30, 100},                          // capped
      {40000, 100},                             // below the threshold: the previous count stays
  };
  idx_create("t.idx", 15);
  for (const auto& c : cases) {
    cache_set_free_memory_for_test(c.free_memory);
    int s = idx_open("t.idx");
    ASSERT_GE(s, 0);
    EXPECT_EQ(cache_state().count, c.buffers) << c.free_memory;
    idx_close(s);
  }
}

// cache_set_limit replaces the cap of 100. Limits outside the floor and ceiling are brought into
// range, and free memory still bounds the count. idx_reset_state puts the limit back to
// CACHE_MAX_BUFFERS.
TEST_F(IndexFileTest, ALimitRaisedByAProgramCapsTheBufferCountInstead) {
  struct Case {
    int limit;
    long free_memory;
    int buffers;
  } cases[] = {
      {1000, 1L << 30, 1000},                    // the limit, not 100
      {1000, memory_for_buffers(300), 300},      // free memory still bounds it
      {0, 1L << 30, CACHE_LIMIT_FLOOR},          // out of range: brought into it
      {CACHE_LIMIT_CEILING + 1, memory_for_buffers(200), 200},
  };
  idx_create("t.idx", 15);
  for (const auto& c : cases) {
    cache_set_limit(c.limit);
    cache_set_free_memory_for_test(c.free_memory);
    int s = idx_open("t.idx");
    ASSERT_GE(s, 0);
    EXPECT_EQ(cache_state().count, c.buffers) << c.limit;
    idx_close(s);
  }
  idx_reset_state();
  EXPECT_EQ(cache_state().limit, CACHE_MAX_BUFFERS);
}

// Buffers come at 256 per megabyte. A setting must be a whole number from 1 to 1024, and anything
// else is ignored. Without one, bulk use takes an eighth of available memory, capped at the
// default and never below CACHE_MAX_BUFFERS. For example, 80 MB / 8 = 10 MB, which is 2560
// buffers. Ordinary use stays at CACHE_MAX_BUFFERS.
TEST(CacheSizeSetting, KvCacheMbWinsElseBulkUseTakesAnEighthOfMemoryUpToTheDefaultAndOrdinaryUse100) {
  constexpr long MB = 1L << 20;
  constexpr CacheUse BULK = CacheUse::Bulk, ORDINARY = CacheUse::Ordinary;
  struct Case {
    const char* setting;
    long available;
    CacheUse use;
    int buffers;
  } cases[] = {
      {"64", 16 * MB, BULK, 64 * 256},           // a setting wins over the memory
      {"1", 1L << 34, BULK, 256},
      {"1024", 16 * MB, BULK, 1024 * 256},
      {nullptr, 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},       // the default, capped
      {nullptr, 80 * MB, BULK, 10 * 256},        // an eighth of what is available
      {nullptr, 1 * MB, BULK, CACHE_MAX_BUFFERS},  // never below the old size
      {nullptr, -1, BULK, CACHE_MAX_BUFFERS},
      // Settings that are not a whole number of megabytes from 1 to 1024.
      {"", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      {"0", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      {"-5", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      {"1025", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      {"12x", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      {"99999999999999999999", 1L << 34, BULK, CACHE_DEFAULT_MEGABYTES * 256},
      // Ordinary use keeps the old size, however much memory there is,
      // unless a setting in form says otherwise.
      {nullptr, 1L << 34, ORDINARY, CACHE_MAX_BUFFERS},
      {nullptr, 80 * MB, ORDINARY, CACHE_MAX_BUFFERS},
      {nullptr, -1, ORDINARY, CACHE_MAX_BUFFERS},
      {"12x", 1L << 34, ORDINARY, CACHE_MAX_BUFFERS},
      {"0", 1L << 34, ORDINARY, CACHE_MAX_BUFFERS},
      {"64", 16 * MB, ORDINARY, 64 * 256},
      {"1", 1L << 34, ORDINARY, 256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_buffers_for(c.setting, c.available, c.use), c.buffers)
        << (c.setting ? c.setting : "(unset)") << " " << c.available << (c.use == BULK ? " bulk" : " ordinary");
}

// Uses a three-buffer cache, so a fourth distinct node written is enough to force an eviction.
class NodeCacheTest : public EngineTest {
 protected:
  // An open index file with three cache buffers.
  int open_small(const std::string& name) {
    idx_create(name, 15);
    return reopen_small(name);
  }
  // The existing index file, opened as open_small does.
  static int reopen_small(const std::string& name) {
    // The count is decided at open, so the free memory is set first, before each reopen as well.
    cache_set_free_memory_for_test(memory_for_buffers(3));
    int s = idx_open(name);
    idx_set_current(s);
    return s;
  }
  static std::string block(char c) { return std::string(IDX_BLOCK_SIZE, c); }
  // Block 0 is the header, so node n sits at n * IDX_BLOCK_SIZE. An empty string means the file is
  // too short to hold it.
  std::string node_on_disk(const std::string& name, int n) const {
    std::string f = bytes(name);
    return f.size() >= static_cast<std::size_t>(n + 1) * IDX_BLOCK_SIZE
               ? f.substr(static_cast<std::size_t>(n) * IDX_BLOCK_SIZE, IDX_BLOCK_SIZE)
               : std::string();
  }
};

// Node 1 lives only in the cache, and the file stays one block, until the close writes it back and
// stores 2 in next_node.
TEST_F(NodeCacheTest, WrittenNodeReadsBackBeforeItReachesTheFile) {
  int s = open_small("t.idx");
  ASSERT_EQ(node_alloc(), 1);
  cache_write_node(1, block('a').data());
  std::string out(IDX_BLOCK_SIZE, '\0');
  cache_read_node(1, out.data());
  EXPECT_TRUE(out == block('a'));
  EXPECT_EQ(bytes("t.idx").size(), static_cast<std::size_t>(IDX_BLOCK_SIZE));
  idx_close(s);
  EXPECT_TRUE(node_on_disk("t.idx", 1) == block('a'));
  EXPECT_EQ(load_i32(bytes("t.idx").data() + IDX_NEXT_NODE), 2);
}

// Nodes 1 to 3 fill all three buffers. Writing node 4 takes node 2's buffer and writes that dirty
// block back. The file then reaches past node 1, whose block is still zeros on disk.
TEST_F(NodeCacheTest, MissEvictsTheLeastRecentlyUsedBufferAndWritesItBackWhenDirty) {
  int s = open_small("t.idx");
  ASSERT_EQ(cache_state().count, 3);
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(node_alloc(), n);
  cache_write_node(1, block('1').data());  // buffers 0, 1, 2 in turn
  cache_write_node(2, block('2').data());
  cache_write_node(3, block('3').data());
  std::string out(IDX_BLOCK_SIZE, '\0');
  cache_read_node(1, out.data());          // a hit: only node 1's buffer gets younger
  EXPECT_EQ(cache_buffer_age(0), 0);
  EXPECT_EQ(cache_buffer_age(1), 1);
  EXPECT_EQ(cache_buffer_age(2), 0);
  cache_write_node(4, block('4').data());  // node 2 is the oldest
  EXPECT_EQ(cache_state().entries[1].node, 4);
  EXPECT_TRUE(node_on_disk("t.idx", 2) == block('2'));
  EXPECT_TRUE(node_on_disk("t.idx", 1) == block('\0'));  // a hole: node 1 is still only in the cache
  // A miss on node 2 must reload it from the file, evicting another buffer in turn.
  cache_read_node(2, out.data());          // comes back from the file
  EXPECT_TRUE(out == block('2'));
  idx_close(s);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(node_on_disk("t.idx", n) == block(static_cast<char>('0' + n))) << n;
}

// a.idx's three writes fill every buffer at equal age, so b's first write takes buffer 0. Its
// victim, node 1 of a.idx, goes to a.idx, while b.idx stays one block until its close.
TEST_F(NodeCacheTest, EqualAgesEvictTheLowestBufferAndVictimsGoToTheirOwnFile) {
  int a = open_small("a.idx");
  idx_create("b.idx", 15);
  int b = idx_open("b.idx");
  idx_set_current(a);
  for (int n = 1; n <= 3; ++n) {
    node_alloc();
    cache_write_node(n, block(static_cast<char>('a' + n)).data());
  }
  idx_set_current(b);
  ASSERT_EQ(node_alloc(), 1);
  cache_write_node(1, block('B').data());
  // A buffer's owner is the file descriptor of the slot it belongs to.
  EXPECT_EQ(cache_state().entries[0].owner, idx_table().slots[b].fd);
  EXPECT_TRUE(node_on_disk("a.idx", 1) == block('b'));
  EXPECT_EQ(node_on_disk("b.idx", 1), "");
  idx_close(a);
  idx_close(b);
  EXPECT_TRUE(node_on_disk("b.idx", 1) == block('B'));
}

// A file changed in place hands its written-back nodes to the disk early;
// a file that grows from nothing does not (its newest nodes are written
// again and again), nor one that a test watches through db/io's hooks.
TEST_F(NodeCacheTest, OnlyNodesThatWereInTheFileAtItsOpenGoToTheDiskEarly) {
  // Nodes 4 to 6 evict nodes 1 to 3, so three write-backs come before the close and three at it.
  auto write_six = [](char c) {
    for (int n = 1; n <= 6; ++n) cache_write_node(n, block(c).data());  // three victims, three at the close
  };
  // The stats are cumulative, so each phase is compared with this baseline.
  const long before = early_writeback_stats().requests;
  int s = open_small("t.idx");
  for (int n = 1; n <= 6; ++n) ASSERT_EQ(node_alloc(), n);
  write_six('a');
  idx_close(s);
  EXPECT_EQ(early_writeback_stats().requests, before);

  // With io_pretend_syncs on, the same rewrite of existing nodes must still make no request.
  io_pretend_syncs(true);
  s = reopen_small("t.idx");
  write_six('b');
  idx_close(s);
  io_pretend_syncs(false);
  EXPECT_EQ(early_writeback_stats().requests, before);

  // Nodes 1 to 6 now exist in the file at open, so their write-backs make requests.
  s = reopen_small("t.idx");
  write_six('c');
  idx_close(s);
  EXPECT_GT(early_writeback_stats().requests, before);
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(node_on_disk("t.idx", n) == block('c')) << n;
}

// A freed node's NODE_PARENT field links to the next free node. With free_node at 7, node_alloc
// returns 7 and moves the head to 3. With free_node at 0, it appends node 8.
TEST_F(NodeCacheTest, FreedNodesAreReusedFirst) {
  int s = open_small("t.idx");
  for (int n = 1; n <= 7; ++n) {
    ASSERT_EQ(node_alloc(), n);
    cache_write_node(n, block('\0').data());
  }
  // Node 7 on the free chain, linking to node 3.
  std::string freed(IDX_BLOCK_SIZE, '\0');
  store_i32(freed.data() + NODE_PARENT, 3);
  cache_write_node(7, freed.data());
  // The header is edited in the slot table directly, not through node_alloc.
  idx_table().slots[s].header.free_node = 7;
  EXPECT_EQ(node_alloc(), 7);
  EXPECT_EQ(idx_header(s)->free_node, 3);
  idx_table().slots[s].header.free_node = 0;
  EXPECT_EQ(node_alloc(), 8);
}

// The file holds only its header, so node 1 is past the end and node 0 is the header itself. Each
// read raises DB_INDEX_CORRUPT, which fatal_code catches.
TEST_F(NodeCacheTest, NodeNumbersOutsideTheFileAreCorrupt) {
  open_small("t.idx");
  std::string out(IDX_BLOCK_SIZE, '\0');
  EXPECT_EQ(fatal_code([&] { cache_read_node(1, out.data()); }), DB_INDEX_CORRUPT);
  EXPECT_EQ(fatal_code([&] { cache_read_node(0, out.data()); }), DB_INDEX_CORRUPT);
  EXPECT_EQ(fatal_code([&] { cache_read_node(-3, out.data()); }), DB_INDEX_CORRUPT);
}

// io_fail_writes(1) fails the next write, which is node 1's write-back during the close.
TEST_F(NodeCacheTest, FailedWriteBackIsAFatalDiskError) {
  int s = open_small("t.idx");
  node_alloc();
  cache_write_node(1, block('x').data());
  io_fail_writes(1);
  EXPECT_EQ(fatal_code([&] { idx_close(s); }), DB_DISK_ERROR);
}

// The header write at open is made to fail, and the flag on disk stays 0.
TEST_F(NodeCacheTest, FailedHeaderWriteAtOpenIsAFatalDiskError) {
  idx_create("t.idx", 15);
  io_fail_writes(1);
  EXPECT_EQ(fatal_code([&] { idx_open("t.idx"); }), DB_DISK_ERROR);
  EXPECT_EQ(load_i16(bytes("t.idx").data() + IDX_OPEN_FLAG), 0);
}

}  // namespace
}  // namespace kv::test
