// A fatal error that a file operation caused keeps what failed: the
// operation, the file and the system's reason, beside the fixed DbError
// message.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine_fixture.h"

namespace kv::test {
namespace {

constexpr int RECORD = 20;

// Each case in the test below starts from make_history, so every fault meets the same five records
// in C.D01 and their keys in C.X11.
class ErrorCauseTest : public EngineTest {
 protected:
  ErrorCauseTest() {
    DbDictionary d;
    d.files[0].data_file_name = "C.D01";
    d.files[0].record_length = RECORD;
    // The one key is 8 bytes taken from record offset 0, where make_history writes each record's
    // number.
    d.files[0].keys[0] = {"C.X11", 8, {0, -1, -1, -1, -1, -1, -1}};
    db_set_dictionary(d);
    // Failed opens are expected here, so their report is discarded; the destructor sets it back to
    // nullptr.
    db_set_open_failure_output([](const std::string&) {});
  }
  ~ErrorCauseTest() override { db_set_open_failure_output(nullptr); }
  // A closed history of five records.
  void make_history() {
    db_create("", 0);
    open();
    for (int v = 1; v <= 5; ++v) {
      std::string r(RECORD, '\0');
      // The size 9 leaves room for snprintf's NUL, so only bytes 0 to 7, the key field, get
      // digits: 5 gives "00000005".
      std::snprintf(r.data(), 9, "%08d", v);
      db_add(0, r.data());
    }
    db_close();
  }
  static void open() {
    // The -1 ends the list of file numbers to open.
    const int files[] = {0, -1};
    db_open("", files);
  }
};

TEST_F(ErrorCauseTest, AFatalErrorThatAFileOperationCausedTellsWhatFailedWhereAndWhy) {
  std::string record(RECORD, '\0');
  auto read_all = [&] {
    // The loop ends only when a read fails with an error other than DB_NOT_FOUND; the cut-file
    // case relies on the fatal error to stop it.
    while (db_read_seq(0, record.data()) == 0 || db_error() == DB_NOT_FOUND) {
    }
  };
  // The cut-file case truncates C.D01 to 10 + 3 * 20 + 5 = 75 bytes, leaving half a fourth record,
  // so read_all hits the early end.
  struct Case {
    const char* what;
    std::function<void()> prepare, run;
    int code;
    std::string cause;
  } cases[] = {
      {"record file missing", [] { std::remove("C.D01"); }, open, DB_DISK_ERROR,
       "cannot open C.D01: No such file or directory"},
      {"index file missing", [] { std::remove("C.X11"); }, open, DB_INDEX_CORRUPT,
       "cannot open C.X11: No such file or directory"},
      {"a directory in the record file's place", [] { std::remove("C.D01"); ::mkdir("C.D01", 0755); }, open,
       DB_DISK_ERROR, "cannot open C.D01: Is a directory"},
      {"a write fails", [] { open(); io_fail_writes(1); },
       [&] { db_add(0, std::string(RECORD, '9').data()); }, DB_DISK_ERROR,
       "cannot write C.D01: No space left on device"},
      {"a write stops short", [] { open(); io_fail_writes(1, false, IoFault::Short); },
       [&] { db_add(0, std::string(RECORD, '7').data()); }, DB_DISK_ERROR,
       "cannot write C.D01: the write stopped short"},
      {"a node read fails", [] { io_fail_reads(3, false); },
       [&] { open(); db_first(0, 1, record.data()); }, DB_DISK_ERROR,
       "cannot read C.X11: Input/output error"},
      {"the record file is cut while open", [] { open(); ::truncate("C.D01", 10 + 3 * RECORD + 5); }, read_all, DB_DISK_ERROR,
       "cannot read C.D01: the file ends too early"},
      {"creating in a missing directory", [] {}, [] { db_create("no/such/", 0); }, DB_DISK_ERROR,
       "cannot create no/such/C.D01: No such file or directory"},
  };
  for (const auto& c : cases) {
    make_history();
    c.prepare();
    EXPECT_EQ(fatal_code(c.run), c.code) << c.what;
    EXPECT_EQ(db_error_cause(), c.cause) << c.what;
    // The message comes from the code alone; the cause is kept apart from it.
    EXPECT_EQ(db_error_message(db_error()), std::string(db_error_message(c.code))) << c.what;
    io_clear_faults();
    db_reset_state();
    // Resetting the state must also clear the cause.
    EXPECT_EQ(db_error_cause(), "") << c.what;
    ::rmdir("C.D01");
  }
}

TEST_F(ErrorCauseTest, AFatalErrorOfAnotherKindHasNoCause) {
  make_history();
  open();
  io_fail_writes(1);
  EXPECT_EQ(fatal_code([] { db_add(0, std::string(RECORD, '8').data()); }), DB_DISK_ERROR);
  // A cause must exist first, so an empty one afterwards shows that the later fatal error cleared
  // it.
  ASSERT_NE(db_error_cause(), "");
  io_clear_faults();
  // A damaged node: its own fatal error, and the earlier cause is gone.
  EXPECT_EQ(fatal_code([] { db_fatal(DB_INDEX_CORRUPT); }), DB_INDEX_CORRUPT);
  EXPECT_EQ(db_error_cause(), "");
  // A refused index file that the system opened (its open flag is set).
  db_reset_state();
  // The open call itself succeeded, so this refusal has no system reason to keep.
  EXPECT_EQ(fatal_code(open), DB_INDEX_CORRUPT);
  EXPECT_EQ(db_error_cause(), "");
}

}  // namespace
}  // namespace kv::test
