/*
 * Exercises the record file layer through the fixture's directory and its bytes() reader. A file
 * starts with a ten-byte header (free_head, next_number and record_length, little-endian), which
 * reaches the disk only at close. Records are numbered from 1, and freed ones are chained through
 * the header's free_head and reused last in first out. Bad arguments return -1 without setting an
 * error, while failed writes and corrupt chains are fatal. Bulk appends and read-only read-ahead
 * must give the same bytes as plain reads and writes.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace kv::test {
namespace {

using RecordFileTest = EngineTest;

// The image of one record: length copies of c, used both to write records and to predict what a
// read returns.
std::string record_of(char c, int length) { return std::string(static_cast<std::size_t>(length), c); }

// Four bytes of free_head 0, four of next_number 1, then record_length as two bytes: 201 is 0xC9
// low byte first.
TEST_F(RecordFileTest, NewFileIsTheTenByteHeader) {
  rec_create("r.dat", 201);
  EXPECT_EQ(bytes("r.dat"), std::string("\0\0\0\0\1\0\0\0\xC9\0", 10));
}

TEST_F(RecordFileTest, CreateReplacesAnExistingFile) {
  dir.write("r.dat", std::string(500, 'x'));
  rec_create("r.dat", 30);
  EXPECT_EQ(bytes("r.dat").size(), 10u);
}

TEST_F(RecordFileTest, AllocAppendsAndTheHeaderReachesTheFileAtClose) {
  rec_create("r.dat", 30);
  int s = rec_open("r.dat");
  ASSERT_EQ(s, 0);
  // The record itself goes to disk at once, so the file is 10 + 30 = 40 bytes, but next_number in
  // the header stays 1 until close writes 3.
  EXPECT_EQ(rec_alloc(s, record_of('a', 30).data()), 1);
  EXPECT_EQ(bytes("r.dat").size(), 40u);
  EXPECT_EQ(rec_alloc(s, record_of('b', 30).data()), 2);
  EXPECT_EQ(bytes("r.dat").substr(0, 10), std::string("\0\0\0\0\1\0\0\0\x1E\0", 10));  // unchanged while open
  EXPECT_EQ(rec_close(s), 0);
  EXPECT_EQ(bytes("r.dat"), std::string("\0\0\0\0\3\0\0\0\x1E\0", 10) + record_of('a', 30) + record_of('b', 30));
}

// A freed record holds the mark 0xFFFFFFFF, then the free_head it replaced, then zeros. Freeing 2
// stores head 0 in record 2; freeing 3 then stores 2 in record 3, and the head becomes 3.
TEST_F(RecordFileTest, FreedRecordHoldsMarkOldHeadAndZeros) {
  rec_create("r.dat", 12);
  int s = rec_open("r.dat");
  for (int i = 0; i < 3; ++i) rec_alloc(s, record_of('r', 12).data());
  ASSERT_EQ(rec_free(s, 2), 0);
  ASSERT_EQ(rec_free(s, 3), 0);
  char buf[12];
  ASSERT_EQ(rec_read(s, 2, buf), 0);
  EXPECT_EQ(std::string(buf, 12), std::string("\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0", 12));
  ASSERT_EQ(rec_read(s, 3, buf), 0);
  EXPECT_EQ(std::string(buf, 12), std::string("\xFF\xFF\xFF\xFF\2\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(rec_header(s)->free_head, 3);
}

// Trace: free 5 and the next alloc takes 5. Free 3 then 7, and the chain is 7 then 3, so allocs
// get 7 and 3. With the chain empty, the next alloc appends as 9.
TEST_F(RecordFileTest, FreedRecordsAreReusedLastInFirstOut) {
  rec_create("r.dat", 10);
  int s = rec_open("r.dat");
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(rec_alloc(s, record_of('a', 10).data()), i);
  rec_free(s, 5);
  EXPECT_EQ(rec_alloc(s, record_of('n', 10).data()), 5);
  char buf[10];
  rec_read(s, 5, buf);
  EXPECT_EQ(std::string(buf, 10), record_of('n', 10));
  rec_free(s, 3);
  rec_free(s, 7);
  EXPECT_EQ(rec_alloc(s, record_of('x', 10).data()), 7);
  EXPECT_EQ(rec_alloc(s, record_of('y', 10).data()), 3);
  EXPECT_EQ(rec_alloc(s, record_of('z', 10).data()), 9);
}

TEST_F(RecordFileTest, OutOfRangeArgumentsAreRefused) {
  rec_create("r.dat", 10);
  int s = rec_open("r.dat");
  rec_alloc(s, record_of('a', 10).data());  // next_number is now 2
  char buf[10];
  struct Case {
    const char* what;
    // Each call runs while the array is built, in this order. Slot 5 holds no open file here, and
    // slot 10 is out of range.
    int result;
  } cases[] = {
      {"read next_number", rec_read(s, 2, buf)},
      {"read 0", rec_read(s, 0, buf)},
      {"read negative", rec_read(s, -1, buf)},
      {"write past next_number", rec_write(s, 3, buf)},
      {"write 0", rec_write(s, 0, buf)},
      {"free next_number", rec_free(s, 2)},
      {"free 0", rec_free(s, 0)},
      {"read slot 10", rec_read(10, 1, buf)},
      {"read slot -1", rec_read(-1, 1, buf)},
      {"read free slot", rec_read(5, 1, buf)},
      {"close free slot", rec_close(5)},
      {"close slot 10", rec_close(10)},
      {"alloc free slot", rec_alloc(5, buf)},
  };
  // Every refusal is -1 and leaves db_error at DB_OK, so none of them is fatal.
  for (const auto& c : cases) EXPECT_EQ(c.result, -1) << c.what;
  EXPECT_EQ(db_error(), DB_OK);
  EXPECT_EQ(rec_write(s, 2, record_of('b', 10).data()), 0);  // one past the last is allowed
}

TEST_F(RecordFileTest, TenFilesOpenAtMost) {
  rec_create("r.dat", 10);
  // Slots are handed out 0, 1, … in order. The next open fails with NoSlot, and a missing file
  // also returns -1.
  for (int i = 0; i < REC_MAX_OPEN; ++i) ASSERT_EQ(rec_open("r.dat"), i);
  EXPECT_EQ(rec_open("r.dat"), -1);
  EXPECT_EQ(rec_table().last_open_failure, RecOpenFailure::NoSlot);
  EXPECT_EQ(rec_open("missing.dat"), -1);
}

TEST_F(RecordFileTest, ImpossibleHeadersAreRefusedAtOpen) {
  struct Case {
    const char* what;
    // In order: record_length 0 and 0xFFFF; next_number 0; free_head 2 where only record 1 exists;
    // free_head -1; next_number 3 with only 15 bytes of records; a five-byte file. A refused file
    // must stay byte for byte as it was.
    std::string content;
  } cases[] = {
      {"record_length 0", std::string("\0\0\0\0\1\0\0\0\0\0", 10)},
      {"record_length negative", std::string("\0\0\0\0\1\0\0\0\xFF\xFF", 10)},
      {"next_number 0", std::string("\0\0\0\0\0\0\0\0\x0A\0", 10)},
      {"free_head past the records", std::string("\2\0\0\0\2\0\0\0\x0A\0", 10) + std::string(10, 'a')},
      {"free_head negative", std::string("\xFF\xFF\xFF\xFF\1\0\0\0\x0A\0", 10)},
      {"shorter than its records", std::string("\0\0\0\0\3\0\0\0\x0A\0", 10) + std::string(15, 'a')},
      {"shorter than the header", std::string("\0\0\0\0\1", 5)},
  };
  for (const auto& c : cases) {
    dir.write("bad.dat", c.content);
    EXPECT_EQ(rec_open("bad.dat"), -1) << c.what;
    EXPECT_EQ(rec_table().last_open_failure, RecOpenFailure::BadHeader) << c.what;
    EXPECT_EQ(bytes("bad.dat"), c.content) << c.what;
  }
}

TEST_F(RecordFileTest, FreeChainIntoALiveRecordIsCorrupt) {
  // free_head 1 although record 1 is live.
  dir.write("r.dat", std::string("\1\0\0\0\2\0\0\0\x0A\0", 10) + std::string(10, 'a'));
  int s = rec_open("r.dat");
  ASSERT_GE(s, 0);
  // The alloc follows free_head to record 1, which has no free mark, and stops fatally instead of
  // handing it out.
  EXPECT_EQ(fatal_code([&] { rec_alloc(s, std::string(10, 'b').data()); }), DB_INDEX_CORRUPT);
}

TEST_F(RecordFileTest, FailedWritesAreFatalDiskErrors) {
  rec_create("r.dat", 10);
  int s = rec_open("r.dat");
  io_fail_writes(1);
  EXPECT_EQ(fatal_code([&] { rec_alloc(s, std::string(10, 'a').data()); }), DB_DISK_ERROR);
  EXPECT_EQ(fatal_code([&] { rec_close(s); }), DB_DISK_ERROR);
  io_clear_faults();
  // Once faults are cleared, create succeeds. A single failed write, or a path in a directory that
  // does not exist, makes create fatal.
  EXPECT_EQ(fatal_code([&] { rec_create("r2.dat", 10); }), 0);
  io_fail_writes(1);
  EXPECT_EQ(fatal_code([&] { rec_create("r3.dat", 10); }), DB_DISK_ERROR);
  EXPECT_EQ(fatal_code([&] { rec_create("no/such/dir/r.dat", 10); }), DB_DISK_ERROR);
}

// The same random series of appends, rewrites, frees, reuses and reads on
// a slot that reads and writes each record and on one in bulk mode
// (crossing the buffer's size twice, with a flush in the middle): every
// read sees the same record and the closed files are identical.
TEST_F(RecordFileTest, BulkModeReadsAndEndsTheSameAsOneReadOrWriteEach) {
  constexpr int LEN = 201;
  // The number of whole 201-byte records that fit in the append buffer; the loop runs two and a
  // half buffers' worth of steps.
  const int records_per_buffer = static_cast<int>(REC_APPEND_BUFFER / LEN);
  for (const char* name : {"plain.dat", "buffered.dat"}) rec_create(name, LEN);
  const int plain = rec_open("plain.dat"), buffered = rec_open("buffered.dat");
  rec_set_bulk(buffered, true);
  std::mt19937 rng(77);
  std::vector<std::int32_t> live;
  std::string a(LEN, '\0'), b(LEN, '\0');
  long appends = 0, append_writes = 0;  // appends at the end and the writes they made
  for (int step = 0; step < 5 * records_per_buffer / 2; ++step) {
    // roll 0–13 allocates (also whenever nothing is live), 14–15 rewrites, 16–17 frees, and 18–19
    // reads both slots and compares.
    const auto roll = rng() % 20;
    const std::string image = record_of(static_cast<char>('A' + step % 26), LEN);
    if (roll < 14 || live.empty()) {
      const std::int32_t n = rec_alloc(plain, image.data());
      // Read before the alloc: with free_head 0 the alloc appends instead of reusing, and only
      // appends are counted against buffer writes.
      const bool append = rec_header(buffered)->free_head == 0;
      const long writes = io_write_count();
      ASSERT_EQ(rec_alloc(buffered, image.data()), n) << step;
      if (append) {
        ++appends;
        append_writes += io_write_count() - writes;
      }
      live.push_back(n);
    } else {
      const std::size_t pick = rng() % live.size();
      const std::int32_t n = live[pick];
      if (roll < 16) {
        ASSERT_EQ(rec_write(plain, n, image.data()), 0);
        ASSERT_EQ(rec_write(buffered, n, image.data()), 0);
      } else if (roll < 18) {
        ASSERT_EQ(rec_free(plain, n), 0);
        ASSERT_EQ(rec_free(buffered, n), 0);
        live.erase(live.begin() + static_cast<long>(pick));
      } else {
        ASSERT_EQ(rec_read(plain, n, a.data()), 0);
        ASSERT_EQ(rec_read(buffered, n, b.data()), 0);
        ASSERT_EQ(a, b) << "record " << n << " step " << step;
      }
    }
    // A flush partway into the first buffer, so the buffered slot also writes a partly filled
    // buffer.
    if (step == records_per_buffer / 2) rec_flush(buffered);
  }
  // Appends went out a buffer at a time: only when it was full.
  ASSERT_GT(appends, records_per_buffer);
  EXPECT_GE(append_writes, 1);
  // At most one write per filled buffer, plus one for the flush.
  EXPECT_LE(append_writes, appends / records_per_buffer + 1);
  rec_close(plain);
  rec_close(buffered);
  EXPECT_TRUE(bytes("plain.dat") == bytes("buffered.dat"));
}

// A slot opened for reading reads a walk forward through the file a window
// at a time, whether it reads every record or skips some; in any order,
// every record read is the one in the file.
TEST_F(RecordFileTest, AReadOnlySlotReadsAheadWhileItsReadsMoveForward) {
  constexpr int LEN = 201, COUNT = 3000;
  rec_create("r.dat", LEN);
  const int w = rec_open("r.dat");
  for (int i = 0; i < COUNT; ++i) rec_alloc(w, record_of(static_cast<char>('A' + i % 26), LEN).data());
  rec_close(w);
  auto expected = [&](int n) { return record_of(static_cast<char>('A' + (n - 1) % 26), LEN); };
  // Ceiling division: the number of read windows needed to cover 3000 records of 201 bytes.
  const long windows = (COUNT * LEN + static_cast<long>(REC_READ_WINDOW) - 1) / static_cast<long>(REC_READ_WINDOW);
  std::string got(LEN, '\0');
  for (int stride : {1, 3}) {
    // The second argument opens the slot for reading only, which enables read-ahead.
    const int r = rec_open("r.dat", true);
    const long reads = io_read_count();
    for (int n = 1; n <= COUNT; n += stride) {
      ASSERT_EQ(rec_read(r, n, got.data()), 0);
      ASSERT_EQ(got, expected(n)) << n;
    }
    // Whether every record or every third is read, forward reads cost about one read per window,
    // with one read to spare.
    EXPECT_LE(io_read_count() - reads, windows + 1) << "stride " << stride;
    rec_close(r);
  }
  const int r = rec_open("r.dat", true);
  std::vector<int> order(COUNT);
  for (int i = 0; i < COUNT; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  // Seed 5 fixes the shuffle, so a failure repeats. No read-count bound applies here, only that
  // each read returns the right record.
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (int n : order) {
    ASSERT_EQ(rec_read(r, n, got.data()), 0);
    ASSERT_EQ(got, expected(n)) << n;
  }
  rec_close(r);
}

TEST_F(RecordFileTest, AFailedWriteOfBufferedAppendsIsFatalWhenTheBufferIsWritten) {
  rec_create("r.dat", 10);
  int s = rec_open("r.dat");
  rec_set_bulk(s, true);
  io_fail_writes(1);
  // In bulk mode the append stays in memory, so the failing write is not reached and the alloc
  // returns normally.
  EXPECT_EQ(fatal_code([&] { rec_alloc(s, record_of('a', 10).data()); }), 0);  // held in memory
  // Leaving bulk mode writes the held buffer, and that write hits the fault.
  EXPECT_EQ(fatal_code([&] { rec_set_bulk(s, false); }), DB_DISK_ERROR);
  io_clear_faults();
  // Dropping the slot discards it without writing, so the file keeps only its ten-byte header.
  rec_drop(s);
  EXPECT_EQ(bytes("r.dat").size(), 10u);
}

TEST_F(RecordFileTest, PeekReadsTheHeaderOfAClosedFile) {
  rec_create("r.dat", 201);
  RecordHeader h;
  // Peek reads the header of a file that is not open, and returns false when the file cannot be
  // read.
  ASSERT_TRUE(rec_peek_header("r.dat", h));
  EXPECT_EQ(h.record_length, 201);
  EXPECT_EQ(h.next_number, 1);
  EXPECT_FALSE(rec_peek_header("missing.dat", h));
}

}  // namespace
}  // namespace kv::test
