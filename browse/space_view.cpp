// The disk space view: the history's totals drawn for one drive at a time.
#include "browse/space_view.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "browse/browser.h"
#include "model/disk_space.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {
namespace {

// Colour attributes of the view; ATTR_CURSOR and ATTR_TITLE have the same value, so the cursor
// line is drawn in the same colours as the titles.
constexpr std::uint8_t ATTR_BORDER = 0x4B;
constexpr std::uint8_t ATTR_FILL = 0x4E;
constexpr std::uint8_t ATTR_LABEL = 0x47;
constexpr std::uint8_t ATTR_VALUE = 0x4F;
constexpr std::uint8_t ATTR_TITLE = 0x70;
constexpr std::uint8_t ATTR_BAR_BLOCKS = 0x4E;
constexpr std::uint8_t ATTR_CURSOR = 0x70;  // the reverse on a monochrome screen too

// space_view_layout subtracts these margins at both ends, so the window keeps this many rows and
// columns clear of each screen edge.
constexpr int MARGIN_ROWS = 2;
constexpr int MARGIN_COLS = 3;
// Text-area rows and columns.
constexpr int DRIVES_ROW = 0;
constexpr int HEADING_ROW = 1;
constexpr int FIRST_RUN_ROW = 2;
constexpr int COL_DATE = 1;
constexpr int COL_TIME = 13;
constexpr int COL_TOTAL = 23;
constexpr int TOTAL_WIDTH = 10;
constexpr int COL_CHANGE = 35;
constexpr int CHANGE_WIDTH = 11;
constexpr int COL_BAR = 48;
constexpr int COL_DRIVES = 8;
constexpr int DRIVE_CELL = 4;     // " C " and a blank
constexpr int POSITION_WIDTH = 20;  // "Run n of m", right-aligned

// Characters of the bar: one whole cell per two halves, and a closing half cell when the count of
// halves is odd.
constexpr std::uint8_t FULL_BLOCK = 0xDB;
constexpr std::uint8_t LEFT_HALF_BLOCK = 0xDD;

// The padding goes on the left. A text already as wide as `width`, or wider, is returned whole and
// not cut, so it can run past its column.
std::string right_aligned(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

// yyyymmdd hhmmss as mm/dd/yyyy and hh:mm:ss.
std::string shown_date(const std::string& d) {
  // The string must hold all eight digits; substr throws std::out_of_range when the string is
  // shorter than the start of a field it asks for.
  return d.substr(4, 2) + "/" + d.substr(6, 2) + "/" + d.substr(0, 4);
}
std::string shown_time(const std::string& t) {
  return t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
}

// The state of one open view: the totals table, the window layout, the drive shown (an index into
// table.drives), the cursor run and the run on the first run line.
struct SpaceView {
  SpaceTable table;
  SpaceViewLayout layout{};
  int width = 0;  // of the text area
  std::size_t drive = 0;
  int cursor = 0;  // run index
  int top = 0;     // run index on the first run line

  int run_count() const { return static_cast<int>(table.runs.size()); }
  // The table's entry for this run and the drive shown; it is empty when that run wrote no total
  // for the drive.
  const std::optional<SpaceTotal>& total(int run) const {
    return table.total(static_cast<std::size_t>(run), drive);
  }

  // The drive's largest total (an overflow counts as the largest storable
  // total); 0 when it has none above zero.
  std::int64_t largest() const {
    // Unreadable totals are skipped. An overflow counts with the value it holds, which the header
    // comment gives as the largest storable total.
    std::int64_t most = 0;
    for (int r = 0; r < run_count(); ++r) {
      const auto& t = total(r);
      if (t && t->state != SpaceTotal::State::Unreadable) most = std::max(most, t->value);
    }
    return most;
  }

  // The drive's total before run `run`, if the drive has one.
  const std::optional<SpaceTotal>* previous(int run) const {
    // Walks back past runs that have no total for the drive, so the change compares with the
    // nearest earlier total even if that one is unreadable. It returns a pointer into the table,
    // or null when there is none.
    for (int r = run - 1; r >= 0; --r) {
      if (total(r)) return &total(r);
    }
    return nullptr;
  }

  // Clamps the cursor, then scrolls only as far as needed. Example: 17 run lines, 40 runs, top 0,
  // move_to(20) gives cursor 20 and top 20-17+1 = 4.
  void move_to(int run) {
    const int lines = layout.run_lines;
    cursor = std::clamp(run, 0, run_count() - 1);
    if (cursor < top) top = cursor;
    if (cursor >= top + lines) top = cursor - lines + 1;
    // The last clamp keeps the final page full, so top never goes past run_count - lines.
    top = std::clamp(top, 0, std::max(0, run_count() - lines));
  }

  // Scrolls by a page first, then moves the cursor by a page, so the cursor keeps its line.
  // Example: 17 lines, 40 runs, top 0, cursor 5; PgDn sets top 17 and cursor 22, which is already
  // in view.
  void page(int direction) {
    const int lines = layout.run_lines;
    top = std::clamp(top + direction * lines, 0, std::max(0, run_count() - lines));
    move_to(cursor + direction * lines);
  }

  void draw_drives() const {
    win_print_at(DRIVES_ROW, 1, ATTR_LABEL, "Drive:");
    const int n = static_cast<int>(table.drives.size());
    // The number of drive cells that fit between COL_DRIVES and the "Run n of m" field, at least
    // one.
    const int room = std::max(1, (width - COL_DRIVES - POSITION_WIDTH) / DRIVE_CELL);
    // When the drives do not all fit, the ones around the drive shown.
    const int first = std::clamp(static_cast<int>(drive) - room / 2, 0, std::max(0, n - room));
    for (int i = first; i < n && i < first + room; ++i) {
      const std::uint8_t attr = i == static_cast<int>(drive) ? ATTR_TITLE : ATTR_VALUE;
      // Three characters with no terminating NUL; the string_view below is given the length
      // explicitly.
      const char letter[3] = {' ', table.drives[static_cast<std::size_t>(i)], ' '};
      win_print_at(DRIVES_ROW, COL_DRIVES + (i - first) * DRIVE_CELL, attr, std::string_view(letter, 3));
    }
    char position[48];
    // Runs are counted from 1 on screen, so the cursor index is shown plus one.
    std::snprintf(position, sizeof position, "Run %d of %d", cursor + 1, run_count());
    win_print_at(DRIVES_ROW, width - POSITION_WIDTH - 1, ATTR_LABEL,
                 right_aligned(position, POSITION_WIDTH));
  }

  void draw_heading() const {
    win_print_at(HEADING_ROW, COL_DATE, ATTR_LABEL, "Date");
    win_print_at(HEADING_ROW, COL_TIME, ATTR_LABEL, "Time");
    win_print_at(HEADING_ROW, COL_TOTAL, ATTR_LABEL, right_aligned("Total", TOTAL_WIDTH));
    win_print_at(HEADING_ROW, COL_CHANGE, ATTR_LABEL, right_aligned("Change", CHANGE_WIDTH));
    win_print_at(HEADING_ROW, COL_BAR, ATTR_LABEL, "Full bar: " + readable_size(largest()));
  }

  void draw_bar(int row, std::int64_t value, std::int64_t most, std::uint8_t attr) const {
    // Nothing is drawn when the value or the scale is zero or negative.
    if (value <= 0 || most <= 0) return;
    // Half cells, rounded; anything above zero shows at least half a cell.
    const std::int64_t cells = layout.bar_width;
    // The value is scaled to halves of bar_width, rounded to nearest. Example: 23 cells, value 50,
    // most 100: (50*2*23 + 50)/100 = 23 halves, which is 11 full cells and a half cell.
    const std::int64_t halves = std::max<std::int64_t>(1, (value * 2 * cells + most / 2) / most);
    std::string bar(static_cast<std::size_t>(halves / 2), static_cast<char>(FULL_BLOCK));
    if (halves % 2 != 0) bar += static_cast<char>(LEFT_HALF_BLOCK);
    win_print_at(row, COL_BAR, attr, bar);
  }

  void draw_run(int run) const {
    const int row = FIRST_RUN_ROW + (run - top);
    const bool at_cursor = run == cursor;
    const std::uint8_t attr = at_cursor ? ATTR_CURSOR : ATTR_VALUE;
    // The whole line is filled first, so the cursor highlight spans the full width and no text is
    // left over from an earlier draw.
    win_fill(row, 0, row, width - 1, ' ', attr);
    const SpaceRun& r = table.runs[static_cast<std::size_t>(run)];
    win_print_at(row, COL_DATE, attr, shown_date(r.log_date));
    win_print_at(row, COL_TIME, attr, shown_time(r.log_time));

    const std::optional<SpaceTotal>& t = total(run);
    // A run without a total for the drive gets no change and no bar.
    if (!t) {
      win_print_at(row, COL_TOTAL, attr, "not in this run");
      return;
    }
    switch (t->state) {
      case SpaceTotal::State::Overflow:
        win_print_at(row, COL_TOTAL, attr, right_aligned("overflow", TOTAL_WIDTH));
        break;
      case SpaceTotal::State::Unreadable:
        win_print_at(row, COL_TOTAL, attr, right_aligned("unreadable", TOTAL_WIDTH));
        break;
      case SpaceTotal::State::Number:
        win_print_at(row, COL_TOTAL, attr, right_aligned(readable_size(t->value), TOTAL_WIDTH));
        break;
    }
    const std::optional<SpaceTotal>* before = previous(run);
    // The change is shown only when this total and the previous one are both numbers.
    if (t->is_number() && before && (*before)->is_number()) {
      win_print_at(row, COL_CHANGE, attr,
                   right_aligned(readable_change(t->value - (*before)->value), CHANGE_WIDTH));
    }
    const std::int64_t most = largest();
    // An overflow is given the full scale, so its bar is a full bar.
    draw_bar(row, t->state == SpaceTotal::State::Overflow ? most : t->value, most,
             at_cursor ? ATTR_CURSOR : ATTR_BAR_BLOCKS);
  }

  // Every key press clears and redraws the whole text area.
  void draw() const {
    win_clear();
    draw_drives();
    draw_heading();
    for (int run = top; run < run_count() && run < top + layout.run_lines; ++run) draw_run(run);
  }
};

SpaceTable read_table() {
  std::vector<DiskSpaceRecord> records;
  // All disk space records are collected before make_space_table builds the per-run, per-drive
  // table from them.
  for_each_disk_space_record([&records](const DiskSpaceRecord& r) { records.push_back(r); });
  return make_space_table(records);
}

// A window of one line in the middle of the screen, closed by any key.
void show_notice(std::string_view text) {
  // Four more than the text: the two border columns and a blank on each side, with the text at
  // column 1 of the text area.
  const int width = static_cast<int>(text.size()) + 4;
  const int left = (kit_console().cols() - width) / 2;
  const int top = kit_console().rows() / 2 - 1;
  // The program is aborted when the window cannot be opened.
  if (win_open(top, left, top + 2, left + width - 1, BOX_DOUBLE, ATTR_BORDER, ATTR_FILL) == 0)
    abort_program();
  win_shadow(ATTR_SHADOW);
  help_set_category(HELP_DISK_SPACE);
  win_print_at(0, 1, ATTR_VALUE, text);
  kbd_read_key();
  win_close();
}

}  // namespace

// Example on 25 x 80: window rows 2-22 and columns 3-76; text rows 22-2-1 = 19 give 17 run lines;
// text columns 76-3-1 = 72 give a bar of 72-48-1 = 23 cells.
SpaceViewLayout space_view_layout(int rows, int cols) {
  SpaceViewLayout l{};
  l.top = MARGIN_ROWS;
  l.bottom = rows - 1 - MARGIN_ROWS;
  l.left = MARGIN_COLS;
  l.right = cols - 1 - MARGIN_COLS;
  const int text_rows = l.bottom - l.top - 1;
  const int text_cols = l.right - l.left - 1;
  l.run_lines = text_rows - FIRST_RUN_ROW;
  l.bar_width = text_cols - COL_BAR - 1;
  return l;
}

std::string readable_size(std::int64_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char text[32];
  const bool negative = bytes < 0;
  // The magnitude as unsigned: the most negative value has no positive twin.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  if (magnitude < 1024) {
    std::snprintf(text, sizeof text, "%s%llu B", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude));
    return text;
  }
  double value = static_cast<double>(magnitude) / 1024.0;
  int unit = 0;
  // 1023.95 and up would print as "1024.0": the next unit instead.
  while (value >= 1023.95 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%s%.1f %s", negative ? "-" : "", value, units[unit]);
  return text;
}

std::string readable_change(std::int64_t delta) {
  std::string text = readable_size(delta);
  // Only gains get a '+'; a loss already carries readable_size's '-', and zero stays "0 B".
  if (delta > 0) text.insert(0, 1, '+');
  return text;
}

void space_view() {
  SpaceView view;
  view.table = read_table();

  // Clears the Esc trap so that Esc reaches the key loop and closes the view; the trap that aborts
  // the program is put back on leaving.
  key_trap(keys::ESC, {});
  if (view.table.empty()) {
    show_notice("This history holds no disk space totals.");
  } else {
    // The layout follows the console's size.
    view.layout = space_view_layout(kit_console().rows(), kit_console().cols());
    const SpaceViewLayout& l = view.layout;
    if (win_open(l.top, l.left, l.bottom, l.right, BOX_DOUBLE, ATTR_BORDER, ATTR_FILL) == 0)
      abort_program();
    win_shadow(ATTR_SHADOW);
    win_border_title("[ Disk Space ]", BorderAlign::Left, ATTR_TITLE);
    win_border_text_bottom(3, " [\x1B\x1A]=Drive ", ATTR_TITLE);
    win_border_text_bottom(17, " [\x18\x19 PGUP PGDN HOME END]=Run ", ATTR_TITLE);
    win_border_text_bottom(l.right - l.left - 14, " [Esc]=Exit ", ATTR_TITLE);
    help_set_category(HELP_DISK_SPACE);
    // The drawing width is taken from the opened window's text area.
    view.width = win_text_area().right - win_text_area().left + 1;
    // The view opens with the cursor on the last run.
    view.move_to(view.run_count() - 1);

    const std::size_t drives = view.table.drives.size();
    for (;;) {
      view.draw();
      const Key key = kbd_read_key();
      if (key == keys::ESC) break;
      switch (key) {
        case keys::LEFT:
        // Adding `drives` before subtracting keeps the unsigned index from wrapping below zero;
        // from drive 0 this gives the last drive.
        case keys::SHIFT_TAB: view.drive = (view.drive + drives - 1) % drives; break;
        case keys::RIGHT:
        case keys::TAB: view.drive = (view.drive + 1) % drives; break;
        case keys::UP: view.move_to(view.cursor - 1); break;
        case keys::DOWN: view.move_to(view.cursor + 1); break;
        case keys::PGUP: view.page(-1); break;
        case keys::PGDN: view.page(1); break;
        case keys::HOME: view.move_to(0); break;
        case keys::END: view.move_to(view.run_count() - 1); break;
        // Any other key beeps and changes nothing.
        default: kit_console().beep(); break;
      }
    }
    win_close();
  }
  key_trap(keys::ESC, [] { abort_program(); });
  // Leaves the help category pointing at the list screen again.
  help_set_category(HELP_LIST_SCREEN);
}

}  // namespace kv
