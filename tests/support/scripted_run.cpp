/*
 * Runs program code in-process on a scripted console. The constructors build argv from owned
 * strings and install the console, starter and output through begin_run; the destructor removes
 * them through end_run. call turns how the code ended into a status, as run_program does.
 * show_and_capture traps F9 to copy the screen at the first key wait.
 */
#include "support/scripted_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "screen/window.h"

namespace kv::test {

ScriptedRun::ScriptedRun(std::vector<std::string> args)
    : own_console_(std::make_unique<ScriptedConsole>()), console(*own_console_) {
  start(std::move(args));
}

ScriptedRun::ScriptedRun(ScriptedConsole& given, std::vector<std::string> args) : console(given) {
  start(std::move(args));
}

void ScriptedRun::start(std::vector<std::string> args) {
  args_ = std::move(args);
  // argv_ points into the strings of args_, so args_ must not change after this; the final nullptr
  // ends argv as C expects.
  for (const auto& a : args_) argv_.push_back(a.c_str());
  argv_.push_back(nullptr);
  begin_run(console, starter, out, argc(), argv_.data());
}

ScriptedRun::~ScriptedRun() { end_run(); }

int ScriptedRun::call(const std::function<void()>& code) {
  // Clears the last outcome so that last_end and script_exhausted describe only this call.
  last_end.reset();
  script_exhausted = false;
  try {
    code();
  } catch (const ProgramEnd& end) {
    last_end = end;
    return end.status;
  } catch (const ScriptExhausted&) {
    script_exhausted = true;
    return -1;
  }
  return 0;
}

int ScriptedRun::run_entry(const ProgramEntry& entry) {
  return call([&] { entry(console, starter, out, argc(), argv_.data()); });
}

namespace {
std::string hex(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", value);
  return buffer;
}
}  // namespace

::testing::AssertionResult ScriptedRun::has_text(int row, int col, std::string_view expected,
                                                 std::optional<std::uint8_t> attr) const {
  std::string actual = text(row, col, static_cast<int>(expected.size()));
  if (actual != expected) {
    return ::testing::AssertionFailure() << "at (" << row << "," << col << ") expected \""
                                         << expected << "\", found \"" << actual
                                         << "\"; row: \"" << row_text(row) << "\"";
  }
  if (attr) return has_attr(row, col, static_cast<int>(expected.size()), *attr);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ScriptedRun::has_attr(int row, int col, int length,
                                                 std::uint8_t expected) const {
  // Stops at the screen's right edge, so a run that reaches past the last column checks only the
  // visible cells.
  for (int i = 0; i < length && col + i < SCREEN_COLS; ++i) {
    if (attr(row, col + i) != expected) {
      return ::testing::AssertionFailure()
             << "at (" << row << "," << col + i << ") expected attribute " << hex(expected)
             << ", found " << hex(attr(row, col + i));
    }
  }
  return ::testing::AssertionSuccess();
}

void Snapshot::copy_from(const Console& console) {
  for (int r = 0; r < SCREEN_ROWS; ++r) std::copy_n(console.cells[r], SCREEN_COLS, cells[r]);
}

std::string Snapshot::text(int row, int col, int length) const {
  std::string s;
  for (int i = 0; i < length; ++i) s += static_cast<char>(cells[row][col + i].ch);
  return s;
}

Snapshot show_and_capture(ScriptedRun& t, const std::function<void()>& show) {
  Snapshot snap{};
  // The queued F9 is the first key the shown code reads, and the trap on F9 copies the screen at
  // that moment.
  t.console.push(keys::F9);
  key_trap(
      keys::F9, [&] { snap.copy_from(t.console); }, keys::F9);
  snap.status = t.call([&] {
    win_open(0, 0, 24, 79, BOX_NONE, ATTR_FRAME, ATTR_FRAME);
    show();
  });
  return snap;
}

}  // namespace kv::test
