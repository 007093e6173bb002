// The lock between programs: shared and exclusive holders, the holder's
// process id, and the refusals that must never turn into an unlocked run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "db/lock.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* LOCK = "RUN.LCK";

TEST(HistoryLock, SharedHoldersShareAndAnExclusiveOneExcludesEveryOther) {
  struct Case {
    const char* name;
    LockMode first, second;
    bool second_taken;
  };
  const Case cases[] = {
      {"two readers", LockMode::Shared, LockMode::Shared, true},
      {"writer then reader", LockMode::Exclusive, LockMode::Shared, false},
      {"reader then writer", LockMode::Shared, LockMode::Exclusive, false},
      {"two writers", LockMode::Exclusive, LockMode::Exclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HistoryLock first, second;
    ASSERT_TRUE(first.take(LOCK, c.first).taken());
    const LockStatus s = second.take(LOCK, c.second);
    EXPECT_EQ(s.taken(), c.second_taken);
    EXPECT_EQ(second.held(), c.second_taken);
    if (!c.second_taken) {
      EXPECT_EQ(s.outcome, LockStatus::Busy);
      // Only an exclusive holder names itself.
      EXPECT_EQ(s.holder_pid, c.first == LockMode::Exclusive ? static_cast<long>(getpid()) : 0);
    }
    // Once the first lets go, the second gets in.
    first.release();
    EXPECT_TRUE(second.take(LOCK, c.second).taken());
  }
}

TEST(HistoryLock, ChangingModeIsRefusedWhileAnotherHolderConflictsAndKeepsTheOldMode) {
  TempDir dir;
  HistoryLock reader, other;
  ASSERT_TRUE(reader.take(LOCK, LockMode::Shared).taken());
  ASSERT_TRUE(other.take(LOCK, LockMode::Shared).taken());
  EXPECT_EQ(reader.change(LockMode::Exclusive).outcome, LockStatus::Busy);
  EXPECT_EQ(reader.mode(), LockMode::Shared);
  other.release();
  EXPECT_TRUE(reader.change(LockMode::Exclusive).taken());
  HistoryLock writer;
  EXPECT_EQ(writer.take(LOCK, LockMode::Exclusive).holder_pid, static_cast<long>(getpid()));
  EXPECT_TRUE(reader.change(LockMode::Shared).taken());
  EXPECT_FALSE(writer.take(LOCK, LockMode::Exclusive).taken());
}

TEST(HistoryLock, AHolderThatGoesAwayLeavesTheLockToTheNext) {
  TempDir dir;
  HistoryLock next;
  {
    HistoryLock gone;
    ASSERT_TRUE(gone.take(LOCK, LockMode::Exclusive).taken());
  }
  EXPECT_TRUE(next.take(LOCK, LockMode::Exclusive).taken());
  EXPECT_TRUE(dir.exists(LOCK));  // the file stays for the next reader
}

TEST(HistoryLock, ALockFileRemovedWhileHeldDoesNotLetASecondWriterIn) {
  TempDir dir;
  HistoryLock first, second;
  ASSERT_TRUE(first.take(LOCK, LockMode::Exclusive).taken());
  ASSERT_EQ(::unlink(LOCK), 0);
  // A new file of the name is a new lock: the second writer gets it, and
  // a third finds it held.
  EXPECT_TRUE(second.take(LOCK, LockMode::Exclusive).taken());
  HistoryLock third;
  EXPECT_EQ(third.take(LOCK, LockMode::Exclusive).outcome, LockStatus::Busy);
}

TEST(HistoryLock, RefusesWhatItCannotTrust) {
  TempDir dir;
  dir.write("TARGET", "not a lock");
  ASSERT_EQ(::symlink("TARGET", "LINK.LCK"), 0);
  ASSERT_EQ(::mkdir("DIR.LCK", 0777), 0);
  HistoryLock lock;
  const LockStatus link = lock.take("LINK.LCK", LockMode::Exclusive);
  EXPECT_EQ(link.outcome, LockStatus::CannotOpen);
  EXPECT_EQ(link.error, ELOOP);
  EXPECT_EQ(dir.read("TARGET"), "not a lock");  // never written through the link
  EXPECT_EQ(lock.take("DIR.LCK", LockMode::Shared).outcome, LockStatus::CannotOpen);
  EXPECT_EQ(lock.take("NO/SUCH/DIR.LCK", LockMode::Exclusive).outcome, LockStatus::CannotOpen);
  EXPECT_FALSE(lock.held());
  if (geteuid() != 0) {  // permissions bind everyone but root
    ASSERT_EQ(::mkdir("SHUT", 0555), 0);
    const LockStatus shut = lock.take("SHUT/RUN.LCK", LockMode::Shared);
    EXPECT_EQ(shut.outcome, LockStatus::CannotOpen);
    EXPECT_EQ(shut.error, EACCES);  // why it cannot be made, not that it is missing
  }

  // A filesystem without locks is refused, never run unlocked.
  lock_fail_for_test(ENOLCK);
  const LockStatus none = lock.take(LOCK, LockMode::Exclusive);
  lock_fail_for_test(0);
  EXPECT_EQ(none.outcome, LockStatus::Unsupported);
  EXPECT_EQ(none.error, ENOLCK);
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace kv::test
