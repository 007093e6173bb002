// Selection criteria: which logged events a program lists, prints or
// exports. One criteria type serves every program that selects: the form
// entries as the user typed them, what is derived from them when a form is
// accepted, and the tests an event must pass.
//
// The programs differ only in the width of a path line on their form
// (BROWSE_PATH_LINE, REPORT_PATH_LINE), which the criteria carry. Everything here is
// pure: no screen, no files.
//
// An event is seen through an EventView, views of fixed width over its
// fields, so the tests need no NUL and read nothing past a field: kvbrowse
// feeds views of an index key (key_view), kvreport views of a record
// (record_view). Keys of the HistoryRecord file (w = path width):
//   path sequence (X11): path(w) name(8) ext(3) log_date(8) log_time(6)
//   file sequence (X12): name(8) ext(3) path(w) log_date(8) log_time(6)
#pragma once

#include <string_view>

#include "model/history_schema.h"

namespace kv {

constexpr int FILE_FIELD_WIDTH = 12;
constexpr int DATE_ENTRY_WIDTH = 8;
// The width of one path line on kvbrowse's options form and on kvreport's
// criteria form; kvexport takes a path as kvreport's two lines.
constexpr int BROWSE_PATH_LINE = 64;
constexpr int REPORT_PATH_LINE = 65;
constexpr int PATH_LINE_MAX = REPORT_PATH_LINE;
// Room for two joined path lines and the longest path width.
constexpr int PATH_PATTERN_BUFFER = 134;

struct SelectionCriteria {
  // The shape fixed when the criteria are reset: the width of one path
  // line on the form (64 or 65) and the history's path width (16 to 130).
  int path_line_width = PATH_LINE_MAX;
  int path_width = PATH_WIDTH_MAX;
  // Entries, edited by a form in place (fixed width, NUL-terminated).
  char file_field[FILE_FIELD_WIDTH + 1];
  char path_lines[2][PATH_LINE_MAX + 1];  // path_line_width wide
  char from_entry[DATE_ENTRY_WIDTH + 1];  // MMDDYYYY
  char to_entry[DATE_ENTRY_WIDTH + 1];
  char event_filter[2];                   // 'A', 'C', 'D' or '*'
  char sequence_letter[2];                // 'F' or 'P'
  // Derived when a form is accepted.
  char name_pattern[9];
  char ext_pattern[4];
  char path_pattern[PATH_PATTERN_BUFFER + 1];  // filled with spaces, NUL at the path width
  char date_from[9];                           // yyyymmdd
  char date_to[9];
  char from_display[11];                       // mm/dd/yyyy
  char to_display[11];
  int sequence_key = KEY_BY_PATH;              // KEY_BY_PATH or KEY_BY_FILE
};

// The initial criteria: every file event in path sequence. The path width
// is held to 16..130, the path line width to 1..65.
void reset_criteria(SelectionCriteria& c, int path_width, int path_line_width);

// Derives the second group from the entries (an accepted form):
// - path pattern: line 1 up to its first space, then line 2 up to its first
//   space, filled with spaces and cut at the path width;
// - dates: spaces in the entries become '0'; yyyymmdd and mm/dd/yyyy;
// - a blank event filter becomes '*', a blank sequence 'P'; the sequence key;
// - the file entry: spaces skipped, characters before the first '.' to the
//   name pattern (8 kept), the first '.' switches to the extension, later
//   dots skipped, the rest to the extension pattern (3 kept); the entry is
//   rewritten as NAME.EXT without spaces ("*" becomes "*.").
void derive_criteria(SelectionCriteria& c);

// The fields of one logged event that the tests look at.
struct EventView {
  std::string_view log_date;   // 8
  std::string_view file_name;  // 8
  std::string_view file_ext;   // 3
  std::string_view path;       // the path width
};
// A key of index `sequence_key` of the HistoryRecord file.
EventView key_view(const char* key, int sequence_key, int path_width);
EventView record_view(const HistoryRecord& r, int path_width);

// A directory entry (and the control record) has a blank file name.
bool is_directory_key(const char* key, int sequence_key, int path_width);

// The tests an index key can answer, in order: the log date within
// [date_from, date_to] (8 characters compared as a string); the extension
// and the file name, where '*' ends the test with a match, '?' matches any
// character and any other character (a space too) must be equal; the path
// over the path width, by the same rules, and a space in the pattern facing
// a space in the path also ends the test with a match.
bool selects(const SelectionCriteria& c, const EventView& event);
// The test that needs the record: the kind of event.
bool event_selected(const SelectionCriteria& c, char event);

}  // namespace kv
