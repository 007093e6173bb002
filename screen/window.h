// The text-window kit: windows with a saved background over the console's
// cells, printing, borders, key reading with key traps.
//
// All functions work on the console installed with kit_install and on the
// current window (the most recently opened one still open). Window-relative
// rows and columns count from the top-left cell of the window's text area:
// one cell inside the border, or the window's corner for BOX_NONE.
// Attributes given to the kit are colour attributes; on a monochrome
// console the kit passes each through mono_attr before it reaches a cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/console.h"

namespace kv {

// Shared attributes.
constexpr std::uint8_t ATTR_FRAME = 0x1E;
constexpr std::uint8_t ATTR_BAR = 0x4F;
constexpr std::uint8_t ATTR_BAR_LABEL = 0x47;
constexpr std::uint8_t ATTR_BAR_VALUE = 0x4E;
constexpr std::uint8_t ATTR_FIELD = 0x17;
constexpr std::uint8_t ATTR_FIELD_ACTIVE = 0x1F;
constexpr std::uint8_t ATTR_SHADOW = 0x07;
// The blinking "Press a key" attribute on a box of the given fill.
constexpr std::uint8_t attr_prompt(std::uint8_t box_attr) {
  return static_cast<std::uint8_t>((box_attr & 0xF0) | 0x8E);
}

// Box types.
enum BoxType : int {
  BOX_SINGLE = 0,
  BOX_DOUBLE = 1,
  BOX_DOUBLE_SIDES = 2,
  BOX_DOUBLE_TOP = 3,
  BOX_BLOCK = 4,
  BOX_NONE = 5,
};

// Monochrome translation of a colour attribute.
std::uint8_t mono_attr(std::uint8_t attr);
// Background and low three foreground bits swapped, blink and intensity kept.
std::uint8_t reverse_attr(std::uint8_t attr);

// Installs the console every kit call works on, and resets the kit (no
// windows, no traps, traps not suspended). nullptr uninstalls.
void kit_install(Console* console);
Console& kit_console();
bool kit_installed();

// --- windows ---------------------------------------------------------------

// Opens a window (screen coordinates, inclusive), saving what lies under
// it, clearing it to fill_attr and drawing the border. Returns a handle > 0,
// or 0 on failure (coordinates off the screen or too small for the border).
int win_open(int top, int left, int bottom, int right, int box,
             std::uint8_t border_attr, std::uint8_t fill_attr);
// Closes the current window and restores what was under it. Returns 0, or
// -1 when no window is open.
int win_close();
// Number of open windows.
int win_count();

// Text at a window position, clipped at the text area's right edge; the
// cursor does not move.
void win_print_at(int row, int col, std::uint8_t attr, std::string_view text);
// UTF-8 text at a window position, for real file names (see Cell): a
// character of code page 437 takes its byte, any other its Unicode value;
// a double-width character takes two cells, a zero-width or control one
// none; an invalid byte shows as U+FFFD. At most `max_cells` cells,
// clipped at the text area's right edge; a double-width character that
// would not fit whole is left for later. Returns the bytes of `text`
// printed, so the rest can go on the next row.
std::size_t win_print_utf8(int row, int col, std::uint8_t attr, std::string_view text,
                           int max_cells);
// The cells win_print_utf8 takes for all of `text`.
int utf8_cells(std::string_view text);
// Text at the window's cursor in its text attribute. BEL beeps, BS moves
// back one, TAB moves to the next multiple of 8, LF to the start of the
// next row, CR to the start of the row; ESC 'A' <attr> switches the text
// attribute for what follows. Wraps at the right edge; scrolls the text
// area up at the bottom.
void win_print(std::string_view text);
void win_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void win_set_attr(std::uint8_t attr);
// The current window's text attribute (after mono_attr on a monochrome
// console) and its fill attribute as given to win_open (before it).
std::uint8_t win_attr();
std::uint8_t win_fill_attr();
void win_goto(int row, int col);
// Centred in the text area: col = width / 2 - length / 2. Returns 0, or -1
// when the text is wider than the text area (nothing printed).
int win_print_centred(int row, std::uint8_t attr, std::string_view text);

enum class BorderAlign { Left, Centre, Right };
// Text on the top border of the current window, clipped inside the
// corners: Left starts two columns right of the window's left edge, Right
// ends two columns left of its right edge, Centre at
// left + width / 2 - length / 2.
void win_border_title(std::string_view title, BorderAlign align, std::uint8_t attr);
// Text on the bottom border starting `offset` columns right of the
// window's left edge.
void win_border_text_bottom(int offset, std::string_view text, std::uint8_t attr);
// Drop shadow: the two columns right of the window (from its second row
// down to the row below it) and the row below it (from its third column)
// keep their characters and take `attr` (blink kept). Clipped at the
// screen's edges; closing the window restores those cells too.
void win_shadow(std::uint8_t attr);
// Fill a region of the text area (window-relative, inclusive).
void win_fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr);
// Scroll a region of the text area by `lines`; up moves text towards the
// top. The uncovered lines are blanked in attr.
void win_scroll(int top, int left, int bottom, int right, int lines, bool up,
                std::uint8_t attr);
// Clears the text area of the current window to its fill attribute.
void win_clear();
// Screen coordinates of the current window's text area.
struct WindowArea { int top, left, bottom, right; };
WindowArea win_text_area();

// Help category recorded with the current window (0 none). The help module
// uses these; closing a window makes the category of the window beneath
// current again through the hook below.
void win_set_help_category(int category);
int win_help_category();
void set_window_closed_hook(std::function<void(int category_beneath)> hook);

// Clears the whole screen (attribute 0x07) and homes the cursor; windows
// are forgotten, not restored.
void screen_clear();
// Sizes the console's cells to its terminal (Console::terminal_size, never
// below 25 x 80), then clears the screen as screen_clear does.
void screen_fit_terminal();
// Where a row (column) of a window laid out for the 80 x 25 screen goes on
// the console: moved by half the extra rows (columns), so that the window
// keeps its place relative to the screen, a centred one staying centred.
// At 80 x 25 the same row (column).
int win_placed_row(int row);
int win_placed_col(int col);
// What the program does when its terminal is resized (typically: fit the
// screen and draw it again). Runs from the kit's next key read, and only
// while no window is open beyond those open when it was installed; a
// resize during a window over them waits until they are closed. An empty
// handler: resizes are shown as they are (the cells keep their size).
void kit_set_resize_handler(std::function<void()> handler);

// --- cursor ----------------------------------------------------------------

void cursor_hide();   // remembers the shape
void cursor_show();   // restores it
void cursor_set_shape(CursorShape shape);
void cursor_goto_screen(int row, int col);

// --- keyboard --------------------------------------------------------------

// A trap runs `handler` when `key` is read (cursor saved around it). With
// replacement 0 the key is swallowed, else `replacement` is returned in its
// place. An empty handler removes the trap.
void key_trap(Key key, std::function<void()> handler, Key replacement = 0);
void traps_suspend();  // help window: no trap runs until resumed
void traps_resume();
// Break signal (SIGINT/SIGTERM/SIGHUP raise the break flag, console.h): the
// handler that the next key read or poll runs (abort_program in the programs).
void set_break_handler(std::function<void()> handler);
bool kbd_key_waiting();
// Reads one key; runs traps; checks the break flag first.
Key kbd_read_key();
// Drops type-ahead, then reads one key; returns its character byte.
std::uint8_t kbd_wait_for_key();
// Drops keys held for later reading (type-ahead and stuffed keys).
void kbd_drop_keys();
// Holds a key for reading: stuffed keys are read in the order stuffed,
// before anything the console delivers.
void kbd_stuff_key(Key key);
// Reads until a key in `set` (any case) or, with a default, Enter. Returns
// the upper-cased character, shown at the window's cursor; ESC returns 0.
// On a console without a person (headless) a choice without a default
// returns 0 at once instead of waiting for an answer that never comes.
char kbd_single_key_choice(std::string_view set, char default_char);

}  // namespace kv
