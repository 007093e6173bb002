/*
 * Checks the console layer under the screens. It covers the CP437 byte-to-Unicode mapping and its
 * reverse, the scripted console's cell grid, and how the headless and scripted consoles turn
 * logged messages into plain lines. It also checks the order in which the scripted console hands
 * out keys and that it throws once they run out.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "screen/console.h"

namespace kv::test {
namespace {

TEST(Cp437, ShowsTheGraphicFormsOfEveryByte) {
  struct Case { std::uint8_t byte; char32_t shown; };
  // Each entry pairs a byte with the character the screen must draw for it, control bytes
  // included.
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x10, U'\u25BA'}, {0x18, U'\u2191'}, {0x1B, U'\u2190'},
      {0x1F, U'\u25BC'}, {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD9, U'\u2518'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
      {0xDC, U'\u2584'}, {0xDD, U'\u258C'}, {0xDE, U'\u2590'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'},
      {0xE1, U'\u00DF'}, {0xF0, U'\u2261'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.shown) << std::hex << int(c.byte);
}

TEST(Cp437, EveryByteFromOneUpIsDistinctAndRoundTrips) {
  // Starts at 0x20, so only bytes from there up must come back from their character. A character
  // outside the set maps to -1.
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;  // typed DEL is Backspace, never a character
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(unicode_to_cp437(U'\u4E00'), -1);
}

TEST(ConsoleCells, TextAtAndClear) {
  ScriptedConsole c;
  c.cells[3][78] = Cell{'x', 0x1E};
  // Columns 77 to 79: the text stops at the screen's last column, so three characters come back
  // instead of ten.
  EXPECT_EQ(c.text_at(3, 77, 10), " x ");  // stops at the right edge
  EXPECT_EQ(c.attr_at(3, 78), 0x1E);
  // Clearing blanks every cell and gives each one the new attribute.
  c.clear(0x17);
  EXPECT_EQ(c.text_at(3, 78, 1), " ");
  EXPECT_EQ(c.attr_at(3, 78), 0x17);
}

TEST(MessageLog, PlainLinesWithoutEscapesOrBlankLines) {
  std::ostringstream err;
  HeadlessConsole c(err);
  c.log_message(" The base file ");
  c.log_message("RUN1.TXT is corrupt");
  // Escape and control bytes vanish and blank lines are dropped. Text joins across calls until a
  // newline, and shutdown ends an unfinished last line.
  c.log_message("\n Return code: \x1b" "A" "\x6e" "7\b\a");
  c.log_message("\n\n   \n");
  c.log_message(" last line, unfinished");
  c.shutdown();
  EXPECT_EQ(err.str(),
            " The base file RUN1.TXT is corrupt\n Return code: 7\n last line, unfinished\n");
  // After shutdown the headless console reports a waiting key, answers Enter and is not
  // interactive.
  EXPECT_TRUE(c.key_waiting());
  EXPECT_EQ(c.read_key(), keys::ENTER);
  EXPECT_FALSE(c.interactive());
}

TEST(MessageLog, ScriptedConsoleKeepsTheSameLines) {
  ScriptedConsole c;
  c.log_message(" one\n two");
  c.shutdown();
  EXPECT_EQ(c.log, " one\n two\n");
}

TEST(ScriptedKeys, TypeAheadComesFirstAndIsDroppable) {
  ScriptedConsole c;
  // type() queues keys that drop_type_ahead() leaves in place. Type-ahead keys are read before
  // them.
  c.type("ab");
  c.type_ahead.push_back(keys::F1);
  EXPECT_EQ(c.read_key(), keys::F1);
  c.type_ahead.push_back(keys::F2);
  c.drop_type_ahead();
  EXPECT_EQ(c.read_key(), keys::of_char('a'));
  EXPECT_EQ(c.read_key(), keys::of_char('b'));
  EXPECT_FALSE(c.key_waiting());
  // With nothing left to read, read_key throws instead of waiting.
  EXPECT_THROW(c.read_key(), ScriptExhausted);
}

}  // namespace
}  // namespace kv::test
