#include "report/criteria.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

int clamp_width(int path_width) {
  return std::clamp(path_width, PATH_WIDTH_MIN, PATH_WIDTH_MAX);
}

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

void blanks_to_zero(char* entry) {
  for (int i = 0; i < 8; ++i)
    if (entry[i] == ' ' || entry[i] == '\0') entry[i] = '0';
  entry[8] = '\0';
}

void display_date(const char* entry, char* display) {
  // mmddyyyy -> mm/dd/yyyy
  std::memcpy(display, entry, 2);
  display[2] = '/';
  std::memcpy(display + 3, entry + 2, 2);
  display[5] = '/';
  std::memcpy(display + 6, entry + 4, 4);
  display[10] = '\0';
}

void compare_date(const char* entry, char* date) {
  // mmddyyyy -> yyyymmdd
  std::memcpy(date, entry + 4, 4);
  std::memcpy(date + 4, entry, 4);
  date[8] = '\0';
}

void default_letter(char* field, char value) {
  if (field[0] == ' ' || field[0] == '\0') field[0] = value;
  field[1] = '\0';
}

// One pattern over a fixed field: '*' matches the rest, '?' any character,
// anything else (a blank included) itself.
bool field_matches(const char* pattern, const char* value, int width) {
  for (int i = 0; i < width; ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;
    if (pattern[i] != value[i]) return false;
  }
  return true;
}

}  // namespace

void criteria_init(ReportCriteria& c, int path_width) {
  int w = clamp_width(path_width);
  set_field(c.file_field, REPORT_FILE_FIELD, "*.*");
  set_field(c.path_lines[0], REPORT_PATH_LINE, "*");
  set_field(c.path_lines[1], REPORT_PATH_LINE, "");
  set_field(c.from_entry, 8, "00000000");
  set_field(c.to_entry, 8, "99999999");
  set_field(c.event_filter, 1, "*");
  set_field(c.sequence_letter, 1, "P");
  set_field(c.include_comments, 1, "N");
  set_field(c.notes_lines[0], REPORT_NOTES_LINE, "");
  set_field(c.notes_lines[1], REPORT_NOTES_LINE, "");
  set_field(c.lines_field, REPORT_LINES_FIELD, "66");

  set_field(c.name_pattern, 8, "*");
  set_field(c.ext_pattern, 3, "*");
  set_field(c.path_pattern, REPORT_PATH_BUFFER, "");
  c.path_pattern[0] = '*';
  c.path_pattern[w] = '\0';
  set_field(c.date_from, 8, "00000000");
  set_field(c.date_to, 8, "99999999");
  set_field(c.from_display, 10, "00/00/0000");
  set_field(c.to_display, 10, "99/99/9999");
  c.sequence_key = KEY_BY_PATH;
  c.lines_per_page = REPORT_DEFAULT_LINES;
}

void derive_report_criteria(ReportCriteria& c, int path_width) {
  int w = clamp_width(path_width);

  std::int32_t lines = read_lines(c.lines_field);
  c.lines_per_page = (lines < REPORT_MIN_LINES || lines > REPORT_MAX_LINES)
                         ? REPORT_DEFAULT_LINES
                         : lines;

  blanks_to_zero(c.from_entry);
  blanks_to_zero(c.to_entry);

  set_field(c.path_pattern, REPORT_PATH_BUFFER, "");
  int n1 = static_cast<int>(field_word(c.path_lines[0], REPORT_PATH_LINE).size());
  std::memcpy(c.path_pattern, c.path_lines[0], static_cast<std::size_t>(n1));
  int n2 = static_cast<int>(field_word(c.path_lines[1], REPORT_PATH_LINE).size());
  std::memcpy(c.path_pattern + n1, c.path_lines[1], static_cast<std::size_t>(n2));
  c.path_pattern[w] = '\0';

  default_letter(c.event_filter, '*');
  default_letter(c.include_comments, 'N');
  default_letter(c.sequence_letter, 'P');
  c.sequence_key = c.sequence_letter[0] == 'F' ? KEY_BY_FILE : KEY_BY_PATH;

  display_date(c.from_entry, c.from_display);
  compare_date(c.from_entry, c.date_from);
  display_date(c.to_entry, c.to_display);
  compare_date(c.to_entry, c.date_to);

  set_field(c.name_pattern, 8, "");
  set_field(c.ext_pattern, 3, "");
  bool in_ext = false;
  int ni = 0, ei = 0;
  for (int i = 0; i < REPORT_FILE_FIELD && c.file_field[i] != '\0'; ++i) {
    char ch = c.file_field[i];
    if (ch == ' ') continue;
    if (ch == '.') {
      in_ext = true;  // the first dot switches; later ones are skipped
      continue;
    }
    if (!in_ext) {
      if (ni < 8) c.name_pattern[ni++] = ch;
    } else if (ei < 3) {
      c.ext_pattern[ei++] = ch;
    }
  }
  set_field(c.file_field, REPORT_FILE_FIELD, "");
  int out = 0;
  for (int i = 0; i < 8; ++i)
    if (c.name_pattern[i] != ' ') c.file_field[out++] = c.name_pattern[i];
  c.file_field[out++] = '.';
  for (int i = 0; i < 3; ++i)
    if (c.ext_pattern[i] != ' ') c.file_field[out++] = c.ext_pattern[i];
}

bool report_selects(const ReportCriteria& c, const HistoryRecord& r, int path_width) {
  if (std::strcmp(r.log_date, c.date_from) < 0) return false;
  if (std::strcmp(r.log_date, c.date_to) > 0) return false;
  if (c.event_filter[0] != '*' && c.event_filter[0] != r.event[0]) return false;
  if (!field_matches(c.ext_pattern, r.file_ext, 3)) return false;
  if (!field_matches(c.name_pattern, r.file_name, 8)) return false;
  int w = clamp_width(path_width);
  for (int i = 0; i < w; ++i) {
    char p = c.path_pattern[i];
    if (p == '*') return true;
    if (p == ' ' && r.path[i] == ' ') return true;
    if (p == '?') continue;
    if (p != r.path[i]) return false;
  }
  return true;
}

}  // namespace kv
