// The rollback journal on plain files: what a change keeps, what commit and
// rollback leave, and the journals found on disk that must not be trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/crc32.h"
#include "db/io.h"
#include "db/journal.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

// The journal's checksum is the CRC-32 of gzip and zlib, so that a journal
// left by an earlier build still recovers: the check value of "123456789",
// and a bit-at-a-time reference over lengths around a page, whole and in
// two calls.
TEST(JournalChecksum, IsTheGzipCrc32WholeAndInPieces) {
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  auto reference = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  std::string bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 4200; ++i) bytes += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t n : {1u, 3u, 20u, 4095u, 4096u, 4116u, 4200u}) {
    std::string part = bytes.substr(0, n);
    EXPECT_EQ(crc32_update(0, part.data(), n), reference(part)) << n;
    std::size_t cut = n / 3;
    EXPECT_EQ(crc32_update(crc32_update(0, part.data(), cut), part.data() + cut, n - cut), reference(part)) << n;
  }
}

constexpr const char* JOURNAL = "H.JNL";
const std::vector<std::string> FILES = {"H.A", "H.B"};

class Journal : public ::testing::Test {
 public:
  void SetUp() override {
    io_pretend_syncs(true);
    dir_.write("H.A", std::string(3 * 4096 + 100, 'a'));
    dir_.write("H.B", "b-original");
    before_ = {dir_.read("H.A"), dir_.read("H.B")};
  }
  void TearDown() override {
    journal_detach();
    io_clear_faults();
    io_pretend_syncs(false);
  }

  std::vector<std::string> now() const { return {dir_.read("H.A"), dir_.read("H.B")}; }

  // A change left as a killed program leaves it: H.B's page and pages 0
  // and 2 of H.A overwritten (in that order), both files grown, the
  // journal on disk.
  void interrupted_change() {
    ASSERT_TRUE(journal_attach(JOURNAL, FILES, "test change"));
    int a = io_open("H.A"), b = io_open("H.B");
    ASSERT_EQ(io_write_at(b, "B", 1, 0), 1);
    ASSERT_EQ(io_write_at(b, "-more", 5, 10), 5);
    ASSERT_EQ(io_write_at(a, "XXXX", 4, 10), 4);
    ASSERT_EQ(io_write_at(a, "YYYY", 4, 2 * 4096 + 1), 4);
    ASSERT_EQ(io_write_at(a, "grown", 5, 3 * 4096 + 100), 5);
    io_close(a);
    io_close(b);
    journal_detach();
    ASSERT_NE(now(), before_);
  }

  TempDir dir_;
  std::vector<std::string> before_;
};

TEST_F(Journal, WritesAreRefusedWhenTheJournalCannotKeepThem) {
  ASSERT_TRUE(journal_attach(JOURNAL, FILES, "full"));
  int a = io_open("H.A");
  io_fail_writes(1, true, IoFault::Full);  // the journal cannot grow: the overwrite must not happen
  EXPECT_EQ(io_write_at(a, "XXXX", 4, 10), 0);
  EXPECT_EQ(io_last_failure().error, ENOSPC);
  io_clear_faults();
  io_close(a);
  EXPECT_EQ(dir_.read("H.A"), before_[0]);
  ASSERT_TRUE(journal_rollback());
  EXPECT_FALSE(dir_.exists(JOURNAL));
}

TEST_F(Journal, ACommittedChangeStaysAndAnInterruptedOneIsUndone) {
  interrupted_change();
  const JournalRecovery r = journal_recover(JOURNAL, FILES);
  EXPECT_EQ(r.outcome, JournalRecovery::RolledBack);
  EXPECT_EQ(r.label, "test change");
  EXPECT_EQ(now(), before_);
  EXPECT_FALSE(dir_.exists(JOURNAL));

  ASSERT_TRUE(journal_attach(JOURNAL, FILES, "kept"));
  int a = io_open("H.A");
  ASSERT_EQ(io_write_at(a, "ZZ", 2, 5000), 2);
  io_close(a);
  ASSERT_TRUE(journal_commit());
  EXPECT_FALSE(dir_.exists(JOURNAL));
  EXPECT_EQ(dir_.read("H.A").substr(5000, 2), "ZZ");
  EXPECT_EQ(journal_recover(JOURNAL, FILES).outcome, JournalRecovery::None);
}

// A program may reach the history through another path than the one that
// left the journal (from its directory, then from elsewhere): the journal
// lies beside its files and is still theirs; files of other names are not.
TEST_F(Journal, AJournalIsRecoveredThroughAnotherPathToTheSameFiles) {
  interrupted_change();
  const std::string dir = dir_.path();
  EXPECT_EQ(journal_recover(dir + "/H.JNL", {dir + "/H.B", dir + "/H.A"}).outcome, JournalRecovery::Foreign);
  const JournalRecovery r = journal_recover(dir + "/H.JNL", {dir + "/H.A", dir + "/./H.B"});
  EXPECT_EQ(r.outcome, JournalRecovery::RolledBack);
  EXPECT_EQ(now(), before_);
}

TEST_F(Journal, OnlyOverwrittenPagesAreCopiedOnceAndABatchTakesOneSync) {
  ASSERT_TRUE(journal_attach(JOURNAL, FILES, "batch"));
  int a = io_open("H.A");
  // Appends need no copy; the header sync starts the change.
  ASSERT_EQ(io_write_at(a, "tail", 4, 3 * 4096 + 100), 4);
  EXPECT_EQ(journal_stats().pages, 0);
  const long syncs = journal_stats().syncs;
  for (std::int64_t page : {0, 1, 2}) ASSERT_TRUE(journal_protect(a, page * 4096, 4096));
  EXPECT_EQ(journal_stats().pages, 3);
  for (std::int64_t page : {0, 1, 2}) ASSERT_EQ(io_write_at(a, "w", 1, page * 4096 + 7), 1);
  ASSERT_EQ(io_write_at(a, "again", 5, 20), 5);
  EXPECT_EQ(journal_stats().pages, 3);
  EXPECT_EQ(journal_stats().syncs, syncs + 1);
  io_close(a);
  ASSERT_TRUE(journal_rollback());
  EXPECT_EQ(now(), before_);
}

TEST_F(Journal, FilesCreatedInAChangeGoAgainWhenItIsUndone) {
  const std::vector<std::string> files = {"H.A", "H.NEW"};
  ASSERT_TRUE(journal_attach(JOURNAL, files, "create"));
  ASSERT_TRUE(io_create_file("H.NEW", "fresh", 5));
  int n = io_open("H.NEW");
  ASSERT_EQ(io_write_at(n, std::string(9000, 'n').data(), 9000, 5), 9000);
  io_close(n);
  journal_detach();
  EXPECT_EQ(journal_recover(JOURNAL, files).outcome, JournalRecovery::RolledBack);
  EXPECT_FALSE(dir_.exists("H.NEW"));
  EXPECT_EQ(dir_.read("H.A"), before_[0]);
}

TEST_F(Journal, UntrustedJournalsChangeNothing) {
  struct Case {
    const char* name;
    void (*damage)(Journal&);
    JournalRecovery::Outcome outcome;
    bool journal_kept;
    bool files_as_before;
  };
  const Case cases[] = {
      {"empty: never synced", [](Journal& t) { t.dir_.write(JOURNAL, ""); }, JournalRecovery::Discarded, false,
       true},
      {"zeros: never synced", [](Journal& t) { t.dir_.write(JOURNAL, std::string(300, '\0')); },
       JournalRecovery::Discarded, false, true},
      {"torn header",
       [](Journal& t) {
         t.interrupted_change();
         t.dir_.write(JOURNAL, t.dir_.read(JOURNAL).substr(0, 12));
       },
       JournalRecovery::Discarded, false, false},
      {"some other file", [](Journal& t) { t.dir_.write(JOURNAL, "a note someone left here"); },
       JournalRecovery::Foreign, true, true},
      {"damaged header",
       [](Journal& t) {
         t.interrupted_change();
         std::string j = t.dir_.read(JOURNAL);
         j[22] ^= 0x40;  // in the label
         t.dir_.write(JOURNAL, j);
       },
       JournalRecovery::Damaged, true, false},
      {"another history's journal",
       [](Journal& t) {
         t.interrupted_change();
         // H.A is now another file of the same name.
         ASSERT_EQ(::rename("H.A", "H.C"), 0);
         t.dir_.write("H.A", t.dir_.read("H.C"));
       },
       JournalRecovery::Foreign, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("H.A", before_[0]);
    dir_.write("H.B", before_[1]);
    std::remove(JOURNAL);
    c.damage(*this);
    const std::vector<std::string> files = now();
    const std::string journal = dir_.exists(JOURNAL) ? dir_.read(JOURNAL) : "";
    EXPECT_EQ(journal_recover(JOURNAL, FILES).outcome, c.outcome);
    EXPECT_EQ(now(), files);  // nothing changed
    EXPECT_EQ(dir_.exists(JOURNAL), c.journal_kept);
    if (c.journal_kept) {
      EXPECT_EQ(dir_.read(JOURNAL), journal);
    }
    EXPECT_EQ(files == before_, c.files_as_before);
  }
}

TEST_F(Journal, ATornEntryEndsTheJournalAndTheEntriesBeforeItAreUndone) {
  interrupted_change();
  std::string j = dir_.read(JOURNAL);
  // The last entry (page 2 of H.A) loses its tail: its page was never
  // overwritten, so only page 0 and the sizes are undone.
  dir_.write(JOURNAL, j.substr(0, j.size() - 100));
  std::string a = dir_.read("H.A");
  a.replace(2 * 4096 + 1, 4, before_[0].substr(2 * 4096 + 1, 4));
  dir_.write("H.A", a);
  EXPECT_EQ(journal_recover(JOURNAL, FILES).outcome, JournalRecovery::RolledBack);
  EXPECT_EQ(now(), before_);
}

}  // namespace
}  // namespace kv::test
