// A program run under test: a ScriptedConsole, a starter that records the
// return programs it is asked to start, and a string as standard output,
// installed through begin_run (and removed again through end_run).
//
//   ScriptedRun t({"KVAPPLY", "RUN1.TXT", "MENU"});
//   t.console.push(keys::ESC);
//   EXPECT_EQ(t.run_entry(apply_main), 1);
//   EXPECT_TRUE(t.has_text(0, 55, "Base File:", ATTR_BAR_LABEL));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "screen/run_program.h"
#include "screen/skeleton.h"

namespace kv::test {

class RecordingStarter : public ProgramStarter {
 public:
  struct Start {
    std::string program;
    std::string base_name;
  };
  std::vector<Start> starts;
  bool succeed = true;  // what start() reports

  bool start(const std::string& program, const std::string& base_name) override {
    starts.push_back({program, base_name});
    return succeed;
  }
};

class ScriptedRun {
 public:
  // args[0] is the program name.
  explicit ScriptedRun(std::vector<std::string> args = {"KVTEST", "BASE.TXT"});
  // The same on a console the caller owns and keeps until the run ends
  // (a ScriptedConsole with its own answer to key_waiting, say).
  ScriptedRun(ScriptedConsole& console, std::vector<std::string> args);
  ~ScriptedRun();
  ScriptedRun(const ScriptedRun&) = delete;
  ScriptedRun& operator=(const ScriptedRun&) = delete;

 private:
  std::unique_ptr<ScriptedConsole> own_console_;  // when no console is given

 public:
  ScriptedConsole& console;
  RecordingStarter starter;
  std::ostringstream out;

  ProgramRun& run() { return current_run(); }
  int argc() const { return static_cast<int>(args_.size()); }
  const char* const* argv() const { return argv_.data(); }

  // Runs a program entry (or any code) the way run_program does: a
  // ProgramEnd gives its status, returning normally gives 0. When the
  // script runs out, returns -1 with script_exhausted set.
  int run_entry(const ProgramEntry& entry);
  int call(const std::function<void()>& code);
  std::optional<ProgramEnd> last_end;
  bool script_exhausted = false;

  // Screen checks.
  std::string text(int row, int col, int length) const { return console.text_at(row, col, length); }
  std::uint8_t attr(int row, int col) const { return console.attr_at(row, col); }
  std::string row_text(int row) const { return console.text_at(row, 0, SCREEN_COLS); }
  // The text stands at (row, col), every cell of it in `attr` when given.
  ::testing::AssertionResult has_text(int row, int col, std::string_view expected,
                                      std::optional<std::uint8_t> attr = std::nullopt) const;
  // Every cell of a run of `length` cells at (row, col) has `attr`.
  ::testing::AssertionResult has_attr(int row, int col, int length, std::uint8_t attr) const;

 private:
  void start(std::vector<std::string> args);  // argv and begin_run

  std::vector<std::string> args_;
  std::vector<const char*> argv_;
};

// The screen as it stood while a box waited for its key, and how the code
// that showed it ended.
struct Snapshot {
  Cell cells[SCREEN_ROWS][SCREEN_COLS];
  int status = 0;  // as ScriptedRun::call returns it
  std::string text(int row, int col, int length) const;
  // The console's 80 x 25 cells.
  void copy_from(const Console& console);
};
// Runs `show` in `t` over a whole-screen window in the frame's fill and
// captures the screen at its first key wait (F9 is the key it then reads).
Snapshot show_and_capture(ScriptedRun& t, const std::function<void()>& show);

}  // namespace kv::test
