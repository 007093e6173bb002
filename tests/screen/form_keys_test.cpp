// Forms: the editing keys, the whole-field check, accept and cancel, the
// key filter, invalid formats, the monochrome attribute and display-only
// printing through a format.
#include "screen/form.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/help.h"
#include "screen/window.h"
#include "support/test_seed.h"

namespace kv {
namespace {

// Kept apart from form_read's own results, 0 for accepted and 1 for Esc.
constexpr int READING = -1;  // the script ran out while the form was read

// One key per byte of the text, through keys::of_char.
std::vector<Key> typed(const std::string& text) {
  std::vector<Key> out;
  for (char c : text) out.push_back(keys::of_char(c));
  return out;
}

// Joins key scripts, so a case can mix typed text and special keys in order.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The form draws through the installed console. help_unbind clears the help state so that a
    // category left by an earlier test does not show.
    kit_install(&con);
    help_unbind();
  }
  void TearDown() override {
    help_unbind();
    // Uninstalled before the fixture is destroyed, so the installed pointer never outlives con.
    kit_install(nullptr);
  }

  // Reads the current form with the keys; READING when they run out first.
  int read_with(const std::vector<Key>& ks) {
    // Each call replaces the whole script. ScriptExhausted means form_read asked for one more key,
    // so the form was still open.
    con.script.assign(ks.begin(), ks.end());
    try {
      return form_read();
    } catch (const ScriptExhausted&) {
      return READING;
    }
  }

  ScriptedConsole con;
};

// The form of these tests, in the screen's own window (rows and columns are
// screen positions):
//   0  row 1  file pattern   "WWWWWWWWWWWW"     'U'  "*.*"       help 13
//   1  row 3  date           "##'/'##'/'####"        "00000000"  help 15
//   2  row 5  kind of event  "<AaCcDd*>"        'U'  "*"         help 17
//   3  row 7  free text      "********"              "ab cd"     help 0
struct StandardForm {
  // Each buffer holds the field's stored length plus the terminator: 12, then 8 date digits
  // without the slashes, then 1 and 8. Shorter initial values are shown padded with blanks.
  char file[13] = "*.*";
  char date[9] = "00000000";
  char kind[2] = "*";
  char text[9] = "ab cd";

  void define() {
    form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
    // form_field takes row, column, buffer, format, conversion, mode and help category. It returns
    // 0 once the field is defined.
    ASSERT_EQ(form_field(1, 8, file, "WWWWWWWWWWWW", Conversion::Upper, FieldMode::Keep, 13), 0);
    ASSERT_EQ(form_field(3, 8, date, "##'/'##'/'####", Conversion::None, FieldMode::Keep, 15), 0);
    ASSERT_EQ(form_field(5, 8, kind, "<AaCcDd*>", Conversion::Upper, FieldMode::Keep, 17), 0);
    ASSERT_EQ(form_field(7, 8, text, "********", Conversion::None, FieldMode::Keep, 0), 0);
  }
};

constexpr int FIELD_ROWS[4] = {1, 3, 5, 7};
// Shown widths: the date's ten columns include its two literal slashes.
constexpr int FIELD_WIDTHS[4] = {12, 10, 1, 8};
const std::array<std::string, 4> INITIAL = {"*.*         ", "00/00/0000", "*", "ab cd   "};

struct KeyCase {
  const char* name;
  std::vector<Key> keys;
  int result;                      // 0 accepted, 1 Esc, READING
  std::array<std::string, 4> shown;  // the fields as the screen shows them
  int cursor_row;                  // checked while READING
  int cursor_col;
  bool insert;
};

// The value a buffer holds for a shown field: the date without slashes.
std::string stored(int field, const std::string& shown) {
  if (field != 1) return shown;
  return shown.substr(0, 2) + shown.substr(3, 2) + shown.substr(6, 4);
}

// Down case: End puts the cursor after "*.*" at column 11, and two Rights reach 13. On row 3
// column 13 is a literal slash, so the cursor lands on 12. Ctrl-End goes to the last position of
// the last field, column 15, so typing "yz" writes y and then z in the same place.
TEST_F(FormTest, EditingKeysTable) {
  using namespace keys;
  // Fields start at column 8, so the cursor column is 8 plus the position; after typing "ab" it is
  // 10. In the half-filled date, "12" fills columns 8 and 9, the cursor skips the slash at 10, and
  // it stays at 11 because Tab is refused.
  const std::vector<KeyCase> cases = {
      {"typing overwrites and converts to upper case", typed("ab"), READING,
       {"AB*         ", INITIAL[1], "*", INITIAL[3]}, 1, 10, false},
      {"Ins pushes the rest right, large cursor", std::vector<Key>{INS} + typed("x"), READING,
       {"X*.*        ", INITIAL[1], "*", INITIAL[3]}, 1, 9, true},
      {"Ins twice is overtype again", std::vector<Key>{INS, INS} + typed("x"), READING,
       {"X.*         ", INITIAL[1], "*", INITIAL[3]}, 1, 9, false},
      {"W refuses ; , = + < > / [ ] | \" and takes * ? \\ : .", typed(";,=+<>/[]|\"*?\\:."),
       READING, {"*?\\:.       ", INITIAL[1], "*", INITIAL[3]}, 1, 13, false},
      {"a digit position refuses letters", std::vector<Key>{TAB} + typed("a1"), READING,
       {INITIAL[0], "10/00/0000", "*", INITIAL[3]}, 3, 9, false},
      {"a half-filled date cannot be left", std::vector<Key>{TAB, CTRL_U} + typed("12") + std::vector<Key>{TAB},
       READING, {INITIAL[0], "12/  /    ", "*", INITIAL[3]}, 3, 11, false},
      {"nor accepted with Ctrl-Enter", std::vector<Key>{TAB, CTRL_U} + typed("1") + std::vector<Key>{CTRL_ENTER},
       READING, {INITIAL[0], "1 /  /    ", "*", INITIAL[3]}, 3, 9, false},
      {"a blank date can be left", {TAB, CTRL_U, TAB}, READING,
       {INITIAL[0], "  /  /    ", "*", INITIAL[3]}, 5, 8, false},
      {"<AaCcDd*> with U stores upper case", std::vector<Key>{TAB, TAB} + typed("c") + std::vector<Key>{ENTER},
       0, {INITIAL[0], INITIAL[1], "C", INITIAL[3]}, 0, 0, false},
      {"<AaCcDd*> refuses other letters", std::vector<Key>{TAB, TAB} + typed("xb"), READING,
       {INITIAL[0], INITIAL[1], "*", INITIAL[3]}, 5, 8, false},
      {"a blank list field is accepted", std::vector<Key>{TAB, TAB} + typed(" ") + std::vector<Key>{CTRL_ENTER},
       0, {INITIAL[0], INITIAL[1], " ", INITIAL[3]}, 0, 0, false},
      {"Enter on the last field accepts", {CTRL_END, ENTER}, 0, INITIAL, 0, 0, false},
      {"Enter elsewhere goes to the next field", {ENTER, ENTER}, READING, INITIAL, 5, 8, false},
      {"Tab on the last field wraps to the first", {CTRL_END, TAB}, READING, INITIAL, 1, 8, false},
      {"Shift-Tab on the first field wraps to the last", {SHIFT_TAB}, READING, INITIAL, 7, 8, false},
      {"Esc restores every field after edits",
       typed("zz") + std::vector<Key>{TAB} + typed("1") + std::vector<Key>{TAB} + typed("a") +
           std::vector<Key>{CTRL_Y, ESC},
       1, INITIAL, 0, 0, false},
      {"Ctrl-R restores the current field only",
       typed("zz") + std::vector<Key>{TAB} + typed("11") + std::vector<Key>{CTRL_R}, READING,
       {"ZZ*         ", INITIAL[1], "*", INITIAL[3]}, 3, 11, false},
      {"Ctrl-Y blanks to the end and every later field", {TAB, RIGHT, CTRL_Y}, READING,
       {INITIAL[0], "0 /  /    ", " ", "        "}, 3, 9, false},
      {"Ctrl-U blanks to the end of the field only", {CTRL_END, HOME, RIGHT, CTRL_U}, READING,
       {INITIAL[0], INITIAL[1], "*", "a       "}, 7, 9, false},
      {"typing in a field's last position moves on", std::vector<Key>{TAB, TAB} + typed("d"), READING,
       {INITIAL[0], INITIAL[1], "D", INITIAL[3]}, 7, 8, false},
      {"in the last field's last position the cursor stays", std::vector<Key>{CTRL_END} + typed("yz"),
       READING, {INITIAL[0], INITIAL[1], "*", "ab cd  z"}, 7, 15, false},
      {"Home and End", {END}, READING, INITIAL, 1, 11, false},
      {"End on a full field is its last position", std::vector<Key>{CTRL_END, HOME} + typed("abcdefgh") +
       std::vector<Key>{HOME, END}, READING, {INITIAL[0], INITIAL[1], "*", "abcdefgh"}, 7, 15, false},
      {"Left at a field's start goes to the previous field's end", {TAB, LEFT}, READING, INITIAL, 1, 19, false},
      {"Right at a field's end goes to the next field", {CTRL_END, HOME, SHIFT_TAB, RIGHT}, READING, INITIAL,
       7, 8, false},
      {"Left at the first position of the first field stays", {LEFT}, READING, INITIAL, 1, 8, false},
      {"Ctrl-Right and Ctrl-Left move by words", {CTRL_END, HOME, CTRL_RIGHT}, READING, INITIAL, 7, 11, false},
      {"Ctrl-Right after the last word goes to its end", {CTRL_END, HOME, CTRL_RIGHT, CTRL_RIGHT}, READING,
       INITIAL, 7, 13, false},
      {"Ctrl-Left goes to the start of the word", {CTRL_END, END, CTRL_LEFT}, READING, INITIAL, 7, 11, false},
      {"Del pulls the rest left", {CTRL_END, HOME, DEL}, READING,
       {INITIAL[0], INITIAL[1], "*", "b cd    "}, 7, 8, false},
      {"Backspace blanks the character before", {CTRL_END, HOME, RIGHT, RIGHT, BACKSPACE}, READING,
       {INITIAL[0], INITIAL[1], "*", "a  cd   "}, 7, 9, false},
      {"Backspace in insert mode deletes it", {CTRL_END, HOME, RIGHT, RIGHT, INS, BACKSPACE}, READING,
       {INITIAL[0], INITIAL[1], "*", "a cd    "}, 7, 9, true},
      {"Backspace at a field's start goes to the previous field", {CTRL_END, HOME, BACKSPACE}, READING,
       {INITIAL[0], INITIAL[1], " ", INITIAL[3]}, 5, 8, false},
      {"Ctrl-Backspace deletes the word left", {CTRL_END, END, CTRL_BACKSPACE}, READING,
       {INITIAL[0], INITIAL[1], "*", "ab      "}, 7, 11, false},
      {"Ctrl-T deletes to the next word", {CTRL_END, HOME, CTRL_T}, READING,
       {INITIAL[0], INITIAL[1], "*", "cd      "}, 7, 8, false},
      {"Down goes to the nearest field below, nearest column", {END, RIGHT, RIGHT, DOWN}, READING, INITIAL,
       3, 12, false},
      {"Up goes to the nearest field above", {CTRL_END, UP}, READING, INITIAL, 5, 8, false},
      {"Up on the top field does nothing", {RIGHT, UP}, READING, INITIAL, 1, 9, false},
      {"Ctrl-Home goes to the first field", {CTRL_END, CTRL_HOME}, READING, INITIAL, 1, 8, false},
      {"keys without a meaning are ignored", {F7, PGDN, 0x2200 /* Alt-G */}, READING, INITIAL, 1, 8, false},
  };
  // Each case gets fresh buffers and a fresh form, so edits from one case cannot leak into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandardForm f;
    f.define();
    const int result = read_with(c.keys);
    ASSERT_EQ(result, c.result);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(con.text_at(FIELD_ROWS[i], 8, FIELD_WIDTHS[i]), c.shown[i]) << "field " << i;
    const char* buffers[4] = {f.file, f.date, f.kind, f.text};
    // Accepted: the buffers hold the fields; otherwise they are untouched.
    const char* untouched[4] = {"*.*", "00000000", "*", "ab cd"};
    for (int i = 0; i < 4; ++i) {
      // Only an accepted form writes the buffers. It writes the shown text, minus the date's
      // slashes.
      const std::string expect = result == 0 ? stored(i, c.shown[i]) : untouched[i];
      EXPECT_EQ(std::string(buffers[i]), expect) << "buffer " << i;
    }
    // Once the form has ended, the cursor is not checked.
    if (result == READING) {
      EXPECT_EQ(con.cursor_row, c.cursor_row);
      EXPECT_EQ(con.cursor_col, c.cursor_col);
      // A large cursor marks insert mode.
      EXPECT_EQ(con.cursor_shape == CursorShape::Large, c.insert);
    }
  }
}

TEST_F(FormTest, AttributesOfCurrentAndOtherFields) {
  StandardForm f;
  f.define();
  EXPECT_EQ(con.attr_at(1, 8), ATTR_FIELD);  // shown at once when defined
  read_with({keys::TAB});
  EXPECT_EQ(con.attr_at(1, 8), ATTR_FIELD);
  EXPECT_EQ(con.attr_at(3, 8), ATTR_FIELD_ACTIVE);
  // After Tab the date is current, and its literal slash at column 10 takes the active attribute
  // with it.
  EXPECT_EQ(con.attr_at(3, 10), ATTR_FIELD_ACTIVE);  // literals too
  EXPECT_EQ(con.attr_at(5, 8), ATTR_FIELD);
}

TEST_F(FormTest, MonochromeInactiveIsReverseOfActive) {
  con.monochrome = true;
  StandardForm f;
  f.define();
  read_with({});
  // With a monochrome console, the attributes given to form_begin are replaced. The empty script
  // lets the form draw its first field as current and then stop at the first key read.
  EXPECT_EQ(con.attr_at(1, 8), 0x0F);  // active: bright
  EXPECT_EQ(con.attr_at(3, 8), 0x70);  // others: reverse video
}

TEST_F(FormTest, ModesAndCallersBuffers) {
  char cleared[5] = "abcd";
  char kept_short[7] = "xy";
  char kept_long[10] = "123456789";
  form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
  ASSERT_EQ(form_field(1, 0, cleared, "****", Conversion::None, FieldMode::Clear, 0), 0);
  ASSERT_EQ(form_field(2, 0, kept_short, "******", Conversion::None, FieldMode::Keep, 0), 0);
  ASSERT_EQ(form_field(3, 0, kept_long, "####", Conversion::None, FieldMode::Keep, 0), 0);
  // Clear mode blanks the caller's buffer to the field's length when the field is defined, before
  // any key.
  EXPECT_STREQ(cleared, "    ");  // mode 0 blanks the caller's buffer at once
  EXPECT_EQ(con.text_at(2, 0, 6), "xy    ");
  EXPECT_EQ(con.text_at(3, 0, 4), "1234");
  // Keep buffers are rewritten only on accept, to exactly the field's length. kept_short grows
  // from two characters to six plus the terminator, which its seven bytes hold.
  EXPECT_EQ(read_with({keys::CTRL_ENTER}), 0);
  EXPECT_STREQ(kept_short, "xy    ");  // padded to the field's length
  EXPECT_STREQ(kept_long, "1234");     // cut to it
}

TEST_F(FormTest, InvalidFormatsLeaveTheFieldUndefined) {
  const char* bad[] = {"", "'abc'", "'open", "<AB", "<>", "X", "##x", "'a'<"};
  for (const char* format : bad) {
    char buf[16] = "keep";
    form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
    // A refused format returns -1 and leaves the buffer alone, even in Clear mode.
    EXPECT_EQ(form_field(1, 0, buf, format, Conversion::None, FieldMode::Clear, 0), -1) << format;
    EXPECT_STREQ(buf, "keep") << format;
  }
  // The form goes on without it: Tab stays within the two good fields.
  char a[3] = "aa", b[3] = "bb", c[3] = "cc";
  form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
  ASSERT_EQ(form_field(1, 0, a, "**", Conversion::None, FieldMode::Keep, 0), 0);
  // "*Q" holds one valid position and one the format does not know, and is refused as a whole.
  ASSERT_EQ(form_field(2, 0, b, "*Q", Conversion::None, FieldMode::Keep, 0), -1);
  ASSERT_EQ(form_field(3, 0, c, "**", Conversion::None, FieldMode::Keep, 0), 0);
  // Tab from the first field goes straight to row 3.
  read_with({keys::TAB});
  EXPECT_EQ(con.cursor_row, 3);
  EXPECT_EQ(con.text_at(2, 0, 2), "  ");  // never shown
}

TEST_F(FormTest, KeyFilterEndsTheFormWithItsKey) {
  struct Case {
    std::vector<Key> keys;
    int result;
    Key terminating;
    const char* buffer;
  } cases[] = {
      {typed("x") + std::vector<Key>{keys::F10}, 0, keys::CTRL_ENTER, "xine 1"},
      {typed("x") + std::vector<Key>{keys::F5}, 0, keys::F5, "xine 1"},
      {typed("x") + std::vector<Key>{keys::ESC}, 1, keys::ESC, "line 1"},
      {{keys::TAB, keys::ENTER}, 0, keys::ENTER, "line 1"},
  };
  for (const auto& c : cases) {
    // Fresh buffers for each case. Typing x overwrites the first character, giving "xine 1" once
    // accepted.
    char line1[7] = "line 1", line2[7] = "line 2";
    Key terminating = 0;
    form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
    form_field(1, 0, line1, "******", Conversion::None, FieldMode::Keep, 0);
    form_field(2, 0, line2, "******", Conversion::None, FieldMode::Keep, 0);
    // The filter sees each key before the form does, and its result is acted on as the key. F10
    // thus accepts and reports CTRL_ENTER. A 0, as for F5, ends the form accepted and reports the
    // original key. Unchanged keys like Esc or Enter act as usual.
    form_key_filter(
        [](Key k) -> Key {
          if (k == keys::F10) return keys::CTRL_ENTER;
          if (k == keys::F5) return 0;
          return k;
        },
        &terminating);
    EXPECT_EQ(read_with(c.keys), c.result);
    EXPECT_EQ(terminating, c.terminating);
    EXPECT_STREQ(line1, c.buffer);
  }
}

TEST_F(FormTest, FieldCategoryIsCurrentWhileTheFieldIs) {
  StandardForm f;
  f.define();
  read_with({keys::TAB});
  // The help category follows the current field: 15 for the date.
  EXPECT_EQ(help_category(), 15);
  StandardForm g;
  // Defining a second form replaces the first. Two Tabs reach the kind field, whose category is
  // 17.
  g.define();
  read_with({keys::TAB, keys::TAB});
  EXPECT_EQ(help_category(), 17);
}

TEST_F(FormTest, PrintFormattedShowsThroughTheFormat) {
  // print_formatted draws a value through a format without making a field. "134501" fills the six
  // '*' positions around two literal colons.
  print_formatted(2, 25, 0x4F, "**':'**':'**", "134501");
  EXPECT_EQ(con.text_at(2, 25, 8), "13:45:01");
  // Column 27 holds the first colon, so literals take the attribute too.
  EXPECT_EQ(con.attr_at(2, 27), 0x4F);
  // The slash still shows, and the format's positions after the value's last character stay blank.
  print_formatted(3, 0, 0x4F, "##'/'##", "12");  // short values leave blanks
  EXPECT_EQ(con.text_at(3, 0, 5), "12/  ");
}

// Any key in any field state: no crash, no overrun, buffers always of their
// length (the sanitizer build checks the memory side).
TEST_F(FormTest, RandomKeysNeverBreakTheForm) {
  // The generator is seeded through TestSeed, constructed with 5150.
  const test::TestSeed seed(5150);
  std::mt19937 rng(seed.value());
  // Besides named keys, the raw codes 0, 0xFFFF and 0x00FF are tried.
  const Key specials[] = {keys::ENTER, keys::CTRL_ENTER, keys::TAB, keys::SHIFT_TAB, keys::UP,
                          keys::DOWN, keys::LEFT, keys::RIGHT, keys::HOME, keys::END,
                          keys::CTRL_HOME, keys::CTRL_END, keys::CTRL_LEFT, keys::CTRL_RIGHT,
                          keys::INS, keys::DEL, keys::BACKSPACE, keys::CTRL_BACKSPACE,
                          keys::CTRL_T, keys::CTRL_U, keys::CTRL_Y, keys::CTRL_R, keys::F1,
                          keys::PGUP, 0x0000, 0xFFFF, 0x00FF};
  for (int round = 0; round < 300; ++round) {
    StandardForm f;
    f.define();
    std::vector<Key> ks;
    // Each round types 1 to 60 keys, half picked from the specials and half any 16-bit code.
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      if (rng() % 2) {
        ks.push_back(specials[rng() % std::size(specials)]);
      } else {
        ks.push_back(static_cast<Key>(rng() % 0x10000));
      }
    }
    const int result = read_with(ks);
    // The form must end accepted or with Esc, or still be reading.
    ASSERT_TRUE(result == 0 || result == 1 || result == READING);
    if (result != 0) {
      // Not accepted: the caller's buffers are untouched.
      EXPECT_STREQ(f.file, "*.*") << "round " << round;
      EXPECT_STREQ(f.date, "00000000") << "round " << round;
      EXPECT_STREQ(f.text, "ab cd") << "round " << round;
      continue;
    }
    // Accepted buffers hold exactly their field lengths, with the terminator in place.
    EXPECT_EQ(std::strlen(f.file), 12u) << "round " << round;
    EXPECT_EQ(std::strlen(f.date), 8u) << "round " << round;
    EXPECT_EQ(std::strlen(f.kind), 1u) << "round " << round;
    EXPECT_EQ(std::strlen(f.text), 8u) << "round " << round;
    // The field being left when accepting was checked; the date holds
    // digits or blanks only whatever was typed.
    for (char c : std::string(f.date)) EXPECT_TRUE(c == ' ' || (c >= '0' && c <= '9')) << f.date;
    // The kind field takes A, C, D or '*' in either case, upper-cased by the U conversion, or a
    // blank.
    EXPECT_NE(std::string("ACD* ").find(f.kind[0]), std::string::npos) << f.kind;
  }
}

}  // namespace
}  // namespace kv
