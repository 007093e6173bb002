// The whole-history checker and the kvcheck command: a clean history of
// three runs passes; each kind of damage is named with its file and place;
// the check changes no byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/lock.h"
#include "maint/check_command.h"
#include "maint/history_check.h"
#include "maint_fixture.h"

namespace kv::test {
namespace {

// Fixture: each test starts from a three-run history with one comment, and `clean_` holds the
// seven files' bytes so cases can damage one copy and compare against the rest.
class HistoryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    build_history();
    // The comment is keyed by its event's log date, time, name and extension; the test needs
    // exactly one added so D02 holds a single record.
    ASSERT_EQ(add_comments({"19920321|184005|A       |DBF"}), 1);
    // Taken after the comment is added, so D02 and X21 already hold it.
    clean_ = history_file_bytes(dir, HISTORY);
  }

  // Joins every formatted violation, one per line, with an empty directory prefix; an empty result
  // means the history passed.
  std::string all_messages() {
    std::string all;
    for (const CheckViolation& v : check_history("", HISTORY)) all += format_violation(v) + "\n";
    return all;
  }

  TempDir dir;
  std::vector<std::string> clean_;  // D01 D02 D03 X11 X12 X21 X31
};

// Indices into `clean_` and FILE_NAMES, in the order noted on `clean_`; only those used by name
// are given.
constexpr int D01 = 0, D02 = 1, X11 = 3, X31 = 6;
const char* const FILE_NAMES[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"};

TEST_F(HistoryCheck, AHistoryOfThreeRunsWithACommentIsClean) {
  EXPECT_EQ(all_messages(), "");
  // The check only reads, so the clean bytes must come back unchanged.
  EXPECT_EQ(history_file_bytes(dir, HISTORY), clean_);
}

TEST_F(HistoryCheck, EachDamageIsNamedWithItsFileAndPlace) {
  const std::string& d01 = clean_[D01];
  // Field offsets used below: 16 is the entry name, 66 the entry_kind ('H' control, 'P', 'F'), 68
  // the event. The MEM record must exist and the control record must be record 1.
  const std::int32_t mem = find_record(d01, 16, "MEM");
  const std::int32_t control = find_record(d01, 66, "H");
  const std::int32_t dir_entry = find_record(d01, 66, "P");
  ASSERT_NE(mem, 0);
  ASSERT_EQ(control, 1);
  const std::string n = std::to_string(mem), d = std::to_string(dir_entry);
  // The first leaf's byte offset is its block number times IDX_BLOCK_SIZE; entries in it are
  // spaced by the key length.
  const int key_length = load_i16(clean_[X11].data() + IDX_KEY_LENGTH);
  const std::size_t leaf = static_cast<std::size_t>(load_i32(clean_[X11].data() + IDX_FIRST_LEAF)) * IDX_BLOCK_SIZE;

  // Each case overwrites `bytes` at `offset` in one file. In the width cases the messages show
  // width = record_length − 71: 300 gives 229 and 86 gives 15, both outside 16..130. The
  // duplicate-key case copies entry 1's key over entry 2 in X11's first leaf.
  struct Case {
    const char* what;
    int file;
    std::size_t offset;
    std::string bytes;
    std::vector<std::string> expected;  // each somewhere in the output
    std::string absent = "";            // nowhere in it
  } cases[] = {
      {"a record whose name no longer matches its index entries", D01, record_at(d01, mem) + 16, "N",
       {"RUN.X11: node ", "files record " + n + " under \"C:\\DOS", "but the record's key is \"C:\\DOS",
        "RUN.X12: node "}},
      {"a record length that gives width 229", D01, REC_RECORD_LENGTH, std::string("\x2C\x01", 2),
       {"RUN.D01: header: record_length 300 gives a path width of 229, outside 16..130\n"},
       "not a live record"},
      {"a record length that gives width 15", D01, REC_RECORD_LENGTH, std::string("\x56\x00", 2),
       {"RUN.D01: header: record_length 86 gives a path width of 15, outside 16..130"}},
      {"a control record of kind 'P'", D01, record_at(d01, control) + 66, "P",
       {"RUN.D01: record 1: the control record (first in RUN.X11) has entry_kind \"P\", not 'H'"}},
      {"a second control record", D01, record_at(d01, dir_entry) + 66, "H",
       {"RUN.D01: record " + d + ": a second control record (entry_kind 'H'); record 1 is the control record"}},
      {"a control record without its run stamp", D01, record_at(d01, control) + 70 + 8, "x",
       {"RUN.D01: record 1: the control record (first in RUN.X11) has no run stamp"}},
      {"an unknown event", D01, record_at(d01, mem) + 68, "X",
       {"RUN.D01: record " + n + ": event \"X\" is none of 'A', 'C', 'D'"}},
      {"an unknown kind", D01, record_at(d01, mem) + 66, "Q",
       {"RUN.D01: record " + n + ": entry_kind \"Q\" is none of 'P', 'F', 'H'"}},
      {"a comment file of another width", D02, REC_RECORD_LENGTH, std::string("\x00\x03", 2),
       {"RUN.D02: header: record_length 768 instead of 758 for path width 16"}},
      {"a disk space index of another key length", X31, IDX_KEY_LENGTH, std::string("\x0E\x00", 2),
       {"RUN.X31: header: key_length 14 instead of 15\n"}},
      {"a key twice in a unique index", X11, leaf + static_cast<std::size_t>(entry_offset(2, key_length)),
       clean_[X11].substr(leaf + static_cast<std::size_t>(entry_offset(1, key_length)), static_cast<std::size_t>(key_length)),
       {"RUN.X11: node ", "share the key", "in a unique index"}},
  };
  // Every case writes all seven files from `clean_`, so no earlier case's damage carries over.
  for (const Case& c : cases) {
    std::string damaged = clean_[c.file];
    damaged.replace(c.offset, c.bytes.size(), c.bytes);
    for (int f = 0; f < 7; ++f) dir.write(FILE_NAMES[f], f == c.file ? damaged : clean_[f]);
    const std::string all = all_messages();
    // Each expected text is only a substring; on failure the whole output is printed.
    for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << c.what << ": " << e << "\n" << all;
    if (!c.absent.empty()) {
      EXPECT_EQ(all.find(c.absent), std::string::npos) << c.what << "\n" << all;
    }
    // The damaged file must also survive the check byte for byte.
    std::vector<std::string> after = history_file_bytes(dir, HISTORY);
    EXPECT_EQ(after[c.file], damaged) << c.what << ": the check changed the file";
  }
}

TEST_F(HistoryCheck, ACommentWithoutItsEventIsNamed) {
  // The comment's event stamp moved a second on: no event has it.
  std::string d02 = clean_[D02];
  // Offset 9 in record 1 of D02 holds the event's six-digit log time.
  const std::size_t at = record_at(d02, 1);
  ASSERT_EQ(d02.substr(at + 9, 6), "184005");
  d02.replace(at + 9, 6, "184006");
  dir.write("RUN.D02", d02);
  // X21 must file the comment under its new key, or the index check
  // speaks first.
  std::string x21 = clean_[5];
  // Changing the key in X21 too keeps the index consistent with D02, so the only fault left is the
  // missing event.
  const std::size_t key = x21.find("184005");
  ASSERT_NE(key, std::string::npos);
  x21.replace(key, 6, "184006");
  dir.write("RUN.X21", x21);
  // The event key in the message is name (8, padded), extension (3), path padded to width 16 (7
  // characters plus 9 blanks), then date and time.
  EXPECT_EQ(all_messages(),
            "RUN.D02: record 1: comment on an event that is not in the history: "
            "\"A       DBFD:\\DATA" + std::string(9, ' ') + "19920321184006\"\n");
}

// kvcheck's command line: a history by name (with or without extension;
// a directory says where it is), or explicit files; its statuses and lines.
TEST_F(HistoryCheck, TheCommandPairsTheFilesOfANamedHistory) {
  // Status 0 means clean. Status 1 means faults were found or the history is missing. Status 2
  // means the operands name nothing usable.
  struct Case {
    std::vector<std::string> operands;
    int status;
    std::string out, err;
  } cases[] = {
      {{"RUN"}, 0, "RUN: no violations\n", ""},
      {{"RUN.TXT"}, 0, "RUN: no violations\n", ""},
      {{dir.path() + "/RUN.TXT"}, 0, "RUN: no violations\n", ""},
      {{"elsewhere/RUN.TXT"}, 1, "", "kvcheck: there is no history RUN in elsewhere/ (no elsewhere/RUN.D01)\n"},
      {{"RUN.D01", "RUN.X11", "RUN.X12"}, 0, "RUN.D01: no violations\n", ""},
      {{"RUN.D03"}, 0, "RUN.D03: no violations\n", ""},
      {{"OTHER.TXT"}, 1, "", "kvcheck: there is no history OTHER in the current directory (no OTHER.D01)\n"},
      {{".TXT"}, 2, "", "kvcheck: .TXT names no history (the name before the first '.' is empty)\n"},
      {{}, 2, "", "kvcheck: no NAME or RECORD-FILE given; try 'kvcheck --help'\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    // Operands are printed with any failure so the failing case can be told apart.
    EXPECT_EQ(run_kvcheck(c.operands, out, err), c.status) << testing::PrintToString(c.operands);
    EXPECT_EQ(out.str(), c.out) << testing::PrintToString(c.operands);
    EXPECT_EQ(err.str(), c.err) << testing::PrintToString(c.operands);
  }
}

TEST_F(HistoryCheck, TheCommandListsTheFaultsOfADamagedHistoryWithStatusOne) {
  std::string d01 = clean_[D01];
  // Turning the control record's kind from 'H' to 'F' gives exactly one fault.
  d01[record_at(d01, 1) + 66] = 'F';
  dir.write("RUN.D01", d01);
  std::ostringstream out, err;
  // Faults go to standard output with status 1; standard error stays empty.
  EXPECT_EQ(run_kvcheck({"RUN.TXT"}, out, err), 1);
  EXPECT_EQ(out.str(), "RUN.D01: record 1: the control record (first in RUN.X11) has entry_kind \"F\", not 'H'\n");
  EXPECT_EQ(err.str(), "");
}

// The named form reads under the history's lock, shared with other
// readers, and leaves what an interrupted program left for the next
// program to put right, reporting it.
TEST_F(HistoryCheck, TheCommandReadsUnderTheLockAndReportsAnInterruptedChange) {
  // Each call collects the named form's output into the caller's strings.
  auto run = [](std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int status = run_kvcheck({"RUN"}, o, e);
    out = o.str();
    err = e.str();
    return status;
  };
  std::string out, err;
  {
    // While another program holds the lock exclusively, kvcheck reads nothing and says so on
    // standard error.
    HistoryLock writer;
    ASSERT_TRUE(writer.take("RUN.LCK", LockMode::Exclusive).taken());
    EXPECT_EQ(run(out, err), 1);
    EXPECT_EQ(out, "");
    // `rfind(..., 0) == 0` checks that the error begins with the prefix.
    EXPECT_EQ(err.rfind("kvcheck: The history RUN is in use by another program", 0), 0u) << err;
  }
  {
    // A shared holder lets kvcheck take its own shared lock and read.
    HistoryLock reader;
    ASSERT_TRUE(reader.take("RUN.LCK", LockMode::Shared).taken());
    EXPECT_EQ(run(out, err), 0) << err;
    EXPECT_EQ(out, "RUN: no violations\n");
  }
  // A leftover journal and switch marker are each reported as faults (marker first), giving status
  // 1.
  dir.write("RUN.JNL", "journal of a change that a kill stopped");
  dir.write("RUN.MNT", "marker of a switch that a kill stopped");
  EXPECT_EQ(run(out, err), 1);
  EXPECT_EQ(out,
            "RUN.MNT: header: a switch to rebuilt files (kvmaint) was interrupted; the next program to open the "
            "history finishes it\n"
            "RUN.JNL: header: a change was interrupted; the next program to open the history undoes it\n");
  // The leftovers and the seven files stay as found, so the next program can still recover them.
  EXPECT_EQ(dir.read("RUN.JNL"), "journal of a change that a kill stopped");
  EXPECT_EQ(dir.read("RUN.MNT"), "marker of a switch that a kill stopped");
  EXPECT_EQ(history_file_bytes(dir, HISTORY), clean_);
}

}  // namespace
}  // namespace kv::test
