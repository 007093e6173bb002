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
int page_lines() { return browser().layout.page_lines; }
int end_marker_row() { return browser().layout.end_marker_row(); }
int last_column() { return SCREEN_COLS + browser().layout.extra_cols - 1; }

// A cursor on the index the list follows.
HistoryCursor list_cursor() {
  return HistoryCursor(browser().criteria.sequence_key, browser().path_width);
}

// Fills `line` with the next (previous) selected record: the key the cursor
// stands on is tested first when `from_current`, otherwise the cursor moves
// one key before each test. Leaves the line empty with end_reached
// (begin_reached) set when the index has no further key.
void read_match(HistoryCursor& cursor, PageLine& line, bool forward, bool from_current) {
  ListPage& p = page();
  const int width = browser().path_width;
  for (unsigned keys_read = 0;; ++keys_read) {
    // The clock is looked at only every 256 keys of a walk.
    if (keys_read == 0 || (keys_read % 256 == 0 &&
                           std::chrono::steady_clock::now() - p.last_poll >= POLL_INTERVAL)) {
      p.last_poll = std::chrono::steady_clock::now();
      poll_keyboard();
    }
    const bool found =
        (keys_read == 0 && from_current) || (forward ? cursor.next() : cursor.prev());
    line.line_filled = false;
    if (!found) {
      p.end_reached = forward;
      p.begin_reached = !forward;
      return;
    }
    if (forward) {
      p.begin_reached = false;
    } else {
      p.end_reached = false;
    }
    const char* key = cursor.current();
    if (is_directory_key(key, cursor.sequence_key(), width)) continue;
    // Only a key that passes is copied into the line and has its record read.
    if (!key_selected(key)) continue;
    std::memcpy(line.line_key, key, static_cast<std::size_t>(cursor.key_length()) + 1);
    if (!record_selected(line)) continue;
    line.line_filled = true;
    return;
  }
}

// Empties the page, then fills it from line 0 down (from its last line up) with
// the selected records after (before) the cursor, until the page is full or
// the end (beginning) is reached. With `from_current` the key the cursor
// stands on is the first one tested.
void fill_page(HistoryCursor& cursor, bool forward, bool from_current) {
  ListPage& p = page();
  for (PageLine& line : p.lines) line.line_filled = false;
  if (forward) {
    for (int n = 0; n < page_lines() && !p.end_reached; ++n) {
      read_match(cursor, p.lines[n], true, from_current && n == 0);
    }
  } else {
    for (int n = page_lines() - 1; n > -1 && !p.begin_reached; --n) {
      read_match(cursor, p.lines[n], false, from_current && n == page_lines() - 1);
    }
  }
}

void clear_list_area() {
  win_fill(TOP_MARKER_ROW, 0, end_marker_row(), last_column(), ' ', ATTR_LIST);
}

void draw_page() {
  for (int n = 0; n < page_lines(); ++n) draw_line(n);
}

void show_top_marker() {
  win_print_at(TOP_MARKER_ROW, MARKER_COLUMN, ATTR_MARKER, TOP_MARKER);
  page().at_top = true;
}

void show_end_marker() {
  win_print_at(end_marker_row(), MARKER_COLUMN, ATTR_MARKER, END_MARKER);
  page().at_end = true;
}

// A cursor positioned on the key of a record that is on the screen.
HistoryCursor cursor_on(const HistoryRecord& record) {
  HistoryCursor cursor = list_cursor();
  char key[DB_MAX_KEY_LENGTH + 1];
  db_build_key(FILE_HISTORY, cursor.sequence_key(), &record, key);
  cursor.seek(key);
  return cursor;
}

// A record scrolled in at the bottom (up) or the top: the marker at the
// other end goes away, the new line is the cursor line.
void scroll_one_line(bool up) {
  ListPage& p = page();
  win_print_at(up ? TOP_MARKER_ROW : end_marker_row(), MARKER_COLUMN, ATTR_MARKER,
               std::string(23, ' '));
  win_scroll(LIST_FIRST_ROW, 0, LIST_FIRST_ROW + page_lines() - 1, last_column(), 1, up,
             ATTR_FRAME);
  p.at_end = false;
  p.at_top = false;
  p.cursor_line = up ? page_lines() - 1 : 0;
  draw_line(p.cursor_line);
}

}  // namespace

void read_next_match(HistoryCursor& cursor, PageLine& line) {
  read_match(cursor, line, true, false);
}
void read_prev_match(HistoryCursor& cursor, PageLine& line) {
  read_match(cursor, line, false, false);
}

void browse_top() {
  ListPage& p = page();
  if (p.at_top) return;
  p.at_end = false;
  p.end_reached = false;
  HistoryCursor cursor = list_cursor();
  const bool on_first = cursor.first();
  if (!on_first) p.end_reached = true;
  fill_page(cursor, true, on_first);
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
  HistoryCursor cursor = list_cursor();
  const bool on_last = cursor.last();
  if (!on_last) p.begin_reached = true;
  fill_page(cursor, false, on_last);
  // Fewer than 17 selected records: the End page is the Home page.
  if (p.begin_reached) {
    browse_top();
    return;
  }
  clear_list_area();
  p.cursor_line = page_lines() - 1;
  draw_page();
  show_end_marker();
}

void browse_page_down() {
  ListPage& p = page();
  if (p.at_end) return;
  p.at_top = false;
  const int anchor = p.cursor_line == 0 ? page_lines() - 1 : p.cursor_line - 1;
  if (p.end_reached || !p.lines[anchor].line_filled) {
    browse_end();
    return;
  }
  HistoryCursor cursor = cursor_on(p.lines[anchor].record);
  fill_page(cursor, true, false);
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
  const int anchor = p.cursor_line == page_lines() - 1 ? 0 : p.cursor_line + 1;
  if (p.begin_reached || !p.lines[anchor].line_filled) {
    browse_top();
    return;
  }
  HistoryCursor cursor = cursor_on(p.lines[anchor].record);
  fill_page(cursor, false, false);
  if (p.begin_reached) {
    browse_top();
    return;
  }
  clear_list_area();
  p.cursor_line = page_lines() - 1;
  draw_page();
}

void browse_line_down() {
  ListPage& p = page();
  ++p.cursor_line;
  if (p.cursor_line < page_lines() && p.lines[p.cursor_line].line_filled) {
    draw_line(p.cursor_line);
    return;
  }
  // The last record is on the screen already: the cursor stays on it.
  if (p.at_end || p.cursor_line < page_lines()) {
    --p.cursor_line;
    draw_line(p.cursor_line);
    return;
  }
  p.at_top = false;
  if (p.end_reached) {
    browse_end();
    return;
  }
  for (int i = 0; i < page_lines() - 1; ++i) p.lines[i].record = p.lines[i + 1].record;
  PageLine& last = p.lines[page_lines() - 1];
  HistoryCursor cursor = cursor_on(last.record);
  read_next_match(cursor, last);
  if (p.end_reached) {
    browse_end();
    return;
  }
  scroll_one_line(true);
}

void browse_refill() {
  ListPage& p = page();
  const int cursor_line = p.cursor_line;
  const bool at_top = p.at_top;
  p.at_top = false;
  p.at_end = false;
  p.begin_reached = false;
  p.end_reached = false;
  if (!p.lines[0].line_filled) {
    browse_top();
    return;
  }
  HistoryCursor cursor = cursor_on(p.lines[0].record);
  fill_page(cursor, true, true);
  // Fewer lines left than the page holds: the last page, as End shows it.
  if (p.end_reached && !at_top) {
    browse_end();
    return;
  }
  clear_list_area();
  p.cursor_line = 0;
  for (int n = cursor_line; n > 0; --n) {
    if (n < page_lines() && p.lines[n].line_filled) {
      p.cursor_line = n;
      break;
    }
  }
  draw_page();
  if (at_top) show_top_marker();
  if (p.end_reached) show_end_marker();
}

void browse_line_up() {
  ListPage& p = page();
  --p.cursor_line;
  if (p.cursor_line > -1) {
    draw_line(p.cursor_line);
    return;
  }
  if (p.at_top) {
    p.cursor_line = 0;
    draw_line(0);
    return;
  }
  p.at_end = false;
  if (p.begin_reached) {
    browse_top();
    return;
  }
  for (int i = page_lines() - 2; i >= 0; --i) p.lines[i + 1].record = p.lines[i].record;
  PageLine& first = p.lines[0];
  HistoryCursor cursor = cursor_on(first.record);
  read_prev_match(cursor, first);
  if (p.begin_reached) {
    browse_top();
    return;
  }
  scroll_one_line(false);
}

}  // namespace kv
