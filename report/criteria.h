// The report's criteria: the shared selection criteria (model/selection.h)
// with path lines of 65 characters, and what only a report has: comment
// lines asked for, two lines of notes and the page length.
//
// Every text field is a fixed-width character array ending with a NUL, so
// the form edits the entries in place. The derivation is pure: it reads
// only the entries and writes only the derived group (and rewrites
// file_field), so it can be tested without a screen.
#pragma once

#include <cstdint>

#include "model/selection.h"

namespace kv {

constexpr int REPORT_NOTES_LINE = 64;
constexpr int REPORT_LINES_FIELD = 2;
constexpr int REPORT_DEFAULT_LINES = 66;
constexpr int REPORT_MIN_LINES = 20;
constexpr int REPORT_MAX_LINES = 99;

struct ReportCriteria : SelectionCriteria {
  // Entries, edited by the form in place.
  char include_comments[2];  // 'Y', 'N'
  char notes_lines[2][REPORT_NOTES_LINE + 1];
  char lines_field[REPORT_LINES_FIELD + 1];
  // Derived when the form is accepted.
  std::int32_t lines_per_page = REPORT_DEFAULT_LINES;
};

// The values a run starts with: every file event, path sequence, no
// comments, 66 lines per page, for a history of `path_width`.
void criteria_init(ReportCriteria& c, int path_width);

// Derives the second group from the entries (the accepted form): the
// shared derivation (derive_criteria), a blank include_comments as 'N', and
// lines per page (20 to 99, anything else 66).
void derive_report_criteria(ReportCriteria& c);

}  // namespace kv
