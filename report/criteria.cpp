#include "report/criteria.h"

namespace kv {

namespace {

// Lines per page as typed: a decimal number read from the start, leading
// blanks skipped, ending at the first non-digit; a blank field reads 0.
std::int32_t read_lines(const char* field) {
  int i = 0;
  while (i < REPORT_LINES_FIELD && field[i] == ' ') ++i;
  std::int32_t value = 0;
  while (i < REPORT_LINES_FIELD && field[i] >= '0' && field[i] <= '9') {
    value = value * 10 + (field[i] - '0');
    ++i;
  }
  return value;
}

}  // namespace

void criteria_init(ReportCriteria& c, int path_width) {
  c = ReportCriteria{};
  reset_criteria(c, path_width, REPORT_PATH_LINE);
  set_field(c.include_comments, 1, "N");
  set_field(c.notes_lines[0], REPORT_NOTES_LINE, "");
  set_field(c.notes_lines[1], REPORT_NOTES_LINE, "");
  set_field(c.lines_field, REPORT_LINES_FIELD, "66");
  c.lines_per_page = REPORT_DEFAULT_LINES;
}

void derive_report_criteria(ReportCriteria& c) {
  derive_criteria(c);
  if (c.include_comments[0] == ' ' || c.include_comments[0] == '\0') c.include_comments[0] = 'N';
  c.include_comments[1] = '\0';
  const std::int32_t lines = read_lines(c.lines_field);
  c.lines_per_page = (lines < REPORT_MIN_LINES || lines > REPORT_MAX_LINES)
                         ? REPORT_DEFAULT_LINES
                         : lines;
}

}  // namespace kv
