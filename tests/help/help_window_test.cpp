// The F1 help window over small fixture help files: messages, pages,
// cross-references, the category stack, suspended traps, damaged files.
#include "screen/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "help_fixture.h"
#include "screen/console.h"
#include "screen/form.h"
#include "screen/window.h"
#include "support/temp_dir.h"
#include "support/test_seed.h"

namespace kv {
namespace {

using test::build_help;

// Keeps a copy of the screen each time a key is asked for, so a test can
// see what the help window showed before each key.
class SnapshotConsole : public ScriptedConsole {
 public:
  using Screen = std::array<std::array<Cell, SCREEN_COLS>, SCREEN_ROWS>;
  std::vector<Screen> shots;

  Key read_key() override {
    Screen s;
    for (int r = 0; r < SCREEN_ROWS; ++r)
      for (int c = 0; c < SCREEN_COLS; ++c) s[r][c] = cells[r][c];
    shots.push_back(s);
    return ScriptedConsole::read_key();
  }
  std::string text(std::size_t shot, int row, int col, int length) const {
    std::string out;
    for (int c = col; c < col + length; ++c) out += static_cast<char>(shots.at(shot)[row][c].ch);
    return out;
  }
  std::uint8_t attr(std::size_t shot, int row, int col) const { return shots.at(shot)[row][col].attr; }
};

// The help window's text area starts at screen row 4, column 9; its bottom
// border is row 21 and the page prompt stands at columns 60-68.
constexpr int TEXT_ROW = 4, TEXT_COL = 9, BOTTOM = 21, PROMPT_COL = 60;
const std::string PLAIN(9, '\xC4');
const std::string FIRST = std::string(5, '\xC4') + "PgDn";
const std::string LAST = std::string(5, '\xC4') + "PgUp";
const std::string MIDDLE = "PgUp/PgDn";

const std::vector<test::HelpTopicFixture> TOPICS = {
    {12, "List", "List line one\nSee ^Other^ or ^Missing^, ^Pages^.\n*E\n"},
    {13, "Other", "Other text\n*E\n"},
    {14, "Pages", "page one\n*P\npage two\n*P\npage three\n*E\n"},
};

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_install(&con);
    help_unbind();
    help_bind("kv.hlp", HelpAttributes{}, [this] {
      ++opened;
      win_shadow(ATTR_SHADOW);
    });
  }
  void TearDown() override {
    help_unbind();
    kit_install(nullptr);
  }
  void write_help(const std::string& bytes) { dir.write("KV.HLP", bytes); }

  // F1 read through the kit, then the keys inside help, then a last key
  // that the kit must hand back once help has closed.
  void press_f1(const std::vector<Key>& inside) {
    con.script.clear();
    con.shots.clear();
    con.push(keys::F1);
    for (Key k : inside) con.push(k);
    con.push(keys::of_char('q'));
    EXPECT_EQ(kbd_read_key(), keys::of_char('q'));
    EXPECT_TRUE(con.script.empty());
  }

  test::TempDir dir;
  SnapshotConsole con;
  int opened = 0;
};

// Opening a FIFO for reading waits for a writer: should F1 ever do so,
// the alarm ends the test program with this message instead of a hang.
extern "C" void on_fifo_alarm(int) {
  const char text[] = "\nhelp_window_test: F1 waited on the FIFO named KV.HLP\n";
  ssize_t ignored = ::write(2, text, sizeof text - 1);
  (void)ignored;
  _exit(3);
}

TEST_F(HelpWindowTest, Messages) {
  // What stands under the name KV.HLP. Only a regular file is a help
  // file: a FIFO is never opened (opening one would wait for a writer).
  enum class Entry { None, HelpFile, Fifo, Directory };
  struct Case {
    const char* name;
    Entry entry;
    std::string first_line;
    int category;
    std::string message;
  } cases[] = {
      {"missing file", Entry::None, "*I\n", 12, "Help file not found:  KV.HLP"},
      {"a FIFO", Entry::Fifo, "*I\n", 12, "Help file not found:  KV.HLP"},
      {"a directory", Entry::Directory, "*I\n", 12, "Help file not found:  KV.HLP"},
      {"no category and an empty stack", Entry::HelpFile, "*I\n", 0, "No help category defined."},
      {"category not in the index", Entry::HelpFile, "*I\n", 77, "Help category not found:  77"},
      {"first line not *I", Entry::HelpFile, "XI\n", 12, "Help category not found:  12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    help_unbind();
    help_bind("kv.hlp", HelpAttributes{}, nullptr);
    std::filesystem::remove_all("KV.HLP");
    switch (c.entry) {
      case Entry::None: break;
      case Entry::HelpFile: write_help(build_help(TOPICS, true, c.first_line)); break;
      case Entry::Fifo: ASSERT_EQ(::mkfifo("KV.HLP", 0600), 0); break;
      case Entry::Directory: ASSERT_TRUE(std::filesystem::create_directory("KV.HLP")); break;
    }
    if (c.category) help_set_category(c.category);
    std::signal(SIGALRM, on_fifo_alarm);
    ::alarm(10);
    press_f1({keys::of_char('x')});
    ::alarm(0);
    ASSERT_EQ(con.shots.size(), 3u);  // F1, the key the message waits for, 'q'
    EXPECT_EQ(con.text(1, TEXT_ROW, TEXT_COL, static_cast<int>(c.message.size())), c.message);
    EXPECT_EQ(con.text(1, TEXT_ROW + 1, TEXT_COL, 24), "Press a key to continue.");
    EXPECT_EQ(con.attr(1, TEXT_ROW, TEXT_COL), 0x4F);
    EXPECT_EQ(help_category(), c.category);
  }
}

TEST_F(HelpWindowTest, OnePageCategoryWindowAndRestoredScreen) {
  write_help(build_help(TOPICS));
  help_set_category(13);
  con.cells[10][40] = Cell{'Z', 0x1E};
  con.cells[22][20] = Cell{'S', 0x1E};
  press_f1({keys::PGDN, keys::PGUP, keys::ESC});
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(con.text(1, TEXT_ROW, TEXT_COL, 10), "Other text");
  EXPECT_EQ(con.text(1, 3, 36, 8), "[ Help ]");
  EXPECT_EQ(con.attr(1, 3, 36), 0x4E);
  EXPECT_EQ(con.text(1, BOTTOM, PROMPT_COL, 9), PLAIN);
  EXPECT_EQ(con.text(1, 3, 8, 1), "\xDA");  // single border
  EXPECT_EQ(con.text(1, 22, 20, 1), "S");  // the shadow keeps the character
  EXPECT_EQ(con.attr(1, 22, 20), ATTR_SHADOW);
  EXPECT_EQ(con.text(3, TEXT_ROW, TEXT_COL, 10), "Other text");  // PgDn, PgUp: nothing
  // Closed: what lay beneath is back.
  EXPECT_EQ(con.cells[10][40].ch, 'Z');
  EXPECT_EQ(con.cells[3][36].ch, ' ');
  EXPECT_EQ(help_category(), 13);
}

TEST_F(HelpWindowTest, PageMovesStopAtTheEnds) {
  write_help(build_help(TOPICS));
  help_set_category(14);
  press_f1({keys::PGUP, keys::PGDN, keys::PGDN, keys::PGDN, keys::PGUP, keys::ESC});
  struct Shot {
    std::size_t shot;
    const char* text;
    const std::string& prompt;
  } expect[] = {
      {1, "page one  ", FIRST},  {2, "page one  ", FIRST},  {3, "page two  ", MIDDLE},
      {4, "page three", LAST},   {5, "page three", LAST},   {6, "page two  ", MIDDLE},
  };
  for (const auto& e : expect) {
    EXPECT_EQ(con.text(e.shot, TEXT_ROW, TEXT_COL, 10), e.text) << "shot " << e.shot;
    EXPECT_EQ(con.text(e.shot, BOTTOM, PROMPT_COL, 9), e.prompt) << "shot " << e.shot;
    EXPECT_EQ(con.attr(e.shot, BOTTOM, PROMPT_COL), 0x4E);
  }
}

TEST_F(HelpWindowTest, CrossReferences) {
  write_help(build_help(TOPICS));
  const int row = TEXT_ROW + 1;
  const int other = TEXT_COL + 4, missing = TEXT_COL + 13, pages = TEXT_COL + 22;
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::size_t shot;  // screen before the key of this index
    int bar_col;       // where the bar stands in that shot (0: not checked)
    const char* first_line;
  } cases[] = {
      {"bar starts on the first reference", {keys::ESC}, 1, other, "List line one"},
      {"Down moves it on", {keys::DOWN, keys::ESC}, 2, missing, "List line one"},
      {"End to the last, Home back", {keys::END, keys::HOME, keys::ESC}, 2, pages, "List line one"},
      {"Home", {keys::END, keys::HOME, keys::ESC}, 3, other, "List line one"},
      {"Up wraps to the last", {keys::UP, keys::ESC}, 2, pages, "List line one"},
      {"an initial letter", {keys::of_char('p'), keys::ESC}, 2, pages, "List line one"},
      {"Enter follows", {keys::ENTER, keys::ESC}, 2, 0, "Other text"},
      {"a reference to a page of several", {keys::END, keys::ENTER, keys::PGDN, keys::ESC}, 4, 0, "page two"},
      {"a missing reference", {keys::DOWN, keys::ENTER, keys::of_char('x'), keys::ESC}, 3, 0,
       "Help category not found:  Missing"},
      {"then the category again from its first page",
       {keys::DOWN, keys::ENTER, keys::of_char('x'), keys::ESC}, 4, other, "List line one"},
      {"PgDn on a one-page category keeps the selection", {keys::PGDN, keys::DOWN, keys::ESC}, 3, missing,
       "List line one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    help_set_category(12);
    press_f1(c.keys);
    const std::string first = c.first_line;
    EXPECT_EQ(con.text(c.shot, TEXT_ROW, TEXT_COL, static_cast<int>(first.size())), first);
    if (c.bar_col) {
      EXPECT_EQ(con.text(c.shot, row, TEXT_COL, 30), "See Other or Missing, Pages.  ");
      for (int col : {other, missing, pages})
        EXPECT_EQ(con.attr(c.shot, row, col), col == c.bar_col ? 0x74 : 0x4F) << col;
    }
  }
}

TEST_F(HelpWindowTest, MonochromeBarIsReverseOfTheReferenceAttribute) {
  con.monochrome = true;
  write_help(build_help(TOPICS));
  help_set_category(12);
  press_f1({keys::ESC});
  EXPECT_EQ(con.attr(1, TEXT_ROW + 1, TEXT_COL + 4), 0x70);
  EXPECT_EQ(con.attr(1, TEXT_ROW + 1, TEXT_COL + 13), 0x0F);
}

TEST_F(HelpWindowTest, F1InAFieldOfCategoryZeroShowsTheLastCategorySet) {
  write_help(build_help(TOPICS));
  help_set_category(13);
  char line[11] = "comment";
  form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
  ASSERT_EQ(form_field(1, 1, line, "**********", Conversion::None, FieldMode::Keep, 0), 0);
  con.push({keys::of_char('x'), keys::F1, keys::ESC, keys::ESC});
  EXPECT_EQ(form_read(), 1);  // help's ESC closed help; the second left the form
  ASSERT_EQ(con.shots.size(), 4u);
  EXPECT_EQ(con.text(2, TEXT_ROW, TEXT_COL, 10), "Other text");
  EXPECT_EQ(help_category(), 0);  // the field's, while it was current
  EXPECT_STREQ(line, "comment");
}

TEST_F(HelpWindowTest, TrapsAreSuspendedInsideHelp) {
  write_help(build_help(TOPICS));
  help_set_category(13);
  int quits = 0;
  key_trap(keys::ESC, [&] { ++quits; }, 0);
  key_trap(keys::CTRL_C, [&] { ++quits; }, 0);
  press_f1({keys::CTRL_C, keys::F1, keys::ESC});  // F1 inside help does nothing
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(opened, 1);
  con.push({keys::ESC, keys::of_char('z')});
  EXPECT_EQ(kbd_read_key(), keys::of_char('z'));  // the trap is back
  EXPECT_EQ(quits, 1);
}

TEST_F(HelpWindowTest, CategoriesFollowWindowsAndTheStackKeepsTheLatest) {
  help_set_category(12);
  ASSERT_NE(win_open(5, 5, 15, 60, BOX_DOUBLE, 0x4B, 0x4E), 0);
  help_set_category(13);
  win_close();
  EXPECT_EQ(help_category(), 12);

  help_unbind();
  for (int c = 1; c <= 30; ++c) help_set_category(c);
  help_set_category(0);
  help_set_category(0);
  const auto stack = help_category_stack();
  ASSERT_EQ(stack.size(), 20u);
  EXPECT_EQ(stack.front(), 11);
  EXPECT_EQ(stack.back(), 30);

  // After 25 fields of category 0, F1 still finds the last real one.
  help_bind("KV.HLP", HelpAttributes{}, nullptr);
  write_help(build_help(TOPICS));
  help_set_category(13);
  for (int i = 0; i < 25; ++i) help_set_category(0);
  press_f1({keys::ESC});
  EXPECT_EQ(con.text(1, TEXT_ROW, TEXT_COL, 10), "Other text");
}

TEST_F(HelpWindowTest, DamagedFilesShowAsFarAsTheyMakeSense) {
  std::string lines;
  lines += std::string(100, 'a') + "\n";      // continues as the next line
  for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
  lines += "unmatched ^caret\n";              // no *E: the file's end ends it
  std::string bytes = build_help({{15, "Damaged", lines}, {16, "Far", "x\n"}});
  // Category 16 points far beyond the end of the file.
  const std::size_t entry16 = 8 + 36;
  bytes[entry16 + 35] = '\x40';
  write_help(bytes);
  help_set_category(15);
  press_f1({keys::PGDN, keys::ENTER, keys::of_char('x'), keys::ESC});
  EXPECT_EQ(con.text(1, TEXT_ROW, TEXT_COL, 62), std::string(62, 'a'));
  EXPECT_EQ(con.text(1, TEXT_ROW, 71, 1), "\xB3");          // clipped at the border
  EXPECT_EQ(con.text(1, BOTTOM, TEXT_COL, 20), std::string(20, '\xC4'));  // nothing below row 20
  EXPECT_EQ(con.text(1, BOTTOM, PROMPT_COL, 9), PLAIN);
  help_set_category(16);
  press_f1({keys::ESC});
  EXPECT_EQ(con.text(1, TEXT_ROW, TEXT_COL, 62), std::string(62, ' '));
}

// Random keys inside help over a good and a damaged file: help never
// crashes, and however reading ends (here: the script runs out, as a quit
// would end it) the window is closed and the traps work again.
TEST_F(HelpWindowTest, RandomKeysInsideHelp) {
  const test::TestSeed seed(1984);
  std::mt19937 rng(seed.value());
  std::string damaged = build_help(TOPICS);
  damaged.resize(damaged.size() - 20);
  damaged += "^open ^^ caret\n" + std::string(120, 'w');
  const Key ks[] = {keys::ENTER, keys::ESC, keys::PGUP, keys::PGDN, keys::UP, keys::DOWN,
                    keys::LEFT, keys::RIGHT, keys::HOME, keys::END, keys::F1, keys::CTRL_C,
                    keys::of_char('o'), keys::of_char('M'), keys::of_char('p'), 0x0000, 0xFFFF};
  int quits = 0;
  key_trap(keys::CTRL_C, [&] { ++quits; }, 0);
  for (int round = 0; round < 200; ++round) {
    write_help(round % 2 ? damaged : build_help(TOPICS));
    help_set_category(12 + round % 4);
    con.script.clear();
    con.push(keys::F1);
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) con.push(ks[rng() % std::size(ks)]);
    try {
      while (true) kbd_read_key();
    } catch (const ScriptExhausted&) {
    }
    ASSERT_EQ(win_count(), 0) << "round " << round;
    const int before = quits;
    con.push({keys::CTRL_C, keys::of_char('z')});
    ASSERT_EQ(kbd_read_key(), keys::of_char('z')) << "round " << round;
    ASSERT_EQ(quits, before + 1) << "round " << round;
  }
}

}  // namespace
}  // namespace kv
