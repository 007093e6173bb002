// The report's criteria: what the criteria form edits, what is derived from
// it once the form is accepted, and the selection rule a HistoryRecord must
// pass to be printed.
//
// Every text field is a fixed-width character array ending with a NUL, so
// the form edits the entries in place. The derivation is pure: it reads
// only the entries and the path width and writes only the derived group
// (and rewrites file_field), so it can be tested without a screen.
#pragma once

#include <cstdint>
#include <string>

#include "model/history_schema.h"

namespace kv {

constexpr int REPORT_FILE_FIELD = 12;
constexpr int REPORT_PATH_LINE = 65;
constexpr int REPORT_NOTES_LINE = 64;
constexpr int REPORT_LINES_FIELD = 2;
constexpr int REPORT_PATH_BUFFER = 134;
constexpr int REPORT_DEFAULT_LINES = 66;
constexpr int REPORT_MIN_LINES = 20;
constexpr int REPORT_MAX_LINES = 99;

struct ReportCriteria {
  // Entries, edited by the form in place.
  char file_field[REPORT_FILE_FIELD + 1];
  char path_lines[2][REPORT_PATH_LINE + 1];
  char from_entry[9];   // mmddyyyy
  char to_entry[9];     // mmddyyyy
  char event_filter[2];     // 'A', 'C', 'D', '*'
  char sequence_letter[2];  // 'F', 'P'
  char include_comments[2]; // 'Y', 'N'
  char notes_lines[2][REPORT_NOTES_LINE + 1];
  char lines_field[REPORT_LINES_FIELD + 1];

  // Derived when the form is accepted.
  char name_pattern[9];
  char ext_pattern[4];
  char path_pattern[REPORT_PATH_BUFFER + 1];  // ends at the path width
  char date_from[9];     // yyyymmdd
  char date_to[9];
  char from_display[11]; // mm/dd/yyyy
  char to_display[11];
  int sequence_key = KEY_BY_PATH;
  std::int32_t lines_per_page = REPORT_DEFAULT_LINES;
};

// The values a run starts with: every file event, path sequence, no
// comments, 66 lines per page. `path_width` sizes path_pattern.
void criteria_init(ReportCriteria& c, int path_width);

// Derives the second group from the entries (the accepted form):
// lines per page (20 to 99, anything else 66), dates with blanks as '0',
// the path pattern joined from the two lines (each up to its first blank)
// and cut at the path width, defaults for blank letters, the sequence key,
// the display and comparison dates, and the file pattern split into name
// and extension, file_field rewritten as NAME.EXT.
void derive_report_criteria(ReportCriteria& c, int path_width);

// The selection rule, in its order: log date within [date_from, date_to],
// kind of event, extension, file name, path. Control records and directory
// entries are not events; the caller skips them before asking.
bool report_selects(const ReportCriteria& c, const HistoryRecord& r, int path_width);

}  // namespace kv
