// kvbrowse's driver: start-up, the list screen's fixed texts, list lines and
// header, and the key dispatcher.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "browse/browser.h"
#include "browse/kvbrowse.h"
#include "browse/space_view.h"
#include "db/access.h"
#include "model/abort_messages.h"
#include "model/base_file.h"
#include "model/session.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/system_error_box.h"
#include "screen/window.h"

namespace kv {
namespace {

// Labels (the fixed texts and the list header) are drawn in ATTR_LABEL; the current selection
// values in ATTR_VALUE.
constexpr std::uint8_t ATTR_LABEL = 0x1E;
constexpr std::uint8_t ATTR_VALUE = 0x1F;

const char* const USAGE =
    "\n\nInvocation of KVBROWSE.EXE is invalid...\n   Invoke as: KVBROWSE <base file name>\n\n";

// All browser state lives here; browser_reset replaces it as a whole, so anything set on it before
// the last reset is lost.
Browser the_browser;
// The history the browser works on (browser_main to the abort path).
std::unique_ptr<HistorySession> the_history;

// A fixed field as text: its characters up to the width or an early NUL,
// filled with spaces to the width (a damaged record never shows garbage).
std::string fixed(const char* field, int width) {
  // Example: field "AB", NUL, then junk, with width 4 gives "AB  ". The loop stops at the NUL and
  // never reads past the width.
  std::string s(static_cast<std::size_t>(width), ' ');
  for (int i = 0; i < width && field[i] != '\0'; ++i) s[static_cast<std::size_t>(i)] = field[i];
  return s;
}

std::uint8_t combine(std::uint8_t fg, std::uint8_t bg) { return static_cast<std::uint8_t>(fg | bg); }

// Characters of the path from `start`, ending at a space or the end of the
// path, filled with spaces to the part width (35 at 80 columns).
std::string path_part(const HistoryRecord& r, int path_width, int start, int part_width) {
  // The length is capped at path_width - start so the read stays inside the path field. Example:
  // path_width 60, part 35, start 35 reads at most 25 characters, then resize pads the part to 35.
  std::string s(field_word(r.path + start, std::min(part_width, path_width - start)));
  s.resize(static_cast<std::size_t>(part_width), ' ');
  return s;
}


// The label columns leave room for draw_selection's values: "File:" at 2 has its value at 8,
// "Path:" at 24 has its value at 30, and the event filter sits at 73.
void draw_fixed_texts() {
  win_print_at(1, 2, ATTR_LABEL, "File:");
  win_print_at(1, 24, ATTR_LABEL, "Path:");
  win_print_at(2, 2, ATTR_LABEL, "From:");
  win_print_at(2, 24, ATTR_LABEL, "To:");
  win_print_at(2, 44, ATTR_LABEL, "Adds/Changes/Deletes/All(*):");
  draw_selection();
}

void draw_frame() {
  open_frame("Scan Paths And Files In History", 15,
             {{"[F1]=Help", 0},
              {"[F2]=Comments", 10},
              {"[F3]=Options", 24},
              {"[F4]=Space", 37},
              {"PGUP/DN HOME END \x18\x19\x1B\x1A", 48},
              {"[ESC]=Quit", 70}},
             0x00);
  draw_fixed_texts();
}

// This is the resize handler. The terminal is fitted first so the frame and list_layout see the
// new size. Cursor visibility is saved and put back because the redraw may change it.
void lay_out_again() {
  Console& console = kit_console();
  const bool cursor_visible = console.cursor_visible;
  screen_fit_terminal();
  draw_frame();
  show_base_name(current_run().base_name);
  browser_fit_layout();
  browse_refill();
  console.cursor_visible = cursor_visible;
}

// The long-name map beside the history, if any.
void open_name_map() {
  Browser& b = the_browser;
  const NameMap::Status status =
      b.names.open(name_map_file_name(history_file("")), history_schema().history_name, &b.names_problem);
  // A map that is opened or simply missing leaves no message. Any other status keeps the text the
  // open stored in names_problem.
  if (status == NameMap::Status::Opened || status == NameMap::Status::Missing) b.names_problem.clear();
}

}  // namespace

Browser& browser() { return the_browser; }

void browser_close_history() { the_history.reset(); }

ListLayout list_layout(ScreenSize size) {
  ListLayout l;
  // Extra rows beyond SCREEN_ROWS lengthen the page, and extra columns widen the Path column. A
  // smaller terminal clamps to 0, so the page is never shorter than PAGE_LINES.
  l.page_lines = PAGE_LINES + std::max(0, size.rows - SCREEN_ROWS);
  l.extra_cols = std::max(0, size.cols - SCREEN_COLS);
  return l;
}

void browser_fit_layout() {
  Browser& b = the_browser;
  b.layout = list_layout(kit_installed() ? kit_console().cells.size() : ScreenSize{});
  // The cursor is clamped so it stays on a page that may have shrunk.
  b.page.lines.resize(static_cast<std::size_t>(b.layout.page_lines), PageLine{});
  b.page.cursor_line = std::min(b.page.cursor_line, b.layout.page_lines - 1);
  const int part = b.layout.path_part_width();
  // Ceiling division: a path_width of 70 with 35-column parts gives 2 parts; 71 gives 3.
  // display_format 0 is the full line, and 1 to part_count each show one part, so the clamp keeps
  // the format valid after a resize.
  b.part_count = (b.path_width + part - 1) / part;
  b.display_format = std::min(b.display_format, b.part_count);
}

void browser_reset(int path_width, bool monochrome) {
  // browser_main calls this twice, so read_only_reason and the name map are set only after the
  // second call.
  the_browser = Browser{};
  Browser& b = the_browser;
  b.path_width = std::clamp(path_width, PATH_WIDTH_MIN, PATH_WIDTH_MAX);
  browser_fit_layout();
  if (monochrome) {
    b.normal_colours = NORMAL_MONO;
    b.highlight_colours = HIGHLIGHT_MONO;
  }
  reset_criteria(b.criteria, b.path_width, BROWSE_PATH_LINE);
}

void draw_selection() {
  const SelectionCriteria& c = browser().criteria;
  win_print_at(1, 8, ATTR_VALUE, std::string_view(c.file_field, FILE_FIELD_WIDTH));
  win_print_at(1, 30, ATTR_VALUE, std::string_view(c.path_pattern, std::strlen(c.path_pattern)));
  win_print_at(2, 8, ATTR_VALUE, std::string_view(c.from_display, 10));
  win_print_at(2, 30, ATTR_VALUE, std::string_view(c.to_display, 10));
  win_print_at(2, 73, ATTR_VALUE, std::string_view(c.event_filter, 1));
}

void draw_header() {
  const Browser& b = browser();
  // The extra columns belong to the Path column.
  const std::string extra(static_cast<std::size_t>(b.layout.extra_cols), ' ');
  if (b.display_format == 0) {
    win_print_at(HEADER_ROW, 0, ATTR_LABEL,
                 "     File     Ext   Date    Time  Size       CRC1 CRC2 Log Date/Time  Path      " + extra);
    return;
  }
  win_print_at(HEADER_ROW, 0, ATTR_LABEL,
               "     File     Ext   Date    Time  Size       Path (part x of x)                 " + extra);
  // Each number is shown through a one-character display format.
  char digit[16];
  // The two single characters fill the x's of "part x of x".
  std::snprintf(digit, sizeof digit, "%d", b.display_format);
  win_print_at(HEADER_ROW, 56, ATTR_LABEL, std::string_view(digit, 1));
  std::snprintf(digit, sizeof digit, "%d", b.part_count);
  win_print_at(HEADER_ROW, 61, ATTR_LABEL, std::string_view(digit, 1));
}

void draw_line(int n, bool unhighlight) {
  Browser& b = browser();
  // Out-of-range and unfilled lines are ignored, so callers may redraw every page line, as LEFT
  // and RIGHT do.
  if (n < 0 || n >= b.layout.page_lines) return;
  const PageLine& line = b.page.lines[static_cast<std::size_t>(n)];
  if (!line.line_filled) return;
  if (n == 0 || n == b.layout.page_lines - 1) draw_header();

  const int row = LIST_FIRST_ROW + n;
  ColourSet colours = b.normal_colours;
  // The cursor row is filled first. With unhighlight it is filled in normal colours, which erases
  // the old highlight before the cursor moves.
  if (n == b.page.cursor_line) {
    if (!unhighlight) colours = b.highlight_colours;
    win_fill(row, 0, row, SCREEN_COLS + b.layout.extra_cols - 1, ' ', combine(colours.fill, colours.background));
  }
  const std::uint8_t text = combine(colours.text, colours.background);
  const HistoryRecord& r = line.record;

  // Events other than C and D show nothing in the first three columns.
  if (r.event[0] == 'C') win_print_at(row, 0, text, "Chg");
  if (r.event[0] == 'D') win_print_at(row, 0, text, "Del");
  win_print_at(row, 5, text, fixed(r.file_name, 8));
  win_print_at(row, 14, text, fixed(r.file_ext, 3));
  win_print_at(row, 18, text, fixed(r.file_date, 8));
  win_print_at(row, 27, text, fixed(r.file_time, 6));
  win_print_at(row, 34, text, fixed(r.file_size, 10));

  if (b.display_format == 0) {
    const std::string date = fixed(r.log_date, 8);
    const std::string time = fixed(r.log_time, 6);
    std::string tail = fixed(r.crc1, 4) + " " + fixed(r.crc2, 4) + " ";
    // The log date yyyymmdd becomes mm/dd/yy, and hhmmss becomes hh:mm. Example: "20240314" and
    // "091500" give "03/14/24 09:15".
    tail += date.substr(4, 2) + "/" + date.substr(6, 2) + "/" + date.substr(2, 2) + " ";
    tail += time.substr(0, 2) + ":" + time.substr(2, 2) + " ";
    tail += fixed(r.path, std::min(b.layout.path_column_width(), b.path_width));
    tail.resize(static_cast<std::size_t>(b.layout.path_part_width()), ' ');
    win_print_at(row, 45, text, tail);
  } else {
    const int part = b.layout.path_part_width();
    win_print_at(row, 45, text, path_part(r, b.path_width, (b.display_format - 1) * part, part));
  }

  char key[DB_MAX_KEY_LENGTH + 1];
  key_x21(r, b.path_width, key);
  // A found comment key (0 from db_find_key) marks the line with "*" in column 4.
  if (db_find_key(FILE_COMMENT, KEY_COMMENT, key) == 0) {
    win_print_at(row, 4, combine(colours.mark, colours.background), "*");
  }
}

void browse_key() {
  Browser& b = browser();
  const Key key = kbd_read_key();
  // F3 and F4 work even on an empty list. After the options change, both page-end flags are
  // cleared and the list restarts from the top.
  if (key == keys::F3) {
    if (options_form()) {
      b.page.at_top = false;
      b.page.at_end = false;
      browse_top();
    }
    return;
  }
  if (key == keys::ESC || key == keys::CTRL_C) abort_program();
  if (key == keys::F4) {
    space_view();
    return;
  }
  // An empty list takes only F3, F4, F1, Esc and Ctrl-C.
  if (!b.page.lines[0].line_filled) return;
  switch (key) {
    case keys::F2:
      if (b.read_only_reason.empty()) {
        comments_editor();
      } else {
        // The reason is cut to 58 characters to fit the message box.
        show_message_box(9, 9, 15, 70, 4,
                         " The history is open for reading only, so comments cannot"
                         "\n be stored or deleted:\n " +
                             b.read_only_reason.substr(0, 58));
      }
      break;
    case keys::PGDN: browse_page_down(); break;
    case keys::PGUP: browse_page_up(); break;
    case keys::HOME: browse_top(); break;
    case keys::END: browse_end(); break;
    case keys::UP:
      draw_line(b.page.cursor_line, true);
      browse_line_up();
      break;
    case keys::DOWN:
      draw_line(b.page.cursor_line, true);
      browse_line_down();
      break;
    case keys::LEFT:
      // LEFT and RIGHT cycle through the formats. With part_count 2, RIGHT goes 0, 1, 2, then back
      // to 0, and LEFT runs the other way.
      b.display_format = b.display_format == 0 ? b.part_count : b.display_format - 1;
      for (int n = 0; n < b.layout.page_lines; ++n) draw_line(n);
      break;
    case keys::RIGHT:
      b.display_format = b.display_format == b.part_count ? 0 : b.display_format + 1;
      for (int n = 0; n < b.layout.page_lines; ++n) draw_line(n);
      break;
    default: kit_console().beep(); break;
  }
}

CommandLineInfo browse_command_line() {
  return base_file_command_line(
      "kvbrowse",
      "Shows the events logged in the history of BASEFILE a page at a time, selects them, and "
      "keeps comments on them. Needs a person at a terminal.",
      "the history of BASEFILE does not exist (after the message that says so)");
}

void browser_main(Console& console, ProgramStarter& starter, std::ostream& out, int argc,
                  const char* const* argv) {
  // With no base file named, the usage text is shown and the program ends with status 1.
  if (argc < 2) {
    console.clear();
    out << USAGE;
    out.flush();
    throw ProgramEnd{1, false};
  }
  ProgramRun& run = begin_run(console, starter, out, argc, argv);
  db_reset_state();
  schema_reset();
  // The whole terminal: the list takes its rows, the Path column its width.
  screen_fit_terminal();
  browser_reset(PATH_WIDTH_MAX, console.monochrome);

  help_bind("KV.HLP", HelpAttributes{0x4E, 0x4F, 0x4F, 0x74}, [] { win_shadow(ATTR_SHADOW); });
  help_set_category(HELP_LIST_SCREEN);
  draw_frame();

  // Resetting first ends any earlier session before the new one is constructed.
  the_history.reset();
  the_history = std::make_unique<HistorySession>(HistoryAccess::Edit, "kvbrowse");
  HistorySession& history = *the_history;
  // A damaged history is no missing one: the program refuses it (status 1)
  // as the other two do, instead of offering the missing-history end.
  const RecognitionResult recognised = recognise_or_refuse(history, run);
  browser_reset(path_width(), console.monochrome);
  // Any result other than a recognised base with every history file present gets the message and
  // ends with status 0.
  if (recognised != BASE_RECOGNISED || history.presence() != HistoryPresence::All) {
    show_abort_message(MSG_HISTORY_MISSING);
    end_program(0);
  }

  // The error box is installed before the history is opened. The resize handler is set only once a
  // first page exists to refill.
  install_system_error_box();
  history.open();
  browser().read_only_reason = history.read_only_reason();
  open_name_map();
  cursor_hide();
  browse_top();
  kit_set_resize_handler(lay_out_again);
  // The loop waits for each key instead of polling without pause; only
  // abort_program ends it.
  for (;;) browse_key();
}

}  // namespace kv
