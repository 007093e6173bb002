#include "apply/screen_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "screen/window.h"

namespace kv::apply_screen {

namespace {

constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;
constexpr int COUNTER_COLUMNS[] = {ADDITIONS_COLUMN, CHANGES_COLUMN, DELETIONS_COLUMN};

// What the screen owes: a run shows every entry and counts every event, a
// million times in a large run, while a terminal shows a frame every 40 ms
// and no terminal shows none. Lines and counters are
// drawn when a frame is due (Console::frame_due), and caught up before
// the program waits or ends.
struct Owed {
  std::array<std::array<char, 64>, LIST_ROWS> lines{};  // the newest LIST_ROWS, a ring
  std::array<std::size_t, LIST_ROWS> lengths{};
  int newest = 0;      // ring place of the newest line
  long long lines_owed = 0;
  long long counters[3] = {};
  bool counter_owed[3] = {};
  int last_counter = -1;  // drawn last, so the cursor ends where it did
};
Owed owed;

void draw_counter(int which) {
  win_goto(COUNTER_ROW, COUNTER_COLUMNS[which]);
  win_printf("%lld", owed.counters[which]);
  owed.counter_owed[which] = false;
}

}  // namespace

void draw_labels() {
  owed = Owed{};  // a new screen owes nothing
  win_print_at(RUN_ROW_CURRENT, RUN_LABEL_COLUMN, ATTR_FRAME, "Current Run:");
  win_print_at(RUN_ROW_LAST, RUN_LABEL_COLUMN, ATTR_FRAME, "Last    Run:");
  win_print_at(DIRECTORY_ROW, DIRECTORY_LABEL_COLUMN, ATTR_FRAME, "Directory:");
  win_print_at(HEADING_ROW, HEADING_COLUMN, ATTR_FRAME, HEADING);
  win_print_at(COUNTER_ROW, ADDITIONS_LABEL, ATTR_FRAME, "Additions:");
  win_print_at(COUNTER_ROW, CHANGES_LABEL, ATTR_FRAME, "Changes:");
  win_print_at(COUNTER_ROW, DELETIONS_LABEL, ATTR_FRAME, "Deletions:");
}

void show_counter(int column, long long value) {
  const int which = column == ADDITIONS_COLUMN ? 0 : column == CHANGES_COLUMN ? 1 : 2;
  owed.counters[which] = value;
  owed.counter_owed[which] = true;
  owed.last_counter = which;
  if (kit_console().frame_due()) catch_up();
}

void show_run(int row, std::string_view stamp) {
  // stamp: yyyymmdd hhmmss
  auto part = [&](std::size_t at, std::size_t n) { return stamp.substr(at, n); };
  char text[32];
  std::snprintf(text, sizeof text, "%.*s/%.*s/%.*s  at  %.*s:%.*s:%.*s",
                2, part(4, 2).data(), 2, part(6, 2).data(), 4, part(0, 4).data(),
                2, part(9, 2).data(), 2, part(11, 2).data(), 2, part(13, 2).data());
  win_print_at(row, RUN_VALUE_COLUMN, ATTR_VALUE, text);
}

void show_directory(std::string_view path_field) {
  win_print_at(DIRECTORY_ROW, DIRECTORY_COLUMN, ATTR_VALUE, path_field);
}

void show_file_line(std::string_view columns_8_to_63) {
  owed.newest = (owed.newest + 1) % LIST_ROWS;
  const std::size_t n = std::min(columns_8_to_63.size(), owed.lines[0].size());
  std::memcpy(owed.lines[static_cast<std::size_t>(owed.newest)].data(), columns_8_to_63.data(), n);
  owed.lengths[static_cast<std::size_t>(owed.newest)] = n;
  ++owed.lines_owed;
  if (kit_console().frame_due()) catch_up();
}

void catch_up() {
  // k lines scrolled in one go and shown newest on top are what k single
  // scrolls would have left.
  const int k = static_cast<int>(std::min<long long>(owed.lines_owed, LIST_ROWS));
  if (k > 0) {
    win_scroll(LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT, k, false, ATTR_FRAME);
    for (int i = 0; i < k; ++i) {
      const auto at = static_cast<std::size_t>((owed.newest - i + LIST_ROWS) % LIST_ROWS);
      win_print_at(LIST_TOP + i, LIST_TEXT_COLUMN, ATTR_VALUE, std::string_view(owed.lines[at].data(), owed.lengths[at]));
    }
  }
  owed.lines_owed = 0;
  for (int which = 0; which < 3; ++which)
    if (owed.counter_owed[which] && which != owed.last_counter) draw_counter(which);
  if (owed.last_counter >= 0 && owed.counter_owed[owed.last_counter]) draw_counter(owed.last_counter);
}

}  // namespace kv::apply_screen
