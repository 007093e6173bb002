// kvapply's file list and counters: drawn only when the console has a
// frame due and caught up afterwards, they leave the screen exactly as
// drawing each at once does.
#include "apply/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/console.h"
#include "screen/window.h"

namespace kv {
namespace {

// A scripted console with a frame due every `every`-th ask (0: never).
class FrameCountingConsole : public ScriptedConsole {
 public:
  explicit FrameCountingConsole(int every) : every_(every) {}
  bool frame_due() const override { return every_ != 0 && ++asks_ % every_ == 0; }

 private:
  int every_;
  mutable int asks_ = 0;
};

// Shows `lines` file lines, counting additions, changes and deletions in
// turn, on `console`; catches up when `catch_up_at_end`.
void show_run(Console& console, int lines, bool catch_up_at_end) {
  kit_install(&console);
  apply_screen::draw_labels();
  const int columns[] = {apply_screen::ADDITIONS_COLUMN, apply_screen::CHANGES_COLUMN,
                         apply_screen::DELETIONS_COLUMN};
  long long counts[3] = {};
  for (int i = 0; i < lines; ++i) {
    std::string line = "FILE" + std::to_string(i) + "  EXT   " + std::to_string(1000 + i * 37);
    line.resize(56, ' ');
    apply_screen::show_file_line(line);
    apply_screen::show_counter(columns[i % 3], ++counts[i % 3] * 1001);
  }
  if (catch_up_at_end) apply_screen::catch_up();
  kit_install(nullptr);
}

void expect_same_screen(const Console& a, const Console& b, const std::string& what) {
  for (int r = 0; r < a.rows(); ++r)
    for (int c = 0; c < a.cols(); ++c) {
      ASSERT_EQ(a.cells[r][c].ch, b.cells[r][c].ch) << what << " row " << r << " column " << c;
      ASSERT_EQ(a.cells[r][c].attr, b.cells[r][c].attr) << what << " row " << r << " column " << c;
    }
  EXPECT_EQ(a.cursor_row, b.cursor_row) << what;
  EXPECT_EQ(a.cursor_col, b.cursor_col) << what;
}

TEST(ApplyScreen, CaughtUpLinesAndCountersMatchDrawingEachAtOnce) {
  // Fewer lines than the list holds, exactly as many, more; frames never
  // due, due now and then, and due at every ask.
  for (int lines : {0, 1, 5, 8, 9, 23, 100}) {
    for (int every : {0, 1, 3, 7}) {
      ScriptedConsole at_once;
      FrameCountingConsole framed(every);
      show_run(at_once, lines, false);
      show_run(framed, lines, true);
      expect_same_screen(at_once, framed, std::to_string(lines) + " lines, a frame every " + std::to_string(every));
    }
  }
}

TEST(ApplyScreen, LinesWaitForAFrameOrACatchUp) {
  FrameCountingConsole never(0);
  show_run(never, 3, false);
  // Nothing of the list or the counters is drawn yet.
  EXPECT_EQ(never.text_at(apply_screen::LIST_TOP, apply_screen::LIST_TEXT_COLUMN, 5), "     ");
  EXPECT_EQ(never.text_at(apply_screen::COUNTER_ROW, apply_screen::ADDITIONS_COLUMN, 4), "    ");
}

}  // namespace
}  // namespace kv
