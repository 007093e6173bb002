// History creation: the build question, the sizing pass and the width
// choice, the rebuild of a partly missing history.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "apply_fixture.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

const char* BASE = "RUN.TXT";
const char* const SEVEN[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11",
                             "RUN.X12", "RUN.X21", "RUN.X31"};

// A base file whose longest directory path has `length` characters.
std::string with_path_of(int length) {
  std::string path = "C:\\";
  while (static_cast<int>(path.size()) < length)
    path += static_cast<char>('A' + static_cast<int>(path.size() % 26));
  return base_file("05/01/1992", "10:00:00",
                   {dir_line("C:\\DOS"), file_line("MEM", "EXE", "100"), dir_line(path),
                    file_line("LONG", "TXT", "5")});
}

std::vector<Key> keys_of(std::vector<Key> first, Key repeated = 0, int times = 0) {
  for (int i = 0; i < times; ++i) first.push_back(repeated);
  return first;
}

// Screen positions in the width window (rows 3-20, columns 10-70, border).
constexpr int LARGEST_ROW = 3 + 1 + 2, LARGEST_COL = 10 + 1 + 25;
constexpr int CHOSEN_ROW = 3 + 1 + 14, CHOSEN_COL = 10 + 1 + 25;

struct WidthCase {
  const char* name;
  int longest_path;
  std::vector<Key> arrows;
  const char* largest;  // "Largest path:" value shown
  const char* shown;    // the choice on screen after the arrows (4 cells)
  int width;            // the history's width after Enter
};

class WidthChoice : public ::testing::TestWithParam<WidthCase> {};

TEST_P(WidthChoice, ArrowsStayWithinTheirLimits) {
  const WidthCase& c = GetParam();
  TempDir dir;
  dir.write(BASE, with_path_of(c.longest_path));

  std::vector<Key> script{keys::ENTER};  // build: Y
  script.insert(script.end(), c.arrows.begin(), c.arrows.end());
  ApplyRun looking({BASE}, script);  // the script runs out at the choice
  ASSERT_TRUE(looking.script_exhausted);
  const std::string largest = std::string("       Largest path:     ") + c.largest;
  EXPECT_EQ(looking.console.text_at(LARGEST_ROW, 11, static_cast<int>(largest.size()) + 1),
            largest + " ");
  EXPECT_EQ(looking.console.text_at(LARGEST_ROW, LARGEST_COL, 1), std::string(1, c.largest[0]));
  EXPECT_EQ(looking.console.text_at(CHOSEN_ROW, CHOSEN_COL, 4), c.shown);
  EXPECT_EQ(looking.console.attr_at(CHOSEN_ROW, CHOSEN_COL), 0x4F);
  for (const char* name : SEVEN) EXPECT_FALSE(dir.exists(name)) << name;

  script.push_back(keys::ENTER);
  ApplyRun created({BASE}, script);
  EXPECT_EQ(history_path_width(BASE), c.width);
  for (const char* name : SEVEN) EXPECT_TRUE(dir.exists(name)) << name;
  if (c.longest_path <= 130) {
    EXPECT_EQ(created.status, 0) << created.console.log;
    return;
  }
  // The run stops at that path, after what came before it was logged; the
  // message waits for its key (here the script runs out there).
  ASSERT_TRUE(created.script_exhausted);
  const char* message[] = {" A path in the current base file is larger than that",
                           " defined in the database.  You must use the main",
                           " menu option 'Delete old records' to increase this",
                           " size."};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(created.console.text_at(13 + i, 14, static_cast<int>(std::strlen(message[i]))),
              message[i]);
  EXPECT_EQ(created.console.text_at(17, 35, 11), "Press a key");
  EXPECT_EQ(created.console.attr_at(17, 35), 0xCE);
  EXPECT_EQ(created.console.attr_at(12, 13), 0x4E);
  const auto records = history_records(BASE);
  ASSERT_EQ(records.size(), 3u);  // control record, C:\DOS, MEM.EXE
  EXPECT_EQ(std::string(records[2].file_name, 8), "MEM     ");
}

INSTANTIATE_TEST_SUITE_P(
    Apply, WidthChoice,
    ::testing::Values(
        WidthCase{"ShortPathsStartAt16", 12, {keys::DOWN, keys::DOWN}, "16", "16  ", 16},
        WidthCase{"UpAddsOne", 40, {keys::UP, keys::UP, keys::UP, keys::DOWN}, "40", "42  ", 42},
        WidthCase{"DownStopsAtLargest", 40, keys_of({keys::UP}, keys::DOWN, 5), "40", "40  ", 40},
        WidthCase{"UpStopsAt129", 100, keys_of({}, keys::UP, 40), "100", "129 ", 129},
        WidthCase{"OtherKeysIgnored", 20, {keys::of_char('x'), keys::PGUP, keys::UP}, "20", "21  ", 21},
        WidthCase{"Exactly130StaysPut", 130, {keys::UP, keys::DOWN, keys::DOWN}, "130", "130 ", 130},
        WidthCase{"LongerThan130BecomesWidth130", 140, {keys::UP, keys::DOWN}, "140", "140 ", 130}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --width N on the command line.
struct RequestedWidthCase {
  const char* name;
  int longest_path;
  int requested;
  int width;  // the new history's width
};

// Without a person the requested width is taken as it stands, 130
// included, but never below the longest directory path.
class RequestedWidthHeadless : public ::testing::TestWithParam<RequestedWidthCase> {};

TEST_P(RequestedWidthHeadless, BuildsTheHistoryAtTheRequestedWidth) {
  const RequestedWidthCase& c = GetParam();
  TempDir dir;
  dir.write(BASE, with_path_of(c.longest_path));
  const ApplyOutcome outcome = apply_headless(BASE, ApplyOptions{c.requested});
  ASSERT_EQ(outcome.status, 0) << outcome.log;
  EXPECT_EQ(history_path_width(BASE), c.width);
  EXPECT_NE(outcome.log.find("the path width taken is " + std::to_string(c.width) + "."), std::string::npos)
      << outcome.log;
  EXPECT_EQ(history_records(BASE).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Apply, RequestedWidthHeadless,
    ::testing::Values(RequestedWidthCase{"Wider", 20, 100, 100},
                      RequestedWidthCase{"Widest", 20, 130, 130},
                      RequestedWidthCase{"Narrowest", 12, 16, 16},
                      RequestedWidthCase{"BelowTheLongestPath", 60, 40, 60},
                      RequestedWidthCase{"NotGiven", 33, 0, 33}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// At a terminal the choice starts from the requested width and the arrows
// keep their limits.
TEST(ApplyCreate, ARequestedWidthStartsThePersonsChoice) {
  const struct {
    int requested;
    std::vector<Key> arrows;
    int width;
  } cases[] = {{50, {}, 50}, {50, {keys::DOWN}, 49}, {130, {}, 129}, {130, {keys::UP}, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    TempDir dir;
    dir.write(BASE, with_path_of(20));
    std::vector<Key> script{keys::ENTER};  // build: Y
    script.insert(script.end(), c.arrows.begin(), c.arrows.end());
    script.push_back(keys::ENTER);
    ApplyRun chosen({BASE}, script, ApplyOptions{c.requested});
    ASSERT_EQ(chosen.status, 0) << chosen.console.log;
    EXPECT_EQ(history_path_width(BASE), c.width);
  }
}

// A history that exists keeps its width whatever is asked for.
TEST(ApplyCreate, ARequestedWidthLeavesAnExistingHistoryAlone) {
  TempDir dir;
  dir.write(BASE, with_path_of(33));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  dir.write(BASE, base_file("05/02/1992", "10:00:00", {dir_line("C:\\DOS")}));
  ASSERT_EQ(apply_headless(BASE, ApplyOptions{100}).status, 0);
  EXPECT_EQ(history_path_width(BASE), 33);
}

TEST(ApplyCreate, TheBuildQuestionDefaultsToYes) {
  TempDir dir;
  dir.write(BASE, with_path_of(20));
  ApplyRun asked({BASE});
  ASSERT_TRUE(asked.script_exhausted);
  // Window rows 15-18, columns 21-59.
  EXPECT_EQ(asked.console.text_at(16, 22, 34), " History file(s) do not exists... ");
  EXPECT_EQ(asked.console.text_at(17, 22, 37), "        Do you want to build them? Y ");
  EXPECT_EQ(asked.console.attr_at(17, 57), 0x6E);
  EXPECT_EQ(asked.console.attr_at(15, 21), 0x4E);
  EXPECT_EQ(asked.console.cursor_row, 17);
  EXPECT_EQ(asked.console.cursor_col, 57);
}

TEST(ApplyCreate, TheSizingWindowExplainsTheChoice) {
  TempDir dir;
  dir.write(BASE, with_path_of(20));
  ApplyRun looking({BASE}, {keys::ENTER});  // build: Y; the script ends at the width
  ASSERT_TRUE(looking.script_exhausted);
  const Console& c = looking.console;
  // Window rows 3-20, columns 10-70; its text area starts at row 4, column 11.
  EXPECT_EQ(c.cells[3][10].ch, 0xC9);
  EXPECT_EQ(c.cells[20][70].ch, 0xBC);
  EXPECT_EQ(c.attr_at(3, 10), 0x4E);
  const std::vector<std::pair<int, std::string>> rows = {
      {4, " Finding largest path name in Base file..."},
      {6, "       Largest path:     20"},
      {8, "   The largest path stated above is the minimum size that"},
      {9, "   the database can be created as.  You can change this"},
      {10, "   size by using the up and down arrows.  Making it"},
      {11, "   larger will provide for future expansion at the"},
      {12, "   expense of disk space and performance.  Once created"},
      {13, "   it can only be changed by using the 'Delete old"},
      {14, "   records' option from the main menu."},
      {16, "   Use up/down arrows to adjust and ENTER when done."},
      {18, "                         20 "}};
  for (const auto& [row, text] : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(c.text_at(row, 11, 59), text + std::string(59 - text.size(), ' '));
    EXPECT_EQ(c.attr_at(row, 11), 0x4F);
  }
  for (int row : {5, 7, 15, 17, 19}) EXPECT_EQ(c.text_at(row, 11, 59), std::string(59, ' '));
}

TEST(ApplyCreate, AnsweringNoCreatesNothingAndPrintsZeroTotals) {
  TempDir dir;
  dir.write(BASE, with_path_of(20));
  ApplyRun declined({BASE}, {keys::of_char('n')});
  EXPECT_EQ(declined.status, 0);
  EXPECT_EQ(declined.out.str(), totals_text(ApplyTotals{}));
  for (const char* name : SEVEN) EXPECT_FALSE(dir.exists(name)) << name;
}

TEST(ApplyCreate, EscAtTheWidthChoiceCreatesNothing) {
  TempDir dir;
  dir.write(BASE, with_path_of(20));
  ApplyRun quit({BASE}, {keys::ENTER, keys::UP, keys::ESC});
  EXPECT_EQ(quit.status, 1);
  for (const char* name : SEVEN) EXPECT_FALSE(dir.exists(name)) << name;
}

TEST(ApplyCreate, OnlyX31MissingRebuildsAllSevenFilesAfterMovingTheOldOnesAside) {
  TempDir dir;
  dir.write(BASE, with_path_of(20));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  ASSERT_EQ(history_records(BASE).size(), 5u);
  ASSERT_EQ(std::remove("RUN.X31"), 0);
  std::vector<std::string> old_bytes;
  for (const char* name : SEVEN)
    if (dir.exists(name)) old_bytes.push_back(dir.read(name));

  // A later run: the old history is incomplete, so everything is new again.
  dir.write(BASE, base_file("05/02/1992", "10:00:00",
                            {dir_line("C:\\DOS"), file_line("MEM", "EXE", "100")}));
  // Y, the key for the box that says where the old files went, Up, Enter.
  ApplyRun rebuilt({BASE}, {keys::ENTER, keys::ENTER, keys::UP, keys::ENTER});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.console.log;
  for (const char* name : SEVEN) EXPECT_TRUE(dir.exists(name)) << name;
  EXPECT_NE(rebuilt.console.log.find("moved to RUN.OLD/"), std::string::npos) << rebuilt.console.log;
  EXPECT_NE(rebuilt.console.errors.find("moved to RUN.OLD/"), std::string::npos) << rebuilt.console.errors;
  std::vector<std::string> kept;
  for (const char* name : SEVEN)
    if (dir.exists(std::string("RUN.OLD/") + name)) kept.push_back(dir.read(std::string("RUN.OLD/") + name));
  EXPECT_EQ(kept, old_bytes);
  EXPECT_EQ(history_path_width(BASE), 17);
  const auto records = history_records(BASE);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(std::string(records[0].path, 16), "19920502 100000 ");
  EXPECT_EQ(disk_space_records(BASE).size(), 1u);
}

TEST(ApplyCreate, AllSevenPresentAsksNothingAndKeepsTheWidth) {
  TempDir dir;
  dir.write(BASE, with_path_of(33));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  ASSERT_EQ(history_path_width(BASE), 33);
  dir.write(BASE, base_file("05/02/1992", "10:00:00", {dir_line("C:\\DOS")}));
  ApplyRun again({BASE});  // no key at all: no question may be asked
  EXPECT_EQ(again.status, 0) << again.console.log;
  EXPECT_EQ(history_path_width(BASE), 33);
}

}  // namespace
}  // namespace kv::test
