// Any key in any state: long random key sequences over the list, the
// options form, the comments editor and the help window never crash, hang
// or lose a comment, and leave a list whose marks agree with the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "db/access.h"
#include "support/test_seed.h"

namespace kv::test {
namespace {

using namespace kv::keys;

// The list as shown agrees with the page and the comment file.
void expect_consistent_list() {
  const ListPage& p = browser().page;
  bool empty_seen = false;
  for (int n = 0; n < PAGE_LINES; ++n) {
    if (!p.lines[n].line_filled) {
      empty_seen = true;
      continue;
    }
    EXPECT_FALSE(empty_seen) << "a filled line after an empty one: " << n;
    char key[DB_MAX_KEY_LENGTH + 1];
    key_x21(p.lines[n].record, browser().path_width, key);
    const bool has_comment = db_find_key(FILE_COMMENT, KEY_COMMENT, key) == 0;
    EXPECT_EQ(kit_console().text_at(LIST_FIRST_ROW + n, 4, 1), has_comment ? "*" : " ")
        << "line " << n;
  }
  if (p.lines[0].line_filled) {
    EXPECT_TRUE(p.lines[p.cursor_line].line_filled);
  }
}

TEST_F(BrowseTest, RandomKeysInEveryState) {
  std::vector<std::string> lines = numbered_files(40);
  lines.push_back(dir_line("C:\\ZDIR"));
  for (int i = 41; i <= 45; ++i) lines.push_back(file_line(numbered(i), "EXE", "7"));
  apply(lines);

  const std::vector<Key> pool = {
      UP, DOWN, PGUP, PGDN, HOME, END, LEFT, RIGHT, F2, F3, F5, F10, F1, ENTER, CTRL_ENTER,
      TAB, SHIFT_TAB, BACKSPACE, DEL, INS, CTRL_U, CTRL_Y, keys::of_char('*'), keys::of_char('?'),
      keys::of_char('F'), keys::of_char('c'), keys::of_char('1'), keys::of_char(' '),
      keys::of_char('.'), keys::of_char('\\'), keys::of_char('p'), F4};
  const TestSeed seed(20240611u);
  std::mt19937 random(seed.value());
  for (int round = 0; round < 8; ++round) {
    std::vector<Key> script;
    const int length = 100 + static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) script.push_back(pool[random() % pool.size()]);
    // Escape now and then: it closes forms, the editor and help.
    for (int i = 0; i < 3; ++i) script.insert(script.begin() + random() % script.size(), ESC);
    const int status = browse(script);
    ASSERT_TRUE(status == -1 || status == 1) << "round " << round << " status " << status;
    if (status == -1 && win_count() == 1) expect_consistent_list();
    finish();
    // The history always opens again and its list agrees with the file.
    ASSERT_EQ(browse({}), -1) << "round " << round;
    expect_consistent_list();
  }
}

}  // namespace
}  // namespace kv::test
