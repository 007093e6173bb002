// The merge's edge cases and the disk space totals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apply/disk_space.h"
#include "apply_fixture.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

const char* BASE = "RUN.TXT";

// The records logged on one date ("yyyymmdd").
std::vector<std::string> records_of(const std::string& log_date) {
  return described_records(BASE, log_date);
}

std::vector<std::string> space() { return described_disk_space(BASE); }

BaseLine line_of(const std::string& text) {
  BaseLine line;
  std::memcpy(line.text, text.data(), text.size());
  line.text[text.size()] = '\0';
  line.length = static_cast<int>(text.size());
  return line;
}

TEST(ApplyDiskSpace, SizeColumnIsReadAsAStringToLongWould) {
  struct Case {
    const char* size;
    std::int64_t expected;
  };
  for (const Case& c : {Case{"1234", 1234}, Case{"0", 0}, Case{"0123", 0}, Case{"LOCKED", 0},
                        Case{" 12", 0}, Case{"-5", -5}, Case{"+7", 7}, Case{"12AB", 12},
                        Case{"", 0}, Case{"9999999999", 9999999999LL}, Case{"-", 0},
                        // White space strtol skips, other than the space
                        // that ends the column's text.
                        Case{"\t12", 12}, Case{"\v\f-3", -3}, Case{"\t 12", 0}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(file_line_size(line_of("  F     NAME      EXT   " + std::string(c.size))), c.expected);
  }
  // Only columns 24-33 count: an eleventh digit is not part of the size.
  EXPECT_EQ(file_line_size(line_of("  F     NAME      EXT   12345678901")), 1234567890);
}

TEST(ApplyDiskSpace, TotalsAreWrittenIn11CharactersAndClampedToThem) {
  struct Case {
    std::int64_t total;
    const char* text;
  };
  for (const Case& c : {Case{0, "          0"}, Case{64479, "      64479"},
                        Case{99999999999LL, "99999999999"}, Case{100000000000LL, "99999999999"},
                        Case{-9999999999LL, "-9999999999"}, Case{-10000000000LL, "-9999999999"}}) {
    char out[12];
    format_space_total(c.total, out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(ApplyDiskSpace, PerDriveAndRunWithLargeSumsAndSplitStretches) {
  TempDir dir;
  std::vector<std::string> lines{dir_line("C:\\")};
  // 3 GB on C: a 32-bit sum would wrap.
  for (const char* name : {"A", "B", "C"}) lines.push_back(file_line(name, "BIN", "1000000000"));
  lines.push_back(dir_line("D:\\BIG"));
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"})
    lines.push_back(file_line(name, "BIN", "9999999999"));
  lines.push_back(dir_line("E:\\"));
  lines.push_back(file_line("NEG", "BIN", "-40"));
  lines.push_back(file_line("POS", "BIN", "+50"));
  // Drive C again: its record holds this stretch only.
  lines.push_back(dir_line("C:\\ZZZ"));
  lines.push_back(file_line("LATE", "BIN", "5"));
  dir.write(BASE, base_file("08/01/1992", "07:00:00", lines));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  EXPECT_EQ(space(), (std::vector<std::string>{"19920801|070000|C|          5",
                                                "19920801|070000|D|99999999999",
                                                "19920801|070000|E|         10"}));
}

TEST(ApplyDiskSpace, TheSameRunAgainReplacesItsTotals) {
  // Root files count in the totals but are never logged, so the same run
  // with other root file sizes changes only the totals.
  auto run = [](const char* c_size, const char* d_size) {
    return base_file("08/01/1992", "07:00:00",
                     {dir_line("C:\\"), file_line("R", "BIN", c_size), dir_line("C:\\X"),
                      file_line("A", "BIN", "10"), dir_line("D:\\"), file_line("R", "BIN", d_size)});
  };
  TempDir dir;
  dir.write(BASE, run("1", "2"));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  dir.write(BASE, run("100", "200"));
  ApplyRun again({BASE}, {keys::of_char('y')});
  ASSERT_EQ(again.status, 0) << again.console.log;
  EXPECT_EQ(again.out.str(), totals_text(ApplyTotals{0, 0, 0, 5}));
  EXPECT_EQ(space(), (std::vector<std::string>{"19920801|070000|C|        110",
                                                "19920801|070000|D|        200"}));
}

TEST(ApplyDiskSpace, ABaseFileWithoutDirectoriesWritesNoRecord) {
  TempDir dir;
  dir.write(BASE, base_file("08/01/1992", "07:00:00", {file_line("LOOSE", "TXT", "10")}));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  EXPECT_TRUE(space().empty());
  // A file before any directory belongs to none: not logged.
  EXPECT_EQ(history_records(BASE).size(), 1u);
}

TEST(ApplyMerge, SizeWordsAndShortLines) {
  TempDir dir;
  dir.write(BASE, base_file("09/01/1992", "10:00:00",
                            {dir_line("C:\\W"), word_line("SAME", "PAR", "LOCKED"),
                             file_line("TOWORD", "PAR", "1234567", "01/01/92", "01:00a", "AAAA", "BBBB"),
                             "  F     SHORT     TXT   42"}));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  EXPECT_EQ(records_of("19920901"),
            (std::vector<std::string>{
                "19920901|100000|        |   |00000000|000000|          |    |    |P|A|C:\\W",
                "19920901|100000|SAME    |PAR|        |      |LOCKED    |    |    |F|A|C:\\W",
                "19920901|100000|SHORT   |TXT|        |      |42        |    |    |F|A|C:\\W",
                "19920901|100000|TOWORD  |PAR|01/01/92|01:00a|1234567   |AAAA|BBBB|F|A|C:\\W"}));

  dir.write(BASE, base_file("09/02/1992", "10:00:00",
                            {dir_line("C:\\W"), word_line("SAME", "PAR", "LOCKED"),
                             "  F     SHORT     TXT   42",
                             word_line("TOWORD", "PAR", "HIDDEN")}));
  ApplyRun second({BASE});
  ASSERT_EQ(second.status, 0);
  // The word unchanged and the short line unchanged log nothing; the size
  // that became a word keeps only the word.
  EXPECT_EQ(records_of("19920902"),
            (std::vector<std::string>{
                "19920902|100000|TOWORD  |PAR|        |      |HIDDEN    |    |    |F|C|C:\\W"}));
}

TEST(ApplyMerge, ASmallerExtensionIsAnAdditionBeforeTheGroupIsCompared) {
  TempDir dir;
  dir.write(BASE, base_file("09/01/1992", "10:00:00",
                            {dir_line("C:\\X"), file_line("FILE", "C", "1")}));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  dir.write(BASE, base_file("09/02/1992", "10:00:00",
                            {dir_line("C:\\X"), file_line("FILE", "B", "1"), file_line("FILE", "C", "2")}));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  std::vector<std::string> events;
  for (const std::string& r : records_of("19920902")) events.push_back(r.substr(16, 13) + r.substr(66, 3));
  EXPECT_EQ(events, (std::vector<std::string>{"FILE    |B  |F|A", "FILE    |C  |F|C"}));
}

TEST(ApplyMerge, BaseFileQuirksAreReadAsTheScannerMeantThem) {
  TempDir dir;
  // Header on line 2, CR LF endings, junk between entries, and a directory
  // line of 300 characters whose rest becomes a line of its own (not an
  // entry: neither 'D' in column 0 nor 'F' in column 2).
  std::string text = "SCANNER 4.1\r\n" + header_line("10/01/1992", "10:00:00") + "\r\n" +
                     dir_line("C:\\DOS") + "\r\n\r\n   TOTALS: nothing here\r\n" +
                     file_line("MEM", "EXE", "1") + "\r\n" + std::string(300, 'x') + "\r\n";
  dir.write(BASE, text);
  ApplyRun run({BASE}, {keys::ENTER, keys::ENTER});
  ASSERT_EQ(run.status, 0) << run.console.log;
  EXPECT_EQ(records_of("19921001"),
            (std::vector<std::string>{
                "19921001|100000|        |   |00000000|000000|          |    |    |P|A|C:\\DOS",
                "19921001|100000|MEM     |EXE|01/01/92|12:00a|1         |0000|0000|F|A|C:\\DOS"}));
}

}  // namespace
}  // namespace kv::test
