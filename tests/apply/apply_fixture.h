// kvapply in-process with a scripted console that keeps the last frame it
// showed (the screen is cleared at the end of every run, so row 22's
// counters are checked on that frame).
#pragma once

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "apply/kvapply.h"
#include "screen/console.h"
#include "screen/skeleton.h"
#include "support/scripted_run.h"

namespace kv::test {

class FrameConsole : public ScriptedConsole {
 public:
  Cell frame[SCREEN_ROWS][SCREEN_COLS] = {};
  bool have_frame = false;
  void flush() override {
    ScriptedConsole::flush();
    if (text_at(0, 13, 30) == "Apply TALLIMORE Run To History") {
      for (int r = 0; r < SCREEN_ROWS; ++r) std::copy_n(cells[r], SCREEN_COLS, frame[r]);
      have_frame = true;
    }
  }
  std::string frame_text(int row, int col, int length) const {
    std::string s;
    for (int i = 0; i < length && col + i < SCREEN_COLS; ++i)
      s += static_cast<char>(frame[row][col + i].ch);
    return s;
  }
};

// One kvapply run: args after the program name; keys for the script.
struct ApplyRun {
  FrameConsole console;
  RecordingStarter starter;
  std::ostringstream out;
  int status = -1;             // -1: the script ran out
  bool script_exhausted = false;

  ApplyRun(std::vector<std::string> args, const std::vector<Key>& keys = {},
           const ApplyOptions& options = {}) {
    for (Key k : keys) console.push(k);
    std::vector<std::string> all{"KVAPPLY"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : all) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
      apply_main(console, starter, out, static_cast<int>(all.size()), argv.data(), options);
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const ScriptExhausted&) {
      script_exhausted = true;
    }
    end_run();
  }
};

}  // namespace kv::test
