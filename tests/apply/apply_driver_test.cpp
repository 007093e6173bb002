// The driver: command line, frame, recognition failures, quit keys, the
// return program, and every way a run stops part way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apply/kvapply.h"
#include "apply_fixture.h"
#include "db/access.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

const char* BASE = "RUN.TXT";

std::string small_run(const char* date = "06/01/1992", const char* time = "08:00:00") {
  return base_file(date, time, {dir_line("C:\\DOS"), file_line("MEM", "EXE", "100")});
}

std::vector<std::string> all_records() { return described_records(BASE); }
std::vector<std::string> all_space() { return described_disk_space(BASE); }

bool logged(const ApplyRun& run, const std::string& text) {
  return run.console.log.find(text) != std::string::npos;
}

TEST(ApplyDriver, NoArgumentWritesTheUsageAndDrawsNothing) {
  ApplyRun run({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.str(),
            "\n\nInvocation of KVAPPLY.EXE is invalid...\n   Invoke as: KVAPPLY <base file name>\n\n");
  for (int row = 0; row < SCREEN_ROWS; ++row)
    for (int col = 0; col < SCREEN_COLS; ++col) {
      ASSERT_EQ(run.console.cells[row][col].ch, ' ');
      ASSERT_EQ(run.console.cells[row][col].attr, 0x07);
    }
}

TEST(ApplyDriver, TheFrameAndItsLabels) {
  TempDir dir;
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTU.TXT";
  dir.write(long_name, small_run());
  ApplyRun run({"some/dir/" + long_name});  // stops at the build question
  ASSERT_TRUE(run.script_exhausted);
  const Console& c = run.console;
  EXPECT_EQ(c.text_at(0, 0, 13), std::string(13, ' '));
  EXPECT_EQ(c.text_at(0, 13, 30), "Apply TALLIMORE Run To History");
  EXPECT_EQ(c.attr_at(0, 13), 0x4F);
  EXPECT_EQ(c.text_at(0, 55, 10), "Base File:");
  EXPECT_EQ(c.attr_at(0, 55), 0x47);
  EXPECT_EQ(c.text_at(0, 66, 14), "ABCDEFGHIJKLMN");  // reduced, cut at 79
  EXPECT_EQ(c.attr_at(0, 79), 0x4E);
  EXPECT_EQ(c.text_at(24, 70, 10), "[ESC]=Quit");
  EXPECT_EQ(c.attr_at(24, 0), 0x4F);
  EXPECT_EQ(c.text_at(3, 19, 12), "Current Run:");
  EXPECT_EQ(c.text_at(4, 19, 12), "Last    Run:");
  EXPECT_EQ(c.text_at(7, 6, 10), "Directory:");
  EXPECT_EQ(c.text_at(10, 11, 56), "File      Ext   Size         Date     Time    CRC1  CRC2");
  EXPECT_EQ(c.text_at(22, 6, 10), "Additions:");
  EXPECT_EQ(c.text_at(22, 29, 8), "Changes:");
  EXPECT_EQ(c.text_at(22, 54, 10), "Deletions:");
  EXPECT_EQ(c.attr_at(22, 6), 0x1E);
  EXPECT_EQ(c.attr_at(12, 40), 0x1E);
}

struct RecognitionCase {
  const char* name;
  const char* content;  // nullptr: no file
  const char* message;
};

class ApplyRecognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(ApplyRecognition, ShowsItsMessageAndEndsAfterAKey) {
  const RecognitionCase& c = GetParam();
  TempDir dir;
  if (c.content) dir.write(BASE, c.content);

  ApplyRun waiting({BASE});
  ASSERT_TRUE(waiting.script_exhausted);
  EXPECT_EQ(waiting.console.text_at(16, 10, static_cast<int>(std::strlen(c.message))), c.message);
  EXPECT_EQ(waiting.console.text_at(17, 35, 11), "Press a key");

  // Esc is an ordinary key this early: it ends the wait, not the program
  // by itself; the return program gets the name as typed.
  ApplyRun ended({"C:\\RUNS\\RUN.TXT", "MENU"}, {keys::ESC});
  EXPECT_EQ(ended.status, 1);
  ASSERT_EQ(ended.starter.starts.size(), 1u);
  EXPECT_EQ(ended.starter.starts[0].program, "MENU");
  EXPECT_EQ(ended.starter.starts[0].base_name, "C:\\RUNS\\RUN.TXT");
  EXPECT_EQ(ended.out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyRecognition,
    ::testing::Values(
        RecognitionCase{"Missing", nullptr,
                        " The specified base file does not exist, execution aborting"},
        RecognitionCase{"NoHeader", "just a text file\nwith two lines\n",
                        " The base file specified is corrupt, execution aborting"},
        RecognitionCase{"Empty", "", " The base file specified is corrupt, execution aborting"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ApplyDriver, ReturnProgramGetsTheReducedNameAfterANormalEnd) {
  TempDir dir;
  dir.write(BASE, small_run());
  ApplyRun run({"C:\\RUNS\\RUN.TXT", "MENU"}, {keys::ENTER, keys::ENTER});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.starter.starts.size(), 1u);
  EXPECT_EQ(run.starter.starts[0].program, "MENU");
  EXPECT_EQ(run.starter.starts[0].base_name, "RUN.TXT");
  EXPECT_NE(run.out.str().find("Total On File:  3"), std::string::npos);

  // A return program that cannot be started: status 255.
  RecordingStarter refusing;
  refusing.succeed = false;
  FrameConsole console;
  std::ostringstream out;
  dir.write(BASE, small_run("06/03/1992"));
  const char* argv[] = {"KVAPPLY", BASE, "MENU", nullptr};
  int status = -1;
  try {
    apply_main(console, refusing, out, 3, argv);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  end_run();
  EXPECT_EQ(status, 255);
  EXPECT_EQ(refusing.starts.size(), 1u);
}

TEST(ApplyDriver, TheTotalsOnStandardOutputByteForByte) {
  TempDir dir;
  dir.write(BASE, small_run());
  ApplyRun run({BASE}, {keys::ENTER, keys::ENTER});
  ASSERT_EQ(run.status, 0) << run.console.log;
  EXPECT_EQ(run.out.str(),
            "\n\nTotals of application of TALLIMORE run:"
            "\n\n      Additions:      2"
            "\n      Changes:        0"
            "\n      Deletions:      0"
            "\n\n      Total On File:  3\n\n");
}

// Standard output that refuses the totals (stdout on a full disk) makes
// the run end with status 1 and the reason on standard error. A reader
// that went away (a closed pipe) did not want them: the run ends quietly
// with its own status. Either way the run itself was applied.
TEST(ApplyDriver, TotalsThatCannotBeWrittenEndWithStatus1UnlessTheReaderLeft) {
  // Refuses every byte with the given error.
  struct Refusing : std::streambuf {
    int error = 0;
    int overflow(int) override {
      errno = error;
      return traits_type::eof();
    }
  };
  struct Case {
    int error;
    int status;
    std::string err;
  } cases[] = {
      {ENOSPC, 1, "Cannot write to standard output: No space left on device\n"},
      {EPIPE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Refusing refusing;
    refusing.error = c.error;
    std::ostream out(&refusing);
    TempDir dir;
    dir.write(BASE, small_run());
    std::ostringstream log;
    HeadlessConsole console(log);
    RecordingStarter starter;
    const char* argv[] = {"KVAPPLY", BASE, nullptr};
    int status = -1;
    testing::internal::CaptureStderr();
    try {
      apply_main(console, starter, out, 2, argv);
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    end_run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (c.err.empty()) {
      EXPECT_EQ(err.find("Cannot write"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_EQ(history_records(BASE).size(), 3u);  // the run itself was applied
    EXPECT_FALSE(std::filesystem::exists("RUN.JNL"));
  }
}

TEST(ApplyDriver, ThreeArgumentsStartNoProgram) {
  TempDir dir;
  dir.write(BASE, small_run());
  ApplyRun run({BASE, "MENU", "EXTRA"}, {keys::ENTER, keys::ENTER});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.starter.starts.empty());
}

TEST(ApplyDriver, EscAtTheQuestionEndsWithTheNameAsTyped) {
  TempDir dir;
  dir.write(BASE, small_run());
  ApplyRun run({"C:\\RUNS\\RUN.TXT", "MENU"}, {keys::ESC});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.starter.starts.size(), 1u);
  EXPECT_EQ(run.starter.starts[0].base_name, "C:\\RUNS\\RUN.TXT");
  EXPECT_FALSE(dir.exists("RUN.D01"));
  EXPECT_EQ(run.out.str(), "");
}

// A run of many steps over two drives, and a next run that changes most of
// it; Esc arrives in the poll part way through the next run.
std::string long_run(int generation) {
  std::vector<std::string> lines;
  const std::string size = std::to_string(100 + generation);
  for (const char* path : {"C:\\A", "C:\\B", "D:\\A", "D:\\B", "E:\\A"}) {
    lines.push_back(dir_line(path));
    for (const char* name : {"F1", "F2", "F3", "F4"})
      lines.push_back(file_line(name, "DAT", size));
    if (generation == 1) lines.push_back(file_line("NEW", "DAT", "7"));
  }
  return base_file(generation == 0 ? "07/01/1992" : "07/02/1992", "08:00:00", lines);
}

TEST(ApplyDriver, EscDuringTheMergeKeepsWhatWasLoggedAndTheSameRunCompletesIt) {
  // The reference: both runs applied without a stop.
  std::vector<std::string> reference, reference_space;
  {
    TempDir dir;
    dir.write(BASE, long_run(0));
    ASSERT_EQ(apply_headless(BASE).status, 0);
    dir.write(BASE, long_run(1));
    ASSERT_EQ(apply_headless(BASE).status, 0);
    reference = all_records();
    reference_space = all_space();
  }
  ASSERT_EQ(reference.size(), 1u + 25 + 25);

  TempDir dir;
  dir.write(BASE, long_run(0));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  dir.write(BASE, long_run(1));
  // Each merge step reads one waiting key: 15 steps, then Esc (in drive D).
  std::vector<Key> script(15, keys::of_char('x'));
  script.push_back(keys::ESC);
  ApplyRun stopped({BASE}, script);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out.str(), "");
  const auto partial = all_records();
  EXPECT_GT(partial.size(), 26u);
  EXPECT_LT(partial.size(), reference.size());
  EXPECT_EQ(partial[0].substr(partial[0].rfind('|') + 1), "19920702 080000");
  // Drive C's total of this run was written when drive D began.
  auto space = all_space();
  ASSERT_EQ(space.size(), 4u);  // C, D, E of run 1, C of run 2
  EXPECT_EQ(space[3], "19920702|080000|C|        822");

  // The same run again, Y: exactly what was missing is logged, and drive
  // C's record (already there) is replaced without a message.
  ApplyRun completed({BASE}, {keys::of_char('Y')});
  ASSERT_EQ(completed.status, 0) << completed.console.log;
  EXPECT_EQ(all_records(), reference);
  EXPECT_EQ(all_space(), reference_space);
  EXPECT_NE(completed.out.str().find("Total On File:  51"), std::string::npos)
      << completed.out.str();
}

struct BadPathCase {
  const char* name;
  std::string line;
};

class ApplyBadPath : public ::testing::TestWithParam<BadPathCase> {};

TEST_P(ApplyBadPath, StopsTheRunBeforeTheControlRecordCouldBeOvertaken) {
  TempDir dir;
  dir.write(BASE, base_file("06/01/1992", "08:00:00",
                            {dir_line("C:\\DOS"), file_line("MEM", "EXE", "100"),
                             GetParam().line, file_line("ODD", "TXT", "1")}));
  ApplyRun run({BASE}, {keys::ENTER, keys::ENTER});
  ASSERT_TRUE(run.script_exhausted);  // waiting at the message's key
  EXPECT_EQ(run.console.text_at(13, 14, 53),
            " A directory in the current base file has a path that");
  EXPECT_EQ(run.console.text_at(14, 14, 48),
            " is empty or does not begin with a drive letter.");
  EXPECT_EQ(run.console.text_at(17, 35, 11), "Press a key");
  const auto records = all_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].substr(records[0].size() - 15), "19920601 080000");

  // Headless: the message goes to the log and the status is 1.
  TempDir again;
  again.write(BASE, base_file("06/01/1992", "08:00:00", {GetParam().line}));
  const ApplyOutcome outcome = apply_headless(BASE);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("does not begin with a drive letter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyBadPath,
    ::testing::Values(BadPathCase{"Empty", "D       "}, BadPathCase{"JustTheMark", "D"},
                      BadPathCase{"NoDrive", dir_line("\\DOS")},
                      BadPathCase{"Digit", dir_line("1:\\DOS")},
                      BadPathCase{"NoColon", dir_line("CC\\DOS")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ApplyDriver, APathLongerThanTheWidthEndsWithStatus1) {
  TempDir dir;
  dir.write(BASE, small_run());
  ASSERT_EQ(apply_headless(BASE).status, 0);  // width 16
  dir.write(BASE, base_file("06/02/1992", "08:00:00",
                            {dir_line("C:\\DOS"), dir_line("C:\\DOS\\0123456789")}));
  const ApplyOutcome outcome = apply_headless(BASE);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("A path in the current base file is larger than that"),
            std::string::npos);
  // Exactly as long as the width is fine.
  dir.write(BASE, base_file("06/03/1992", "08:00:00",
                            {dir_line("C:\\DOS"), dir_line("C:\\DOS\\012345678")}));
  EXPECT_EQ(apply_headless(BASE).status, 0);
}

// Rewrites the control record's log date or time in place.
void damage_control(const char* field, const char* value) {
  ASSERT_NO_THROW(open_history(BASE));
  HistoryRecord control;
  ASSERT_EQ(db_first(FILE_HISTORY, KEY_BY_PATH, &control), 0);
  if (std::string(field) == "date") set_field(control.log_date, 8, value);
  else set_field(control.log_time, 6, value);
  ASSERT_EQ(db_change(FILE_HISTORY, &control), 0);
  close_history();
}

TEST(ApplyDriver, DamagedControlRecordIsReported) {
  struct Case {
    const char* field;
    const char* value;
    const char* message;
  };
  for (const Case& c : {Case{"time", "000001", " The last run time in the histories control record is "},
                        Case{"date", "19920101", " The last run date in the histories control record is "}}) {
    SCOPED_TRACE(c.field);
    TempDir dir;
    dir.write(BASE, small_run());
    ASSERT_EQ(apply_headless(BASE).status, 0);
    damage_control(c.field, c.value);
    const auto before = all_records();
    dir.write(BASE, small_run("06/05/1992"));
    ApplyRun run({BASE}, {keys::ENTER});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(logged(run, c.message)) << run.console.log;
    EXPECT_EQ(all_records(), before);
  }
}

TEST(ApplyDriver, AHistoryWithoutItsControlRecordIsReportedAndLeftAlone) {
  // All seven files, but no record: a run killed between creating the
  // files and adding the control record.
  TempDir dir;
  dir.write(BASE, small_run());
  db_reset_state();
  schema_reset();
  derive_history_names(BASE);
  set_path_width(20);
  db_set_system_error_handler([] { throw std::runtime_error("engine"); });
  for (int f : {FILE_HISTORY, FILE_COMMENT, FILE_SPACE}) ASSERT_EQ(db_create("", f), 0);
  db_reset_state();
  const std::vector<std::string> before = history_file_bytes(dir, "RUN");

  ApplyRun run({BASE}, {keys::ENTER});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(logged(run, " An error occurred reading the control record from the"))
      << run.console.log;
  EXPECT_TRUE(logged(run, " history file (now corrupt). Return code=3")) << run.console.log;
  EXPECT_EQ(history_file_bytes(dir, "RUN"), before);
  EXPECT_EQ(history_path_width(BASE), 20);
}

TEST(ApplyDriver, AHistoryHeaderWithoutAValidWidthIsNotRebuiltOver) {
  TempDir dir;
  dir.write(BASE, small_run());
  ASSERT_EQ(apply_headless(BASE).status, 0);
  {
    std::fstream d01("RUN.D01", std::ios::in | std::ios::out | std::ios::binary);
    d01.seekp(8);
    d01.put('\x10');  // record length 16: width -55
    d01.put('\0');
  }
  const std::string before = dir.read("RUN.X11");
  dir.write(BASE, small_run("06/05/1992"));
  const ApplyOutcome outcome = apply_headless(BASE);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("record file header is damaged"), std::string::npos) << outcome.log;
  EXPECT_EQ(dir.read("RUN.X11"), before);
}

// Without a person every question takes its default; the log (standard
// error) shows each question with the answer taken, and the width chosen
// for a new history, so that a run that did nothing says why.
TEST(ApplyDriver, HeadlessQuestionsAndTheWidthTakenGoToTheLog) {
  TempDir dir;
  const std::string path = "C:\\" + std::string(37, 'P');  // 40 characters
  dir.write(BASE, base_file("06/01/1992", "08:00:00", {dir_line(path)}));
  struct Step {
    const char* name;
    int status;
    std::vector<std::string> logged;  // in this order
  } steps[] = {
      {"new history", 0,
       {" History file(s) do not exists...", "        Do you want to build them? Y",
        " No person at a terminal: the default answer Y is taken.", " Largest path: 40",
        " No person at a terminal: the path width taken is 40."}},
      {"the same run again", 1,
       {" Do you want to continue? N", " No person at a terminal: the default answer N is taken."}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const ApplyOutcome outcome = apply_headless(BASE);
    EXPECT_EQ(outcome.status, step.status);
    std::size_t at = 0;
    for (const std::string& line : step.logged) {
      at = outcome.log.find(line + "\n", at);
      EXPECT_NE(at, std::string::npos) << line << "\n--- log:\n" << outcome.log;
    }
  }
  EXPECT_EQ(history_path_width(BASE), 40);
}

// ".A.TXT" and ".B.TXT" would share the one hidden history ".D01" ...
// ".X31": such names are refused before anything is created.
TEST(ApplyDriver, ANameThatLeavesNoHistoryNameIsRefused) {
  TempDir dir;
  dir.write(".A.TXT", small_run());
  std::filesystem::create_directory("runs");
  dir.write("runs/.B.TXT", small_run());
  for (const char* name : {".A.TXT", "runs/.B.TXT"}) {
    SCOPED_TRACE(name);
    const ApplyOutcome outcome = apply_headless(name);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.log.find("begins with a '.', which leaves no"), std::string::npos)
        << outcome.log;
    EXPECT_FALSE(std::filesystem::exists(".D01"));
    EXPECT_FALSE(std::filesystem::exists("runs/.D01"));
  }
}

TEST(ApplyDriver, AnOpenFlagNoLiveProgramHoldsIsALeftoverTheNextRunClears) {
  TempDir dir;
  dir.write(BASE, small_run());
  ASSERT_EQ(apply_headless(BASE).status, 0);
  {
    std::fstream x11("RUN.X11", std::ios::in | std::ios::out | std::ios::binary);
    x11.seekp(16);
    x11.put('\1');
  }
  dir.write(BASE, small_run("06/05/1992"));
  const ApplyOutcome outcome = apply_headless(BASE);
  EXPECT_EQ(outcome.status, 0) << outcome.log;
  const auto records = all_records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].substr(records[0].size() - 15), "19920605 080000");  // the run is recorded
  EXPECT_EQ(dir.read("RUN.X11")[16], '\0');
  EXPECT_EQ(history_faults("RUN"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::test
