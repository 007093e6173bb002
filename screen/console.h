// The console: an 80 x 25 array of character cells (a code page 437 byte and
// a PC text attribute byte each, exactly the old text-mode video memory),
// a cursor, and a keyboard that delivers 16-bit PC key codes (scan code in
// the high byte, character in the low byte).
//
// Everything the programs draw goes into the cells through the window kit
// (screen/window.h); a backend shows them:
//   - TerminalConsole (ncursesw): the real terminal, see make_terminal_console
//   - ScriptedConsole: tests; keys come from a queue, reading an empty
//     queue throws ScriptExhausted so a test can never hang
//   - HeadlessConsole: no terminal (cron, pipes); nothing is shown, a key
//     is always waiting and it is Enter, message text goes to stderr
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

using Key = std::uint16_t;

// PC key codes the programs use.
namespace keys {
constexpr Key ESC = 0x011B;
constexpr Key ENTER = 0x1C0D;
constexpr Key CTRL_ENTER = 0x1C0A;  // Ctrl-J on a terminal
constexpr Key TAB = 0x0F09;
constexpr Key SHIFT_TAB = 0x0F00;
constexpr Key BACKSPACE = 0x0E08;
constexpr Key CTRL_BACKSPACE = 0x0E7F;
constexpr Key UP = 0x4800;
constexpr Key DOWN = 0x5000;
constexpr Key LEFT = 0x4B00;
constexpr Key RIGHT = 0x4D00;
constexpr Key HOME = 0x4700;
constexpr Key END = 0x4F00;
constexpr Key PGUP = 0x4900;
constexpr Key PGDN = 0x5100;
constexpr Key INS = 0x5200;
constexpr Key DEL = 0x5300;
constexpr Key CTRL_LEFT = 0x7300;
constexpr Key CTRL_RIGHT = 0x7400;
constexpr Key CTRL_END = 0x7500;
constexpr Key CTRL_PGDN = 0x7600;
constexpr Key CTRL_HOME = 0x7700;
constexpr Key CTRL_PGUP = 0x8400;
constexpr Key CTRL_UP = 0x8D00;
constexpr Key CTRL_DOWN = 0x9100;
constexpr Key F1 = 0x3B00;
constexpr Key F2 = 0x3C00;
constexpr Key F3 = 0x3D00;
constexpr Key F4 = 0x3E00;
constexpr Key F5 = 0x3F00;
constexpr Key F6 = 0x4000;
constexpr Key F7 = 0x4100;
constexpr Key F8 = 0x4200;
constexpr Key F9 = 0x4300;
constexpr Key F10 = 0x4400;
constexpr Key CTRL_C = 0x2E03;
constexpr Key CTRL_R = 0x1312;
constexpr Key CTRL_T = 0x1414;
constexpr Key CTRL_U = 0x1615;
constexpr Key CTRL_Y = 0x1519;
// The key code of a plain printable character as a PC keyboard gives it
// (scan code of the key in the high byte, the character in the low byte).
Key of_char(char c);
}  // namespace keys

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

struct Cell {
  std::uint8_t ch = ' ';    // code page 437
  std::uint8_t attr = 0x07; // bits 0-3 foreground, 4-6 background, 7 blink
};

enum class CursorShape { Small, Large };

class Console {
 public:
  virtual ~Console() = default;

  // The video memory. Writers change cells and then call flush().
  Cell cells[SCREEN_ROWS][SCREEN_COLS];
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = true;
  CursorShape cursor_shape = CursorShape::Small;
  // Video mode 7: attributes pass through mono_attr before they reach the
  // cells (done by the window kit, not by the backend).
  bool monochrome = false;

  // True when a key can be read without waiting.
  virtual bool key_waiting() = 0;
  // Blocks until a key arrives. Never returns 0.
  virtual Key read_key() = 0;
  virtual void beep() = 0;
  // Shows the cells and the cursor (a no-op where nothing is shown).
  virtual void flush() = 0;
  // False when there is no person at a terminal (the headless backend).
  virtual bool interactive() const { return true; }
  // Plain text of a message box, for the log of a run without a terminal.
  virtual void log_message(std::string_view /*text*/) {}
  // Gives the terminal back (end of program, before exec or exit). Safe to
  // call more than once.
  virtual void shutdown() {}

  // Helpers for tests and for the kit.
  std::string text_at(int row, int col, int length) const;
  std::uint8_t attr_at(int row, int col) const { return cells[row][col].attr; }
  void clear(std::uint8_t attr = 0x07);
};

// Thrown by ScriptedConsole::read_key when the script has run out.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("scripted console: no key left") {}
};

class ScriptedConsole : public Console {
 public:
  std::deque<Key> script;
  int beeps = 0;
  int flushes = 0;
  std::string log;  // everything passed to log_message, one line each

  void push(Key k) { script.push_back(k); }
  void push(std::initializer_list<Key> ks) { script.insert(script.end(), ks); }
  void type(std::string_view text);  // pushes each character's key code

  bool key_waiting() override { return !script.empty(); }
  Key read_key() override;
  void beep() override { ++beeps; }
  void flush() override { ++flushes; }
  void log_message(std::string_view text) override;
};

class HeadlessConsole : public Console {
 public:
  bool key_waiting() override { return true; }
  Key read_key() override { return keys::ENTER; }
  void beep() override {}
  void flush() override {}
  bool interactive() const override { return false; }
  void log_message(std::string_view text) override;  // to stderr
};

// Result of choosing the platform console for a program run.
struct ConsoleChoice {
  std::unique_ptr<Console> console;  // null when error is set
  std::string error;                 // one line for stderr, e.g. too small
};

// A terminal when standard input and output are terminals (ncursesw,
// needs 80 x 25 at least; NO_COLOR or a terminal without colours makes it
// monochrome); the headless console otherwise.
ConsoleChoice make_platform_console();

}  // namespace kv
