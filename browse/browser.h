// The browser's list screen: its state, the list page and its paging, the
// drawing of list lines, the key dispatcher, the options form and the
// comments editor.
//
// Screen (rows): 0 title, 1-2 the selection in force, 4 column header,
// 5 top marker, 6-22 the 17 list lines, 23 end marker, 24 key legend.
// On a larger terminal the list takes every row (6 to rows - 3: the end
// marker and the legend keep the last two) and the extra columns widen the
// Path column (and each part of a long path); the rest stays in place. A
// resize lays the screen out again, the list from the same top line.
//
// The page keeps records, not an index position: every movement positions
// the index anew, at its first or last key (Home, End) or with db_find on
// the sequence key of a record that is on the screen. A walk reads index
// keys only; a record is read only for a key that passed the key tests.
// Directory entries (blank file name) are never listed.
//
// All state lives in one Browser object (browser()); browser_reset gives a
// fresh one, so tests can drive the operations directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "browse/history_cursor.h"
#include "help/help_categories.h"
#include "model/history_schema.h"
#include "model/name_map.h"
#include "model/selection.h"
#include "screen/console.h"

namespace kv {

// The list screen's rows from the column header down: the header, the top
// marker, the list lines, the end marker, as laid out at 80 x 25.
constexpr int HEADER_ROW = 4;
constexpr int TOP_MARKER_ROW = HEADER_ROW + 1;
constexpr int LIST_FIRST_ROW = TOP_MARKER_ROW + 1;
constexpr int PAGE_LINES = 17;
constexpr int END_MARKER_ROW = LIST_FIRST_ROW + PAGE_LINES;
// Left and Right show a long path in parts of this many characters.
constexpr int PATH_PART_WIDTH = 35;
constexpr int PATH_COLUMN_WIDTH = 10;  // the Path column of the full view
constexpr std::chrono::milliseconds POLL_INTERVAL{20};

inline constexpr const char* TOP_MARKER = "*** Top Of Database ***";
inline constexpr const char* END_MARKER = "*** End Of Database ***";

// Four attributes combined as foreground OR background.
struct ColourSet {
  std::uint8_t background, fill, text, mark;
};
constexpr ColourSet NORMAL_COLOURS{0x10, 0x0F, 0x07, 0x0E};
constexpr ColourSet HIGHLIGHT_COLOURS{0x40, 0x0F, 0x07, 0x0E};
constexpr ColourSet NORMAL_MONO{0x00, 0x0F, 0x07, 0x0F};
constexpr ColourSet HIGHLIGHT_MONO{0x70, 0x00, 0x00, 0x00};

struct PageLine {
  HistoryRecord record;
  char line_key[DB_MAX_KEY_LENGTH + 1];  // a key of the sequence index, NUL after it
  bool line_filled;
};

struct ListPage {
  std::vector<PageLine> lines;  // page_lines of them
  int cursor_line;
  bool at_top;          // the top marker is shown
  bool at_end;          // the end marker is shown
  bool begin_reached;   // the last backward read found no earlier key
  bool end_reached;     // the last forward read found no later key
  // When the keyboard was last polled during a walk (see read_next_match).
  std::chrono::steady_clock::time_point last_poll;
};

// Where the list goes on a console of a given size.
struct ListLayout {
  int page_lines = PAGE_LINES;  // rows - 8
  int extra_cols = 0;           // cols - 80: more of the path
  int end_marker_row() const { return LIST_FIRST_ROW + page_lines; }
  int path_column_width() const { return PATH_COLUMN_WIDTH + extra_cols; }
  int path_part_width() const { return PATH_PART_WIDTH + extra_cols; }
};
ListLayout list_layout(ScreenSize size);

struct Browser {
  int path_width = PATH_WIDTH_MAX;
  ListLayout layout;
  int display_format = 0;  // 0 full, k = path part k
  int part_count = 4;      // path width / path part width, rounded up
  ColourSet normal_colours = NORMAL_COLOURS;
  ColourSet highlight_colours = HIGHLIGHT_COLOURS;
  ListPage page{};
  SelectionCriteria criteria{};
  // The history's long-name map (NAME.LFN), when kvscan left one; the
  // comments window shows the real names from it, or why it cannot.
  NameMap names;
  std::string names_problem;
  // Why the history is open for reading only ("" when comments can be
  // stored): F2 then says so instead of opening the editor.
  std::string read_only_reason;
};

Browser& browser();
// The browser's history stays open while the browser waits for a key, from
// browser_main until the abort path closes it; this closes it too (a clean
// close: what was stored stays), for callers that end a browser otherwise.
void browser_close_history();
// A fresh browser for a history of the given path width (colour sets for
// a colour screen, or the monochrome sets), laid out for the kit's console
// (80 x 25 without one).
void browser_reset(int path_width, bool monochrome);
// The list laid out for the console's present size: the page's lines, the
// number of path parts (the view of a part that no longer exists becomes
// the last one).
void browser_fit_layout();

// --- list lines (browser.cpp) ------------------------------------------------
// Draws line n (0 to page_lines - 1) on row n + 6 from its record;
// nothing when the line is empty. The cursor line is highlighted unless `unhighlight` is set (the
// arrow keys redraw the old cursor line in the normal colours). The comment
// mark "*" costs one index search on X21.
void draw_line(int n, bool unhighlight = false);
void draw_header();
// Rows 1 and 2: the selection in force.
void draw_selection();
// One turn of the key loop: reads a key (traps run first) and acts on it.
void browse_key();

// --- paging (list_page.cpp) --------------------------------------------------
void browse_top();
void browse_end();
void browse_page_down();
void browse_page_up();
void browse_line_down();
void browse_line_up();
// After a new layout: the page filled again from the record of its top
// line (as Home when there is none, or when it would leave the page short
// of its end), the cursor kept on its line where that line is filled.
void browse_refill();
// Fill `line` with the next (previous) selected record after (before) the
// cursor's key, or leave it empty with end_reached (begin_reached) set.
// Polls the keyboard before the first key read and then at least every
// POLL_INTERVAL while keys are skipped: Esc ends the program, other keys
// are lost. (A poll shows the screen and asks the terminal; once per key it
// would make a walk over a million keys take seconds instead of a fraction
// of one.)
void read_next_match(HistoryCursor& cursor, PageLine& line);
void read_prev_match(HistoryCursor& cursor, PageLine& line);

// --- options form and selection (options_form.cpp) ---------------------------
// True when accepted (criteria replaced, rows 1 and 2 redrawn).
bool options_form();
// Tests the key of line `line`; when it passes reads the record into the
// line and tests its event: key_selected, then record_selected.
bool selection_test(PageLine& line);
// The tests a key of the sequence index answers (dates, name, extension,
// path).
bool key_selected(const char* key);
// Reads the record of the line's key into the line and tests its event.
bool record_selected(PageLine& line);

// --- comments editor (comments.cpp) -----------------------------------------
void comments_editor();

}  // namespace kv
