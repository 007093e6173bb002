#include "apply/screen_layout.h"

#include <cstdio>

#include "screen/window.h"

namespace kv::apply_screen {

void draw_labels() {
  win_print_at(RUN_ROW_CURRENT, RUN_LABEL_COLUMN, ATTR_FRAME, "Current Run:");
  win_print_at(RUN_ROW_LAST, RUN_LABEL_COLUMN, ATTR_FRAME, "Last    Run:");
  win_print_at(DIRECTORY_ROW, DIRECTORY_LABEL_COLUMN, ATTR_FRAME, "Directory:");
  win_print_at(HEADING_ROW, HEADING_COLUMN, ATTR_FRAME, HEADING);
  win_print_at(COUNTER_ROW, ADDITIONS_LABEL, ATTR_FRAME, "Additions:");
  win_print_at(COUNTER_ROW, CHANGES_LABEL, ATTR_FRAME, "Changes:");
  win_print_at(COUNTER_ROW, DELETIONS_LABEL, ATTR_FRAME, "Deletions:");
}

void show_counter(int column, long long value) {
  win_goto(COUNTER_ROW, column);
  win_printf("%lld", value);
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
  win_scroll(LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT, 1, false, ATTR_FRAME);
  win_print_at(LIST_TOP, LIST_TEXT_COLUMN, ATTR_VALUE, columns_8_to_63);
}

}  // namespace kv::apply_screen
