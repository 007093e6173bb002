/*
 * Keeps a stack of text windows over the console's cell grid, all in one static Kit object, and
 * handles keyboard input with traps. Opening a window records every cell it covers (and later its
 * shadow) and blanks them; closing pops the newest window and writes those cells back. All
 * printing, filling and scrolling goes to the current window (the top of the stack, or a
 * whole-screen pseudo-window when none is open). Coordinates are turned from text-area-relative
 * into screen coordinates, and attributes pass through mono_attr on a monochrome console.
 * kit_install must run first: every console access goes through con(), which throws without one.
 */
#include "screen/window.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {

// One screen cell's position and content as it was before a window or its shadow covered it.
struct SavedCell {
  int row, col;
  Cell cell;
};

// Bounds are inclusive screen coordinates of the whole window; with a border the text area lies
// one cell inside on every side.
struct Window {
  int handle = 0;
  // The defaults cover the 80 x 25 layout; fit_screen_window stretches the screen pseudo-window to
  // the real console size.
  int top = 0, left = 0, bottom = SCREEN_ROWS - 1, right = SCREEN_COLS - 1;
  int box = BOX_NONE;
  std::uint8_t fill_attr = 0x07;  // as given (colour)
  std::uint8_t text_attr = 0x07;  // as written (after mono_attr)
  int row = 0, col = 0;           // cursor, text-area relative; col may be
                                  // one past the edge (wrap pending)
  int help_category = 0;
  std::vector<SavedCell> saved;   // what lay under the window and its shadow
  int saved_cursor_row = 0, saved_cursor_col = 0;

  // Example: top 5, bottom 10 with a box gives text rows 6 to 9, so height() is 4; without a box
  // all six rows are text.
  int area_top() const { return box == BOX_NONE ? top : top + 1; }
  int area_left() const { return box == BOX_NONE ? left : left + 1; }
  int area_bottom() const { return box == BOX_NONE ? bottom : bottom - 1; }
  int area_right() const { return box == BOX_NONE ? right : right - 1; }
  int width() const { return area_right() - area_left() + 1; }
  int height() const { return area_bottom() - area_top() + 1; }
};

struct Trap {
  Key key;
  std::function<void()> handler;
  Key replacement;
};

// The whole state of the kit: one object, reset by kit_install.
struct Kit {
  Console* console = nullptr;
  Window screen;                 // the whole screen when no window is open
  // Opening order; back() is the current window, and only it can be closed.
  std::vector<Window> windows;
  // Handles count up from 1, so 0 can mean failure from win_open; only kit_install starts them
  // again.
  int next_handle = 1;
  std::vector<Trap> traps;
  bool traps_suspended = false;
  // Keys handed out by kbd_read_key before anything the console delivers.
  std::deque<Key> stuffed;
  std::function<void()> break_handler;
  std::function<void(int)> closed_hook;
  // The shape cursor_show puts back.
  CursorShape shape_when_hidden = CursorShape::Small;
  // The program's answer to a resized terminal, and the number of windows
  // open when it was installed: it runs only with none opened over them.
  std::function<void()> resize_handler;
  int resize_level = 0;
};

// The single kit state every function here reads and changes.
Kit kit;

// Indexed by BoxType 0 to 4; the eight entries are used by draw_border as top-left, top,
// top-right, left, right, bottom-left, bottom and bottom-right.
constexpr std::uint8_t BORDERS[5][8] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},  // BOX_SINGLE
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},  // BOX_DOUBLE
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD},  // BOX_DOUBLE_SIDES
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},  // BOX_DOUBLE_TOP
    {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF},  // BOX_BLOCK
};

Console& con() {
  if (kit.console == nullptr) throw std::logic_error("window kit: no console installed");
  return *kit.console;
}

Window& current() { return kit.windows.empty() ? kit.screen : kit.windows.back(); }

std::uint8_t shown(std::uint8_t attr) { return con().monochrome ? mono_attr(attr) : attr; }

bool on_screen(int row, int col) {
  const Console& c = con();
  return row >= 0 && row < c.rows() && col >= 0 && col < c.cols();
}

// The screen "window" covers the whole console.
void fit_screen_window() {
  kit.screen.bottom = con().rows() - 1;
  kit.screen.right = con().cols() - 1;
}

// Writes off the console are dropped silently, so callers may pass coordinates that run past the
// edges.
void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  if (on_screen(row, col)) con().cells[row][col] = Cell{ch, attr};
}

// Keeps the console's cursor on the window's cursor (a pending wrap shows
// on the last column).
void sync_cursor(const Window& w) {
  // With a pending wrap, col equals width(); the min shows it on the last column instead of just
  // outside the area.
  con().cursor_row = w.area_top() + std::min(w.row, w.height() - 1);
  con().cursor_col = w.area_left() + std::min(w.col, w.width() - 1);
}

// A screen rectangle cut to the window's text area.
WindowArea clip_to_area(const Window& w, int top, int left, int bottom, int right) {
  // The result can be empty (top > bottom or left > right); fill_area's loops then do nothing.
  return {std::max(top, w.area_top()), std::max(left, w.area_left()),
          std::min(bottom, w.area_bottom()), std::min(right, w.area_right())};
}

// Fills a screen rectangle, clipped to the window's text area.
void fill_area(const Window& w, int top, int left, int bottom, int right, std::uint8_t ch,
               std::uint8_t attr) {
  const WindowArea a = clip_to_area(w, top, left, bottom, right);
  for (int r = a.top; r <= a.bottom; ++r) {
    for (int c = a.left; c <= a.right; ++c) put(r, c, ch, attr);
  }
}

// Scrolls a screen rectangle (already inside the text area).
void scroll_area(int top, int left, int bottom, int right, int lines, bool up, std::uint8_t attr) {
  Console& c = con();
  int height = bottom - top + 1;
  if (lines <= 0 || height <= 0 || left > right) return;
  // Capping at the height means a scroll by more lines than there are rows blanks every row.
  lines = std::min(lines, height);
  // Row by row, each a contiguous run of cells: a log window scrolls once
  // per line logged, so this runs for every event of a large run.
  const int width = right - left + 1;
  for (int i = 0; i < height; ++i) {
    // Scrolling up walks from the top and down from the bottom, so each source row is read before
    // it is overwritten. Example: rows 0 to 4, two lines up: rows 0, 1, 2 take rows 2, 3, 4, and
    // rows 3 and 4 are blanked.
    int dst = up ? top + i : bottom - i;
    int src = up ? dst + lines : dst - lines;
    if (src >= top && src <= bottom) {
      std::copy_n(c.cells[src] + left, width, c.cells[dst] + left);
    } else {
      std::fill_n(c.cells[dst] + left, width, Cell{' ', attr});
    }
  }
}

void draw_border(const Window& w, std::uint8_t attr) {
  // BOX_NONE has no row in BORDERS, so it must return before the table lookup.
  if (w.box == BOX_NONE) return;
  const std::uint8_t* b = BORDERS[w.box];
  put(w.top, w.left, b[0], attr);
  put(w.top, w.right, b[2], attr);
  put(w.bottom, w.left, b[5], attr);
  put(w.bottom, w.right, b[7], attr);
  // The corners are drawn first and the edge loops run strictly between them.
  for (int c = w.left + 1; c < w.right; ++c) {
    put(w.top, c, b[1], attr);
    put(w.bottom, c, b[6], attr);
  }
  for (int r = w.top + 1; r < w.bottom; ++r) {
    put(r, w.left, b[3], attr);
    put(r, w.right, b[4], attr);
  }
}

// Text on a border row between the corners.
void border_text(const Window& w, int row, int col, std::string_view text, std::uint8_t attr) {
  std::uint8_t a = shown(attr);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = col + static_cast<int>(i);
    // Skips the corner columns and anything beyond them, so a long title is cut instead of
    // overwriting the corners.
    if (c <= w.left || c >= w.right) continue;
    put(row, c, static_cast<std::uint8_t>(text[i]), a);
  }
}

// At the last row the text area scrolls up one line and the cursor stays on that row; the new line
// is blanked in the window's fill attribute.
void new_line(Window& w) {
  w.col = 0;
  if (w.row + 1 < w.height()) {
    ++w.row;
  } else {
    scroll_area(w.area_top(), w.area_left(), w.area_bottom(), w.area_right(), 1, true,
                shown(w.fill_attr));
  }
}

void run_break_handler() {
  if (!break_flag_raised()) return;
  // Cleared before the handler runs, so a handler that reads keys does not trigger itself again
  // for the same break.
  break_flag_clear();
  if (kit.break_handler) {
    auto handler = kit.break_handler;  // the handler may replace itself
    handler();
  }
}

// A resize waits while a window is open over the program's screen.
void run_resize_handler() {
  Console& c = con();
  // Runs only while exactly as many windows are open as when the handler was installed; otherwise
  // `resized` stays set and a later key read tries again.
  if (!c.resized || !kit.resize_handler || static_cast<int>(kit.windows.size()) != kit.resize_level) return;
  // Cleared first, so key reads inside the handler do not run it again.
  c.resized = false;
  auto handler = kit.resize_handler;
  handler();
}

}  // namespace

// Backgrounds 2, 3, 6 and 7 become reverse video 0x70 with blink kept. Any other background
// becomes black with foreground 7, keeping blink and intensity. Example: 0x1E gives (0x1E & 0x88)
// | 0x07 = 0x0F.
std::uint8_t mono_attr(std::uint8_t attr) {
  int background = (attr >> 4) & 0x07;
  if (background == 2 || background == 3 || background == 6 || background == 7) {
    return static_cast<std::uint8_t>((attr & 0x80) | 0x70);
  }
  // Intense black alone (foreground 0x08) loses its intensity bit, so it ends up as 0x07 rather
  // than 0x0F.
  if ((attr & 0x0F) == 0x08) attr = static_cast<std::uint8_t>(attr & ~0x08);
  return static_cast<std::uint8_t>((attr & 0x88) | 0x07);
}

// Example: 0x1E has background 1 and foreground 6, giving 0x08 | 0x60 | 0x01 = 0x69.
std::uint8_t reverse_attr(std::uint8_t attr) {
  int background = (attr >> 4) & 0x07;
  int foreground = attr & 0x07;
  return static_cast<std::uint8_t>((attr & 0x88) | (foreground << 4) | background);
}

void kit_install(Console* console) {
  // Resetting drops all windows, traps, stuffed keys and handlers without restoring any saved
  // cells.
  kit = Kit{};
  kit.console = console;
  if (console != nullptr) fit_screen_window();
}

Console& kit_console() { return con(); }
bool kit_installed() { return kit.console != nullptr; }

// --- windows ---------------------------------------------------------------

int win_open(int top, int left, int bottom, int right, int box, std::uint8_t border_attr,
             std::uint8_t fill_attr) {
  Console& c = con();
  if (box < BOX_SINGLE || box > BOX_NONE) return 0;
  if (!on_screen(top, left) || !on_screen(bottom, right) || top > bottom || left > right) return 0;
  // A bordered window needs at least three rows and three columns, so its text area has at least
  // one cell.
  if (box != BOX_NONE && (bottom - top < 2 || right - left < 2)) return 0;
  Window w;
  w.handle = kit.next_handle++;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.box = box;
  w.fill_attr = fill_attr;
  w.text_attr = shown(fill_attr);
  // The console cursor from before opening, put back by win_close.
  w.saved_cursor_row = c.cursor_row;
  w.saved_cursor_col = c.cursor_col;
  // A new window inherits the help category of the window beneath it.
  w.help_category = current().help_category;
  for (int r = top; r <= bottom; ++r) {
    for (int col = left; col <= right; ++col) {
      // Each cell is saved before it is blanked; win_close relies on these entries to restore the
      // background.
      w.saved.push_back({r, col, c.cells[r][col]});
      put(r, col, ' ', w.text_attr);
    }
  }
  draw_border(w, shown(border_attr));
  kit.windows.push_back(std::move(w));
  // The cursor goes to the text area's top-left, since a new Window starts at row 0, col 0.
  sync_cursor(kit.windows.back());
  return kit.windows.back().handle;
}

int win_close() {
  if (kit.windows.empty()) return -1;
  Console& c = con();
  // Popped before the hook runs, so current() inside the hook already gives the window beneath.
  Window w = std::move(kit.windows.back());
  kit.windows.pop_back();
  // Shadow cells were saved after the window's own; restoring backwards
  // gives every cell the oldest saved content.
  for (auto it = w.saved.rbegin(); it != w.saved.rend(); ++it) c.cells[it->row][it->col] = it->cell;
  c.cursor_row = w.saved_cursor_row;
  c.cursor_col = w.saved_cursor_col;
  if (kit.closed_hook) kit.closed_hook(current().help_category);
  return 0;
}

int win_count() { return static_cast<int>(kit.windows.size()); }

void win_print_at(int row, int col, std::uint8_t attr, std::string_view text) {
  const Window& w = current();
  // Only the row is rejected outright; the columns are clipped below.
  if (row < 0 || row >= w.height()) return;
  const std::uint8_t a = shown(attr);
  // Clipped once to the text area and the screen, then written straight
  // into the row: kvapply shows a line for every entry of a run.
  Console& c = con();
  const int screen_row = w.area_top() + row;
  if (screen_row < 0 || screen_row >= c.rows()) return;
  // first and end are indices from the text area's left edge, bounded by the text itself, the area
  // (0 to width) and the screen (-area_left to cols - area_left). Example: area_left 10, width 20,
  // col 15 and 10 characters give first 15 and end 20, so text bytes 0 to 4 are written.
  const int first = std::max({col, 0, -w.area_left()});
  const int end = std::min({col + static_cast<int>(text.size()), w.width(), c.cols() - w.area_left()});
  Cell* cells = c.cells[screen_row] + w.area_left();
  for (int i = first; i < end; ++i) cells[i] = Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(i - col)]), a};
}

namespace {

// One character of UTF-8 text as it goes into cells.
struct CellChar {
  char32_t ch;
  int cells;          // 0, 1 or 2
  std::size_t bytes;  // taken from the text
};

// An invalid byte becomes U+FFFD with bytes 1, since utf8_decode leaves length at 1, so each bad
// byte costs one replacement character. Negative widths (controls) become 0 cells.
CellChar next_cell_char(std::string_view text) {
  CellChar c{};
  if (!utf8_decode(text, c.ch, c.bytes)) c.ch = U'\uFFFD';
  c.cells = std::max(0, unicode_columns(c.ch));
  return c;
}

}  // namespace

// Steps through the text exactly as win_print_utf8 does, but without its clipping.
int utf8_cells(std::string_view text) {
  int cells = 0;
  while (!text.empty()) {
    const CellChar c = next_cell_char(text);
    cells += c.cells;
    text.remove_prefix(c.bytes);
  }
  return cells;
}

std::size_t win_print_utf8(int row, int col, std::uint8_t attr, std::string_view text, int max_cells) {
  const Window& w = current();
  const std::uint8_t a = shown(attr);
  // end is an exclusive column limit: whichever comes first, the area's right edge or max_cells
  // past col.
  const int end = std::min(w.width(), col + max_cells);
  std::size_t printed = 0;
  while (printed < text.size()) {
    const CellChar c = next_cell_char(text.substr(printed));
    // Stops before a character that would not fit whole, so its bytes are not counted in the
    // return value and stay for the next row.
    if (col + c.cells > end) break;
    const int screen_row = w.area_top() + row, screen_col = w.area_left() + col;
    // Zero-width characters and positions above, below or left of the area still use up their
    // bytes and columns, but write nothing.
    if (c.cells > 0 && row >= 0 && row < w.height() && col >= 0) {
      const int byte = unicode_to_cp437(c.ch);
      // A single-width character with a code page 437 byte is stored as that byte. Anything else
      // is stored as '?' with its code point in the cell, and a double-width character also marks
      // its right-hand cell.
      if (byte >= 0 && c.cells == 1) {
        put(screen_row, screen_col, static_cast<std::uint8_t>(byte), a);
      } else if (on_screen(screen_row, screen_col)) {
        con().cells[screen_row][screen_col] = Cell{'?', a, c.ch};
        if (c.cells == 2 && on_screen(screen_row, screen_col + 1))
          con().cells[screen_row][screen_col + 1] = Cell{' ', a, WIDE_RIGHT_HALF};
      }
    }
    col += c.cells;
    printed += c.bytes;
  }
  return printed;
}

void win_print(std::string_view text) {
  Window& w = current();
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto ch = static_cast<std::uint8_t>(text[i]);
    switch (ch) {
      case 0x07: con().beep(); break;
      // Taking min with width first means a pending wrap (col == width) backs up to the last
      // column; col never goes below 0.
      case 0x08: w.col = std::max(0, std::min(w.col, w.width()) - 1); break;
      case 0x09:
        // Next multiple of 8: col 3 goes to 8 and col 8 to 16. A tab past the edge starts a new
        // line right away instead of leaving a wrap pending.
        w.col = (w.col / 8 + 1) * 8;
        if (w.col >= w.width()) new_line(w);
        break;
      case 0x0A: new_line(w); break;
      case 0x0D: w.col = 0; break;
      case 0x1B:
        // ESC 'A' needs both following bytes present; otherwise the ESC byte falls through and is
        // printed as a character.
        if (i + 2 < text.size() && text[i + 1] == 'A') {
          w.text_attr = shown(static_cast<std::uint8_t>(text[i + 2]));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        // Wrapping is deferred: filling the last column leaves col == width, so text that exactly
        // fills the bottom row does not scroll until more text arrives.
        if (w.col >= w.width()) new_line(w);  // the wrap pending since the last cell
        put(w.area_top() + w.row, w.area_left() + w.col, ch, w.text_attr);
        ++w.col;
    }
  }
  sync_cursor(w);
}

void win_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first call only measures, on a copy because it consumes its va_list. The buffer gets one
  // extra byte for the terminating NUL, which is then trimmed off. A format error (negative
  // length) prints nothing.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  win_print(text);
}

void win_set_attr(std::uint8_t attr) { current().text_attr = shown(attr); }
std::uint8_t win_attr() { return current().text_attr; }
std::uint8_t win_fill_attr() { return current().fill_attr; }

void win_goto(int row, int col) {
  Window& w = current();
  // Clamping keeps the cursor inside the text area, so no wrap is pending after a goto.
  w.row = std::clamp(row, 0, w.height() - 1);
  w.col = std::clamp(col, 0, w.width() - 1);
  sync_cursor(w);
}

int win_print_centred(int row, std::uint8_t attr, std::string_view text) {
  const Window& w = current();
  int length = static_cast<int>(text.size());
  if (length > w.width()) return -1;
  // Example: width 20 and a 5-character text give col 10 - 2 = 8.
  win_print_at(row, w.width() / 2 - length / 2, attr, text);
  return 0;
}

void win_border_title(std::string_view title, BorderAlign align, std::uint8_t attr) {
  const Window& w = current();
  int length = static_cast<int>(title.size());
  int col = w.left + 2;
  // Centring uses the whole window width, border included. Example: left 0, right 39 and a
  // 6-character title give col 0 + 20 - 3 = 17.
  if (align == BorderAlign::Centre) col = w.left + (w.right - w.left + 1) / 2 - length / 2;
  if (align == BorderAlign::Right) col = w.right - 1 - length;
  border_text(w, w.top, col, title, attr);
}

void win_border_text_bottom(int offset, std::string_view text, std::uint8_t attr) {
  const Window& w = current();
  border_text(w, w.bottom, w.left + offset, text, attr);
}

void win_shadow(std::uint8_t attr) {
  // Only an open window gets a shadow, because the cells are saved in its list for win_close to
  // restore.
  if (kit.windows.empty()) return;
  Window& w = kit.windows.back();
  Console& c = con();
  std::uint8_t a = shown(attr);
  auto shade = [&](int r, int col) {
    if (!on_screen(r, col)) return;
    // Saved after the window's own cells; each shaded cell keeps its character and its blink bit
    // and takes the low seven bits of the attribute.
    w.saved.push_back({r, col, c.cells[r][col]});
    Cell& cell = c.cells[r][col];
    cell.attr = static_cast<std::uint8_t>((a & 0x7F) | (cell.attr & 0x80));
  };
  // Rows top + 1 to bottom + 1 in the two columns right of the window, then the row below from
  // left + 2 to right: the window's outline moved one row down and two columns right.
  for (int r = w.top + 1; r <= w.bottom + 1; ++r) {
    shade(r, w.right + 1);
    shade(r, w.right + 2);
  }
  for (int col = w.left + 2; col <= w.right; ++col) shade(w.bottom + 1, col);
}

void win_fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) {
  const Window& w = current();
  // Window-relative corners are shifted to screen coordinates here; fill_area then clips them to
  // the text area.
  fill_area(w, w.area_top() + top, w.area_left() + left, w.area_top() + bottom,
            w.area_left() + right, ch, shown(attr));
}

void win_scroll(int top, int left, int bottom, int right, int lines, bool up, std::uint8_t attr) {
  const Window& w = current();
  // Clipped first because scroll_area assumes its rectangle already lies inside the text area.
  const WindowArea a = clip_to_area(w, w.area_top() + top, w.area_left() + left,
                                    w.area_top() + bottom, w.area_left() + right);
  scroll_area(a.top, a.left, a.bottom, a.right, lines, up, shown(attr));
}

void win_clear() {
  Window& w = current();
  fill_area(w, w.area_top(), w.area_left(), w.area_bottom(), w.area_right(), ' ',
            shown(w.fill_attr));
  w.row = 0;
  w.col = 0;
  sync_cursor(w);
}

WindowArea win_text_area() {
  const Window& w = current();
  return {w.area_top(), w.area_left(), w.area_bottom(), w.area_right()};
}

void win_set_help_category(int category) { current().help_category = category; }
int win_help_category() { return current().help_category; }
void set_window_closed_hook(std::function<void(int)> hook) { kit.closed_hook = std::move(hook); }

void screen_fit_terminal() {
  Console& c = con();
  c.cells.resize(c.terminal_size());
  // The new size already matches the terminal, so any pending resize is settled.
  c.resized = false;
  screen_clear();
}

// Example: on a 50-row console, row 3 becomes 3 + 12 = 15.
int win_placed_row(int row) { return row + (con().rows() - SCREEN_ROWS) / 2; }
int win_placed_col(int col) { return col + (con().cols() - SCREEN_COLS) / 2; }

void kit_set_resize_handler(std::function<void()> handler) {
  kit.resize_handler = std::move(handler);
  // The window count now, against which run_resize_handler compares later.
  kit.resize_level = static_cast<int>(kit.windows.size());
}

void screen_clear() {
  Console& c = con();
  fit_screen_window();
  // Windows are dropped without restoring their saved cells; the whole console is cleared to 0x07
  // instead.
  kit.windows.clear();
  kit.screen.row = 0;
  kit.screen.col = 0;
  c.clear(0x07);
  c.cursor_row = 0;
  c.cursor_col = 0;
}

// --- cursor ----------------------------------------------------------------

void cursor_hide() {
  Console& c = con();
  // The shape is recorded only while the cursor is visible, so hiding twice keeps the shape from
  // before the first hide.
  if (c.cursor_visible) kit.shape_when_hidden = c.cursor_shape;
  c.cursor_visible = false;
}

void cursor_show() {
  Console& c = con();
  if (!c.cursor_visible) c.cursor_shape = kit.shape_when_hidden;
  c.cursor_visible = true;
}

void cursor_set_shape(CursorShape shape) {
  con().cursor_shape = shape;
  // Both are set so that a show after an earlier hide brings back this shape, not the old one.
  kit.shape_when_hidden = shape;
}

void cursor_goto_screen(int row, int col) {
  Console& c = con();
  c.cursor_row = std::clamp(row, 0, c.rows() - 1);
  c.cursor_col = std::clamp(col, 0, c.cols() - 1);
}

// --- keyboard --------------------------------------------------------------

void key_trap(Key key, std::function<void()> handler, Key replacement) {
  // At most one trap per key: any existing one is removed, then re-added only with a non-empty
  // handler.
  auto it = std::find_if(kit.traps.begin(), kit.traps.end(),
                         [key](const Trap& t) { return t.key == key; });
  if (it != kit.traps.end()) kit.traps.erase(it);
  if (handler) kit.traps.push_back({key, std::move(handler), replacement});
}

void traps_suspend() { kit.traps_suspended = true; }
void traps_resume() { kit.traps_suspended = false; }
void set_break_handler(std::function<void()> handler) { kit.break_handler = std::move(handler); }

bool kbd_key_waiting() {
  run_break_handler();
  // Stuffed keys count as waiting without polling the console.
  if (!kit.stuffed.empty()) return true;
  Console& c = con();
  // Flushed before polling so pending output is on the terminal while the program waits.
  c.flush();
  return c.key_waiting();
}

Key kbd_read_key() {
  Console& c = con();
  for (;;) {
    // Both handlers are checked on every pass, including after a trap swallowed a key.
    run_break_handler();
    run_resize_handler();
    Key key;
    if (!kit.stuffed.empty()) {
      key = kit.stuffed.front();
      kit.stuffed.pop_front();
    } else {
      c.flush();
      key = c.read_key();
      if (key == 0) continue;  // the wait ended for the break flag or a resize
    }
    if (kit.traps_suspended) return key;
    auto it = std::find_if(kit.traps.begin(), kit.traps.end(),
                           [key](const Trap& t) { return t.key == key; });
    if (it == kit.traps.end()) return key;
    // Copies: the handler may change the traps.
    auto handler = it->handler;
    Key replacement = it->replacement;
    // The cursor's place, visibility and shape are saved so a handler that draws cannot move the
    // caller's cursor.
    int row = c.cursor_row, col = c.cursor_col;
    bool visible = c.cursor_visible;
    CursorShape shape = c.cursor_shape;
    handler();
    c.cursor_row = row;
    c.cursor_col = col;
    c.cursor_visible = visible;
    c.cursor_shape = shape;
    // With replacement 0 the key is swallowed and the loop reads another.
    if (replacement != 0) return replacement;
  }
}

void kbd_drop_keys() {
  kit.stuffed.clear();
  con().drop_type_ahead();
}

void kbd_stuff_key(Key key) { kit.stuffed.push_back(key); }

std::uint8_t kbd_wait_for_key() {
  // Dropping first means only a key pressed after the call counts; the low byte is the character.
  kbd_drop_keys();
  return static_cast<std::uint8_t>(kbd_read_key() & 0xFF);
}

char kbd_single_key_choice(std::string_view set, char default_char) {
  // Without a person the only answer is the default; with none, the
  // question is left as with ESC rather than asked forever.
  if (default_char == 0 && !con().interactive()) return 0;
  for (;;) {
    Key key = kbd_read_key();
    if (key == keys::ESC) return 0;
    char answer = 0;
    // Enter picks the default only when there is one; otherwise its low byte is matched against
    // the set like any other key.
    if (key == keys::ENTER && default_char != 0) {
      answer = default_char;
    } else {
      // Matching ignores case; a key whose low byte is 0 never matches.
      char typed = static_cast<char>(key & 0xFF);
      for (char allowed : set) {
        if (typed != 0 && std::toupper(static_cast<unsigned char>(allowed)) ==
                              std::toupper(static_cast<unsigned char>(typed))) {
          answer = typed;
        }
      }
    }
    if (answer != 0) {
      // The answer is upper-cased and echoed at the window's cursor through win_print.
      answer = static_cast<char>(std::toupper(static_cast<unsigned char>(answer)));
      win_print(std::string_view(&answer, 1));
      return answer;
    }
  }
}

}  // namespace kv
