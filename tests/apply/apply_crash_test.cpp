// kvapply under the io fault layer: a process that dies at a chosen change
// (with or without losing what it had not synced) and a disk that fills
// part way through a run, over a three-run series. Each is held against
// the same series applied without a fault: after the fault and the next
// open's recovery the history is exactly as before the run or as after it,
// never between, and applying the run again gives the uninterrupted
// history byte for byte, which the checker finds sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apply/kvapply.h"
#include "db/index_file.h"
#include "db/io.h"
#include "db/journal.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* BASE = "RUN.TXT";
const std::vector<std::string> SEVEN = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11",
                                        "RUN.X12", "RUN.X21", "RUN.X31"};

// The seven files' bytes; nullopt for a file that does not exist.
using Files = std::vector<std::optional<std::string>>;

// A listing of `dirs` directories of 40 files; `changed` of each
// directory's files get another size, the first `gone` are left out and
// `added` new ones appear.
std::string listing(const char* date, int changed, int gone, int added) {
  std::vector<std::string> lines{dir_line("C:\\")};
  for (int d = 0; d < 3; ++d) {
    lines.push_back(dir_line("C:\\DIR" + std::to_string(d)));
    for (int i = gone; i < 40 + added; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d", i);
      lines.push_back(file_line(name, "TXT", i < changed ? "999" : std::to_string(100 + i)));
    }
  }
  return base_file(date, "10:00:00", lines);
}

const std::string RUNS[] = {listing("01/01/2024", 0, 0, 0), listing("02/01/2024", 7, 5, 6),
                            listing("03/01/2024", 12, 9, 10)};

class ApplyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A cache of five buffers: nodes are written back all through a run,
    // not only at its end.
    cache_set_free_memory_for_test(0);
    // The fault layer's record stands for the disk.
    io_pretend_syncs(true);
    after_.push_back(files());
    for (const std::string& run : RUNS) {
      dir_.write(BASE, run);
      io_clear_faults();
      ApplyOutcome outcome = apply_headless(BASE);
      ASSERT_EQ(outcome.status, 0) << outcome.log;
      changes_.push_back(io_change_count());
      writes_.push_back(io_write_count());
      after_.push_back(files());
    }
    io_clear_faults();
  }
  void TearDown() override {
    io_clear_faults();
    io_pretend_syncs(false);
    cache_set_free_memory_for_test(-1);
  }

  Files files() const {
    Files f;
    for (const std::string& name : SEVEN)
      f.push_back(dir_.exists(name) ? std::optional(dir_.read(name)) : std::nullopt);
    return f;
  }
  void restore(const Files& f) const {
    std::remove("RUN.JNL");
    for (std::size_t i = 0; i < SEVEN.size(); ++i) {
      std::remove(SEVEN[i].c_str());
      if (f[i]) dir_.write(SEVEN[i], *f[i]);
    }
  }

  // Points of a run with n changes: the first and last ten (the start and
  // the commit of the change) and every stride-th between.
  static std::vector<long> points(long n) {
    std::vector<long> p;
    const long stride = std::max(1L, n / 25);
    for (long i = 1; i <= n; i += (i < 10 || i > n - 10) ? 1 : stride) p.push_back(i);
    return p;
  }

  // After a fault in run k (0 up): the history, once recovered, is as
  // before the run or as after it; applying the run again (when it had not
  // completed) gives the uninterrupted history.
  void expect_recovered_and_completed(int k, const std::string& trace) {
    SCOPED_TRACE(trace);
    io_clear_faults();
    const JournalRecovery r = journal_recover("RUN.JNL", SEVEN);
    ASSERT_TRUE(r.outcome == JournalRecovery::None || r.outcome == JournalRecovery::Discarded ||
                r.outcome == JournalRecovery::RolledBack)
        << r.outcome;
    const Files now = files();
    ASSERT_TRUE(now == after_[k] || now == after_[k + 1]) << "the history is between two runs";
    if (now == after_[k]) {
      const ApplyOutcome again = apply_headless(BASE);
      ASSERT_EQ(again.status, 0) << again.log;
    }
    ASSERT_TRUE(files() == after_[k + 1]);
    EXPECT_EQ(history_faults("RUN"), std::vector<std::string>{});
  }

  TempDir dir_;
  std::vector<Files> after_;  // after_[k]: after k runs (after_[0]: none)
  std::vector<long> changes_, writes_;
};

TEST_F(ApplyFaults, AKillOrAPowerLossAtAnyChangeLeavesTheHistoryBeforeOrAfterTheRun) {
  for (bool power_loss : {false, true}) {
    for (int k = 0; k < 3; ++k) {
      for (long n : points(changes_[k])) {
        restore(after_[k]);
        dir_.write(BASE, RUNS[k]);
        io_track_power_loss(power_loss);
        io_crash_at(n);
        apply_headless(BASE);
        ASSERT_TRUE(io_crashed());
        if (power_loss) io_power_loss();
        expect_recovered_and_completed(k, "run " + std::to_string(k + 1) + (power_loss ? ", power lost" : ", killed") +
                                              " at change " + std::to_string(n));
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(ApplyFaults, AFullDiskRollsTheRunBackAndTheRunAppliesOnceThereIsSpace) {
  for (int k = 0; k < 3; ++k) {
    for (long n : points(writes_[k])) {
      SCOPED_TRACE("run " + std::to_string(k + 1) + ", disk full from write " + std::to_string(n));
      restore(after_[k]);
      dir_.write(BASE, RUNS[k]);
      io_fail_writes(n, true, IoFault::Full);
      const ApplyOutcome full = apply_headless(BASE);
      io_clear_faults();
      if (full.status == 0) {
        // Every write that needed space came before n.
        ASSERT_TRUE(files() == after_[k + 1]);
        continue;
      }
      EXPECT_NE(full.log.find("No space left on device"), std::string::npos) << full.log;
      ASSERT_TRUE(files() == after_[k]) << full.log;
      EXPECT_FALSE(dir_.exists("RUN.JNL"));
      const ApplyOutcome freed = apply_headless(BASE);
      ASSERT_EQ(freed.status, 0) << freed.log;
      ASSERT_TRUE(files() == after_[k + 1]);
    }
  }
}

}  // namespace
}  // namespace kv::test
