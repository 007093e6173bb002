// The console: an array of character cells (a code page 437 byte and a PC
// text attribute byte each, as in the old text-mode video memory, plus room
// for a character that code page 437 lacks, for real file names), 80 x 25
// unless a program sizes it to a larger terminal, a cursor, and a keyboard
// that delivers 16-bit PC key codes (scan code in the high byte, character
// in the low byte).
//
// Everything the programs draw goes into the cells through the window kit
// (screen/window.h); a backend shows them:
//   - TerminalConsole (ncursesw): the real terminal, see make_platform_console
//     in screen/terminal_console.h
//   - ScriptedConsole: tests; keys come from a queue, reading an empty
//     queue throws ScriptExhausted so a test can never hang
//   - HeadlessConsole: no terminal (cron, pipes); nothing is shown, a key
//     is always waiting and it is Enter, message text goes to stderr
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The screen the programs are drawn for, and the least a console has.
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

struct ScreenSize {
  int rows = SCREEN_ROWS;
  int cols = SCREEN_COLS;
  bool operator==(const ScreenSize&) const = default;
};

struct Cell {
  std::uint8_t ch = ' ';    // code page 437
  std::uint8_t attr = 0x07; // bits 0-3 foreground, 4-6 background, 7 blink
  // A Unicode character shown in place of `ch` (which then holds '?'), for
  // text beyond code page 437; 0 for none. A double-width character takes
  // two cells: the character in the first, WIDE_RIGHT_HALF in the second
  // (whose `ch` is ' '). Writing a cell the usual way (Cell{ch, attr})
  // clears it.
  char32_t wide = 0;
};
inline constexpr char32_t WIDE_RIGHT_HALF = 0xFFFFFFFF;

enum class CursorShape { Small, Large };

// The cells of a console, rows x cols (never below 25 x 80), used as a
// plain array: cells[row][col], and a range of rows.
class CellGrid {
 public:
  CellGrid() { resize({}); }
  Cell* operator[](int row) { return cells_.data() + static_cast<std::size_t>(row) * cols(); }
  const Cell* operator[](int row) const { return cells_.data() + static_cast<std::size_t>(row) * cols(); }
  int rows() const { return size_.rows; }
  int cols() const { return size_.cols; }
  ScreenSize size() const { return size_; }
  // A new size (raised to 25 x 80 where it is less), every cell blank.
  void resize(ScreenSize size);

  // Rows as spans of cells, top to bottom.
  template <class C>
  class Rows {
   public:
    Rows(C* at, int cols) : at_(at), cols_(cols) {}
    std::span<C> operator*() const { return {at_, static_cast<std::size_t>(cols_)}; }
    Rows& operator++() {
      at_ += cols_;
      return *this;
    }
    bool operator!=(const Rows& other) const { return at_ != other.at_; }

   private:
    C* at_;
    int cols_;
  };
  Rows<Cell> begin() { return {cells_.data(), cols()}; }
  Rows<Cell> end() { return {cells_.data() + cells_.size(), cols()}; }
  Rows<const Cell> begin() const { return {cells_.data(), cols()}; }
  Rows<const Cell> end() const { return {cells_.data() + cells_.size(), cols()}; }

 private:
  std::vector<Cell> cells_;
  ScreenSize size_;
};

class Console {
 public:
  virtual ~Console() = default;

  // The video memory. Writers change cells and then call flush().
  CellGrid cells;
  int rows() const { return cells.rows(); }
  int cols() const { return cells.cols(); }
  // The size of the terminal the cells are shown on, never below 25 x 80:
  // a program that uses the whole terminal sizes the cells to it (the
  // kit's screen_fit_terminal). Without a terminal, the cells' size.
  virtual ScreenSize terminal_size() const { return cells.size(); }
  // Set by a backend when the terminal changed its size; the kit gives it
  // to the program's resize handler (screen/window.h), which clears it.
  bool resized = false;
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = true;
  CursorShape cursor_shape = CursorShape::Small;
  // Video mode 7: attributes pass through mono_attr before they reach the
  // cells (done by the window kit, not by the backend).
  bool monochrome = false;

  // True when a key can be read without waiting.
  virtual bool key_waiting() = 0;
  // Blocks until a key arrives. Never returns 0, except that a backend
  // that really waits returns 0 when the break flag (below) was raised
  // during the wait, or when the terminal was resized (`resized` set), so
  // the kit can run the break or resize handler.
  virtual Key read_key() = 0;
  // Discards keys typed ahead (before the question they would answer).
  // The scripted console keeps its script: only `type_ahead` is dropped.
  virtual void drop_type_ahead() {}
  virtual void beep() = 0;
  // Shows the cells and the cursor (a no-op where nothing is shown).
  virtual void flush() = 0;
  // False when there is no person at a terminal (the headless backend).
  virtual bool interactive() const { return true; }
  // False when cells changed now would not be seen before they change
  // again: the terminal is drawn at most every so often, and without a
  // terminal nothing is seen. A program that shows every unit of a long
  // job may then skip drawing it, provided it catches up before it waits
  // or ends (kvapply's file list and counters).
  virtual bool frame_due() const { return true; }
  // Plain text of a message box, for the log of a run without a terminal.
  virtual void log_message(std::string_view /*text*/) {}
  // Gives the terminal back (end of program, before exec or exit). Safe to
  // call more than once.
  virtual void shutdown() {}
  // Text for standard error, written after the terminal has been given
  // back (the skeleton calls it after shutdown).
  virtual void error_output(std::string_view text);

  // Helpers for tests and for the kit.
  std::string text_at(int row, int col, int length) const;
  // What `length` cells show, as UTF-8: the code page 437 character of
  // each cell or its Unicode character (a double-width one once).
  std::string shown_at(int row, int col, int length) const;
  std::uint8_t attr_at(int row, int col) const { return cells[row][col].attr; }
  void clear(std::uint8_t attr = 0x07);
};

// Assembles message text into plain lines: ESC 'A' <attr> escapes and
// BEL/BS/CR are removed, LF ends a line, blank lines are skipped.
class MessageLines {
 public:
  // Returns the complete lines found so far (each without its newline).
  std::deque<std::string> feed(std::string_view text);
  // The unfinished line, if it is not blank; it is then forgotten.
  std::deque<std::string> finish();
 private:
  std::string pending_;
  int escape_ = 0;  // bytes of an ESC 'A' <attr> escape still to skip
};

// Thrown by ScriptedConsole::read_key when the script has run out.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("scripted console: no key left") {}
};

// Keys are read from `type_ahead` first (keys typed before they are asked
// for; dropped by drop_type_ahead), then from `script` (keys the person
// types when the program waits; never dropped).
class ScriptedConsole : public Console {
 public:
  std::deque<Key> script;
  std::deque<Key> type_ahead;
  int beeps = 0;
  int flushes = 0;
  int shutdowns = 0;
  std::string log;  // message text passed to log_message, as plain lines
  std::string errors;  // text passed to error_output

  // In the script, while `sizes` holds one: the terminal takes the next
  // size of `sizes` (read_key sets `resized` and returns 0, as a
  // terminal's resize does). Without one it is a key like any other.
  static constexpr Key RESIZE = 0xFFFF;
  std::deque<ScreenSize> sizes;
  ScreenSize terminal{};
  // The cells as they were when the script ran out (before the unwinding
  // closed any window).
  CellGrid cells_at_end;
  ScreenSize terminal_size() const override { return terminal; }

  void push(Key k) { script.push_back(k); }
  void push(std::initializer_list<Key> ks) { script.insert(script.end(), ks); }
  void type(std::string_view text);  // pushes each character's key code

  bool key_waiting() override { return !type_ahead.empty() || !script.empty(); }
  Key read_key() override;
  void drop_type_ahead() override { type_ahead.clear(); }
  void beep() override { ++beeps; }
  void flush() override { ++flushes; }
  void log_message(std::string_view text) override;
  void shutdown() override;
  void error_output(std::string_view text) override { errors += text; }

 private:
  MessageLines lines_;
};

class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(std::ostream& err = std::cerr) : err_(err) {}
  bool key_waiting() override { return true; }
  Key read_key() override { return keys::ENTER; }
  void beep() override {}
  void flush() override {}
  bool interactive() const override { return false; }
  bool frame_due() const override { return false; }
  void log_message(std::string_view text) override;  // plain lines to err
  void shutdown() override;
  void error_output(std::string_view text) override;

 private:
  std::ostream& err_;
  MessageLines lines_;
};

// Code page 437 byte as the Unicode character it shows (0x00 shows as a
// blank, 0x01-0x1F and 0x7F as their graphic forms).
char32_t cp437_to_unicode(std::uint8_t byte);
// The code page 437 byte showing `ch`, or -1 when there is none.
int unicode_to_cp437(char32_t ch);

// UTF-8 and the terminal's columns, for text beyond code page 437.
// The character at the start of `text` (not empty): true with `ch` and its
// `length` in bytes, or false for an invalid sequence (overlong forms,
// surrogates and values above U+10FFFF included) with `length` 1.
bool utf8_decode(std::string_view text, char32_t& ch, std::size_t& length);
void append_utf8(std::string& out, char32_t ch);
// Columns a character takes on a UTF-8 terminal: 1 or 2, 0 for a
// combining or other zero-width character, -1 for a control character.
// (wcwidth in the C.UTF-8 locale, whatever the program's own locale.)
int unicode_columns(char32_t ch);

// The break flag: raised by the break signal handler (async-signal-safe),
// turned into the break handler by the kit's next key read or poll.
void break_flag_raise() noexcept;
bool break_flag_raised() noexcept;
void break_flag_clear() noexcept;

}  // namespace kv
