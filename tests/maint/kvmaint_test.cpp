// kvmaint over a history of three runs with comments: a wider or narrower
// width and a prune keep every latest state (the next run applies with
// the same counts), index rebuilds mend damaged indexes, refusals change
// nothing, and a kill at any change leaves the old history or the new.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/io.h"
#include "db/lock.h"
#include "maint/history_check.h"
#include "maint/maint_command.h"
#include "maint_fixture.h"
#include "model/session.h"
#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv::test {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome kvmaint(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"/usr/local/bin/kvmaint"};  // as a shell starts it
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  Outcome o;
  o.status = run_kvmaint(static_cast<int>(argv.size()) - 1, argv.data(), out, err);
  o.out = out.str();
  o.err = err.str();
  schema_reset();
  return o;
}

// What kvcheck finds wrong with the history, one line a fault.
std::vector<std::string> check_lines() {
  std::vector<std::string> out;
  for (const CheckViolation& v : check_history("", HISTORY)) out.push_back(format_violation(v));
  return out;
}

// What the next program to open the history does first: recovery under
// the lock (an interrupted switch finished, a journal rolled back). Returns
// what it said on standard error.
std::string open_and_recover() {
  std::ostringstream out, log;
  HeadlessConsole console(log);
  std::unique_ptr<ProgramStarter> starter = make_exec_starter();
  const char* argv[] = {"kvtest", BASE.c_str(), nullptr};
  begin_run(console, *starter, out, 2, argv);
  schema_reset();
  derive_history_names(HISTORY);
  {
    HistorySession session(HistoryAccess::Write, "kvtest");
    session.begin();
  }
  end_run();
  schema_reset();
  return log.str();
}

// Every comment as "its event's log date|time|name|ext|path|first line".
std::vector<std::string> comments() {
  open_history(BASE);
  std::vector<std::string> out;
  const int w = path_width();
  CommentRecord c;
  for (int rc = db_first(FILE_COMMENT, KEY_COMMENT, &c); rc == 0; rc = db_next(FILE_COMMENT, KEY_COMMENT, &c)) {
    std::string path(c.path, static_cast<std::size_t>(w));
    path.erase(path.find_last_not_of(' ') + 1);
    out.push_back(std::string(c.log_date, 8) + "|" + std::string(c.log_time, 6) + "|" + std::string(c.file_name, 8) +
                  "|" + std::string(c.file_ext, 3) + "|" + path + "|" + std::string(c.comment[0], COMMENT_WIDTH));
  }
  close_history();
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, '|');) out.push_back(f);
  return out;
}

// The fields of describe() that name an entry (path, name, extension) and
// an event (with its log date and time); the second is how comments()
// begins.
std::string entry_of(const std::string& described) {
  const std::vector<std::string> f = fields(described);
  return f[11] + "|" + f[2] + "|" + f[3];
}
std::string event_of(const std::string& described) {
  const std::vector<std::string> f = fields(described);
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[11];
}
std::string event_of_comment(const std::string& comment) {
  const std::vector<std::string> f = fields(comment);
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[4];
}

class Kvmaint : public ::testing::Test {
 protected:
  void SetUp() override {
    build_history();
    ASSERT_EQ(add_comments({"19920321|184005|A       |DBF", "19920314|091530|MEM     |EXE",
                            "19920314|091530|B       |DBF"}),
              3);
    original_ = history_file_bytes(dir, HISTORY);
    records_ = described_records(BASE);
    space_ = described_disk_space(BASE);
    comments_ = comments();
    // The fourth run on the original history, to hold maintained ones
    // against.
    dir.write(BASE, maint_run4());
    const ApplyOutcome next = apply_headless(BASE);
    ASSERT_EQ(next.status, 0);
    next_totals_ = next.out;
    next_logged_ = described_records(BASE, "19920501|080000");
    restore();
  }

  // The original three-run history back in place, nothing else about.
  void restore() {
    const char* const names[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"};
    for (int f = 0; f < 7; ++f) dir.write(names[f], original_[f]);
    std::remove("RUN.MNT");
    for (const char* d : {"RUN.REBUILD", "RUN.OLD"}) {
      for (const char* n : names) std::remove((std::string(d) + "/" + n).c_str());
      ::rmdir(d);
    }
    schema_reset();
  }

  // Applies run 4 to the history in place and checks that it logs what it
  // logged on the original history, with the same counts; `dropped`
  // records fewer on file.
  void next_run_applies_alike(long dropped) {
    dir.write(BASE, maint_run4());
    const ApplyOutcome next = apply_headless(BASE);
    ASSERT_EQ(next.status, 0) << next.log;
    EXPECT_EQ(described_records(BASE, "19920501|080000"), next_logged_);
    Totals expected = totals_of(next_totals_);
    expected.on_file -= dropped;
    EXPECT_EQ(totals_of(next.out), expected) << next.out;
    EXPECT_EQ(check_lines(), std::vector<std::string>{});
  }

  // kvapply's totals.
  struct Totals {
    long additions = -1, changes = -1, deletions = -1, on_file = -1;
    bool operator==(const Totals&) const = default;
  };
  static Totals totals_of(const std::string& text) {
    auto after = [&text](const std::string& label) {
      const std::size_t at = text.find(label);
      return at == std::string::npos ? -1L : std::stol(text.substr(at + label.size()));
    };
    return {after("Additions:"), after("Changes:"), after("Deletions:"), after("Total On File:")};
  }

  TempDir dir;
  std::vector<std::string> original_, records_, space_, comments_, next_logged_;
  std::string next_totals_;
};

TEST_F(Kvmaint, AnotherWidthKeepsEveryRecordAndCommentAndTheNextRunAppliesAlike) {
  for (int width : {40, 130, 16}) {
    SCOPED_TRACE("width " + std::to_string(width));
    restore();
    const Outcome o = kvmaint({"--width", std::to_string(width), "RUN"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, width == 16 ? "RUN: rebuilt at path width 16; 19 events, 3 comments\n"
                                 : "RUN: path width 16 -> " + std::to_string(width) + "; 19 events, 3 comments\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(history_path_width(BASE), width);
    EXPECT_EQ(check_lines(), std::vector<std::string>{});
    EXPECT_EQ(described_records(BASE), records_);
    EXPECT_EQ(described_disk_space(BASE), space_);
    EXPECT_EQ(comments(), comments_);
    EXPECT_FALSE(dir.exists("RUN.REBUILD"));
    EXPECT_FALSE(dir.exists("RUN.MNT"));
    next_run_applies_alike(0);
  }
  // Narrower again, to the width the paths need.
  restore();
  ASSERT_EQ(kvmaint({"--width", "90", "RUN"}).status, 0);
  ASSERT_EQ(kvmaint({"--width", "16", "RUN.TXT"}).status, 0);
  EXPECT_EQ(history_file_bytes(dir, HISTORY)[0], original_[0]);  // D01 as kvapply wrote it
  EXPECT_EQ(described_records(BASE), records_);
}

TEST_F(Kvmaint, ANameWithADirectoryMaintainsTheHistoryThereAndNoOther) {
  // The same history in runs/ and in the current directory: only the named
  // one changes, and kvmaint comes back to the directory it started in.
  const char* const names[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"};
  ASSERT_EQ(::mkdir("runs", 0755), 0);
  for (int f = 0; f < 7; ++f) dir.write(std::string("runs/") + names[f], original_[f]);
  const std::string started_in = std::filesystem::current_path().string();

  const Outcome o = kvmaint({"--width", "40", "runs/RUN.TXT"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(std::filesystem::current_path().string(), started_in);
  EXPECT_EQ(history_file_bytes(dir, HISTORY), original_);
  EXPECT_EQ(check_history("runs/", HISTORY).size(), 0u);
  EXPECT_FALSE(dir.exists("runs/RUN.REBUILD"));
  EXPECT_FALSE(dir.exists("RUN.REBUILD"));

  // What it did there is what it does here.
  ASSERT_EQ(kvmaint({"--width", "40", "RUN"}).status, 0);
  for (int f = 0; f < 7; ++f) EXPECT_EQ(dir.read(std::string("runs/") + names[f]), dir.read(names[f])) << names[f];

  const Outcome nowhere = kvmaint({"--width", "40", "nowhere/RUN.TXT"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("nowhere/"), std::string::npos) << nowhere.err;
  EXPECT_EQ(std::filesystem::current_path().string(), started_in);
}

TEST_F(Kvmaint, AWidthTooNarrowForAPathIsRefusedNamingIt) {
  ASSERT_EQ(kvmaint({"--width", "40", "RUN"}).status, 0);
  // A run with a path of 29 characters, then back down to 20.
  dir.write(BASE, base_file("06/01/1992", "08:00:00",
                            {dir_line("C:\\DOS"), dir_line("C:\\A_LONGER\\DIRECTORY\\PATH\\XY")}));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  const std::vector<std::string> before = history_file_bytes(dir, HISTORY);
  const Outcome o = kvmaint({"--width", "20", "RUN"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "kvmaint: the path \"C:\\A_LONGER\\DIRECTORY\\PATH\\XY\" has 29 characters, more than the width 20 "
            "holds; the narrowest width for RUN is 29. Nothing has been changed.\n");
  EXPECT_EQ(history_file_bytes(dir, HISTORY), before);
  EXPECT_FALSE(dir.exists("RUN.REBUILD"));
  EXPECT_EQ(kvmaint({"--width", "29", "RUN"}).status, 0);
}

TEST_F(Kvmaint, APruneKeepsEachEntrysLatestStateAndTheCommentsOnKeptEvents) {
  struct Case {
    const char* day;
    std::string yyyymmdd;
  } cases[] = {{"1992-03-14", "19920314"}, {"03/21/1992", "19920321"}, {"19920402", "19920402"},
               {"2000-01-01", "20000101"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    restore();
    // What should stay: records of that day or later, and each entry's
    // last record (records_ is in X11 order: an entry's records together,
    // its latest last).
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const bool latest = i + 1 == records_.size() || entry_of(records_[i + 1]) != entry_of(records_[i]);
      if (latest || records_[i].substr(0, 8) >= c.yyyymmdd) kept.push_back(records_[i]);
    }
    std::vector<std::string> kept_comments;
    for (const std::string& comment : comments_)
      for (const std::string& r : kept)
        if (event_of(r) == event_of_comment(comment)) kept_comments.push_back(comment);
    const Outcome o = kvmaint({"--before", c.day, "RUN"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string iso = c.yyyymmdd.substr(0, 4) + "-" + c.yyyymmdd.substr(4, 2) + "-" + c.yyyymmdd.substr(6, 2);
    EXPECT_EQ(o.out, "RUN: " + std::to_string(records_.size() - kept.size()) + " events logged before " + iso +
                         " dropped, " + std::to_string(kept.size()) + " kept; " +
                         std::to_string(comments_.size() - kept_comments.size()) + " comments dropped, " +
                         std::to_string(kept_comments.size()) + " kept\n");
    EXPECT_EQ(described_records(BASE), kept);
    EXPECT_EQ(described_disk_space(BASE), space_);  // every run's totals stay
    EXPECT_EQ(comments(), kept_comments);
    EXPECT_EQ(history_path_width(BASE), 16);
    next_run_applies_alike(static_cast<long>(records_.size() - kept.size()));
  }
}

TEST_F(Kvmaint, WidthAndPruneGoTogether) {
  const Outcome o = kvmaint({"--before", "1992-03-21", "--width", "60", "RUN"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "RUN: path width 16 -> 60; 6 events logged before 1992-03-21 dropped, 13 kept; "
                   "1 comments dropped, 2 kept\n");
  EXPECT_EQ(history_path_width(BASE), 60);
  next_run_applies_alike(6);
}

TEST_F(Kvmaint, AnIndexRebuildMendsDamagedIndexesAndKeepsTheReplacedOnes) {
  // An open flag left by a killed program, a node of X12 that breaks its
  // chain, and an X21 entry that points to no live record.
  std::vector<std::string> damaged = original_;
  store_i16(damaged[3].data() + IDX_OPEN_FLAG, 1);
  store_i32(damaged[4].data() + IDX_BLOCK_SIZE + NODE_COUNT, 0);
  store_i32(damaged[5].data() + IDX_BLOCK_SIZE + entry_pointer_offset(0, load_i16(damaged[5].data() + IDX_KEY_LENGTH)), 9);
  const char* const names[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"};
  for (int f = 3; f < 6; ++f) dir.write(names[f], damaged[f]);
  ASSERT_FALSE(check_history("", HISTORY).empty());
  EXPECT_EQ(kvmaint({"--width", "40", "RUN"}).status, 1);  // a rebuild needs a sound history

  const Outcome o = kvmaint({"--rebuild-indexes", "RUN"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "RUN: index files rebuilt (RUN.X11 19 entries, RUN.X12 19, RUN.X21 3, RUN.X31 6); "
                   "the replaced ones are in RUN.OLD\n");
  EXPECT_EQ(check_lines(), std::vector<std::string>{});
  for (int f = 3; f < 7; ++f) EXPECT_EQ(dir.read(std::string("RUN.OLD/") + names[f]), damaged[f]) << names[f];
  EXPECT_EQ(history_file_bytes(dir, HISTORY)[0], original_[0]);  // record files untouched
  EXPECT_EQ(described_records(BASE), records_);
  EXPECT_EQ(comments(), comments_);
  next_run_applies_alike(0);

  // What the engine writes adding the same records in the same order: a
  // full rebuild at the same width makes the same index bytes.
  const std::vector<std::string> reindexed = history_file_bytes(dir, HISTORY);
  ASSERT_EQ(kvmaint({"--rebuild-indexes", "RUN"}).status, 0);
  EXPECT_TRUE(dir.exists("RUN.OLD.2/RUN.X11"));
  ASSERT_EQ(kvmaint({"--width", "16", "RUN"}).status, 0);
  EXPECT_EQ(history_file_bytes(dir, HISTORY)[3], reindexed[3]);
  EXPECT_EQ(history_file_bytes(dir, HISTORY)[4], reindexed[4]);
}

// Index files deleted from outside are made again; a missing record file
// cannot be made from anything and is refused.
TEST_F(Kvmaint, AnIndexRebuildMakesMissingIndexFilesOnly) {
  struct Case {
    std::vector<std::string> removed;
    int status;
  } cases[] = {
      {{"RUN.X12", "RUN.X31"}, 0},
      {{"RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"}, 0},
      {{"RUN.D02", "RUN.X21"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.removed));
    restore();
    for (const std::string& f : c.removed) std::remove(f.c_str());
    const Outcome o = kvmaint({"--rebuild-indexes", "RUN"});
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status != 0) {
      EXPECT_EQ(o.err, "kvmaint: there is no complete history RUN in the current directory (missing: RUN.D02 RUN.X21)\n");
      EXPECT_FALSE(dir.exists("RUN.X21"));
      continue;
    }
    EXPECT_EQ(check_lines(), std::vector<std::string>{});
    EXPECT_EQ(described_records(BASE), records_);
    EXPECT_EQ(comments(), comments_);
    for (const std::string& f : c.removed) EXPECT_FALSE(dir.exists("RUN.OLD/" + f)) << f;
  }
}

TEST_F(Kvmaint, RefusalsChangeNothing) {
  // Another program holds the history: kvmaint or kvapply (exclusive), or
  // a reader such as kvreport (shared).
  for (LockMode mode : {LockMode::Exclusive, LockMode::Shared}) {
    HistoryLock other;
    ASSERT_TRUE(other.take("RUN.LCK", mode).taken());
    for (const char* op : {"--width", "--rebuild-indexes"}) {
      const Outcome o = op == std::string("--width") ? kvmaint({op, "40", "RUN"}) : kvmaint({op, "RUN"});
      EXPECT_EQ(o.status, 1) << op;
      EXPECT_NE(o.err.find("The history RUN is in use by another program"), std::string::npos) << o.err;
      EXPECT_EQ(o.out, "");
    }
  }
  EXPECT_EQ(history_file_bytes(dir, HISTORY), original_);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--width", "40", "NONE"}, 1, "kvmaint: there is no complete history NONE in the current directory\n"},
      {{"RUN"}, 2, "kvmaint: no operation given (--width, --before or --rebuild-indexes); try 'kvmaint --help'\n"},
      {{"--width", "40"}, 2, "kvmaint: no history NAME given; try 'kvmaint --help'\n"},
      {{"--width", "40", "RUN", "RUN2"}, 2, "kvmaint: one history NAME only; try 'kvmaint --help'\n"},
      {{"--rebuild-indexes", "--width", "40", "RUN"}, 2, "kvmaint: --rebuild-indexes goes alone; try 'kvmaint --help'\n"},
      {{"--width", "15", "RUN"}, 2, ""},
      {{"--width", "4x", "RUN"}, 2, ""},
      {{"--before", "1992-02-30", "RUN"}, 2, ""},
      {{"--width", "40", ".TXT"}, 2, "kvmaint: .TXT names no history (the name before the first '.' is empty)\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = kvmaint(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    if (!c.err.empty()) EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
    else EXPECT_NE(o.err, "") << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(history_file_bytes(dir, HISTORY), original_);
  EXPECT_FALSE(dir.exists("RUN.REBUILD"));
}

// A disk that fills while the new files are built or the marker written:
// the one line names the cause, the history and its directory are as they
// were, and once there is space the same command works.
TEST_F(Kvmaint, AFullDiskLeavesTheHistoryAsItWas) {
  const std::vector<std::vector<std::string>> operations = {{"--before", "1992-03-21", "--width", "40", "RUN"},
                                                            {"--rebuild-indexes", "RUN"}};
  for (const auto& op : operations) {
    restore();
    io_clear_faults();
    ASSERT_EQ(kvmaint(op).status, 0);
    const long writes = io_write_count();
    ASSERT_GT(writes, 8);
    for (long n : {1L, writes / 4, writes / 2, writes - 1, writes}) {
      SCOPED_TRACE(testing::PrintToString(op) + " disk full from write " + std::to_string(n));
      restore();
      io_clear_faults();
      io_fail_writes(n, true, IoFault::Full);
      const Outcome o = kvmaint(op);
      io_clear_faults();
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("Nothing has been changed."), std::string::npos) << o.err;
      EXPECT_EQ(history_file_bytes(dir, HISTORY), original_);
      for (const char* left : {"RUN.REBUILD", "RUN.MNT", "RUN.OLD", "RUN.JNL"}) EXPECT_FALSE(dir.exists(left)) << left;
    }
    restore();
    EXPECT_EQ(kvmaint(op).status, 0);
  }
}

TEST(KvmaintDays, DaysAreReadInThreeFormsAndCheckedAgainstTheCalendar) {
  struct Case {
    const char* text;
    const char* day;  // nullptr: refused
  } cases[] = {
      {"1992-03-21", "19920321"}, {"03/21/1992", "19920321"}, {"19920321", "19920321"},
      {"2000-02-29", "20000229"}, {"1900-02-29", nullptr},     {"1992-13-01", nullptr},
      {"1992-04-31", nullptr},    {"1992-00-10", nullptr},     {"92-03-21", nullptr},
      {"1992/03/21", nullptr},    {"21.03.1992", nullptr},     {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> day = parse_day(c.text);
    if (c.day) EXPECT_EQ(day, std::optional<std::string>(c.day)) << c.text;
    else EXPECT_EQ(day, std::nullopt) << c.text;
  }
}

// A kill at every change of each operation, with and without the loss of
// what was not synced: after the next open's recovery the seven files are
// the old history or the new, byte for byte.
TEST_F(Kvmaint, AKillAtAnyChangeLeavesTheOldHistoryOrTheNew) {
  io_pretend_syncs(true);
  const std::vector<std::vector<std::string>> operations = {
      {"--width", "40", "RUN"}, {"--before", "1992-03-21", "RUN"}, {"--rebuild-indexes", "RUN"}};
  for (const auto& op : operations) {
    restore();
    if (op[0] == "--rebuild-indexes") {
      // Index files as a killed program of old left them, so that the
      // rebuilt ones differ from them.
      store_i16(original_[3].data() + IDX_OPEN_FLAG, 1);
      store_i16(original_[6].data() + IDX_OPEN_FLAG, 1);
      restore();
    }
    io_clear_faults();
    ASSERT_EQ(kvmaint(op).status, 0);
    const long changes = io_change_count();
    const std::vector<std::string> rebuilt = history_file_bytes(dir, HISTORY);
    ASSERT_GT(changes, 10);
    int olds = 0, news = 0;  // kill points that leave the old history, the new
    for (bool power_loss : {false, true}) {
      for (long n = 1; n <= changes; ++n) {
        SCOPED_TRACE(testing::PrintToString(op) + " killed at change " + std::to_string(n) +
                     (power_loss ? " with a power loss" : ""));
        restore();
        io_track_power_loss(power_loss);
        io_crash_at(n);
        kvmaint(op);
        if (power_loss) io_power_loss();
        io_clear_faults();
        io_track_power_loss(false);
        const bool switching = dir.exists("RUN.MNT");
        std::string said = open_and_recover();
        std::erase(said, '\n');  // the box's lines, each begun with a blank, as one
        const std::vector<std::string> now = history_file_bytes(dir, HISTORY);
        EXPECT_TRUE(now == original_ || now == rebuilt);
        // A switch finished is told, naming what was interrupted.
        if (switching && now == rebuilt && now != original_) {
          std::string command = "kvmaint";
          for (const std::string& a : op) command += " " + a;
          EXPECT_NE(said.find("(" + command + ")"), std::string::npos) << said;
        }
        (now == original_ ? olds : news) += 1;
        EXPECT_FALSE(dir.exists("RUN.MNT"));
      }
    }
    // Kills before the marker is durable keep the old history, later ones
    // give the new.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
  }
  io_pretend_syncs(false);
}

}  // namespace
}  // namespace kv::test
