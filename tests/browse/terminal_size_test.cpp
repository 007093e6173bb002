// The list screen on the whole terminal: a larger one gives its rows to the
// list and its columns to the Path column, the legend stays on the last
// row, windows keep their place relative to the screen, a resize lays the
// screen out again (back at 80 x 25 cell for cell as before), and a
// terminal smaller than 80 x 25 leaves the 80 x 25 screen, cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse_fixture.h"
#include "browse/space_view.h"
#include "screen/window.h"

namespace kv::test {
namespace {

using namespace kv::keys;

// A directory path of 100 characters, so that every width shows more of it.
const std::string DEEP = "C:\\" + std::string(47, 'D') + "\\" + std::string(49, 'E');

// The cells of the console, for comparing whole screens.
std::vector<std::uint16_t> snapshot(const Console& console) {
  std::vector<std::uint16_t> cells;
  for (const auto& row : console.cells) {
    for (const Cell& cell : row) cells.push_back(static_cast<std::uint16_t>(cell.ch << 8 | cell.attr));
  }
  return cells;
}

class TerminalSize : public BrowseTest {
 protected:
  void SetUp() override { apply(numbered_files(60, DEEP)); }

  // kvbrowse in a terminal of `size`, with `keys`, until they run out.
  void browse_in(ScreenSize size, const std::vector<Key>& keys, std::deque<ScreenSize> resizes = {}) {
    finish();
    run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
    console().terminal = size;
    console().sizes = std::move(resizes);
    for (Key k : keys) console().push(k);
    ASSERT_EQ(run().run_entry(browser_main), -1);
  }

  // F(first) .. F(last).
  static std::vector<std::string> files(int first, int last) {
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i) names.push_back(numbered(i));
    return names;
  }

  // The names on list rows, from row 6 to the row above the end marker's.
  std::vector<std::string> listed(int rows) const {
    std::vector<std::string> shown;
    for (int row = LIST_FIRST_ROW; row < rows - 2; ++row) {
      std::string name = run_->text(row, 5, 8);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      shown.push_back(name);
    }
    return shown;
  }
};

TEST_F(TerminalSize, ALargerTerminalGivesItsRowsToTheListAndItsColumnsToThePath) {
  struct Case {
    ScreenSize size;
    int lines;        // list lines
    int path_shown;   // characters of the path in the full view
    int part_count;   // path parts of 35 + the extra columns
  } cases[] = {
      {{25, 80}, 17, 10, 3},
      {{40, 120}, 32, 50, 2},
      {{50, 200}, 42, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.cols << "x" << c.size.rows);
    browse_in(c.size, {});
    EXPECT_EQ(console().rows(), c.size.rows);
    EXPECT_EQ(console().cols(), c.size.cols);
    EXPECT_EQ(listed(c.size.rows), files(1, c.lines));
    // Top and end markers, the legend on the last row.
    EXPECT_TRUE(run().has_text(TOP_MARKER_ROW, 20, TOP_MARKER, 0x1F));
    EXPECT_EQ(run().text(c.size.rows - 2, 20, 23), std::string(23, ' '));
    EXPECT_TRUE(run().has_text(c.size.rows - 1, 0, "[F1]=Help", 0x4F));
    EXPECT_TRUE(run().has_text(c.size.rows - 1, 70, "[ESC]=Quit", 0x4F));
    EXPECT_EQ(run().attr(c.size.rows - 1, c.size.cols - 1), 0x4F);
    // The Path column from column 70 to the right edge; the header's label
    // over it, its blanks to the edge.
    const std::string path = DEEP.substr(0, static_cast<std::size_t>(c.path_shown));
    EXPECT_TRUE(run().has_text(LIST_FIRST_ROW + 1, 70, path));
    EXPECT_TRUE(run().has_text(HEADER_ROW, 70, "Path" + std::string(c.size.cols - 74, ' '), 0x1E));
    // The cursor line is painted across the whole width.
    EXPECT_EQ(run().attr(LIST_FIRST_ROW, c.size.cols - 1) & 0x70, 0x40);
    EXPECT_EQ(run().attr(LIST_FIRST_ROW + 1, c.size.cols - 1) & 0x70, 0x10);
    EXPECT_EQ(browser().part_count, c.part_count);
  }
}

TEST_F(TerminalSize, ThePartsOfALongPathWidenWithTheTerminal) {
  browse_in({40, 120}, {RIGHT, RIGHT});
  // Parts of 75 characters: the second holds the rest of the 100.
  EXPECT_EQ(browser().display_format, 2);
  EXPECT_TRUE(run().has_text(HEADER_ROW, 45, "Path (part 2 of 2)", 0x1E));
  std::string rest = DEEP.substr(75);
  rest.resize(75, ' ');
  EXPECT_TRUE(run().has_text(LIST_FIRST_ROW + 1, 45, rest));
}

// Windows drawn for 80 x 25 move by half the extra rows and columns: the
// help window (3,8)-(21,71), the options form (4,1)-(19,75) and the
// comments window (3,2)-(21,77) stay centred as they are at 80 x 25.
TEST_F(TerminalSize, WindowsKeepTheirPlaceRelativeToTheScreen) {
  struct Case {
    const char* window;
    Key key;
    int top, left, bottom, right;
    std::uint8_t top_left, bottom_right;
  } cases[] = {
      {"help", F1, 3, 8, 21, 71, 0xDA, 0xD9},
      {"options", F3, 4, 1, 19, 75, 0xC9, 0xBC},
      {"comments", F2, 3, 2, 21, 77, 0xC9, 0xBC},
  };
  for (const ScreenSize size : {ScreenSize{25, 80}, ScreenSize{40, 120}, ScreenSize{51, 201}}) {
    const int down = (size.rows - 25) / 2, across = (size.cols - 80) / 2;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.window << " at " << size.cols << "x" << size.rows);
      browse_in(size, {c.key});
      const CellGrid& shown = console().cells_at_end;
      EXPECT_EQ(shown[c.top + down][c.left + across].ch, c.top_left);
      EXPECT_EQ(shown[c.bottom + down][c.right + across].ch, c.bottom_right);
      EXPECT_NE(shown[c.top + down][c.left + across - 1].ch, c.top_left);
    }
  }
}

// F4's disk space view follows the console: margins of 2 rows and 3
// columns at any size.
TEST_F(TerminalSize, TheDiskSpaceViewFillsTheTerminal) {
  for (const ScreenSize size : {ScreenSize{25, 80}, ScreenSize{40, 120}}) {
    SCOPED_TRACE(size.cols);
    browse_in(size, {F4});
    const SpaceViewLayout l = space_view_layout(size.rows, size.cols);
    EXPECT_EQ(l.bottom, size.rows - 3);
    EXPECT_EQ(l.right, size.cols - 4);
    EXPECT_EQ(console().cells_at_end[l.top][l.left].ch, 0xC9);
    EXPECT_EQ(console().cells_at_end[l.bottom][l.right].ch, 0xBC);
  }
}

TEST_F(TerminalSize, AResizeLaysTheScreenOutAgainFromTheSameTopLine) {
  // At 80 x 25, a page down.
  browse_in({25, 80}, {PGDN});
  const std::vector<std::uint16_t> before = snapshot(console());
  ASSERT_EQ(listed(25), files(18, 34));

  // Larger: the same top line, more lines, more of the path.
  console().sizes = {{40, 120}, {25, 80}, {20, 60}, {50, 200}};
  console().push(ScriptedConsole::RESIZE);
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(listed(40), files(18, 49));
  EXPECT_TRUE(run().has_text(LIST_FIRST_ROW, 70, DEEP.substr(0, 50)));
  EXPECT_TRUE(run().has_text(39, 70, "[ESC]=Quit", 0x4F));
  EXPECT_TRUE(run().has_text(0, 66, "RUN.TXT", 0x4E));
  EXPECT_FALSE(console().cursor_visible);

  // Back at 80 x 25 every cell is as it was.
  console().push(ScriptedConsole::RESIZE);
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(snapshot(console()), before);

  // Smaller than 80 x 25: the 80 x 25 screen stays, cut off by the terminal.
  console().push(ScriptedConsole::RESIZE);
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(console().rows(), 25);
  EXPECT_EQ(console().cols(), 80);
  EXPECT_EQ(snapshot(console()), before);

  // The cursor stays on its line.
  console().push({DOWN, DOWN, DOWN, ScriptedConsole::RESIZE});
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(listed(50), files(18, 59));
  EXPECT_EQ(cursor(), 3);
  EXPECT_EQ(run().attr(LIST_FIRST_ROW + 3, 199) & 0x70, 0x40);
}

TEST_F(TerminalSize, NearTheEndAGrownPageShowsTheLastRecords) {
  browse_in({25, 80}, {END, UP});
  ASSERT_EQ(listed(25), files(44, 60));
  console().sizes = {{40, 120}};
  console().push(ScriptedConsole::RESIZE);
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(listed(40), files(29, 60));
  EXPECT_EQ(run().text(38, 20, 23), END_MARKER);
}

// A resize while a window is open waits until it is closed: the window is
// never drawn over, and the list is laid out once it has gone.
TEST_F(TerminalSize, AResizeDuringHelpWaitsForTheHelpWindowToClose) {
  browse_in({25, 80}, {F1, ScriptedConsole::RESIZE}, {{40, 120}});
  EXPECT_EQ(console().cells_at_end.rows(), 25);  // the help window was still open
  EXPECT_EQ(console().cells_at_end[3][8].ch, 0xDA);
  ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(console().rows(), 40);
  EXPECT_EQ(listed(40), files(1, 32));
}

}  // namespace
}  // namespace kv::test
