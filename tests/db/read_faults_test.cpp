// Reads that fail or end early never pass zeros off as data: a failed read
// is the fatal DB_DISK_ERROR, and so is a record file that ends inside a
// record; an index file that ends inside a node it held is the fatal
// DB_INDEX_CORRUPT. Faults come from the io layer's rules or from a file
// cut short while it is open.
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace kv::test {
namespace {

using IoFaultTest = EngineTest;

TEST_F(IoFaultTest, ARuleHitsTheNthOperationAndWhenPersistentEveryLaterOne) {
  auto fill = [&] {
    dir.write("a", "abcdefgh");
    dir.write("b", "ABCDEFGH");
  };
  fill();
  int fa = io_open("a"), fb = io_open("b");
  struct Case {
    const char* what;
    long n;
    bool persistent;
    IoFault fault;
    std::vector<long> transferred;  // by four operations in turn on a, b, a, b
  } cases[] = {
      {"no rule", 0, true, IoFault::Fail, {8, 8, 8, 8}},
      {"the second fails", 2, false, IoFault::Fail, {8, -1, 8, 8}},
      {"the second and every later one fail", 2, true, IoFault::Fail, {8, -1, -1, -1}},
      {"the first stops halfway", 1, false, IoFault::Short, {4, 8, 8, 8}},
      {"from the third on all stop halfway", 3, true, IoFault::Short, {8, 8, 4, 4}},
  };
  for (const auto& c : cases) {
    fill();
    io_fail_reads(c.n, c.persistent, c.fault);
    std::vector<long> got;
    for (int i = 0; i < 4; ++i) {
      std::string buf(8, '?');
      errno = 0;
      long r = io_read_at(i % 2 ? fb : fa, buf.data(), 8, 0);
      got.push_back(r);
      // What did not arrive reads as zeros, never as stale bytes.
      std::string want = std::string(i % 2 ? "ABCDEFGH" : "abcdefgh").substr(0, r < 0 ? 0 : r);
      EXPECT_EQ(buf, want + std::string(8 - want.size(), '\0')) << c.what << ", read " << i;
      if (r < 0) {
        EXPECT_EQ(errno, EIO) << c.what;
      }
    }
    EXPECT_EQ(got, c.transferred) << c.what << " (reads)";
    EXPECT_EQ(io_read_count(), 4) << c.what;

    io_fail_writes(c.n, c.persistent, c.fault);
    got.clear();
    for (int i = 0; i < 4; ++i) {
      errno = 0;
      long r = io_write_at(i % 2 ? fb : fa, "12345678", 8, 0);
      got.push_back(r == 0 ? -1 : r);  // a write that fails transfers nothing
      if (r == 0) {
        EXPECT_EQ(errno, ENOSPC) << c.what;
      }
    }
    EXPECT_EQ(got, c.transferred) << c.what << " (writes)";
  }
  fill();
  io_fail_writes(1, false, IoFault::Short);
  io_write_at(fa, "ZZZZZZZZ", 8, 0);
  EXPECT_EQ(bytes("a"), "ZZZZefgh");  // a write stopped halfway leaves the rest as it was
  io_close(fa);
  io_close(fb);
}

constexpr int RECORD = 30;
constexpr int KL = 155;  // 60 keys: three leaves under a root

class ReadFaultsTest : public EngineTest {
 protected:
  ReadFaultsTest() {
    rec_create("r.dat", RECORD);
    int s = rec_open("r.dat");
    for (char c = 'a'; c <= 'e'; ++c) rec_alloc(s, std::string(RECORD, c).data());
    rec_close(s);
    idx_create("t.idx", KL);
    s = idx_open("t.idx");
    for (int v = 1; v <= 60; ++v) idx_insert(s, num_key(v, KL).data(), v, true);
    idx_close(s);
  }
  static void cut(const char* path, long size) { ASSERT_EQ(::truncate(path, size), 0); }
  static std::vector<std::int32_t> walk(int slot) {
    std::vector<std::int32_t> out;
    for (std::int32_t r = idx_first(slot); r != 0; r = idx_next(slot)) out.push_back(r);
    return out;
  }
};

TEST_F(ReadFaultsTest, ARecordThatCannotBeReadWholeIsADiskError) {
  const std::string whole = bytes("r.dat");
  struct Case {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"the read fails", [] { io_fail_reads(1, false); }},
      {"the read ends halfway", [] { io_fail_reads(1, false, IoFault::Short); }},
      {"the file is cut inside the record", [] { cut("r.dat", REC_HEADER_SIZE + 2 * RECORD + 7); }},
      {"the file is cut before the record", [] { cut("r.dat", REC_HEADER_SIZE + RECORD); }},
  };
  for (const auto& c : cases) {
    dir.write("r.dat", whole);
    int s = rec_open("r.dat");
    ASSERT_GE(s, 0) << c.what;
    c.fault();
    std::string buf(RECORD, '?');
    EXPECT_EQ(fatal_code([&] { rec_read(s, 3, buf.data()); }), DB_DISK_ERROR) << c.what;
    io_clear_faults();
    rec_reset_state();
  }
}

TEST_F(ReadFaultsTest, ANodeThatCannotBeReadWholeIsADiskErrorOrCorrupt) {
  std::vector<std::int32_t> all;
  for (int v = 1; v <= 60; ++v) all.push_back(v);
  const std::string whole = bytes("t.idx");
  struct Case {
    const char* what;
    std::function<void()> fault;
    int code;
  } cases[] = {
      {"the read fails", [] { io_fail_reads(2, false); }, DB_DISK_ERROR},
      {"the read ends halfway", [] { io_fail_reads(2, false, IoFault::Short); }, DB_INDEX_CORRUPT},
      {"the file is cut inside the first leaf", [] { cut("t.idx", IDX_BLOCK_SIZE + 100); }, DB_INDEX_CORRUPT},
      {"the file is cut after the first leaf", [] { cut("t.idx", 2 * IDX_BLOCK_SIZE); }, DB_INDEX_CORRUPT},
  };
  for (const auto& c : cases) {
    dir.write("t.idx", whole);
    int s = idx_open("t.idx");
    ASSERT_GE(s, 0) << c.what;
    c.fault();
    EXPECT_EQ(fatal_code([&] { walk(s); }), c.code) << c.what;
    // Nothing of the node that failed stays behind: read again, the tree
    // is whole (when the file still is).
    io_clear_faults();
    if (bytes("t.idx").size() == whole.size()) {
      EXPECT_EQ(walk(s), all) << c.what;
    }
    idx_reset_state();
  }
}

TEST_F(ReadFaultsTest, AHeaderThatCannotBeReadAtOpenIsADiskError) {
  DbDictionary d;
  d.files[0].data_file_name = "r.dat";
  d.files[0].record_length = RECORD;
  db_set_dictionary(d);
  db_set_open_failure_output([](const std::string&) {});
  io_fail_reads(1, false);
  const int files[] = {0, -1};
  EXPECT_EQ(fatal_code([&] { db_open("", files); }), DB_DISK_ERROR);
  EXPECT_EQ(rec_table().last_open_failure, RecOpenFailure::CannotRead);
  db_set_open_failure_output(nullptr);
}

}  // namespace
}  // namespace kv::test
