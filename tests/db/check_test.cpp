/*
 * Tests the offline structure checker and its read-only readers on files built through the engine.
 * The fixture fills a record file of 16-byte records with 700 records, indexes each one, deletes
 * every 7th from both, closes them and keeps their bytes. Each test writes those bytes back,
 * damaged or whole. It then compares the formatted violations, or walks the index and the record
 * file without the engine and compares the result with the engine's own answers.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/check.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

// The same key length as the B-tree tests, so nodes hold 25 entries and 600 keys need three
// levels.
constexpr int KL = 155;

// A closed record file with 700 records (every 7th deleted) and an index
// of three levels over the live ones.
class CheckTest : public EngineTest {
 protected:
  CheckTest() {
    rec_create("r.dat", 16);
    idx_create("t.idx", KL);
    int rs = rec_open("r.dat"), is = idx_open("t.idx");
    for (int v = 1; v <= 700; ++v) {
      std::string rec = "record " + std::to_string(v);
      rec.resize(16, ' ');
      // Records are allocated in order from 1, so n equals v; the deletes below use v as the
      // record number.
      std::int32_t n = rec_alloc(rs, rec.data());
      idx_insert(is, num_key(v, KL).data(), n, true);
    }
    // 100 records (7, 14, ..., 700) are deleted, leaving the 600 live ones the walk counts.
    for (int v = 7; v <= 700; v += 7) {
      idx_delete(is, num_key(v, KL).data(), v);
      rec_free(rs, v);
    }
    rec_close(rs);
    idx_close(is);
    // Taken after closing, so these bytes are what a properly closed file holds.
    good_index = bytes("t.idx");
    good_records = bytes("r.dat");
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& v : check_data_file("r.dat", {"t.idx"})) out.push_back(format_violation(v));
    return out;
  }
  std::string good_index, good_records;
};

TEST_F(CheckTest, CleanFilesHaveNoViolations) {
  std::int32_t root = header_in(good_index).root;
  ASSERT_NE(root, 0);
  // The root's left child is itself internal, so there are three levels.
  EXPECT_EQ(node_in(good_index, node_in(good_index, root, KL).h.left_pointer, KL).h.kind, NODE_INTERNAL);  // three levels
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(CheckTest, EachDamageIsReportedWithItsPlace) {
  IndexHeader h = header_in(good_index);
  std::int32_t root = h.root, leaf = h.first_leaf;
  // The second leaf in the chain, used for the parent and prev link cases.
  std::int32_t second = node_in(good_index, leaf, KL).h.next;
  struct Case {
    const char* what;
    bool index;  // damage the index (else the record file)
    std::int64_t offset;
    std::int32_t value;
    int width;
    std::string expected;
  } cases[] = {
      {"count too high", true, leaf * IDX_BLOCK_SIZE + NODE_COUNT, 30, 2, "t.idx: node " + std::to_string(leaf) + ": count 30"},
      {"wrong parent", true, second * IDX_BLOCK_SIZE + NODE_PARENT, 1, 4, "t.idx: node " + std::to_string(second) + ": parent 1"},
      {"broken next link", true, leaf * IDX_BLOCK_SIZE + NODE_NEXT, 0, 4, "t.idx: node " + std::to_string(leaf) + ": next 0"},
      {"broken prev link", true, second * IDX_BLOCK_SIZE + NODE_PREV, 0, 4, "t.idx: node " + std::to_string(second) + ": prev 0"},
      {"keys out of order", true, leaf * IDX_BLOCK_SIZE + entry_offset(1, KL), 0x39393939, 4, "t.idx: node " + std::to_string(leaf) + ": entry 2 below"},
      {"record twice", true, leaf * IDX_BLOCK_SIZE + entry_pointer_offset(1, KL), 1, 4, "a second time in the leaf walk"},
      {"deleted record indexed", true, leaf * IDX_BLOCK_SIZE + entry_pointer_offset(1, KL), 7, 4, "record 7 is not a live record"},
      {"first leaf wrong", true, IDX_FIRST_LEAF, root, 4, "t.idx: header: first_leaf"},
      {"open flag", true, IDX_OPEN_FLAG, 1, 2, "t.idx: header: open_flag 1"},
      {"record chain cycle", false, record_offset(7, 16) + REC_FREE_LINK, 700, 4, "free chain loops back"},
      {"record chain into a live record", false, record_offset(7, 16) + REC_FREE_LINK, 8, 4, "r.dat: record 8: on the free chain without the deleted mark"},
  };
  for (const auto& c : cases) {
    std::string f = c.index ? good_index : good_records;
    if (c.width == 2) store_i16(f.data() + c.offset, static_cast<std::int16_t>(c.value));
    else store_i32(f.data() + c.offset, c.value);
    dir.write(c.index ? "t.idx" : "r.dat", f);
    // The other file is written back whole, because an earlier case may have damaged it.
    dir.write(c.index ? "r.dat" : "t.idx", c.index ? good_records : good_index);
    std::string all;
    for (const auto& m : messages()) all += m + "\n";
    // One damage can lead to several violations, so each case only needs its message somewhere in
    // the list.
    EXPECT_NE(all.find(c.expected), std::string::npos) << c.what << ":\n" << all;
  }
}

TEST_F(CheckTest, UnreadableFilesAreReportedNotFatal) {
  // Files too short for their header are reported as violations, the record file first; the check
  // does not stop with an error.
  dir.write("t.idx", good_index.substr(0, 100));
  dir.write("r.dat", "short");
  auto v = messages();
  EXPECT_EQ(v, (std::vector<std::string>{"r.dat: header: shorter than the 10-byte header",
                                          "t.idx: header: shorter than one 4096-byte block"}));
}

// The read-only entry walk gives exactly the engine's own walk: every key
// in order with its record, separators of internal nodes included.
TEST_F(CheckTest, TheEntryWalkMeetsEveryKeyWithItsRecordInOrder) {
  std::vector<std::pair<std::string, std::int32_t>> engine_walk, read_only_walk;
  int is = idx_open("t.idx");
  std::string key(KL, ' ');
  for (std::int32_t r = idx_first(is); r != 0; r = idx_next(is)) {
    idx_current_key(is, key.data());
    engine_walk.emplace_back(key, r);
  }
  idx_close(is);
  // Writes back the bytes that node_in reads in the callback below, so both look at the same file.
  dir.write("t.idx", good_index);  // as before the engine opened it
  std::set<std::int32_t> internal_nodes;
  ASSERT_TRUE(for_each_index_entry("t.idx", [&](const IndexEntry& e) {
    read_only_walk.emplace_back(std::string(reinterpret_cast<const char*>(e.key), KL), e.record);
    // Entries that come from internal nodes are separators.
    if (node_in(good_index, e.node, KL).h.kind == NODE_INTERNAL) internal_nodes.insert(e.node);
    return true;
  }));
  EXPECT_EQ(read_only_walk, engine_walk);
  EXPECT_EQ(read_only_walk.size(), 600u);
  EXPECT_FALSE(internal_nodes.empty());  // separators were met, and placed right

  int visits = 0;
  // The callback returning false stops the walk at the 10th entry, and the walk still returns
  // true.
  EXPECT_TRUE(for_each_index_entry("t.idx", [&](const IndexEntry&) { return ++visits < 10; }));
  EXPECT_EQ(visits, 10);

  std::string broken = good_index;
  // A root child outside the file makes the walk return false.
  store_i32(broken.data() + static_cast<std::size_t>(header_in(good_index).root) * IDX_BLOCK_SIZE + NODE_LEFT_POINTER, 9999);
  dir.write("t.idx", broken);
  EXPECT_FALSE(for_each_index_entry("t.idx", [](const IndexEntry&) { return true; }));
}

TEST_F(CheckTest, TheRecordReaderStopsAtTheRecordsTheFileHolds) {
  RecordFileReader reader;
  ASSERT_TRUE(reader.open("r.dat"));
  // The limit is one past the last record number the file holds, here 700 + 1.
  EXPECT_EQ(reader.limit(), 701);
  char record[16];
  ASSERT_TRUE(reader.read(700, record));
  EXPECT_EQ(std::string(record, 4), std::string("\xFF\xFF\xFF\xFF"));  // 700 is deleted
  ASSERT_TRUE(reader.read(699, record));
  EXPECT_EQ(std::string(record, 16), "record 699      ");
  // Record numbers start at 1, so 0 is refused, as is 701 at the limit.
  EXPECT_FALSE(reader.read(0, record));
  EXPECT_FALSE(reader.read(701, record));

  // Cutting 4 bytes leaves record 700 incomplete, so it is no longer counted.
  dir.write("r.dat", good_records.substr(0, good_records.size() - 4));  // record 700 cut short
  ASSERT_TRUE(reader.open("r.dat"));
  EXPECT_EQ(reader.limit(), 700);
  EXPECT_FALSE(reader.read(700, record));
  // Five bytes are shorter than the 10-byte header, so the open fails.
  dir.write("r.dat", "short");
  EXPECT_FALSE(reader.open("r.dat"));
}

}  // namespace
}  // namespace kv::test
