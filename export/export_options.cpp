// kvexport's option values and its selection criteria.
#include "export/export_options.h"

#include <algorithm>
#include <cctype>

namespace kv {
namespace {

std::string upper(std::string_view value) {
  std::string s(value);
  // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values,
  // which the C library does not accept.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool all_digits(std::string_view s) {
  // An empty string counts as not all digits, so an empty date part is refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_blank_or_control(std::string_view s) {
  // Any byte from 0x00 up to the blank counts; bytes above 127 pass because of the unsigned cast.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

std::string take_format(std::string_view value, ExportOptions& options) {
  // The match is exact and case-sensitive, so "CSV" is refused and the format stays as it was.
  if (value == "csv") {
    options.format = ExportFormat::Csv;
  } else if (value == "json") {
    options.format = ExportFormat::JsonLines;
  } else {
    return "takes csv or json";
  }
  return {};
}

std::string take_file(std::string_view value, ExportOptions& options) {
  // The length is checked on the text as given, before it is upper-cased; a later --file replaces
  // an earlier one.
  if (value.empty() || value.size() > static_cast<std::size_t>(FILE_FIELD_WIDTH))
    return "takes a file name pattern of 1 to 12 characters, such as *.TXT";
  if (has_blank_or_control(value)) return "takes a file name pattern without blanks";
  options.file_entry = upper(value);
  return {};
}

std::string take_path(std::string_view value, ExportOptions& options) {
  if (value.empty() || value.size() > static_cast<std::size_t>(2 * PATH_LINE_MAX))
    return "takes a path pattern of 1 to 130 characters, such as C:\\DOS*";
  if (has_blank_or_control(value)) return "takes a path pattern without blanks";
  // Each accepted --path adds a pattern, and the limit is two path lines of PATH_LINE_MAX each.
  options.path_entries.push_back(upper(value));
  return {};
}

std::string take_date(std::string_view value, std::string& entry) {
  std::string_view year, month, day;
  // On any refusal `entry` is left untouched. For example, "2023-01-10" and "01/10/2023" both end
  // as "01102023".
  if (value.size() == 10 && value[4] == '-' && value[7] == '-') {
    year = value.substr(0, 4);
    month = value.substr(5, 2);
    day = value.substr(8, 2);
  } else if (value.size() == 10 && value[2] == '/' && value[5] == '/') {
    month = value.substr(0, 2);
    day = value.substr(3, 2);
    year = value.substr(6, 4);
  } else {
    return "takes a date as YYYY-MM-DD or MM/DD/YYYY";
  }
  if (!all_digits(year) || !all_digits(month) || !all_digits(day))
    return "takes a date as YYYY-MM-DD or MM/DD/YYYY";
  // Both characters are known digits here, so "07" gives 7.
  const int m = (month[0] - '0') * 10 + (month[1] - '0');
  const int d = (day[0] - '0') * 10 + (day[1] - '0');
  if (m < 1 || m > 12 || d < 1 || d > 31) return "takes a date with a month 01-12 and a day 01-31";
  entry = std::string(month) + std::string(day) + std::string(year);
  return {};
}

std::string take_kinds(std::string_view value, ExportOptions& options) {
  bool chosen[3] = {false, false, false};
  bool any = false;
  // Commas are skipped wherever they stand, and repeated letters collapse, so "d,a,A" ends as
  // "AD".
  for (const char c : value) {
    if (c == ',') continue;
    const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t at = std::string_view("ACD").find(k);
    if (at == std::string_view::npos) return "takes the kinds A (added), C (changed), D (deleted), such as A,C";
    chosen[at] = true;
    any = true;
  }
  // A value of only commas, or an empty one, is refused.
  if (!any) return "takes the kinds A (added), C (changed), D (deleted), such as A,C";
  // The old kinds are cleared only once the whole value has passed, so a refused value keeps them.
  options.kinds.clear();
  for (int i = 0; i < 3; ++i) {
    if (chosen[i]) options.kinds += "ACD"[i];
  }
  return {};
}

std::vector<SelectionCriteria> export_criteria(const ExportOptions& options, int path_width) {
  const std::vector<std::string> paths =
      options.path_entries.empty() ? std::vector<std::string>{"*"} : options.path_entries;
  // All three kinds are the criteria's own '*'.
  const std::string kinds =
      options.kinds.empty() || options.kinds.size() == 3 ? std::string("*") : options.kinds;
  std::vector<SelectionCriteria> all;
  for (const std::string& path : paths) {
    for (const char kind : kinds) {
      SelectionCriteria c;
      // Resetting first gives every entry the option leaves empty its default.
      reset_criteria(c, path_width, PATH_LINE_MAX);
      if (!options.file_entry.empty()) set_field(c.file_field, FILE_FIELD_WIDTH, options.file_entry);
      // Two path lines, as the form has them.
      const std::string_view p(path);
      const auto line = static_cast<std::size_t>(PATH_LINE_MAX);
      set_field(c.path_lines[0], PATH_LINE_MAX, p.substr(0, line));
      // The second line is always set, even to empty, so a short path never keeps text there.
      set_field(c.path_lines[1], PATH_LINE_MAX, p.size() > line ? p.substr(line) : "");
      if (!options.from_entry.empty()) set_field(c.from_entry, DATE_ENTRY_WIDTH, options.from_entry);
      if (!options.to_entry.empty()) set_field(c.to_entry, DATE_ENTRY_WIDTH, options.to_entry);
      c.event_filter[0] = kind;
      // Derivation runs only after all entries and the kind are in place.
      derive_criteria(c);
      all.push_back(c);
    }
  }
  return all;
}

bool export_selects(const std::vector<SelectionCriteria>& criteria, const HistoryRecord& record,
                    int path_width) {
  // The view is built once and shared by every criterion; one criterion must pass both its pattern
  // test and its kind test.
  const EventView view = record_view(record, path_width);
  return std::any_of(criteria.begin(), criteria.end(), [&](const SelectionCriteria& c) {
    return selects(c, view) && event_selected(c, record.event[0]);
  });
}

}  // namespace kv
