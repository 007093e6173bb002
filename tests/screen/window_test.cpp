/*
 * Exercises the window kit against the console of the KitTest fixture. Opening a window draws its
 * border and fill and saves what lay beneath; closing pops the newest window and puts that back,
 * so windows nest like a stack. Printing is relative to the text area inside the border: it wraps,
 * scrolls, handles control characters and an ESC "A" attribute switch, and is clipped to the area.
 * The refused placements show a screen of rows 0-24 and columns 0-79, and a monochrome console
 * passes every attribute through mono_attr. Shadows, border titles, fills, scroll regions, help
 * categories and the cursor are checked as well.
 */
#include <string>

#include "screen/window.h"
#include "tests/screen/kit_fixture.h"

namespace kv::test {
namespace {

using WindowTest = KitTest;

// Expected bytes at the eight border positions, in the listed order, for one box type.
struct BorderCase {
  int box;
  std::uint8_t chars[8];  // top-left, top, top-right, left, right, bottom-left, bottom, bottom-right
};

TEST_F(WindowTest, BordersOfEveryBoxType) {
  const BorderCase cases[] = {
      {BOX_SINGLE, {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}},
      {BOX_DOUBLE, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}},
      {BOX_DOUBLE_SIDES, {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD}},
      {BOX_DOUBLE_TOP, {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE}},
      {BOX_BLOCK, {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // The window spans (2,3) to (6,10), and the edges are sampled at column 6 and at row 4. The
    // text area is the rectangle one cell inside the border: rows 3-5, columns 4-9.
    ASSERT_GT(win_open(2, 3, 6, 10, c.box, 0x4E, 0x4F), 0);
    const std::uint8_t* b = c.chars;
    EXPECT_EQ(console.cells[2][3].ch, b[0]);
    EXPECT_EQ(console.cells[2][6].ch, b[1]);
    EXPECT_EQ(console.cells[2][10].ch, b[2]);
    EXPECT_EQ(console.cells[4][3].ch, b[3]);
    EXPECT_EQ(console.cells[4][10].ch, b[4]);
    EXPECT_EQ(console.cells[6][3].ch, b[5]);
    EXPECT_EQ(console.cells[6][6].ch, b[6]);
    EXPECT_EQ(console.cells[6][10].ch, b[7]);
    EXPECT_EQ(console.attr_at(2, 3), 0x4E);
    EXPECT_EQ(console.attr_at(6, 10), 0x4E);
    EXPECT_EQ(console.cells[3][4].ch, ' ');
    EXPECT_EQ(console.attr_at(3, 4), 0x4F);
    WindowArea a = win_text_area();
    EXPECT_EQ(a.top, 3);
    EXPECT_EQ(a.left, 4);
    EXPECT_EQ(a.bottom, 5);
    EXPECT_EQ(a.right, 9);
    win_close();
  }
}

// With no border the text area is the whole rectangle, so relative (0,0) is screen (0,0).
TEST_F(WindowTest, WindowWithoutBorderUsesItsCornerAsOrigin) {
  ASSERT_GT(win_open(0, 0, 24, 79, BOX_NONE, 0x1E, 0x1E), 0);
  EXPECT_EQ(console.attr_at(0, 0), 0x1E);
  EXPECT_EQ(console.attr_at(24, 79), 0x1E);
  win_print_at(0, 0, 0x4F, "X");
  EXPECT_EQ(console.cells[0][0].ch, 'X');
}

// Refused: rows past 24 or columns past 79, a negative top, bottom above top or right left of
// left, a border with no room inside (rows 0-1 under a double box), and box types 6 and -1.
TEST_F(WindowTest, OpenRefusesBadPlacesAndChangesNothing) {
  struct Case { int top, left, bottom, right, box; };
  const Case cases[] = {
      {-1, 0, 5, 5, BOX_SINGLE}, {0, 0, 25, 5, BOX_SINGLE}, {0, 0, 5, 80, BOX_SINGLE},
      {5, 0, 4, 5, BOX_NONE},    {0, 5, 5, 4, BOX_NONE},    {0, 0, 1, 5, BOX_DOUBLE},
      {0, 0, 5, 1, BOX_DOUBLE},  {0, 0, 5, 5, 6},           {0, 0, 5, 5, -1},
  };
  pattern();
  auto before = snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(win_open(c.top, c.left, c.bottom, c.right, c.box, 0x07, 0x07), 0)
        << c.top << "," << c.left << "," << c.bottom << "," << c.right << " box " << c.box;
  }
  EXPECT_EQ(win_count(), 0);
  EXPECT_EQ(snapshot(), before);
  // Because no open succeeded, nothing is on the stack and closing returns -1.
  EXPECT_EQ(win_close(), -1);
}

// Handles grow with each open. Each close restores the screen as it was just before that window
// opened, and closing the last one also puts the cursor back.
TEST_F(WindowTest, NestedWindowsRestoreWhatLayUnderThem) {
  pattern();
  console.cursor_row = 7;
  console.cursor_col = 9;
  auto original = snapshot();
  int outer = win_open(3, 5, 15, 50, BOX_SINGLE, 0x1E, 0x17);
  win_print("outer text");
  auto with_outer = snapshot();
  int inner = win_open(10, 30, 20, 70, BOX_DOUBLE, 0x4E, 0x4F);
  EXPECT_GT(outer, 0);
  EXPECT_GT(inner, outer);
  EXPECT_EQ(win_count(), 2);
  win_print("inner");
  EXPECT_EQ(win_close(), 0);
  EXPECT_EQ(snapshot(), with_outer);
  EXPECT_EQ(win_close(), 0);
  EXPECT_EQ(snapshot(), original);
  EXPECT_EQ(console.cursor_row, 7);
  EXPECT_EQ(console.cursor_col, 9);
  EXPECT_EQ(win_count(), 0);
}

TEST_F(WindowTest, PrintAtIsWindowRelativeClippedAndLeavesTheCursor) {
  win_open(5, 10, 9, 20, BOX_SINGLE, 0x07, 0x17);  // text area rows 6-8, cols 11-19
  win_goto(1, 2);
  // Column 5 is screen column 16. Only four characters fit before column 20, whose single-box
  // border byte 0xB3 survives.
  win_print_at(0, 5, 0x1F, "abcdefgh");
  EXPECT_EQ(console.text_at(6, 16, 5), std::string("abcd") + "\xB3");
  EXPECT_EQ(console.attr_at(6, 19), 0x1F);
  win_print_at(3, 0, 0x1F, "below");  // past the text area: nothing
  EXPECT_EQ(console.cells[9][11].ch, 0xC4);
  // Starting two columns left of the area, only the third character lands, in the area's first
  // column. The cursor stays where win_goto put it, relative (1,2).
  win_print_at(1, -2, 0x1F, "xyz");
  EXPECT_EQ(console.cells[7][11].ch, 'z');
  EXPECT_EQ(console.cursor_row, 7);
  EXPECT_EQ(console.cursor_col, 13);
}

// ESC, "A" and the byte after them set the text attribute for what follows, while the window's
// fill attribute is unchanged. The backspace moves the cursor back onto Y at column 35, which is
// 22 plus the 13 characters before it.
TEST_F(WindowTest, AttributeEscapeSwitchesTextAttribute) {
  win_open(15, 21, 18, 59, BOX_DOUBLE, 0x4E, 0x4F);
  win_print(std::string(" build them? ") + "\x1b" "A" "\x6e" "Y" "\b");
  // "Y" stands in 0x6E with the cursor back on it; the text before in 0x4F.
  EXPECT_EQ(console.text_at(16, 22, 13), " build them? ");
  EXPECT_EQ(console.attr_at(16, 22), 0x4F);
  EXPECT_EQ(console.cells[16][35].ch, 'Y');
  EXPECT_EQ(console.attr_at(16, 35), 0x6E);
  EXPECT_EQ(console.cursor_row, 16);
  EXPECT_EQ(console.cursor_col, 35);
  EXPECT_EQ(win_attr(), 0x6E);
  EXPECT_EQ(win_fill_attr(), 0x4F);
}

// Text starts at screen (1,1), and tab stops fall every 8 columns, so "ab" plus a tab puts c at
// column 8. BEL beeps without taking a cell. Two backspaces from column 5 go to column 3, where !
// replaces the e.
TEST_F(WindowTest, PrintControlCharacters) {
  win_open(0, 0, 6, 29, BOX_SINGLE, 0x07, 0x07);  // text area 28 x 5
  win_print("ab\tc");
  EXPECT_EQ(console.cells[1][1 + 8].ch, 'c');
  win_print("\rX");
  EXPECT_EQ(console.cells[1][1].ch, 'X');
  win_print("\nline2\a");
  EXPECT_EQ(console.text_at(2, 1, 5), "line2");
  EXPECT_EQ(console.beeps, 1);
  win_print("\b\b!");
  EXPECT_EQ(console.text_at(2, 1, 5), "lin!2");
  win_print("\r\b\bq");  // BS at column 0 stays there
  EXPECT_EQ(console.cells[2][1].ch, 'q');
  win_print("\n\t\t\t\tT");  // the fourth tab passes the edge: next line
  // The first three tabs reach columns 8, 16 and 24. The fourth has no stop inside 28 columns, so
  // it moves to the next line, screen row 4.
  EXPECT_EQ(console.cells[4][1].ch, 'T');
}

TEST_F(WindowTest, PrintWrapsAndScrollsUp) {
  win_open(0, 0, 3, 6, BOX_SINGLE, 0x07, 0x1E);  // text area 2 rows x 5 cols
  win_print("abcdefghij");
  EXPECT_EQ(console.text_at(1, 1, 5), "abcde");
  EXPECT_EQ(console.text_at(2, 1, 5), "fghij");
  // The last cell is written without scrolling; the next character scrolls.
  EXPECT_EQ(console.cursor_row, 2);
  EXPECT_EQ(console.cursor_col, 5);
  // Lines scrolled in take the fill attribute 0x1E. Each newline in "\n\nz" then scrolls once from
  // the bottom row.
  win_print("k");
  EXPECT_EQ(console.text_at(1, 1, 5), "fghij");
  EXPECT_EQ(console.text_at(2, 1, 5), "k    ");
  EXPECT_EQ(console.attr_at(2, 5), 0x1E);
  win_print("\n\nz");
  EXPECT_EQ(console.text_at(1, 1, 5), "     ");
  EXPECT_EQ(console.text_at(2, 1, 5), "z    ");
  EXPECT_EQ(console.cells[0][0].ch, 0xDA);  // the border never scrolls
}

// Since wrapping waits for the next character, the newline after a full row moves down only one
// row, and "fg" lands on screen row 2.
TEST_F(WindowTest, LineOfExactWidthThenNewLineLeavesNoGap) {
  win_open(0, 0, 4, 6, BOX_SINGLE, 0x07, 0x07);
  win_print("abcde\nfg");
  EXPECT_EQ(console.text_at(2, 1, 2), "fg");
}

TEST_F(WindowTest, PrintfFormats) {
  win_open(0, 0, 24, 79, BOX_NONE, 0x07, 0x1E);
  win_goto(4, 43);
  // "42 of many" leaves the cursor at column 53.
  win_printf("%d of %s", 42, "many");
  EXPECT_EQ(console.text_at(4, 43, 10), "42 of many");
  // 27 x's finish row 4 and rows 5-7 take 240 more. An x at row 8, column 0 therefore shows that
  // more than 267 characters got through.
  win_printf("%s", std::string(300, 'x').c_str());  // longer than any buffer
  EXPECT_EQ(console.cells[8][0].ch, 'x');
}

TEST_F(WindowTest, CentredPrint) {
  struct Case { int right; std::string text; int col; int result; };  // col: screen column
  const Case cases[] = {
      {70, "Press a key", 35, 0},   // box 9-70: area 10-69, width 60: 10 + 30 - 5
      {69, "Press a key", 34, 0},   // width 59: 10 + 29 - 5
      {20, "1234567890", 10, 0},    // exactly as wide as the area
      {19, "1234567890", -1, -1},   // wider: refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in right " + std::to_string(c.right));
    pattern();
    auto before = snapshot();
    win_open(13, 9, 18, c.right, BOX_DOUBLE, 0x4E, 0x4F);
    // Inner columns: right minus left minus 1 for the border.
    int width = c.right - 9 - 1;
    // Row 3 of a text area starting at row 14 is screen row 17. When the text is refused, that
    // whole row must stay blank.
    EXPECT_EQ(win_print_centred(3, 0xCE, c.text), c.result);
    if (c.result == 0) {
      EXPECT_EQ(console.text_at(17, c.col, static_cast<int>(c.text.size())), c.text);
      EXPECT_EQ(console.attr_at(17, c.col), 0xCE);
    } else {
      EXPECT_EQ(console.text_at(17, 10, width), std::string(static_cast<std::size_t>(width), ' '));
    }
    win_close();
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(WindowTest, MonoAttrTable) {
  struct Case { std::uint8_t in, out; };
  const Case cases[] = {
      {0x1E, 0x0F}, {0x4F, 0x0F}, {0x47, 0x07}, {0x4E, 0x0F}, {0x17, 0x07}, {0x1F, 0x0F},
      {0x74, 0x70}, {0x07, 0x07}, {0xCE, 0x8F}, {0x2F, 0x70}, {0x3A, 0x70}, {0xE1, 0xF0},
      {0x18, 0x07}, {0x98, 0x87}, {0x70, 0x70}, {0x00, 0x07}, {0x5C, 0x0F},
  };
  // In every case shown, bit 0x80 of the input carries into the output, and each output is 0x07,
  // 0x0F, 0x70 or one of those with 0x80 set.
  for (const auto& c : cases) EXPECT_EQ(mono_attr(c.in), c.out) << std::hex << int(c.in);
}

TEST_F(WindowTest, ReverseAttrTable) {
  struct Case { std::uint8_t in, out; };
  const Case cases[] = {{0x1F, 0x79}, {0x17, 0x71}, {0x4E, 0x6C}, {0xCE, 0xEC}, {0x70, 0x07}};
  for (const auto& c : cases) EXPECT_EQ(reverse_attr(c.in), c.out) << std::hex << int(c.in);
}

// Every attribute written is translated the way the table gives: border 0x4E and fill 0x4F become
// 0x0F, 0x74 becomes 0x70, the ESC attribute 0x47 becomes 0x07, and 0xCE becomes 0x8F.
TEST_F(WindowTest, MonochromeConsoleTranslatesEverything) {
  console.monochrome = true;
  win_open(13, 9, 18, 70, BOX_DOUBLE, 0x4E, 0x4F);
  EXPECT_EQ(console.attr_at(13, 9), 0x0F);
  EXPECT_EQ(console.attr_at(14, 10), 0x0F);
  win_print_at(0, 0, 0x74, "bar");
  EXPECT_EQ(console.attr_at(14, 10), 0x70);
  win_print(std::string("\x1b" "A" "\x47" "x"));
  EXPECT_EQ(console.attr_at(14, 10), 0x07);
  win_print_centred(3, 0xCE, "Press a key");
  EXPECT_EQ(console.attr_at(17, 35), 0x8F);
}

TEST_F(WindowTest, BorderTitleAndBottomText) {
  win_open(3, 8, 21, 71, BOX_SINGLE, 0x4E, 0x4E);
  // The border spans columns 8-71, 64 wide, so an 8-character centred title starts at 8 + 32 - 4.
  // Left and right titles sit two cells in from the corners, and bottom text starts at left plus
  // the offset.
  win_border_title("[ Help ]", BorderAlign::Centre, 0x4E);
  EXPECT_EQ(console.text_at(3, 8 + 32 - 4, 8), "[ Help ]");
  win_border_title("L", BorderAlign::Left, 0x70);
  EXPECT_EQ(console.cells[3][10].ch, 'L');
  EXPECT_EQ(console.attr_at(3, 10), 0x70);
  win_border_title("R", BorderAlign::Right, 0x70);
  EXPECT_EQ(console.cells[3][69].ch, 'R');
  win_border_text_bottom(52, "PgUp/PgDn", 0x4E);
  EXPECT_EQ(console.text_at(21, 60, 9), "PgUp/PgDn");
  win_border_text_bottom(60, "0123456789", 0x4E);  // stops short of the corner
  EXPECT_EQ(console.text_at(21, 68, 4), "012\xD9");
  // An 80-character title cannot fit, and both corners must still be there afterwards.
  win_border_title(std::string(80, 'T'), BorderAlign::Left, 0x4E);
  EXPECT_EQ(console.cells[3][8].ch, 0xDA);
  EXPECT_EQ(console.cells[3][71].ch, 0xBF);
}

// The shadow falls one row down and two columns right: columns 72-73 from row 4 to row 22, plus
// row 22 from column 10 on. Only the low seven bits of each attribute change, so blink and the
// character are kept, and closing restores all of it.
TEST_F(WindowTest, ShadowRecoloursAndIsRestoredOnClose) {
  pattern();
  console.cells[10][73].attr = 0x9E;  // blinking
  auto before = snapshot();
  win_open(3, 8, 21, 71, BOX_SINGLE, 0x4E, 0x4E);
  win_shadow(0x07);
  for (int r = 4; r <= 22; ++r) {
    EXPECT_EQ(console.attr_at(r, 72) & 0x7F, 0x07) << r;
    EXPECT_EQ(console.attr_at(r, 73) & 0x7F, 0x07) << r;
  }
  EXPECT_EQ(console.attr_at(10, 73), 0x87);  // blink kept
  EXPECT_EQ(console.cells[10][73].ch, before[10 * 80 + 73] >> 8);  // character kept
  for (int c = 10; c <= 71; ++c) EXPECT_EQ(console.attr_at(22, c) & 0x7F, 0x07) << c;
  EXPECT_NE(console.attr_at(22, 9), 0x07 | (console.attr_at(22, 9) & 0x80));
  EXPECT_NE(console.attr_at(3, 72) & 0x7F, 0x07);  // first row has no shadow
  win_close();
  EXPECT_EQ(snapshot(), before);
}

// The shadow would fall entirely off the screen; the window must still open and close, leaving
// none on the stack.
TEST_F(WindowTest, ShadowAtTheScreenEdgeIsClipped) {
  win_open(20, 70, 24, 79, BOX_SINGLE, 0x07, 0x07);
  win_shadow(0x07);
  win_close();
  EXPECT_EQ(win_count(), 0);
}

TEST_F(WindowTest, FillAndScrollRegions) {
  win_open(5, 10, 29 - 10, 73, BOX_NONE, 0x1E, 0x1E);  // text area = screen rows 5-19
  // Fill bounds are inclusive: rows 0-2 and columns 0-3, so four characters per row.
  win_fill(0, 0, 2, 3, '#', 0x1F);
  EXPECT_EQ(console.text_at(7, 10, 5), "#### ");
  EXPECT_EQ(console.attr_at(7, 13), 0x1F);
  // The fill is clipped at the area's last row and column, screen (19,73).
  win_fill(14, 60, 30, 90, '*', 0x1F);  // clipped at the area
  EXPECT_EQ(console.cells[19][73].ch, '*');
  EXPECT_EQ(console.cells[19][74].ch, ' ');
  EXPECT_EQ(console.cells[20][73].ch, ' ');
  win_print_at(7, 1, 0x1F, "line A");
  win_print_at(8, 1, 0x1F, "line B");
  win_scroll(7, 0, 14, 63, 1, false, 0x1E);  // down: rows 12-19 of the screen
  EXPECT_EQ(console.text_at(12, 11, 6), "      ");
  EXPECT_EQ(console.attr_at(12, 11), 0x1E);
  EXPECT_EQ(console.text_at(13, 11, 6), "line A");
  EXPECT_EQ(console.text_at(14, 11, 6), "line B");
  // Moving up by two takes line B from row 14 to row 12. The freed rows take 0x1E, and nothing
  // outside rows 12-19 moves.
  win_scroll(7, 0, 14, 63, 2, true, 0x1E);  // up by two
  EXPECT_EQ(console.text_at(12, 11, 6), "line B");
  EXPECT_EQ(console.text_at(11, 11, 6), "      ");  // outside the region
  EXPECT_EQ(console.text_at(19, 11, 6), "      ");
  win_clear();
  EXPECT_EQ(console.text_at(7, 10, 4), "    ");
}

// A new window takes the help category of the window beneath it until its own is set. On close,
// the hook receives the category now on top, 12, not the closed window's 3.
TEST_F(WindowTest, HelpCategoryFollowsTheWindowBeneath) {
  int seen = -1;
  set_window_closed_hook([&](int category) { seen = category; });
  win_open(0, 0, 24, 79, BOX_NONE, 0x1E, 0x1E);
  win_set_help_category(12);
  win_open(5, 5, 10, 40, BOX_SINGLE, 0x4E, 0x4E);
  EXPECT_EQ(win_help_category(), 12);  // inherited until set
  win_set_help_category(3);
  EXPECT_EQ(win_help_category(), 3);
  win_close();
  EXPECT_EQ(seen, 12);
  EXPECT_EQ(win_help_category(), 12);
}

// screen_clear drops every window without restoring what lay under them, resets attributes to 0x07
// and homes the cursor.
TEST_F(WindowTest, ScreenClearForgetsWindows) {
  win_open(0, 0, 24, 79, BOX_NONE, 0x1E, 0x1E);
  win_open(5, 5, 10, 40, BOX_SINGLE, 0x4E, 0x4E);
  screen_clear();
  EXPECT_EQ(win_count(), 0);
  EXPECT_EQ(console.attr_at(7, 7), 0x07);
  EXPECT_EQ(console.cursor_row, 0);
  EXPECT_EQ(console.cursor_col, 0);
}

// The shape is saved only on the first hide, so a change made while hidden is replaced on show.
// cursor_goto_screen clamps the row to 0-24 and the column to no less than 0.
TEST_F(WindowTest, CursorHideRemembersTheShape) {
  cursor_set_shape(CursorShape::Large);
  cursor_hide();
  EXPECT_FALSE(console.cursor_visible);
  console.cursor_shape = CursorShape::Small;  // someone changes it while hidden
  cursor_hide();
  cursor_show();
  EXPECT_TRUE(console.cursor_visible);
  EXPECT_EQ(console.cursor_shape, CursorShape::Large);
  cursor_goto_screen(30, -4);
  EXPECT_EQ(console.cursor_row, 24);
  EXPECT_EQ(console.cursor_col, 0);
}

}  // namespace
}  // namespace kv::test
