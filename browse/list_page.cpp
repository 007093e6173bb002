// The list page: filling it from the HistoryRecord index and moving through
// the selected records.
#include <chrono>
#include <cstring>

#include "browse/browser.h"
#include "db/access.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {
namespace {

constexpr std::uint8_t ATTR_LIST = 0x17;
constexpr std::uint8_t ATTR_MARKER = 0x1F;
constexpr int MARKER_COLUMN = 20;

ListPage& page() { return browser().page; }
int sequence() { return browser().criteria.sequence_key; }
int key_length() { return browser().path_width + 25; }

// Empties the page, then fills it from line 0 down (from line 16 up) with
// the selected records after (before) the index position, until the page
// is full or the end (beginning) is reached.
void fill_page(bool forward) {
  ListPage& p = page();
  for (PageLine& line : p.lines) line.line_filled = false;
  if (forward) {
    for (p.work_line = 0; p.work_line < PAGE_LINES && !p.end_reached; ++p.work_line) {
      read_next_match();
    }
  } else {
    for (p.work_line = PAGE_LINES - 1; p.work_line > -1 && !p.begin_reached; --p.work_line) {
      read_prev_match();
    }
  }
}

void clear_list_area() {
  win_fill(TOP_MARKER_ROW, 0, END_MARKER_ROW, SCREEN_COLS - 1, ' ', ATTR_LIST);
}

void draw_page() {
  for (int n = 0; n < PAGE_LINES; ++n) {
    page().work_line = n;
    draw_line(n);
  }
}

void show_top_marker() {
  win_print_at(TOP_MARKER_ROW, MARKER_COLUMN, ATTR_MARKER, TOP_MARKER);
  page().at_top = true;
}

void show_end_marker() {
  win_print_at(END_MARKER_ROW, MARKER_COLUMN, ATTR_MARKER, END_MARKER);
  page().at_end = true;
}

// Positions the sequence index on the key of a record that is on the
// screen; the record read lands in `target` and is overwritten later.
void position_on(const HistoryRecord& record, HistoryRecord& target) {
  char key[DB_MAX_KEY_LENGTH + 1];
  db_build_key(FILE_HISTORY, sequence(), &record, key);
  db_find(FILE_HISTORY, sequence(), key, &target);
}

void read_match(bool forward) {
  ListPage& p = page();
  PageLine& line = p.lines[p.work_line];
  for (unsigned keys_read = 0;; ++keys_read) {
    // The clock is looked at only every 256 keys of a walk.
    if (keys_read == 0 || (keys_read % 256 == 0 &&
                           std::chrono::steady_clock::now() - p.last_poll >= POLL_INTERVAL)) {
      p.last_poll = std::chrono::steady_clock::now();
      poll_keyboard();
    }
    int result = 0;
    if (!p.key_positioned) {
      result = forward ? db_next_key(FILE_HISTORY, sequence(), line.line_key)
                       : db_prev_key(FILE_HISTORY, sequence(), line.line_key);
    }
    p.key_positioned = false;
    if (result != 0) {
      p.end_reached = forward;
      p.begin_reached = !forward;
      line.line_filled = false;
      return;
    }
    line.line_key[key_length()] = '\0';
    if (forward) {
      p.begin_reached = false;
    } else {
      p.end_reached = false;
    }
    line.line_filled = false;
    if (is_directory_key(line.line_key, sequence(), browser().path_width)) continue;
    if (!selection_test(line)) continue;
    line.line_filled = true;
    return;
  }
}

// A record scrolled in at the bottom (up) or the top: the marker at the
// other end goes away, the new line is the cursor line.
void scroll_one_line(bool up) {
  ListPage& p = page();
  win_print_at(up ? TOP_MARKER_ROW : END_MARKER_ROW, MARKER_COLUMN, ATTR_MARKER,
               std::string(23, ' '));
  win_scroll(LIST_FIRST_ROW, 0, LIST_FIRST_ROW + PAGE_LINES - 1, SCREEN_COLS - 1, 1, up,
             ATTR_FRAME);
  p.at_end = false;
  p.at_top = false;
  p.cursor_line = up ? PAGE_LINES - 1 : 0;
  p.work_line = p.cursor_line;
  draw_line(p.cursor_line);
}

}  // namespace

void read_next_match() { read_match(true); }
void read_prev_match() { read_match(false); }

void browse_top() {
  ListPage& p = page();
  if (p.at_top) return;
  p.at_end = false;
  p.end_reached = false;
  if (db_first_key(FILE_HISTORY, sequence(), p.lines[0].line_key) != 0) {
    p.end_reached = true;
  } else {
    p.key_positioned = true;
  }
  fill_page(true);
  p.key_positioned = false;
  clear_list_area();
  p.cursor_line = 0;
  draw_page();
  show_top_marker();
  if (p.end_reached) show_end_marker();
}

void browse_end() {
  ListPage& p = page();
  if (p.at_end) return;
  p.at_top = false;
  p.begin_reached = false;
  if (db_last_key(FILE_HISTORY, sequence(), p.lines[PAGE_LINES - 1].line_key) != 0) {
    p.begin_reached = true;
  } else {
    p.key_positioned = true;
  }
  fill_page(false);
  p.key_positioned = false;
  // Fewer than 17 selected records: the End page is the Home page.
  if (p.begin_reached) {
    browse_top();
    return;
  }
  clear_list_area();
  p.cursor_line = PAGE_LINES - 1;
  draw_page();
  show_end_marker();
}

void browse_page_down() {
  ListPage& p = page();
  if (p.at_end) return;
  p.at_top = false;
  const int anchor = p.cursor_line == 0 ? PAGE_LINES - 1 : p.cursor_line - 1;
  if (p.end_reached || !p.lines[anchor].line_filled) {
    browse_end();
    return;
  }
  position_on(p.lines[anchor].record, p.lines[0].record);
  fill_page(true);
  if (p.end_reached) {
    browse_end();
    return;
  }
  clear_list_area();
  p.cursor_line = 0;
  draw_page();
}

void browse_page_up() {
  ListPage& p = page();
  if (p.at_top) return;
  p.at_end = false;
  const int anchor = p.cursor_line == PAGE_LINES - 1 ? 0 : p.cursor_line + 1;
  if (p.begin_reached || !p.lines[anchor].line_filled) {
    browse_top();
    return;
  }
  position_on(p.lines[anchor].record, p.lines[0].record);
  fill_page(false);
  if (p.begin_reached) {
    browse_top();
    return;
  }
  clear_list_area();
  p.cursor_line = PAGE_LINES - 1;
  draw_page();
}

void browse_line_down() {
  ListPage& p = page();
  ++p.cursor_line;
  if (p.cursor_line < PAGE_LINES && p.lines[p.cursor_line].line_filled) {
    p.work_line = p.cursor_line;
    draw_line(p.cursor_line);
    return;
  }
  // The last record is on the screen already: the cursor stays on it.
  if (p.at_end || p.cursor_line < PAGE_LINES) {
    --p.cursor_line;
    p.work_line = p.cursor_line;
    draw_line(p.cursor_line);
    return;
  }
  p.at_top = false;
  if (p.end_reached) {
    browse_end();
    return;
  }
  for (int i = 0; i < PAGE_LINES - 1; ++i) p.lines[i].record = p.lines[i + 1].record;
  PageLine& last = p.lines[PAGE_LINES - 1];
  position_on(last.record, last.record);
  p.work_line = PAGE_LINES - 1;
  read_next_match();
  if (p.end_reached) {
    browse_end();
    return;
  }
  scroll_one_line(true);
}

void browse_line_up() {
  ListPage& p = page();
  --p.cursor_line;
  if (p.cursor_line > -1) {
    p.work_line = p.cursor_line;
    draw_line(p.cursor_line);
    return;
  }
  if (p.at_top) {
    p.cursor_line = 0;
    p.work_line = 0;
    draw_line(0);
    return;
  }
  p.at_end = false;
  if (p.begin_reached) {
    browse_top();
    return;
  }
  for (int i = PAGE_LINES - 2; i >= 0; --i) p.lines[i + 1].record = p.lines[i].record;
  PageLine& first = p.lines[0];
  position_on(first.record, first.record);
  p.work_line = 0;
  read_prev_match();
  if (p.begin_reached) {
    browse_top();
    return;
  }
  scroll_one_line(false);
}

}  // namespace kv
