// Selection criteria of the browser: the entries of the options form as the
// user typed them, what is derived from them when the form is accepted, and
// the tests that decide, key by key, whether an index entry is listed.
//
// Everything here is pure: no screen, no files. The options form and the
// record read of the selection test live in browse/options_form.h.
//
// Keys of the HistoryRecord file (w = path width):
//   path sequence (X11): path(w) name(8) ext(3) log_date(8) log_time(6)
//   file sequence (X12): name(8) ext(3) path(w) log_date(8) log_time(6)
#pragma once

#include <string_view>

#include "model/history_schema.h"

namespace kv {

constexpr int FILE_FIELD_WIDTH = 12;
constexpr int PATH_LINE_WIDTH = 64;
constexpr int DATE_ENTRY_WIDTH = 8;

struct SelectionCriteria {
  // Edited by the form (fixed width, NUL-terminated).
  char file_field[FILE_FIELD_WIDTH + 1];
  char path_lines[2][PATH_LINE_WIDTH + 1];
  char from_entry[DATE_ENTRY_WIDTH + 1];  // MMDDYYYY
  char to_entry[DATE_ENTRY_WIDTH + 1];
  char event_filter[2];                   // 'A', 'C', 'D' or '*'
  char sequence_letter[2];                // 'F' or 'P'
  // Derived when a form is accepted.
  char name_pattern[9];
  char ext_pattern[4];
  char path_pattern[PATH_WIDTH_MAX + 1];  // filled with spaces to the width
  char date_from[9];                      // yyyymmdd
  char date_to[9];
  int sequence_key;                       // KEY_BY_PATH or KEY_BY_FILE
  char from_display[11];                  // mm/dd/yyyy
  char to_display[11];
};

// The initial criteria: every file event in path sequence.
void reset_criteria(SelectionCriteria& c, int path_width);

// Derivations, each usable alone (the form runs them in this order through
// derive_criteria).
// Line 1 up to its first space, then line 2 up to its first space, filled
// with spaces to path_width and cut there.
void derive_path_pattern(SelectionCriteria& c, int path_width);
// Spaces in the date entries become '0'; yyyymmdd and the display strings.
void derive_dates(SelectionCriteria& c);
// Event filter blank -> '*', sequence blank -> 'P'; the sequence key.
void derive_event_and_sequence(SelectionCriteria& c);
// Name and extension patterns from the file entry, and the entry rewritten
// as name '.' extension without spaces.
void derive_file_patterns(SelectionCriteria& c);
void derive_criteria(SelectionCriteria& c, int path_width);

// '*' ends the comparison with a match, '?' matches any character, every
// other character (a space too) must be equal; over `width` places.
bool wildcard_match(std::string_view pattern, std::string_view value, int width);
// As wildcard_match, and a space in the pattern facing a space in the path
// also ends with a match.
bool path_match(std::string_view pattern, std::string_view path, int width);

// A directory entry (and the control record) has a blank file name.
bool is_directory_key(const char* key, int sequence_key, int path_width);

// The tests that need only the key: log date range, extension, file name,
// path. `key` is a key of index `sequence_key`.
bool key_selected(const SelectionCriteria& c, const char* key, int sequence_key, int path_width);
// The test that needs the record: the kind of event.
bool event_selected(const SelectionCriteria& c, char event);

}  // namespace kv
