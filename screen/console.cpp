/*
 * Implements the console parts that every backend shares, plus the key reading and output of the
 * scripted and headless backends. MessageLines keeps a partly read line between feed calls, so
 * shutdown and error_output first emit it with finish(), keeping the text in order. The break flag
 * is one sig_atomic_t: a signal handler sets it, and the kit reads and clears it.
 */
#include "screen/console.h"

#include <algorithm>
#include <csignal>
#include <iostream>

namespace kv {

namespace keys {

// Scan codes of a US PC keyboard, by key (unshifted and shifted
// characters of a key share its scan code).
Key of_char(char c) {
  // Each pair of strings is the unshifted and shifted side of one keyboard row. A character's scan
  // code is its row's first scan code plus its position: 'w' is at position 1 of the second row,
  // giving 0x11 and the key 0x1177.
  static const char* const rows[] = {
      "1234567890-=", "!@#$%^&*()_+",  // scan 0x02-0x0D
      "qwertyuiop[]", "QWERTYUIOP{}",  // scan 0x10-0x1B
      "asdfghjkl;'`", "ASDFGHJKL:\"~", // scan 0x1E-0x29
      "\\zxcvbnm,./", "|ZXCVBNM<>?",   // scan 0x2B-0x35
  };
  static const int first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
  auto byte = static_cast<std::uint8_t>(c);
  if (c == ' ') return 0x3920;
  for (int r = 0; r < 4; ++r) {
    for (int shift = 0; shift < 2; ++shift) {
      const char* row = rows[r * 2 + shift];
      for (int i = 0; row[i] != '\0'; ++i) {
        if (row[i] == c) return static_cast<Key>(((first_scan[r] + i) << 8) | byte);
      }
    }
  }
  // A character that no key types gets a high byte of 0.
  return byte;  // no key of its own (e.g. a code page 437 letter): scan 0
}

}  // namespace keys

void CellGrid::resize(ScreenSize size) {
  // Each dimension is raised on its own, so a 30 x 60 terminal gives 30 x 80.
  size_ = {std::max(size.rows, SCREEN_ROWS), std::max(size.cols, SCREEN_COLS)};
  cells_.assign(static_cast<std::size_t>(size_.rows) * static_cast<std::size_t>(size_.cols), Cell{});
}

std::string Console::text_at(int row, int col, int length) const {
  std::string s;
  for (int i = 0; i < length && col + i < cols(); ++i) {
    // These are the raw code page 437 bytes, ignoring `wide`, cut off at the right edge.
    s.push_back(static_cast<char>(cells[row][col + i].ch));
  }
  return s;
}

std::string Console::shown_at(int row, int col, int length) const {
  std::string s;
  for (int i = 0; i < length && col + i < cols(); ++i) {
    const Cell& cell = cells[row][col + i];
    // The right half is skipped so a double-width character is written once.
    if (cell.wide == WIDE_RIGHT_HALF) continue;
    append_utf8(s, cell.wide != 0 ? cell.wide : cp437_to_unicode(cell.ch));
  }
  return s;
}

void Console::clear(std::uint8_t attr) {
  for (std::span<Cell> row : cells) {
    for (auto& cell : row) cell = Cell{' ', attr};
  }
}

std::deque<std::string> MessageLines::feed(std::string_view text) {
  std::deque<std::string> done;
  for (char c : text) {
    if (escape_ > 0) {
      // ESC 'A' <attr>: anything but 'A' after ESC ends the escape
      if (escape_ == 2 && c != 'A') {
        escape_ = 0;
      } else {
        --escape_;
        continue;
      }
    }
    switch (c) {
      case '\x1b': escape_ = 2; break;
      case '\n':
        for (auto& line : finish()) done.push_back(std::move(line));
        break;
      case '\a': case '\b': case '\r': break;
      default: pending_.push_back(c);
    }
  }
  return done;
}

std::deque<std::string> MessageLines::finish() {
  std::deque<std::string> done;
  // A line that is empty or holds only spaces is dropped.
  if (pending_.find_first_not_of(' ') != std::string::npos) done.push_back(pending_);
  pending_.clear();
  return done;
}

Key ScriptedConsole::read_key() {
  // Type-ahead keys are used up before any script key.
  std::deque<Key>& from = type_ahead.empty() ? script : type_ahead;
  if (from.empty()) {
    // The cells are saved before the throw, because unwinding may close windows and redraw them.
    cells_at_end = cells;
    throw ScriptExhausted();
  }
  Key k = from.front();
  from.pop_front();
  // RESIZE acts as a resize only while a size is queued; otherwise it is returned as a key.
  if (k == RESIZE && !sizes.empty()) {
    terminal = sizes.front();
    sizes.pop_front();
    resized = true;
    return 0;
  }
  return k;
}

void ScriptedConsole::type(std::string_view text) {
  for (char c : text) push(keys::of_char(c));
}

void ScriptedConsole::log_message(std::string_view text) {
  for (auto& line : lines_.feed(text)) log += line + "\n";
}

void ScriptedConsole::shutdown() {
  for (auto& line : lines_.finish()) log += line + "\n";
  ++shutdowns;
}

void HeadlessConsole::log_message(std::string_view text) {
  for (auto& line : lines_.feed(text)) err_ << line << '\n';
  err_.flush();
}

void Console::error_output(std::string_view text) {
  std::cerr << text;
  std::cerr.flush();
}

void HeadlessConsole::error_output(std::string_view text) {
  // The unfinished message line goes out first, so it comes before the new text.
  for (auto& line : lines_.finish()) err_ << line << '\n';
  err_ << text;
  err_.flush();
}

void HeadlessConsole::shutdown() {
  for (auto& line : lines_.finish()) err_ << line << '\n';
  err_.flush();
}

namespace {
// volatile sig_atomic_t is the type a signal handler may write and ordinary code read.
volatile std::sig_atomic_t break_raised = 0;
}

void break_flag_raise() noexcept { break_raised = 1; }
bool break_flag_raised() noexcept { return break_raised != 0; }
void break_flag_clear() noexcept { break_raised = 0; }

}  // namespace kv
