// The disk space view (F4): its window cell by cell on a history of three
// drives and five runs (a total too large to store, a drive missing from a
// run), moving through more runs than a window holds, Esc back to the list
// as it was, the notice for a history without totals, and the size texts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "browse/space_view.h"
#include "browse_fixture.h"
#include "screen/help.h"

namespace kv::test {
namespace {

using namespace kv::keys;

const std::string FULL(1, '\xDB');
const std::string HALF(1, '\xDD');
std::string blocks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += FULL;
  return s;
}

// Text-area cells of the window at 80 x 25 start at screen row 3, column 4
// and are 72 wide; the runs start on screen row 5.
constexpr int AREA_LEFT = 4;
constexpr int FIRST_RUN_SCREEN_ROW = 5;

// One run line as the view draws it: the date at 1, the time at 13, the
// total right-aligned in 23-32, the change in 35-45, the bar from 48.
std::string run_line(const std::string& date, const std::string& time, const std::string& total,
                     const std::string& change, const std::string& bar) {
  std::string line = " " + date + "  " + time + "  ";
  line += std::string(10 - total.size(), ' ') + total + "  ";
  line += std::string(11 - change.size(), ' ') + change + "  ";
  line += bar;
  // The bar's cells count one each; pad to the area's 72 cells.
  line.resize(72, ' ');
  return line;
}

// Three drives over five runs. C holds C:\DATA (listed events); D is
// missing from run 3; E holds eleven files of 9999999999 bytes in run 3, a
// total beyond what the history stores.
class SpaceView : public BrowseTest {
 protected:
  void SetUp() override {
    struct Run { const char* date; const char* time; std::vector<std::string> lines; };
    std::vector<std::string> overflow = {dir_line("E:\\")};
    for (int i = 1; i <= 11; ++i) overflow.push_back(file_line("Z" + std::to_string(i), "DAT", "9999999999"));
    const std::vector<Run> runs = {
        {"01/10/2023", "08:00:00",
         {dir_line("C:\\"), dir_line("C:\\DATA"), file_line("A", "DAT", "1000"),
          dir_line("D:\\"), file_line("X", "DAT", "2048"),
          dir_line("E:\\"), file_line("Y", "DAT", "5242880")}},
        {"02/10/2023", "08:15:30",
         {dir_line("C:\\"), dir_line("C:\\DATA"), file_line("A", "DAT", "1000"),
          file_line("B", "DAT", "1536"),
          dir_line("D:\\"), file_line("X", "DAT", "1024"),
          dir_line("E:\\"), file_line("Y", "DAT", "5242880")}},
        {"03/10/2023", "09:00:00",
         {dir_line("C:\\"), dir_line("C:\\DATA"), file_line("A", "DAT", "1000"),
          file_line("B", "DAT", "1536")}},
        {"04/10/2023", "21:45:10",
         {dir_line("C:\\"), dir_line("C:\\DATA"), file_line("A", "DAT", "1000"),
          dir_line("D:\\"), file_line("X", "DAT", "3072"),
          dir_line("E:\\"), file_line("Y", "DAT", "10485760")}},
        {"05/10/2023", "12:34:56",
         {dir_line("C:\\"), dir_line("C:\\DATA"), file_line("A", "DAT", "1000"),
          file_line("B", "DAT", "3096"),
          dir_line("D:\\"), file_line("X", "DAT", "3072"),
          dir_line("E:\\"), file_line("Y", "DAT", "10485760")}},
    };
    for (const Run& r : runs) {
      std::vector<std::string> lines = r.lines;
      if (std::string(r.date) == "03/10/2023") lines.insert(lines.end(), overflow.begin(), overflow.end());
      apply(lines, r.date, r.time);
    }
  }

  // Keys given to the running browser; false when it ended.
  bool keys(std::initializer_list<Key> ks) {
    for (Key k : ks) console().push(k);
    return run().call([] { for (;;) browse_key(); }) == -1;
  }

  // The five run lines, and the rows below them blank.
  void expect_runs(const std::array<std::string, 5>& lines, int cursor_run,
                   std::uint8_t text_attr, std::uint8_t cursor_attr) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      const int row = FIRST_RUN_SCREEN_ROW + i;
      EXPECT_TRUE(run().has_text(row, AREA_LEFT, lines[static_cast<std::size_t>(i)]));
      const std::uint8_t attr = i + 1 == cursor_run ? cursor_attr : text_attr;
      EXPECT_TRUE(run().has_attr(row, AREA_LEFT, 47, attr));
    }
    for (int row = FIRST_RUN_SCREEN_ROW + 5; row <= 21; ++row) {
      EXPECT_TRUE(run().has_text(row, AREA_LEFT, std::string(72, ' '))) << row;
    }
  }
};

TEST_F(SpaceView, EachDriveCellByCell) {
  const std::array<std::string, 5> drive_c = {
      run_line("01/10/2023", "08:00:00", "1000 B", "", blocks(5) + HALF),
      run_line("02/10/2023", "08:15:30", "2.5 KiB", "+1.5 KiB", blocks(14)),
      run_line("03/10/2023", "09:00:00", "2.5 KiB", "0 B", blocks(14)),
      run_line("04/10/2023", "21:45:10", "1000 B", "-1.5 KiB", blocks(5) + HALF),
      run_line("05/10/2023", "12:34:56", "4.0 KiB", "+3.0 KiB", blocks(23)),
  };
  const std::array<std::string, 5> drive_d = {
      run_line("01/10/2023", "08:00:00", "2.0 KiB", "", blocks(15) + HALF),
      run_line("02/10/2023", "08:15:30", "1.0 KiB", "-1.0 KiB", blocks(7) + HALF),
      " 03/10/2023  09:00:00  not in this run" + std::string(34, ' '),
      // Compared with run 2, the drive's previous total.
      run_line("04/10/2023", "21:45:10", "3.0 KiB", "+2.0 KiB", blocks(23)),
      run_line("05/10/2023", "12:34:56", "3.0 KiB", "0 B", blocks(23)),
  };
  const std::array<std::string, 5> drive_e = {
      run_line("01/10/2023", "08:00:00", "5.0 MiB", "", HALF),
      run_line("02/10/2023", "08:15:30", "5.0 MiB", "0 B", HALF),
      // Too large to store: a full bar, and no change either side of it.
      run_line("03/10/2023", "09:00:00", "overflow", "", blocks(23)),
      run_line("04/10/2023", "21:45:10", "10.0 MiB", "", HALF),
      run_line("05/10/2023", "12:34:56", "10.0 MiB", "0 B", HALF),
  };
  struct Colours { bool mono; std::uint8_t text, cursor, bar, label, chosen; };
  for (const Colours& c : {Colours{false, 0x4F, 0x70, 0x4E, 0x47, 0x70},
                           Colours{true, 0x0F, 0x70, 0x0F, 0x07, 0x70}}) {
    SCOPED_TRACE(c.mono ? "monochrome" : "colour");
    std::vector<Key> typed = {F4};
    ASSERT_EQ(browse(typed, c.mono), -1);
    // Window rows 2-22, columns 3-76 (centred), double border, a shadow.
    EXPECT_TRUE(run().has_text(2, 3, "\xC9\xCD", c.mono ? 0x0F : 0x4B));
    EXPECT_TRUE(run().has_text(22, 76, "\xBC", c.mono ? 0x0F : 0x4B));
    EXPECT_TRUE(run().has_text(2, 5, "[ Disk Space ]", 0x70));
    EXPECT_TRUE(run().has_text(22, 6, " [\x1B\x1A]=Drive ", 0x70));
    EXPECT_TRUE(run().has_text(22, 62, " [Esc]=Exit ", 0x70));
    EXPECT_TRUE(run().has_attr(3, 77, 2, 0x07));
    EXPECT_TRUE(run().has_attr(23, 40, 1, 0x07));
    EXPECT_EQ(help_category(), HELP_DISK_SPACE);

    struct Drive { Key key; char letter; int column; std::string full_bar; const std::array<std::string, 5>* lines; };
    const std::vector<Drive> drives = {{0, 'C', 12, "4.0 KiB", &drive_c},
                                       {RIGHT, 'D', 16, "3.0 KiB", &drive_d},
                                       {TAB, 'E', 20, "93.1 GiB", &drive_e},
                                       {RIGHT, 'C', 12, "4.0 KiB", &drive_c},
                                       {LEFT, 'E', 20, "93.1 GiB", &drive_e},
                                       {SHIFT_TAB, 'D', 16, "3.0 KiB", &drive_d}};
    for (const Drive& d : drives) {
      SCOPED_TRACE(std::string("drive ") + d.letter);
      // A fresh browser each time: the view's key loop ends with the keys.
      if (d.key != 0) typed.push_back(d.key);
      ASSERT_EQ(browse(typed, c.mono), -1);
      EXPECT_TRUE(run().has_text(3, 5, "Drive:", c.label));
      for (int col : {12, 16, 20}) {
        EXPECT_TRUE(run().has_attr(3, col, 3, col == d.column ? c.chosen : c.text)) << col;
      }
      EXPECT_TRUE(run().has_text(3, 12, " C   D   E "));
      EXPECT_TRUE(run().has_text(3, 65, "Run 5 of 5", c.label));
      const std::string heading = "Date" + std::string(8, ' ') + "Time" + std::string(11, ' ') + "Total" +
                                  std::string(7, ' ') + "Change" + "  Full bar: " + d.full_bar;
      EXPECT_TRUE(run().has_text(4, 5, heading));
      EXPECT_TRUE(run().has_attr(4, 5, 4, c.label));
      // The cursor stays on the last run from drive to drive.
      expect_runs(*d.lines, 5, c.text, c.cursor);
    }
    // The bar in its own colour, on the cursor line in the cursor's.
    EXPECT_TRUE(run().has_attr(FIRST_RUN_SCREEN_ROW + 3, AREA_LEFT + 48, 23, c.bar));
    EXPECT_TRUE(run().has_attr(FIRST_RUN_SCREEN_ROW + 4, AREA_LEFT + 48, 23, c.cursor));
    EXPECT_TRUE(run().has_text(FIRST_RUN_SCREEN_ROW + 1, AREA_LEFT + 56, std::string(16, ' '), c.text));
  }
}

// Esc closes the view and leaves every cell of the list as it was; the
// list goes on taking its keys, and Esc there still ends the program.
TEST_F(SpaceView, EscGoesBackToTheListExactlyAsItWas) {
  ASSERT_EQ(browse({DOWN}), -1);
  std::vector<Cell> before(&console().cells[0][0], &console().cells[0][0] + SCREEN_ROWS * SCREEN_COLS);
  ASSERT_TRUE(keys({F4, RIGHT, UP, HOME, F4, ESC}));
  const std::vector<Cell> after(&console().cells[0][0], &console().cells[0][0] + SCREEN_ROWS * SCREEN_COLS);
  for (int i = 0; i < SCREEN_ROWS * SCREEN_COLS; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    ASSERT_TRUE(before[k].ch == after[k].ch && before[k].attr == after[k].attr)
        << "cell " << i / SCREEN_COLS << "," << i % SCREEN_COLS;
  }
  EXPECT_EQ(console().beeps, 1);  // F4 inside the view is no key of it
  EXPECT_EQ(help_category(), HELP_LIST_SCREEN);
  EXPECT_EQ(cursor(), 1);
  ASSERT_TRUE(keys({DOWN}));
  EXPECT_EQ(cursor(), 2);
  EXPECT_FALSE(keys({ESC}));
  EXPECT_EQ(run().last_end->status, 1);
}

// Twenty runs of drive C, more than the 17 lines of the window.
class ManyRuns : public BrowseTest {
 protected:
  void SetUp() override {
    for (int day = 1; day <= 20; ++day) {
      char date[16];
      std::snprintf(date, sizeof date, "01/%02d/2023", day);
      apply({dir_line("C:\\"), file_line("A", "DAT", std::to_string(day * 1024))}, date, "10:00:00");
    }
  }
};

TEST_F(ManyRuns, CursorKeysMoveThroughTheRuns) {
  struct Step { Key key; int cursor_run, first_run; };
  const Step steps[] = {
      {0, 20, 4},      // the view opens on the latest run
      {DOWN, 20, 4},   // nothing after the last
      {HOME, 1, 1},  {UP, 1, 1},     {DOWN, 2, 1},   {PGDN, 19, 4}, {PGDN, 20, 4},
      {UP, 19, 4},   {PGUP, 2, 1},   {PGUP, 1, 1},   {END, 20, 4},  {PGUP, 3, 1},
  };
  std::vector<Key> typed = {F4};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.key) + " to run " + std::to_string(s.cursor_run));
    // A fresh browser each time: the view's key loop ends with the keys.
    if (s.key != 0) typed.push_back(s.key);
    ASSERT_EQ(browse(typed), -1);
    char position[32], first[16], current[16];
    std::snprintf(position, sizeof position, "%20s", ("Run " + std::to_string(s.cursor_run) + " of 20").c_str());
    std::snprintf(first, sizeof first, "01/%02d/2023", s.first_run);
    std::snprintf(current, sizeof current, "01/%02d/2023", s.cursor_run);
    EXPECT_TRUE(run().has_text(3, 55, position));
    EXPECT_TRUE(run().has_text(FIRST_RUN_SCREEN_ROW, 5, first));
    const int cursor_row = FIRST_RUN_SCREEN_ROW + s.cursor_run - s.first_run;
    EXPECT_TRUE(run().has_text(cursor_row, 5, current, 0x70));
    EXPECT_TRUE(run().has_attr(cursor_row, AREA_LEFT, 72, 0x70));
    // The last of the 17 lines is filled, the window's bottom border below it.
    EXPECT_EQ(run().text(21, 5, 3), "01/");
  }
  EXPECT_EQ(console().beeps, 0);
}

TEST_F(BrowseTest, AHistoryWithoutTotalsShowsAOneLineNotice) {
  apply({});  // a listing without directories writes no totals
  ASSERT_EQ(browse({}), -1);
  std::vector<std::string> before;
  for (int row = 0; row < SCREEN_ROWS; ++row) before.push_back(run().row_text(row));
  ASSERT_EQ(browse({F4}), -1);
  const std::string notice = "This history holds no disk space totals.";
  EXPECT_TRUE(run().has_text(12, 20, notice, 0x4F));
  EXPECT_TRUE(run().has_text(11, 18, "\xC9", 0x4B));
  EXPECT_TRUE(run().has_text(13, 61, "\xBC", 0x4B));
  EXPECT_EQ(help_category(), HELP_DISK_SPACE);
  // Any key goes back; Esc does not end the program there.
  ASSERT_EQ(browse({F4, ESC}), -1);
  for (int row = 0; row < SCREEN_ROWS; ++row) EXPECT_EQ(run().row_text(row), before[static_cast<std::size_t>(row)]) << row;
  EXPECT_EQ(help_category(), HELP_LIST_SCREEN);
}

// The window keeps its margins and grows with the console: centred at
// 80 x 25, more runs and a longer bar on a larger one.
TEST(SpaceViewLayout, FollowsTheConsoleSize) {
  struct Case { int rows, cols; SpaceViewLayout expected; };
  const Case cases[] = {
      {25, 80, {2, 3, 22, 76, 17, 23}},
      {50, 132, {2, 3, 47, 128, 42, 75}},
  };
  for (const Case& c : cases) {
    const SpaceViewLayout l = space_view_layout(c.rows, c.cols);
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    EXPECT_EQ(l.top, c.expected.top);
    EXPECT_EQ(l.left, c.expected.left);
    EXPECT_EQ(l.bottom, c.expected.bottom);
    EXPECT_EQ(l.right, c.expected.right);
    EXPECT_EQ(l.top, c.rows - 1 - l.bottom);
    EXPECT_EQ(l.left, c.cols - 1 - l.right);
    EXPECT_EQ(l.run_lines, c.expected.run_lines);
    EXPECT_EQ(l.bar_width, c.expected.bar_width);
  }
}

TEST(SpaceViewSizes, ReadableUnitsAndSignedChanges) {
  struct Case { std::int64_t bytes; const char* size; const char* change; };
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {1, "1 B", "+1 B"},
      {1023, "1023 B", "+1023 B"},
      {1024, "1.0 KiB", "+1.0 KiB"},
      {1536, "1.5 KiB", "+1.5 KiB"},
      {1048524, "1023.9 KiB", "+1023.9 KiB"},
      {1048575, "1.0 MiB", "+1.0 MiB"},  // not "1024.0 KiB"
      {99999999999, "93.1 GiB", "+93.1 GiB"},
      {-512, "-512 B", "-512 B"},
      {-1536, "-1.5 KiB", "-1.5 KiB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EiB", "+8.0 EiB"},
      {std::numeric_limits<std::int64_t>::min(), "-8.0 EiB", "-8.0 EiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_size(c.bytes), c.size) << c.bytes;
    EXPECT_EQ(readable_change(c.bytes), c.change) << c.bytes;
    EXPECT_LE(readable_size(c.bytes).size(), 10u) << c.bytes;
  }
}

}  // namespace
}  // namespace kv::test
