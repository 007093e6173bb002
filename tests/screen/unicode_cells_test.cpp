// Text beyond code page 437 in the cells: UTF-8 decoding, terminal
// columns, and the kit's win_print_utf8, cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fixture.h"

namespace kv::test {
namespace {

// Invalid input always reports length 1, consuming only the first byte whatever the sequence would
// have been. Valid input must round-trip through append_utf8 to the same bytes.
TEST(Utf8Decode, TakesValidSequencesAndRefusesInvalidOnesByteByByte) {
  struct Case {
    std::string text;
    bool valid;
    char32_t ch;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", true, U'a', 1},
      {"\xC3\xA9x", true, U'\u00E9', 2},
      {"\xE6\x97\xA5", true, U'\u65E5', 3},
      {"\xF0\x9F\x98\x80", true, U'\U0001F600', 4},
      {"\xFF", false, 0, 1},
      {"\xC3", false, 0, 1},              // cut short
      {"\xC0\xAF", false, 0, 1},          // overlong
      {"\xED\xA0\x80", false, 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    char32_t ch = 0;
    std::size_t length = 0;
    EXPECT_EQ(utf8_decode(c.text, ch, length), c.valid) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
    if (c.valid) {
      EXPECT_EQ(ch, c.ch) << c.text;
      std::string again;
      append_utf8(again, ch);
      // substr drops bytes past the sequence, such as the x after the two-byte é.
      EXPECT_EQ(again, c.text.substr(0, c.length));
    }
  }
}

TEST(UnicodeColumns, FollowTheTerminalsWidths) {
  EXPECT_EQ(unicode_columns(U'a'), 1);
  EXPECT_EQ(unicode_columns(U'\u00E9'), 1);
  EXPECT_EQ(unicode_columns(U'\u65E5'), 2);
  EXPECT_EQ(unicode_columns(U'\U0001F600'), 2);
  EXPECT_EQ(unicode_columns(U'\u0301'), 0);
  EXPECT_EQ(unicode_columns(U'\a'), -1);
}

class Utf8PrintTest : public KitTest {};

// A character that has a code page byte is stored as that byte with wide 0 (é as 0x82 here). Any
// other character takes '?' with its code point in wide, and a double-width one adds a blank
// WIDE_RIGHT_HALF cell. An invalid byte becomes U+FFFD, and a combining mark takes no cell.
TEST_F(Utf8PrintTest, EachCharacterTakesItsCodePageByteOrItsUnicodeValue) {
  struct Expected {
    std::uint8_t ch;
    char32_t wide;
  };
  struct Case {
    std::string text;
    std::vector<Expected> cells;
    std::string shown;
  };
  const Case cases[] = {
      {"abc", {{'a', 0}, {'b', 0}, {'c', 0}}, "abc"},
      {"caf\xC3\xA9", {{'c', 0}, {'a', 0}, {'f', 0}, {0x82, 0}}, "caf\xC3\xA9"},
      {"\xE2\x82\xAC" "5", {{'?', U'\u20AC'}, {'5', 0}}, "\xE2\x82\xAC" "5"},
      {"\xE6\x97\xA5\xE6\x9C\xAC",
       {{'?', U'\u65E5'}, {' ', WIDE_RIGHT_HALF}, {'?', U'\u672C'}, {' ', WIDE_RIGHT_HALF}},
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"e\xCC\x81x", {{'e', 0}, {'x', 0}}, "ex"},                  // combining accent left out
      {"a\xFF" "b", {{'a', 0}, {'?', U'\uFFFD'}, {'b', 0}}, "a\xEF\xBF\xBD" "b"},
  };
  // The text area starts at screen row 6, column 11, so printing at (1, 2) starts at cells[7][13].
  ASSERT_GT(win_open(5, 10, 9, 40, BOX_SINGLE, 0x1E, 0x17), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    win_clear();
    // The return value counts bytes consumed, not cells: "café" returns 5 while taking 4 cells.
    EXPECT_EQ(win_print_utf8(1, 2, 0x1F, c.text, 20), c.text.size());
    EXPECT_EQ(utf8_cells(c.text), static_cast<int>(c.cells.size()));
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      const Cell& cell = console.cells[7][13 + i];
      EXPECT_EQ(cell.ch, c.cells[i].ch) << "cell " << i;
      EXPECT_EQ(cell.wide, c.cells[i].wide) << "cell " << i;
      EXPECT_EQ(cell.attr, 0x1F) << "cell " << i;
    }
    // The cell after the last expected one must stay blank, so nothing was written past the
    // counted cells.
    EXPECT_EQ(console.cells[7][13 + c.cells.size()].ch, ' ');
    // shown_at rebuilds UTF-8 from the cells, which is why the accent is missing and 0xFF comes
    // back as the bytes of U+FFFD.
    EXPECT_EQ(console.shown_at(7, 13, static_cast<int>(c.cells.size())), c.shown);
  }
}

// From relative column 4, five columns remain. a, b and the first wide character fill four of
// them, and the second would need a column past the edge. So 5 bytes are taken and screen column
// 19 stays blank.
TEST_F(Utf8PrintTest, ADoubleWidthCharacterThatWouldNotFitWholeIsLeftForTheNextRow) {
  ASSERT_GT(win_open(5, 10, 9, 20, BOX_SINGLE, 0x1E, 0x17), 0);  // 9 columns inside
  const std::string text = "ab\xE6\x97\xA5\xE6\x9C\xAC";          // 6 cells
  EXPECT_EQ(win_print_utf8(0, 0, 0x17, text, 3), 2u);              // "ab", not half of one
  EXPECT_EQ(console.shown_at(6, 11, 3), "ab ");
  // Nothing of the refused character reached cells[6][13], the cell after "ab".
  EXPECT_EQ(console.cells[6][13].wide, 0u);
  EXPECT_EQ(win_print_utf8(1, 4, 0x17, text, 20), 5u);             // the right edge
  EXPECT_EQ(console.shown_at(7, 15, 5), "ab\xE6\x97\xA5 ");  // the last cell stays blank
}

TEST_F(Utf8PrintTest, WindowsRestoreUnicodeCellsAndPlainPrintingClearsThem) {
  ASSERT_GT(win_open(5, 10, 9, 40, BOX_SINGLE, 0x1E, 0x17), 0);
  win_print_utf8(1, 0, 0x17, "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC", 20);
  const std::string before = console.shown_at(7, 11, 6);
  // The inner window's left border at column 12 covers the right half of the first wide character,
  // which was printed at columns 11-12.
  ASSERT_GT(win_open(6, 12, 8, 30, BOX_SINGLE, 0x4E, 0x4F), 0);  // over the right half of one
  EXPECT_NE(console.shown_at(7, 11, 6), before);
  win_close();
  // Closing restores the saved cells together with their wide values, so the right-half marker
  // comes back as well.
  EXPECT_EQ(console.shown_at(7, 11, 6), before);
  EXPECT_EQ(console.cells[7][12].wide, WIDE_RIGHT_HALF);

  // Plain printing over columns 11-15 clears the wide values it overwrites; the € at column 16 is
  // left as it was.
  win_print_at(1, 0, 0x17, "plain");
  for (int c = 11; c < 16; ++c) EXPECT_EQ(console.cells[7][c].wide, 0u) << c;
  EXPECT_EQ(console.shown_at(7, 11, 6), "plain\xE2\x82\xAC");
}

}  // namespace
}  // namespace kv::test
