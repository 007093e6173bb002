// kvapply's history session: refusals that change nothing (the history in
// use, journals that cannot be trusted, a base file that is one of the
// history's own files, an incomplete history without a person to answer)
// and the run after an interrupted one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/io.h"
#include "db/lock.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* BASE = "RUN.TXT";

// A listing of one directory of `files` files, in the listing's order.
std::string run_of(const char* date, int files) {
  std::vector<std::string> lines{dir_line("C:\\"), dir_line("C:\\DOS")};
  for (int i = 0; i < files; ++i) {
    std::string name = std::to_string(i);
    name = "F" + std::string(name.size() < 3 ? 3 - name.size() : 0, '0') + name;
    lines.push_back(file_line(name, "EXE", "100"));
  }
  return base_file(date, "10:00:00", lines);
}

// The log with each box's lines joined, so a message reads as one line.
std::string joined(std::string log) {
  for (std::size_t at; (at = log.find("\n ")) != std::string::npos;) log.replace(at, 2, " ");
  return log;
}

class ApplySession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write(BASE, run_of("01/01/2024", 30));
    ASSERT_EQ(apply_headless(BASE).status, 0);
    dir_.write(BASE, run_of("02/01/2024", 60));
  }
  std::vector<std::string> history() const { return history_file_bytes(dir_, "RUN"); }

  // kvapply of the second run must be refused with `message`, changing
  // nothing at all.
  void expect_refused(const std::string& message) {
    const std::vector<std::string> before = history();
    const std::string journal = dir_.exists("RUN.JNL") ? dir_.read("RUN.JNL") : "";
    const ApplyOutcome refused = apply_headless(BASE);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(joined(refused.log).find(message), std::string::npos) << refused.log;
    EXPECT_EQ(history(), before);
    if (!journal.empty()) {
      EXPECT_EQ(dir_.read("RUN.JNL"), journal);
    }
  }

  TempDir dir_;
};

TEST_F(ApplySession, AHistoryInUseIsRefusedWithItsHolder) {
  HistoryLock other;  // a program holding the history, as another process would
  ASSERT_TRUE(other.take("RUN.LCK", LockMode::Exclusive).taken());
  expect_refused("The history RUN is in use by another program (process " + std::to_string(getpid()) + ")");
  // A journal a live program is writing is its own: left alone.
  dir_.write("RUN.JNL", "a journal being written");
  expect_refused("in use by another program");
  other.release();
  std::remove("RUN.JNL");
  ASSERT_TRUE(other.take("RUN.LCK", LockMode::Shared).taken());  // a reader
  expect_refused("The history RUN is in use by another program.");
}

TEST_F(ApplySession, AFilesystemWithoutLocksIsRefused) {
  lock_fail_for_test(ENOLCK);
  expect_refused("cannot be locked against other programs: RUN.LCK is on a filesystem without locks");
  lock_fail_for_test(0);
}

TEST_F(ApplySession, JournalsThatCannotBeTrustedAreKeptAndNothingChanges) {
  dir_.write("RUN.JNL", "KVJRNL1\n" + std::string(40, 'x'));  // a header, then bytes: damaged
  expect_refused("has a journal RUN.JNL that is damaged");
  dir_.write("RUN.JNL", "something else entirely");
  expect_refused("has a journal RUN.JNL that belongs to other files");
}

TEST_F(ApplySession, ABaseFileNamedAsOneOfTheHistorysFilesIsRefused) {
  for (const char* name : {"RUN.LCK", "RUN.JNL", "RUN.X31"}) {
    SCOPED_TRACE(name);
    const std::string own = dir_.exists(name) ? dir_.read(name) : "";
    dir_.write("RUN.BAK", dir_.read(BASE));
    std::rename("RUN.BAK", name);
    const ApplyOutcome refused = apply_headless(name);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(joined(refused.log).find("is one of the history's own files"), std::string::npos) << refused.log;
    EXPECT_EQ(dir_.read(name), dir_.read(BASE));  // the listing is untouched
    if (own.empty()) std::remove(name); else dir_.write(name, own);
  }
}

TEST_F(ApplySession, AnIncompleteHistoryIsNotRebuiltWithoutAPerson) {
  std::remove("RUN.X12");
  const std::vector<std::string> files = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X21", "RUN.X31"};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(dir_.read(f));
  const ApplyOutcome refused = apply_headless(BASE);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(joined(refused.log).find("The history RUN is incomplete: RUN.X12 missing"), std::string::npos)
      << refused.log;
  std::vector<std::string> after;
  for (const auto& f : files) after.push_back(dir_.read(f));
  EXPECT_EQ(after, before);
  EXPECT_FALSE(dir_.exists("RUN.X12"));
  EXPECT_FALSE(dir_.exists("RUN.OLD"));
}

TEST_F(ApplySession, TheRunAfterAnInterruptedOneSaysItWasUndoneAndCompletesIt) {
  io_pretend_syncs(true);
  const std::vector<std::string> before = history();
  io_crash_at(40);  // part way through the second run
  apply_headless(BASE);
  io_clear_faults();
  ASSERT_TRUE(dir_.exists("RUN.JNL"));
  const ApplyOutcome next = apply_headless(BASE);
  io_pretend_syncs(false);
  EXPECT_EQ(next.status, 0) << next.log;
  EXPECT_NE(joined(next.log).find("The last change to the history RUN (kvapply RUN.TXT) was interrupted. The "
                                  "history is back as it was before it. Applying the run again completes it."),
            std::string::npos)
      << next.log;
  EXPECT_NE(history(), before);
  EXPECT_EQ(described_records(BASE, "20240201").size(), 30u);  // the 30 files the second run adds
  EXPECT_EQ(history_faults("RUN"), std::vector<std::string>{});
}

TEST_F(ApplySession, CreationNamesTheMaintenanceCommandOnStandardError) {
  TempDir fresh;
  fresh.write(BASE, run_of("01/01/2024", 3));
  const ApplyOutcome created = apply_headless(BASE);
  ASSERT_EQ(created.status, 0);
  EXPECT_NE(created.log.find("kvapply: to widen the history's paths or delete old records, use kvmaint"),
            std::string::npos)
      << created.log;
}

}  // namespace
}  // namespace kv::test
