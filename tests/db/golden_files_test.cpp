// Whole-file goldens. A scripted sequence of inserts and deletes on an
// index file, and of allocations and frees on a record file, is run; at
// each checkpoint the closed file is compared byte for byte, whole, with a
// golden file in tests/db/golden/. Every byte of these files is fixed by
// the file formats and the algorithms that change them (node numbers, the
// split point, how redistribution divides entries, when a node merges or
// borrows, the free chains and their order, the cleared slots), so any
// change in those rules shows here even when the tree stays valid.
//
// On a difference the test names the fields that differ. To rewrite the
// goldens after a deliberate change (and then review the difference):
//
//   KV_UPDATE_GOLDEN=1 build/test/tests/db_tests --gtest_filter='GoldenFiles*'
//
// which writes the files into the source tree and skips the comparison.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "db/check.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

bool updating_goldens() { return std::getenv("KV_UPDATE_GOLDEN") != nullptr; }

std::string golden_path(const std::string& name) {
  const char* source = std::getenv("KV_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/db/golden/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The field a byte of a file belongs to, for the report of a difference.
using FieldName = std::string (*)(std::size_t offset, int length);

std::string index_field(std::size_t offset, int key_length) {
  std::size_t block = offset / IDX_BLOCK_SIZE, o = offset % IDX_BLOCK_SIZE;
  if (block == 0) {
    static const struct {
      std::size_t end;
      const char* name;
    } header[] = {{4, "root"},      {6, "key_length"}, {8, "max_keys"},   {12, "free_node"},
                  {16, "next_node"}, {18, "open_flag"}, {22, "first_leaf"}, {26, "last_leaf"}};
    for (const auto& f : header)
      if (o < f.end) return std::string("header ") + f.name;
    return "header padding";
  }
  std::string node = "node " + std::to_string(block) + " ";
  static const struct {
    std::size_t end;
    const char* name;
  } fields[] = {{2, "kind"}, {6, "parent"}, {10, "prev"}, {14, "next"}, {16, "count"}, {20, "left_pointer"}};
  for (const auto& f : fields)
    if (o < f.end) return node + f.name;
  std::size_t entry = (o - NODE_ENTRIES) / static_cast<std::size_t>(entry_size(key_length));
  std::size_t within = (o - NODE_ENTRIES) % static_cast<std::size_t>(entry_size(key_length));
  if (static_cast<int>(entry) >= max_keys_for(key_length)) return node + "space after the entries";
  return node + "entry " + std::to_string(entry) + (static_cast<int>(within) < key_length ? " key" : " pointer");
}

std::string record_field(std::size_t offset, int record_length) {
  if (offset < 4) return "header free_head";
  if (offset < 8) return "header next_number";
  if (offset < REC_HEADER_SIZE) return "header record_length";
  return "record " + std::to_string((offset - REC_HEADER_SIZE) / static_cast<std::size_t>(record_length) + 1);
}

// Compares a file's bytes whole with its golden; on a difference, the
// sizes and the first fields that differ, each with its first differing
// byte.
::testing::AssertionResult matches_golden(const std::string& bytes, const std::string& golden_name,
                                          FieldName field, int length) {
  std::string path = golden_path(golden_name);
  if (updating_goldens()) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return out ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << path;
  }
  std::string golden = read_file(path);
  if (golden.empty()) return ::testing::AssertionFailure() << "no golden file " << path;
  if (bytes == golden) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << golden_name << " differs from the golden (" << golden.size() << " bytes golden, " << bytes.size()
      << " now):";
  std::string last;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(bytes.size(), golden.size()) && shown < 12; ++i) {
    int g = i < golden.size() ? static_cast<unsigned char>(golden[i]) : -1;
    int b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1;
    if (g == b) continue;
    std::string name = field(i, length);
    if (name == last) continue;
    last = name;
    ++shown;
    char line[96];
    std::snprintf(line, sizeof line, "\n  offset %zu, %s: golden %02x, now %02x", i, name.c_str(), g & 0xFF, b & 0xFF);
    out << line;
  }
  return ::testing::AssertionFailure() << out.str();
}

constexpr int KL = 155;  // 25 entries per node; a node merges or borrows at 12

// One step of the index script: keys `from` to `to` (either way) in steps
// of `by`, each key number v inserted as key(v) with record v, or deleted.
struct Step {
  char op;  // '+' insert, '-' delete
  int from, to, by;
  const char* what;  // what the step makes the tree do (leaves left to right)
};

// The script, in three parts, each ending in a checkpoint.
const Step INSERTS[] = {
    {'+', 10, 260, 10, "the 26th key splits the root leaf: leaves 1 (13) and 2 (12) under the new root 3"},
    {'+', 270, 390, 10, "leaf 2 fills up to 25"},
    {'+', 400, 400, 1, "leaf 2 overflows and hands entries to its prev neighbour: 19 | 20"},
    {'+', 11, 16, 1, "leaf 1 fills up to 25"},
    {'+', 17, 17, 1, "leaf 1 overflows; having no prev, it hands entries to its next: 23 | 23"},
    {'+', 410, 420, 10, "leaf 2 fills up"},
    {'+', 18, 19, 1, "leaf 1 fills up"},
    {'+', 21, 21, 1, "leaf 1 overflows between full neighbours and splits: leaves 1 (13), 4 (12), 2 (25)"},
};
const Step BORROWS_AND_MERGES[] = {
    {'-', 420, 300, 10, "leaf 2 falls to 12 and merges into its prev, leaf 4 (12); node 2 is freed"},
    {'-', 10, 10, 1, "leaf 1 falls to 12; having no prev, it borrows from its next: 18 | 19"},
    {'-', 290, 230, 10, "leaf 4 falls to 12 and borrows from its prev: 15 | 15"},
    {'-', 70, 70, 1, "the root's only separator goes; its successor 80 moves up from leaf 4"},
};
const Step ROOT_COLLAPSE[] = {
    {'-', 220, 220, 1, "leaf 4 falls to 13"},
    {'-', 11, 13, 1, "leaf 1 falls to 12; an even split with leaf 4 (12 | 13) moves nothing"},
    {'-', 14, 14, 1, "leaf 1 falls to 11 and merges with its next: the root loses its last entry, "
                      "leaf 1 becomes the root, and nodes 3, 4, 2 are the free chain"},
    {'+', 22, 22, 1, "the root leaf splits into freed nodes: new leaf 3, new root 4; node 2 stays free"},
};

class GoldenFilesTest : public EngineTest {
 protected:
  void run(const Step* steps, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const Step& s = steps[i];
      int by = s.to >= s.from ? s.by : -s.by;
      for (int v = s.from;; v += by) {
        std::string k = num_key(v, KL);
        int result = s.op == '+' ? idx_insert(slot, k.data(), v, true) : idx_delete(slot, k.data(), v);
        ASSERT_EQ(result, 0) << s.what << ": key " << v;
        if (v == s.to) break;
      }
    }
  }
  // Closes the file, checks its structure, and gives its bytes.
  std::string checkpoint() {
    EXPECT_EQ(idx_close(slot), 0);
    for (const auto& v : check_index_file("t.idx")) ADD_FAILURE() << format_violation(v);
    std::string b = bytes("t.idx");
    slot = idx_open("t.idx");
    return b;
  }
  int slot = -1;
};

TEST_F(GoldenFilesTest, IndexFileThroughSplitsRedistributionsMergesAndARootCollapse) {
  idx_create("t.idx", KL);
  slot = idx_open("t.idx");
  ASSERT_NO_FATAL_FAILURE(run(INSERTS, std::size(INSERTS)));
  std::string inserted = checkpoint();
  ASSERT_NO_FATAL_FAILURE(run(BORROWS_AND_MERGES, std::size(BORROWS_AND_MERGES)));
  std::string borrowed = checkpoint();
  ASSERT_NO_FATAL_FAILURE(run(ROOT_COLLAPSE, std::size(ROOT_COLLAPSE)));
  std::string collapsed = checkpoint();
  EXPECT_TRUE(matches_golden(inserted, "index_1_inserts.idx", index_field, KL));
  EXPECT_TRUE(matches_golden(borrowed, "index_2_borrows_and_merges.idx", index_field, KL));
  EXPECT_TRUE(matches_golden(collapsed, "index_3_root_collapse.idx", index_field, KL));
  if (updating_goldens()) GTEST_SKIP() << "goldens rewritten";
}

TEST_F(GoldenFilesTest, RecordFileFreeChain) {
  constexpr int LENGTH = 12;
  rec_create("r.dat", LENGTH);
  int s = rec_open("r.dat");
  auto image = [](char c) { return std::string("record ") + std::string(LENGTH - 7, c); };
  for (char c = 'a'; c <= 'f'; ++c) ASSERT_EQ(rec_alloc(s, image(c).data()), c - 'a' + 1);
  for (int n : {2, 5, 3}) ASSERT_EQ(rec_free(s, n), 0);  // the chain 3, 5, 2
  ASSERT_EQ(rec_alloc(s, image('x').data()), 3);         // last in, first out
  ASSERT_EQ(rec_free(s, 6), 0);                          // the last record: the chain 6, 5, 2
  ASSERT_EQ(rec_close(s), 0);
  for (const auto& v : check_record_file("r.dat")) ADD_FAILURE() << format_violation(v);
  EXPECT_TRUE(matches_golden(bytes("r.dat"), "record_free_chain.dat", record_field, LENGTH));
  if (updating_goldens()) GTEST_SKIP() << "goldens rewritten";
}

}  // namespace
}  // namespace kv::test
