/*
 * Tests the window kit's keyboard layer against a scripted console: key traps and their
 * replacement keys, suspending traps, restoring the cursor around a handler, stuffed keys, the
 * break flag, single-key choice prompts and the key codes made from characters. Each TEST_F uses
 * KitTest, which installs the ScriptedConsole and clears the break flag before and after the test.
 * Keys are queued with console.push and taken by kbd_read_key. An exhausted script throws rather
 * than blocks, so a test that reads one key too many fails instead of hanging.
 */
#include <string>
#include <vector>

#include "screen/window.h"
#include "tests/screen/kit_fixture.h"

namespace kv::test {
namespace {

using KeyboardTest = KitTest;

TEST_F(KeyboardTest, TrapWithoutReplacementSwallowsTheKey) {
  int calls = 0;
  // No replacement is given, so the trapped F1 is consumed once its handler has run, and the read
  // goes on to the next scripted key.
  key_trap(keys::F1, [&] { ++calls; });
  console.push({keys::F1, keys::DOWN});
  EXPECT_EQ(kbd_read_key(), keys::DOWN);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyboardTest, TrapWithReplacementReturnsIt) {
  int calls = 0;
  // The third argument is the key kbd_read_key returns in place of the trapped one.
  key_trap(keys::F10, [&] { ++calls; }, keys::CTRL_ENTER);
  console.push(keys::F10);
  EXPECT_EQ(kbd_read_key(), keys::CTRL_ENTER);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyboardTest, TrapIsReplacedAndRemoved) {
  std::vector<int> calls;
  key_trap(keys::F1, [&] { calls.push_back(1); });
  // A second trap on the same key replaces the first, so only the handler that pushes 2 runs.
  key_trap(keys::F1, [&] { calls.push_back(2); });
  console.push(keys::F1);
  console.push(keys::ENTER);
  EXPECT_EQ(kbd_read_key(), keys::ENTER);
  EXPECT_EQ(calls, std::vector<int>{2});
  // Passing nullptr removes the trap: F1 comes back as an ordinary key and the handler count stays
  // at 1.
  key_trap(keys::F1, nullptr);
  console.push(keys::F1);
  EXPECT_EQ(kbd_read_key(), keys::F1);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(KeyboardTest, SuspendedTrapsDoNotRun) {
  int calls = 0;
  key_trap(keys::ESC, [&] { ++calls; });
  // While traps are suspended, ESC is returned unchanged and its handler is not called; after
  // traps_resume the same key is swallowed again.
  traps_suspend();
  console.push(keys::ESC);
  EXPECT_EQ(kbd_read_key(), keys::ESC);
  traps_resume();
  console.push({keys::ESC, keys::ENTER});
  EXPECT_EQ(kbd_read_key(), keys::ENTER);
  EXPECT_EQ(calls, 1);
}

TEST_F(KeyboardTest, CursorIsSavedAroundTheHandler) {
  console.cursor_row = 4;
  console.cursor_col = 7;
  // The handler hides the cursor, enlarges it and moves it; the checks after the read show that
  // position, visibility and shape are all put back.
  key_trap(keys::F1, [&] {
    cursor_hide();
    cursor_set_shape(CursorShape::Large);
    cursor_goto_screen(20, 20);
  });
  // ENTER follows F1 because the trap has no replacement, so the read needs a second key before it
  // can return.
  console.push({keys::F1, keys::ENTER});
  kbd_read_key();
  EXPECT_EQ(console.cursor_row, 4);
  EXPECT_EQ(console.cursor_col, 7);
  EXPECT_TRUE(console.cursor_visible);
  EXPECT_EQ(console.cursor_shape, CursorShape::Small);
}

TEST_F(KeyboardTest, HandlerMayRemoveItsOwnTrap) {
  // The handler removes its own trap while running; the first F2 still yields the replacement F3,
  // and the second F2 arrives untrapped.
  key_trap(keys::F2, [] { key_trap(keys::F2, nullptr); }, keys::F3);
  console.push({keys::F2, keys::F2});
  EXPECT_EQ(kbd_read_key(), keys::F3);
  EXPECT_EQ(kbd_read_key(), keys::F2);
}

TEST_F(KeyboardTest, StuffedKeysComeFirstAndAreDropped) {
  console.push(keys::ENTER);
  // Stuffed keys are read before the console's keys, and kbd_drop_keys discards the remaining F6
  // but leaves the console's ENTER.
  kbd_stuff_key(keys::F5);
  kbd_stuff_key(keys::F6);
  EXPECT_TRUE(kbd_key_waiting());
  EXPECT_EQ(kbd_read_key(), keys::F5);
  kbd_drop_keys();
  EXPECT_EQ(kbd_read_key(), keys::ENTER);
  EXPECT_FALSE(kbd_key_waiting());
}

TEST_F(KeyboardTest, WaitForKeyDropsTypeAheadOnly) {
  // The result is the scripted 'k' as a character, not a type-ahead key and not the stuffed F1,
  // and the script is left empty.
  console.type_ahead = {keys::of_char('x'), keys::ESC};
  console.push(keys::of_char('k'));
  kbd_stuff_key(keys::F1);
  EXPECT_EQ(kbd_wait_for_key(), 'k');
  EXPECT_TRUE(console.script.empty());
}

TEST_F(KeyboardTest, ReadingFlushesTheScreen) {
  console.push(keys::ENTER);
  // A read must flush the screen at least once, so that output is visible before the wait.
  int before = console.flushes;
  kbd_read_key();
  EXPECT_GT(console.flushes, before);
}

TEST_F(KeyboardTest, EmptyScriptThrowsInsteadOfHanging) {
  EXPECT_THROW(kbd_read_key(), ScriptExhausted);
}

TEST_F(KeyboardTest, SingleKeyChoice) {
  struct Case {
    std::vector<Key> script;
    char default_char;
    char result;
    int keys_left;
  };
  // Each case gives the scripted keys, the default (0 for none), the expected answer (0 when Esc
  // cancels) and the count of keys left unread. Example: ENTER then 'x' with default 'y' answers
  // 'Y' and leaves 'x' unread.
  const Case cases[] = {
      {{keys::of_char('y')}, 'Y', 'Y', 0},
      {{keys::of_char('N')}, 'Y', 'N', 0},
      {{keys::of_char('q'), keys::of_char('n')}, 'Y', 'N', 0},  // others ignored
      {{keys::ENTER, keys::of_char('x')}, 'y', 'Y', 1},         // default, upper-cased
      {{keys::ENTER, keys::of_char('n')}, 0, 'N', 0},           // no default: Enter ignored
      {{keys::ESC, keys::of_char('y')}, 'Y', 0, 1},
  };
  for (const auto& c : cases) {
    // Labels a failing case by its expected answer, with '0' for none.
    SCOPED_TRACE(std::string(1, c.result ? c.result : '0'));
    console.script.assign(c.script.begin(), c.script.end());
    win_open(15, 21, 18, 59, BOX_DOUBLE, 0x4E, 0x4F);
    win_print(std::string("Build? \x1b" "A" "\x6e" "Y\b"));
    EXPECT_EQ(kbd_single_key_choice("YN", c.default_char), c.result);
    // The prompt stops reading as soon as it has an answer, so later keys stay in the script.
    EXPECT_EQ(static_cast<int>(console.script.size()), c.keys_left);
    // The answer replaces the shown default at the cursor.
    EXPECT_EQ(console.cells[16][29].ch, c.result ? c.result : 'Y');
    EXPECT_EQ(console.attr_at(16, 29), 0x6E);
    win_close();
  }
}

TEST(HeadlessChoice, TakesTheDefaultOrGivesUp) {
  HeadlessConsole console;
  kit_install(&console);
  win_open(15, 21, 18, 59, BOX_DOUBLE, 0x4E, 0x4F);
  // With no person to ask, the default is taken and upper-cased; with no default the choice gives
  // 0.
  EXPECT_EQ(kbd_single_key_choice("YN", 'y'), 'Y');
  EXPECT_EQ(kbd_single_key_choice("YN", 0), 0);
  // This is a plain TEST rather than the fixture, so it must uninstall its console itself.
  kit_install(nullptr);
}

TEST_F(KeyboardTest, BreakFlagRunsTheBreakHandlerBeforeReading) {
  int breaks = 0;
  set_break_handler([&] { ++breaks; });
  console.push(keys::ENTER);
  // A raised flag makes the next read call the break handler first and clear the flag; the second
  // raise shows that kbd_key_waiting checks the flag too.
  break_flag_raise();
  EXPECT_EQ(kbd_read_key(), keys::ENTER);
  EXPECT_EQ(breaks, 1);
  EXPECT_FALSE(break_flag_raised());
  break_flag_raise();
  kbd_key_waiting();
  EXPECT_EQ(breaks, 2);
}

TEST_F(KeyboardTest, ZeroFromABackendWaitIsNotAKey) {
  // A backend returns 0 when the break flag ended its wait; without a
  // break handler the kit reads on.
  console.push({0, keys::ENTER});
  EXPECT_EQ(kbd_read_key(), keys::ENTER);
}

TEST(KeyCodes, PrintableCharactersCarryTheirScanCodes) {
  struct Case { char c; Key key; };
  const Case cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A}, {'1', 0x0231}, {'!', 0x0221}, {'0', 0x0B30},
      {'=', 0x0D3D}, {'q', 0x1071}, {']', 0x1B5D}, {';', 0x273B}, {'\'', 0x2827}, {'`', 0x2960},
      {'~', 0x297E}, {'\\', 0x2B5C}, {'/', 0x352F}, {'?', 0x353F}, {' ', 0x3920}, {'y', 0x1579},
      {'n', 0x316E}, {'\x82', 0x0082},
  };
  // Streaming the character names the failing case.
  for (const auto& c : cases) EXPECT_EQ(keys::of_char(c.c), c.key) << c.c;
  // The Ctrl- letters the forms use share the scan codes of their letters.
  EXPECT_EQ(keys::of_char('r') & 0xFF00, keys::CTRL_R & 0xFF00);
  EXPECT_EQ(keys::of_char('t') & 0xFF00, keys::CTRL_T & 0xFF00);
  EXPECT_EQ(keys::of_char('u') & 0xFF00, keys::CTRL_U & 0xFF00);
  EXPECT_EQ(keys::of_char('y') & 0xFF00, keys::CTRL_Y & 0xFF00);
  EXPECT_EQ(keys::of_char('c') & 0xFF00, keys::CTRL_C & 0xFF00);
}

}  // namespace
}  // namespace kv::test
