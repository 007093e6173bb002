/*
 * Tests the record-level database calls over a dictionary of two data files of 32-byte records,
 * whose keys are joined from fixed offsets in the record. The fixture sets the dictionary and
 * creates both files in its constructor. Each test opens them, adds space-padded records and moves
 * through them by key, checking the current record and the error code after every -1 return. After
 * closing, the structure check covers the data file and its two indexes. Later tests damage files
 * or make writes fail, then expect fatal codes, handler calls and unchanged file bytes.
 */
#include <cstring>
#include <string>

#include "db/check.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

// A small data file: name (9) at 0, code (5) at 10, group (8) at 16.
// Key 1: name + code (14 bytes, unique); key 2: group + name (17 bytes).
struct Item {
  // Each array is one byte wider than its padded text, so the terminator snprintf writes stays
  // inside the field: 10 + 6 + 9 + 7 = 32 bytes.
  char name[10];
  char code[6];
  char group[9];
  char rest[7];
};
// The fixture gives both files a record_length of 32, so the layout must fill exactly that.
static_assert(sizeof(Item) == 32);

// Fields are left-justified and space-padded to their width, so "alpha" becomes "alpha" plus four
// spaces; longer text is cut to the width.
Item item(const char* name, const char* code, const char* group) {
  Item it;
  // Zeroing first makes the rest bytes and the terminators fixed, so records written from equal
  // arguments are equal byte for byte.
  std::memset(&it, 0, sizeof it);
  std::snprintf(it.name, sizeof it.name, "%-9s", name);
  std::snprintf(it.code, sizeof it.code, "%-5s", code);
  std::snprintf(it.group, sizeof it.group, "%-8s", group);
  return it;
}

// The constructor runs before each test, so every test starts with both files freshly created and
// empty.
class AccessTest : public EngineTest {
 protected:
  AccessTest() {
    DbDictionary d;
    d.files[0].data_file_name = "XXXXXXXX.D01";
    d.files[0].record_length = 32;
    // The offsets are listed in key order and -1 fills the unused segment slots, so key 2 starts
    // with the group at 16 and then the name at 0.
    d.files[0].keys[0] = {"XXXXXXXX.X11", 14, {0, 10, -1, -1, -1, -1, -1}};
    d.files[0].keys[1] = {"XXXXXXXX.X12", 17, {16, 0, -1, -1, -1, -1, -1}};
    d.files[1].data_file_name = "XXXXXXXX.D02";
    d.files[1].record_length = 32;
    d.files[1].keys[0] = {"XXXXXXXX.X21", 14, {0, 10, -1, -1, -1, -1, -1}};
    db_set_dictionary(d);
    db_create("", 0);
    db_create("", 1);
  }
  void open() {
    // The -1 ends the list of file numbers, so both files 0 and 1 are opened.
    const int files[] = {0, 1, -1};
    db_open("", files);
  }
  void add(const char* name, const char* code, const char* group) {
    Item it = item(name, code, group);
    // A failed ASSERT returns only from this helper, not from the test; the name shows which add
    // failed.
    ASSERT_EQ(db_add(0, &it), 0) << name;
  }
  // Key numbers passed to db_build_key start at 1, so this builds key 1. The result is cut to its
  // 14 bytes, dropping the terminator, so it compares with key copies that carry none.
  static std::string key1(const char* name, const char* code) {
    Item it = item(name, code, "");
    char k[DB_MAX_KEY_LENGTH + 1];
    db_build_key(0, 1, &it, k);
    return std::string(k, 14);
  }
  // Meant for after db_close; each violation of the data file or either index becomes a non-fatal
  // failure.
  void check_closed() {
    for (const auto& v : check_data_file("XXXXXXXX.D01", {"XXXXXXXX.X11", "XXXXXXXX.X12"}))
      ADD_FAILURE() << format_violation(v);
  }
  // Zero-initialised buffer that the read calls fill.
  Item r{};
};

TEST_F(AccessTest, KeysJoinTheSegmentsAndAreFoundByEitherIndex) {
  Item a = item("alpha", "1", "g1");
  char k[DB_MAX_KEY_LENGTH + 1];
  EXPECT_EQ(db_build_key(0, 2, &a, k), 17);
  // Comparing 18 bytes takes in the terminator that db_build_key writes after the 17 key bytes.
  EXPECT_EQ(std::string(k, 18), std::string("g1      alpha    \0", 18));
  open();
  add("alpha", "1", "g2");
  add("beta", "2", "g1");
  EXPECT_EQ(db_current_record(0), 0);  // db_add leaves the current record alone
  ASSERT_EQ(db_find(0, 1, key1("beta", "2").data(), &r), 0);
  EXPECT_STREQ(r.group, "g1      ");
  // Records are numbered from 1 in the order they were added, so beta is record 2.
  EXPECT_EQ(db_current_record(0), 2);
  ASSERT_EQ(db_first(0, 2, &r), 0);  // group order: beta (g1) first
  EXPECT_STREQ(r.name, "beta     ");
  ASSERT_EQ(db_next(0, 2, &r), 0);
  EXPECT_STREQ(r.name, "alpha    ");
  // Past the last key the call returns -1 and sets DB_END_OF_FILE; before the first key,
  // DB_BEGIN_OF_FILE.
  EXPECT_EQ(db_next(0, 2, &r), -1);
  EXPECT_EQ(db_error(), DB_END_OF_FILE);
  ASSERT_EQ(db_last(0, 1, &r), 0);
  EXPECT_STREQ(r.name, "beta     ");
  ASSERT_EQ(db_prev(0, 1, &r), 0);
  EXPECT_STREQ(r.name, "alpha    ");
  EXPECT_EQ(db_prev(0, 1, &r), -1);
  EXPECT_EQ(db_error(), DB_BEGIN_OF_FILE);
  db_close();
  check_closed();
}

TEST_F(AccessTest, KeyCopiesAreKeyLengthBytesWithoutTerminator) {
  open();
  add("alpha", "1", "g");
  add("beta", "2", "g");
  char k[20];
  // The '#' fill shows how much was written: byte 14 is still '#', so exactly 14 bytes were
  // copied.
  std::memset(k, '#', sizeof k);
  ASSERT_EQ(db_first_key(0, 1, k), 0);
  EXPECT_EQ(std::string(k, 15), key1("alpha", "1") + "#");
  ASSERT_EQ(db_next_key(0, 1, k), 0);
  EXPECT_EQ(std::string(k, 14), key1("beta", "2"));
  EXPECT_EQ(db_next_key(0, 1, k), -1);
  EXPECT_EQ(db_error(), DB_END_OF_FILE);
  ASSERT_EQ(db_last_key(0, 1, k), 0);
  ASSERT_EQ(db_prev_key(0, 1, k), 0);
  EXPECT_EQ(std::string(k, 14), key1("alpha", "1"));
  EXPECT_EQ(db_prev_key(0, 1, k), -1);
  EXPECT_EQ(db_error(), DB_BEGIN_OF_FILE);
  // The key-only moves never read a record, so none has become current.
  EXPECT_EQ(db_current_record(0), 0);
}

TEST_F(AccessTest, DuplicateFirstKeyLeavesNoTrace) {
  open();
  add("alpha", "1", "g");
  Item dup = item("alpha", "1", "other");
  EXPECT_EQ(db_add(0, &dup), -1);
  EXPECT_EQ(db_error(), DB_DUPLICATE);
  // The failed add had taken record 2 and put it back on the free chain; check_closed then shows
  // that neither index kept an entry for it.
  EXPECT_EQ(rec_header(0)->free_head, 2);  // the number the failed add took
  db_close();
  check_closed();
}

TEST_F(AccessTest, MissingKeyKeepsTheCurrentRecordAndPositionsOnTheNextGreater) {
  open();
  add("alpha", "1", "g");
  add("gamma", "3", "g");
  add("zeta", "4", "g");
  ASSERT_EQ(db_first(0, 1, &r), 0);
  // Clearing the error first proves that DB_NOT_FOUND comes from this find.
  set_db_error(DB_OK);
  EXPECT_EQ(db_find(0, 1, key1("beta", "2").data(), &r), -1);
  EXPECT_EQ(db_error(), DB_NOT_FOUND);
  // The failed find leaves alpha, made current by db_first, in place.
  EXPECT_EQ(db_current_record(0), 1);
  EXPECT_EQ(db_find_key(0, 1, key1("beta", "2").data()), -1);
  // Trace: keys alpha, gamma, zeta; beta is missing, so the find rests on gamma and db_next
  // returns zeta.
  ASSERT_EQ(db_next(0, 1, &r), 0);  // the record after the first greater key
  EXPECT_STREQ(r.name, "zeta     ");
}

TEST_F(AccessTest, EmptyFileAndNoPriorRecord) {
  open();
  // On an empty file, db_first reports DB_END_OF_FILE and db_last reports DB_BEGIN_OF_FILE.
  EXPECT_EQ(db_first(0, 1, &r), -1);
  EXPECT_EQ(db_error(), DB_END_OF_FILE);
  EXPECT_EQ(db_last(0, 1, &r), -1);
  EXPECT_EQ(db_error(), DB_BEGIN_OF_FILE);
  add("alpha", "1", "g");
  // db_add made no record current, so db_change and db_delete have nothing to act on.
  EXPECT_EQ(db_change(0, &r), -1);
  EXPECT_EQ(db_error(), DB_NO_PRIOR);
  EXPECT_EQ(db_delete(0), -1);
  EXPECT_EQ(db_error(), DB_NO_PRIOR);
  ASSERT_EQ(db_first(0, 1, &r), 0);
  EXPECT_EQ(db_delete(0), 0);
  // A delete clears the current record, so a second delete fails the same way.
  EXPECT_EQ(db_delete(0), -1);
  EXPECT_EQ(db_error(), DB_NO_PRIOR);
  EXPECT_EQ(db_first(0, 2, &r), -1);
  db_close();
  check_closed();
}

TEST_F(AccessTest, ChangeMovesTheKeysAndACollisionPutsTheOldOnesBack) {
  open();
  add("alpha", "1", "g1");
  add("beta", "2", "g2");
  ASSERT_EQ(db_find(0, 1, key1("alpha", "1").data(), &r), 0);
  Item changed = item("alpha", "1", "g9");
  // The changed group moves the record's key 2 entry, so it is now last in group order.
  ASSERT_EQ(db_change(0, &changed), 0);
  ASSERT_EQ(db_last(0, 2, &r), 0);
  EXPECT_STREQ(r.group, "g9      ");
  ASSERT_EQ(db_find(0, 1, key1("alpha", "1").data(), &r), 0);
  Item clash = item("beta", "2", "g3");
  // The new key 1 equals beta's, so the change is refused. The check at 384 shows the record and
  // its key 2 entry were both restored.
  EXPECT_EQ(db_change(0, &clash), -1);
  EXPECT_EQ(db_error(), DB_DUPLICATE);
  ASSERT_EQ(db_find(0, 1, key1("alpha", "1").data(), &r), 0);
  EXPECT_STREQ(r.group, "g9      ");
  db_close();
  check_closed();
}

TEST_F(AccessTest, ReadSeqSkipsDeletedRecords) {
  open();
  add("a", "1", "g");
  add("b", "2", "g");
  add("c", "3", "g");
  ASSERT_EQ(db_find(0, 1, key1("b", "2").data(), &r), 0);
  ASSERT_EQ(db_delete(0), 0);
  // A stale error code is set first to show that a successful sequential read resets it to DB_OK.
  set_db_error(DB_DUPLICATE);
  ASSERT_EQ(db_read_seq(0, &r), 0);  // current was cleared: record 1
  EXPECT_STREQ(r.name, "a        ");
  EXPECT_EQ(db_error(), DB_OK);
  ASSERT_EQ(db_read_seq(0, &r), 0);
  EXPECT_STREQ(r.name, "c        ");
  // Reads past the end keep failing with DB_END_OF_FILE; they do not wrap to the start.
  EXPECT_EQ(db_read_seq(0, &r), -1);
  EXPECT_EQ(db_error(), DB_END_OF_FILE);
  EXPECT_EQ(db_read_seq(0, &r), -1);
  EXPECT_EQ(db_error(), DB_END_OF_FILE);
}

TEST_F(AccessTest, IndexLeftOpenIsReportedWithItsPath) {
  open();
  db_reset_state();  // ends without closing: the open flags stay set
  int handled = 0;
  db_set_system_error_handler([&] { ++handled; });
  testing::internal::CaptureStdout();
  // The second open finds an index still marked open, so it calls the handler once and fails
  // fatally.
  EXPECT_EQ(fatal_code([&] { open(); }), DB_INDEX_CORRUPT);
  // Only X11 is printed, after a newline, so the open stops at the first index it finds marked
  // open.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nXXXXXXXX.X11");
  EXPECT_EQ(handled, 1);
}

TEST_F(AccessTest, MissingOrDamagedRecordFileIsFatal) {
  // File 0 opens before file 1 is missed, which is why the close below has something to close.
  std::remove("XXXXXXXX.D02");
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_code([&] { open(); }), DB_DISK_ERROR);
  testing::internal::GetCapturedStdout();
  db_close();  // what was opened before the failure is closed properly
  check_closed();
  dir.write("XXXXXXXX.D02", std::string("\0\0\0\0\1\0\0\0\x10\0", 10));  // another record length
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_code([&] { open(); }), DB_INDEX_CORRUPT);
  testing::internal::GetCapturedStdout();
}

TEST_F(AccessTest, AFailedOpenNeverDamagesAProperlyClosedHistory) {
  open();
  add("alpha", "1", "g");
  db_close();
  const std::string d01 = bytes("XXXXXXXX.D01"), x11 = bytes("XXXXXXXX.X11"), x12 = bytes("XXXXXXXX.X12");
  std::string x21 = bytes("XXXXXXXX.X21");
  // Only X21 is marked open. The bytes of file 0's files must come back unchanged after the failed
  // open and the close that follows.
  store_i16(x21.data() + IDX_OPEN_FLAG, 1);
  dir.write("XXXXXXXX.X21", x21);
  testing::internal::CaptureStdout();
  EXPECT_EQ(fatal_code([&] { open(); }), DB_INDEX_CORRUPT);
  testing::internal::GetCapturedStdout();
  db_close();
  EXPECT_TRUE(bytes("XXXXXXXX.D01") == d01);
  EXPECT_TRUE(bytes("XXXXXXXX.X11") == x11);
  EXPECT_TRUE(bytes("XXXXXXXX.X12") == x12);
  EXPECT_TRUE(bytes("XXXXXXXX.X21") == x21);
}

TEST_F(AccessTest, DiskFullIsFatalAndASecondFailureWhileClosingWritesNothingMore) {
  open();
  add("alpha", "1", "g");
  // The program's handler closes the database, as its abort does.
  int handled = 0;
  db_set_system_error_handler([&] {
    ++handled;
    db_close();
  });
  // The next write fails, so the add cannot store beta.
  io_fail_writes(1);
  Item b = item("beta", "2", "g");
  EXPECT_EQ(fatal_code([&] { db_add(0, &b); }), DB_DISK_ERROR);
  EXPECT_EQ(handled, 2);  // the add, then the close inside the handler
  EXPECT_FALSE(db_is_open());
  // The handler already closed the database, so a further close must write nothing and leave both
  // headers released.
  long writes = io_write_count();
  db_close();
  EXPECT_EQ(io_write_count(), writes);
  EXPECT_EQ(rec_header(0), nullptr);
  EXPECT_EQ(idx_header(0), nullptr);
}

TEST_F(AccessTest, NonFatalCodesDoNotReachTheHandlerAndCloseBeforeOpenDoesNothing) {
  int handled = 0;
  db_set_system_error_handler([&] { ++handled; });
  set_db_error(DB_DUPLICATE);
  // DB_DUPLICATE is not fatal, so reporting it does not call the handler.
  report_system_error();
  EXPECT_EQ(handled, 0);
  // Closing before any open does nothing and leaves the database closed.
  db_close();
  EXPECT_FALSE(db_is_open());
  EXPECT_STREQ(db_error_message(DB_DISK_ERROR), "Disk i/o error, probably full");
  EXPECT_STREQ(db_error_message(DB_NOT_FOUND), "Record not found");
  EXPECT_TRUE(db_error_is_fatal(DB_NO_MEMORY));
  EXPECT_FALSE(db_error_is_fatal(DB_DUPLICATE));
}

}  // namespace
}  // namespace kv::test
