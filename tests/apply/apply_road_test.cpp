// The typical road: a new history from a run, later runs with every kind of
// event, the same run again, an older run and a run one second newer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apply/kvapply.h"
#include "apply_fixture.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

// The helpers below all take this name and find the history through it: history_file_bytes reads
// the files by the stem "TALLY", and every run rewrites this one file before kvapply is called.
const char* BASE = "TALLY.TXT";

// Run 1: two drives, a root directory with a file, nested directories,
// a size word.
std::string run1() {
  // The header date 03/14/1992 and time 09:15:30 come back in every record of this run as the
  // stamp "19920314|091530|"; the blank line and the remark line are not entries, so nothing is
  // logged for them.
  return base_file("03/14/1992", "09:15:30",
                   {dir_line("C:\\"),
                    file_line("ROOT", "TXT", "100"),
                    dir_line("C:\\DOS"),
                    file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                    file_line("MODE", "COM", "23537", "04/09/91", "05:00a", "C0DE", "B00C"),
                    dir_line("C:\\DOS\\TEMP"),
                    file_line("SCRATCH", "TMP", "1024", "03/13/92", "11:47p", "0000", "FFFF"),
                    "",
                    "remark lines are skipped",
                    dir_line("D:\\DATA"),
                    file_line("A", "DBF", "500", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("B", "DBF", "600", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("C", "DBF", "700", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("D", "DBF", "800", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("E", "DBF", "900", "03/01/92", "08:00a", "1111", "2222"),
                    word_line("W", "PAR", "LOCKED")});
}

// Run 2: MODE.COM and C:\DOS\TEMP gone; one change of each data column in
// A to E; the word unchanged; NEW.DBF and D:\DATA\OLD new; the root file
// changed (not logged).
std::string run2(const char* time = "18:40:05", const char* date = "03/21/1992") {
  // The defaults give the stamp 19920321 184005; run2("18:40:04") keeps the date and moves the
  // time one second before that, which is how the older-run test gets a run just older than the
  // one on file.
  return base_file(date, time,
                   {dir_line("C:\\"),
                    file_line("ROOT", "TXT", "120"),
                    dir_line("C:\\DOS"),
                    file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                    dir_line("D:\\DATA"),
                    file_line("A", "DBF", "501", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("B", "DBF", "600", "03/02/92", "08:00a", "1111", "2222"),
                    file_line("C", "DBF", "700", "03/01/92", "08:01a", "1111", "2222"),
                    file_line("D", "DBF", "800", "03/01/92", "08:00a", "1112", "2222"),
                    file_line("E", "DBF", "900", "03/01/92", "08:00a", "1111", "2223"),
                    file_line("NEW", "DBF", "50", "03/20/92", "09:00a", "ABCD", "EF01"),
                    word_line("W", "PAR", "LOCKED"),
                    dir_line("D:\\DATA\\OLD")});
}

// Run 3: the directory C:\DOS\TEMP, SCRATCH.TMP and MODE.COM come back;
// the word becomes a size; NEW.DBF is gone.
std::string run3(const char* time = "12:00:00") {
  // run3("12:00:01") is the same listing one second later, used to check that a newer run with
  // nothing new logs no records.
  return base_file("04/02/1992", time,
                   {dir_line("C:\\"),
                    file_line("ROOT", "TXT", "120"),
                    dir_line("C:\\DOS"),
                    file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                    file_line("MODE", "COM", "23537", "04/09/91", "05:00a", "C0DE", "B00C"),
                    dir_line("C:\\DOS\\TEMP"),
                    file_line("SCRATCH", "TMP", "2048", "04/01/92", "10:00a", "0001", "FFFE"),
                    dir_line("D:\\DATA"),
                    file_line("A", "DBF", "501", "03/01/92", "08:00a", "1111", "2222"),
                    file_line("B", "DBF", "600", "03/02/92", "08:00a", "1111", "2222"),
                    file_line("C", "DBF", "700", "03/01/92", "08:01a", "1111", "2222"),
                    file_line("D", "DBF", "800", "03/01/92", "08:00a", "1112", "2222"),
                    file_line("E", "DBF", "900", "03/01/92", "08:00a", "1111", "2223"),
                    file_line("W", "PAR", "2097152", "04/01/92", "09:00a", "0F0F", "F0F0"),
                    dir_line("D:\\DATA\\OLD")});
}

// The records logged by one run ("yyyymmdd|hhmmss"), in X11 order.
std::vector<std::string> logged_by(const std::string& date_time) {
  // described_records with no second argument returns the whole history, control record first;
  // with a date and time it returns only the records logged by that run.
  return described_records(BASE, date_time);
}

// Every run adds one total per drive it listed, and the list keeps the records of earlier runs, so
// it grows by two with each of these two-drive runs.
std::vector<std::string> space_records() { return described_disk_space(BASE); }

// The expected text is built by the same totals_text that kvapply's output is compared with, so
// only the four counters need to match.
std::string totals(long long a, long long c, long long d, long long t) {
  ApplyTotals x;
  x.additions = a;
  x.changes = c;
  x.deletions = d;
  x.total_on_file = t;
  return totals_text(x);
}

// The first record is the control record, with kind H, a zeroed stamp and the current run's date
// and time in its path; a file under a root directory such as ROOT.TXT adds to the drive's total
// but gets no record.
TEST(ApplyRoad, NewHistoryLogsEveryDirectoryAndEveryFileOutsideRoots) {
  TempDir dir;
  dir.write(BASE, run1());
  // With no history yet kvapply asks two questions: the first ENTER takes the default Y to build
  // it, and the second takes the offered path width, checked below as 16.
  ApplyRun run({BASE}, {keys::ENTER, keys::ENTER});  // build: Y; width: largest path
  ASSERT_EQ(run.status, 0) << run.console.log;
  EXPECT_EQ(history_path_width(BASE), 16);

  const char* S = "19920314|091530|";
  EXPECT_EQ(described_records(BASE),
            (std::vector<std::string>{
                "00000000|000000|        |   |00000000|000000|          |    |    |H| |19920314 091530",
                std::string(S) + "        |   |00000000|000000|          |    |    |P|A|C:\\",
                std::string(S) + "        |   |00000000|000000|          |    |    |P|A|C:\\DOS",
                std::string(S) + "MEM     |EXE|04/09/91|05:00a|39818     |5E11|0AF3|F|A|C:\\DOS",
                std::string(S) + "MODE    |COM|04/09/91|05:00a|23537     |C0DE|B00C|F|A|C:\\DOS",
                std::string(S) + "        |   |00000000|000000|          |    |    |P|A|C:\\DOS\\TEMP",
                std::string(S) + "SCRATCH |TMP|03/13/92|11:47p|1024      |0000|FFFF|F|A|C:\\DOS\\TEMP",
                std::string(S) + "        |   |00000000|000000|          |    |    |P|A|D:\\DATA",
                std::string(S) + "A       |DBF|03/01/92|08:00a|500       |1111|2222|F|A|D:\\DATA",
                std::string(S) + "B       |DBF|03/01/92|08:00a|600       |1111|2222|F|A|D:\\DATA",
                std::string(S) + "C       |DBF|03/01/92|08:00a|700       |1111|2222|F|A|D:\\DATA",
                std::string(S) + "D       |DBF|03/01/92|08:00a|800       |1111|2222|F|A|D:\\DATA",
                std::string(S) + "E       |DBF|03/01/92|08:00a|900       |1111|2222|F|A|D:\\DATA",
                std::string(S) + "W       |PAR|        |      |LOCKED    |    |    |F|A|D:\\DATA",
            }));
  // 4 directories and 9 files; the root file counts only in the space.
  EXPECT_EQ(run.out.str(), totals(13, 0, 0, 14));
  // C is 100 + 39818 + 23537 + 1024 = 64479 (the root file counts); D is 500 + 600 + 700 + 800 +
  // 900 = 3500, and the size word LOCKED adds 0.
  EXPECT_EQ(space_records(), (std::vector<std::string>{"19920314|091530|C|      64479",
                                                       "19920314|091530|D|       3500"}));

  // have_frame is set only by a flush that shows the apply heading on row 0, so these checks read
  // the last frame drawn before the screen was cleared.
  ASSERT_TRUE(run.console.have_frame);
  EXPECT_EQ(run.console.frame_text(22, 6, 20), "Additions:  13      ");
  // A counter of zero is left blank: the digit of Changes would sit at column 39 and that of
  // Deletions at column 66, and both are spaces in this frame.
  EXPECT_EQ(run.console.frame_text(22, 29, 12), "Changes:    ");
  EXPECT_EQ(run.console.frame_text(22, 54, 14), "Deletions:    ");
  EXPECT_EQ(run.console.frame_text(3, 19, 39), "Current Run:   03/14/1992  at  09:15:30");
  // "Last    Run:" takes columns 19-30, so "**none**" starts at column 43, the cell whose
  // attribute is checked next.
  EXPECT_EQ(run.console.frame_text(4, 19, 32), "Last    Run:            **none**");
  EXPECT_EQ(run.console.frame[4][43].attr, 0x1F);
  // The directory shown is the last one read, D:\DATA; its text starts after "Directory: " at
  // column 17.
  EXPECT_EQ(run.console.frame_text(7, 6, 28), "Directory: D:\\DATA          ");
  EXPECT_EQ(run.console.frame[7][17].attr, 0x1F);
  EXPECT_EQ(run.console.frame_text(10, 11, 56),
            "File      Ext   Size         Date     Time    CRC1  CRC2");
  // The newest file line on top of the list, columns 8-63 of its line.
  EXPECT_EQ(run.console.frame_text(12, 11, 30), "W         PAR   LOCKED        ");
  // Row 12 holds the newest file line, W.PAR, so the one read before it, E.DBF, has moved down to
  // row 13.
  EXPECT_EQ(run.console.frame_text(13, 11, 56),
            "E         DBF   900        03/01/92  08:00a   1111  2222");
  EXPECT_EQ(run.console.frame[13][11].attr, 0x1F);
  EXPECT_EQ(run.console.frame_text(0, 55, 20), "Base File: TALLY.TXT");
}

TEST(ApplyRoad, LaterRunsLogChangesDeletionsAdditionsAndComebacks) {
  TempDir dir;
  dir.write(BASE, run1());
  ASSERT_EQ(apply_headless(BASE).status, 0);

  dir.write(BASE, run2());
  ApplyRun second({BASE});
  ASSERT_EQ(second.status, 0) << second.console.log;
  const std::string S = "19920321|184005|";
  // ROOT.TXT changed from 100 to 120 but lies in a root directory, and W.PAR kept its word, so
  // neither is logged; C:\DOS\TEMP and SCRATCH.TMP are both logged as deleted, and every record
  // carries this run's stamp.
  EXPECT_EQ(logged_by("19920321|184005"),
            (std::vector<std::string>{
                S + "MODE    |COM|04/09/91|05:00a|23537     |C0DE|B00C|F|D|C:\\DOS",
                S + "        |   |00000000|000000|          |    |    |P|D|C:\\DOS\\TEMP",
                S + "SCRATCH |TMP|03/13/92|11:47p|1024      |0000|FFFF|F|D|C:\\DOS\\TEMP",
                S + "A       |DBF|03/01/92|08:00a|501       |1111|2222|F|C|D:\\DATA",
                S + "B       |DBF|03/02/92|08:00a|600       |1111|2222|F|C|D:\\DATA",
                S + "C       |DBF|03/01/92|08:01a|700       |1111|2222|F|C|D:\\DATA",
                S + "D       |DBF|03/01/92|08:00a|800       |1112|2222|F|C|D:\\DATA",
                S + "E       |DBF|03/01/92|08:00a|900       |1111|2223|F|C|D:\\DATA",
                S + "NEW     |DBF|03/20/92|09:00a|50        |ABCD|EF01|F|A|D:\\DATA",
                S + "        |   |00000000|000000|          |    |    |P|A|D:\\DATA\\OLD",
            }));
  // 14 records before, 10 logged now.
  EXPECT_EQ(second.out.str(), totals(2, 5, 3, 24));
  // 14 records from the first run plus the 10 logged by this one.
  EXPECT_EQ(history_records(BASE).size(), 24u);
  EXPECT_EQ(second.console.frame_text(3, 19, 39), "Current Run:   03/21/1992  at  18:40:05");
  EXPECT_EQ(second.console.frame_text(4, 19, 39), "Last    Run:   03/14/1992  at  09:15:30");
  EXPECT_EQ(second.console.frame_text(22, 6, 62),
            "Additions:  2          Changes:  5              Deletions:  3 ");
  // The control record's path is overwritten with the new run's date and time, which is what later
  // runs are compared with.
  EXPECT_EQ(std::string(history_records(BASE)[0].path, 15), "19920321 184005");

  dir.write(BASE, run3());
  ApplyRun third({BASE});
  ASSERT_EQ(third.status, 0) << third.console.log;
  const std::string T = "19920402|120000|";
  // MODE.COM, C:\DOS\TEMP and SCRATCH.TMP were deleted in run 2, so they come back as additions
  // (A), not changes; W.PAR going from a word to a size is a change.
  EXPECT_EQ(logged_by("19920402|120000"),
            (std::vector<std::string>{
                T + "MODE    |COM|04/09/91|05:00a|23537     |C0DE|B00C|F|A|C:\\DOS",
                T + "        |   |00000000|000000|          |    |    |P|A|C:\\DOS\\TEMP",
                T + "SCRATCH |TMP|04/01/92|10:00a|2048      |0001|FFFE|F|A|C:\\DOS\\TEMP",
                T + "NEW     |DBF|03/20/92|09:00a|50        |ABCD|EF01|F|D|D:\\DATA",
                T + "W       |PAR|04/01/92|09:00a|2097152   |0F0F|F0F0|F|C|D:\\DATA",
            }));
  // 3 additions + 1 change + 1 deletion gives 5 new records, so 24 + 5 = 29.
  EXPECT_EQ(third.out.str(), totals(3, 1, 1, 29));
  // Run 2: C is 120 + 39818 = 39938 and D is 501 + 600 + 700 + 800 + 900 + 50 = 3551; run 3: C
  // adds back 23537 and 2048 to reach 65523, and D swaps NEW.DBF's 50 for W.PAR's 2097152 to reach
  // 2100653.
  EXPECT_EQ(space_records(), (std::vector<std::string>{
                                 "19920314|091530|C|      64479",
                                 "19920314|091530|D|       3500",
                                 "19920321|184005|C|      39938",
                                 "19920321|184005|D|       3551",
                                 "19920402|120000|C|      65523",
                                 "19920402|120000|D|    2100653",
                             }));

  // Absent again: nothing more is logged for NEW.DBF (already deleted).
  dir.write(BASE, run3("12:00:01"));
  // No keys are scripted: a run newer than the one on file is applied without a question, and
  // status 0 shows the script never ran out.
  ApplyRun newer({BASE});
  ASSERT_EQ(newer.status, 0);
  EXPECT_EQ(newer.out.str(), totals(0, 0, 0, 29));
  EXPECT_TRUE(logged_by("19920402|120001").empty());
  // 16 characters are checked so the space after the time is included in the path field.
  EXPECT_EQ(std::string(history_records(BASE)[0].path, 16), "19920402 120001 ");
  // Six earlier totals plus two for this run: a run that logs nothing still writes its disk space
  // records.
  EXPECT_EQ(disk_space_records(BASE).size(), 8u);
}

TEST(ApplyRoad, SameRunAgainAsksAndEnterLeavesEverythingUnchanged) {
  TempDir dir;
  dir.write(BASE, run1());
  ASSERT_EQ(apply_headless(BASE).status, 0);
  const auto before = history_file_bytes(dir, "TALLY");

  // The same date and time as the last run brings up a question whose default is N, so ENTER stops
  // the run with status 1, prints no totals and leaves the history byte for byte as it was.
  ApplyRun declined({BASE}, {keys::ENTER});
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.out.str(), "");
  EXPECT_EQ(history_file_bytes(dir, "TALLY"), before);

  // The question itself, with N in 0x6E under the cursor.
  ApplyRun asked({BASE});
  // With no keys the script runs out while the question waits for an answer, so status stays -1
  // and the screen still shows the question.
  ASSERT_TRUE(asked.script_exhausted);
  EXPECT_EQ(asked.console.text_at(14, 10, 55),
            " The run date and time of the current base file is the ");
  EXPECT_EQ(asked.console.text_at(17, 10, 28), " Do you want to continue? N ");
  EXPECT_EQ(asked.console.attr_at(17, 36), 0x6E);
  EXPECT_EQ(asked.console.attr_at(17, 10), 0x4F);
  EXPECT_EQ(asked.console.attr_at(13, 9), 0x4E);
  EXPECT_EQ(asked.console.cursor_row, 17);
  // " Do you want to continue? " is 26 characters from column 10, so the cursor sits on the N at
  // column 36.
  EXPECT_EQ(asked.console.cursor_col, 36);
  EXPECT_TRUE(asked.console.cursor_visible);

  // Answering y applies the run again: nothing is logged, the record count stays 14 and the two
  // disk space records are replaced rather than added to.
  ApplyRun agreed({BASE}, {keys::of_char('y')});
  EXPECT_EQ(agreed.status, 0) << agreed.console.log;
  EXPECT_EQ(agreed.out.str(), totals(0, 0, 0, 14));
  EXPECT_EQ(history_records(BASE).size(), 14u);
  EXPECT_EQ(disk_space_records(BASE).size(), 2u);
}

TEST(ApplyRoad, OlderRunIsRefusedAndNothingIsLogged) {
  TempDir dir;
  dir.write(BASE, run2());
  ASSERT_EQ(apply_headless(BASE).status, 0);
  const auto before = described_records(BASE);

  dir.write(BASE, run1());
  // The history holds run 2, so run 1 is older; ENTER dismisses the message and the run ends with
  // status 1.
  ApplyRun older({BASE}, {keys::ENTER});
  EXPECT_EQ(older.status, 1);
  EXPECT_NE(older.console.log.find("The base file's run date and time are less than the"),
            std::string::npos)
      << older.console.log;
  EXPECT_EQ(described_records(BASE), before);
  EXPECT_EQ(older.out.str(), "");

  // One second before the last run is older too.
  dir.write(BASE, run2("18:40:04"));
  // Same date as the last run and one second earlier: the run is still refused and no record
  // changes.
  EXPECT_EQ(apply_headless(BASE).status, 1);
  EXPECT_EQ(described_records(BASE), before);
}

}  // namespace
}  // namespace kv::test
