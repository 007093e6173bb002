// Selection criteria: derivations from the form entries and the key tests.
#include "browse/selection.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// Keeps a path width between 1 and PATH_WIDTH_MAX before it sizes any path field.
int clamp_width(int path_width) {
  return std::clamp(path_width, 1, PATH_WIDTH_MAX);
}

}  // namespace

// The starting criteria select everything: "*" patterns, dates 00000000 to 99999999, event "*",
// and path sequence.
void reset_criteria(SelectionCriteria& c, int path_width) {
  const int w = clamp_width(path_width);
  c = SelectionCriteria{};
  set_field(c.file_field, FILE_FIELD_WIDTH, "*.*");
  set_field(c.path_lines[0], PATH_LINE_WIDTH, "*");
  set_field(c.path_lines[1], PATH_LINE_WIDTH, "");
  set_field(c.from_entry, DATE_ENTRY_WIDTH, "00000000");
  set_field(c.to_entry, DATE_ENTRY_WIDTH, "99999999");
  set_field(c.event_filter, 1, "*");
  set_field(c.sequence_letter, 1, "P");
  set_field(c.name_pattern, 8, "*");
  set_field(c.ext_pattern, 3, "*");
  set_field(c.path_pattern, w, "*");
  set_field(c.date_from, 8, "00000000");
  set_field(c.date_to, 8, "99999999");
  c.sequence_key = KEY_BY_PATH;
  set_field(c.from_display, 10, "00/00/0000");
  set_field(c.to_display, 10, "99/99/9999");
}

// Joins the first word of each path line. For example "\WORK\" and "SRC\*" give "\WORK\SRC\*". The
// result is cut to the history's path width.
void derive_path_pattern(SelectionCriteria& c, int path_width) {
  const int w = clamp_width(path_width);
  char joined[2 * PATH_LINE_WIDTH + 1];
  set_field(joined, 2 * PATH_LINE_WIDTH, "");
  const std::string_view first = field_word(c.path_lines[0], PATH_LINE_WIDTH);
  const std::string_view second = field_word(c.path_lines[1], PATH_LINE_WIDTH);
  std::memcpy(joined, first.data(), first.size());
  std::memcpy(joined + first.size(), second.data(), second.size());
  set_field(c.path_pattern, w, "");
  std::memcpy(c.path_pattern, joined, static_cast<std::size_t>(std::min(w, 2 * PATH_LINE_WIDTH)));
  c.path_pattern[w] = '\0';
}

// A blank or NUL digit becomes '0', so a partly typed date still gives eight digits.
void derive_dates(SelectionCriteria& c) {
  for (char* entry : {c.from_entry, c.to_entry}) {
    for (int i = 0; i < DATE_ENTRY_WIDTH; ++i) {
      if (entry[i] == ' ' || entry[i] == '\0') entry[i] = '0';
    }
    entry[DATE_ENTRY_WIDTH] = '\0';
  }
  // MMDDYYYY -> yyyymmdd and mm/dd/yyyy
  auto to_stamp = [](const char* e, char* stamp) {
    // Example: the entry "03152020" gives the stamp "20200315", and the display form gives
    // "03/15/2020".
    const char s[8] = {e[4], e[5], e[6], e[7], e[0], e[1], e[2], e[3]};
    std::memcpy(stamp, s, 8);
    stamp[8] = '\0';
  };
  auto to_display = [](const char* e, char* shown) {
    const char s[10] = {e[0], e[1], '/', e[2], e[3], '/', e[4], e[5], e[6], e[7]};
    std::memcpy(shown, s, 10);
    shown[10] = '\0';
  };
  to_stamp(c.from_entry, c.date_from);
  to_stamp(c.to_entry, c.date_to);
  to_display(c.from_entry, c.from_display);
  to_display(c.to_entry, c.to_display);
}

// A blank event becomes '*' and a blank sequence becomes 'P'. Only 'F' chooses file sequence; any
// other letter gives path sequence.
void derive_event_and_sequence(SelectionCriteria& c) {
  if (c.event_filter[0] == ' ' || c.event_filter[0] == '\0') c.event_filter[0] = '*';
  if (c.sequence_letter[0] == ' ' || c.sequence_letter[0] == '\0') c.sequence_letter[0] = 'P';
  c.event_filter[1] = '\0';
  c.sequence_letter[1] = '\0';
  c.sequence_key = c.sequence_letter[0] == 'F' ? KEY_BY_FILE : KEY_BY_PATH;
}

// Splits the entry into name and extension, skipping spaces and keeping at most 8 and 3
// characters. For example "AB CD.T XT" gives the name "ABCD" and the extension "TXT".
void derive_file_patterns(SelectionCriteria& c) {
  set_field(c.name_pattern, 8, "");
  set_field(c.ext_pattern, 3, "");
  int name_used = 0;
  int ext_used = 0;
  bool in_extension = false;
  for (int i = 0; i < FILE_FIELD_WIDTH && c.file_field[i] != '\0'; ++i) {
    const char ch = c.file_field[i];
    if (ch == ' ') continue;
    if (ch == '.') {
      in_extension = true;  // the first dot switches; later dots are skipped
      continue;
    }
    if (!in_extension) {
      if (name_used < 8) c.name_pattern[name_used++] = ch;
    } else if (ext_used < 3) {
      c.ext_pattern[ext_used++] = ch;
    }
  }
  // The entry as it will be shown: name, '.', extension, no spaces.
  set_field(c.file_field, FILE_FIELD_WIDTH, "");
  int out = 0;
  for (int i = 0; i < 8; ++i) {
    if (c.name_pattern[i] != ' ') c.file_field[out++] = c.name_pattern[i];
  }
  // A dot is written even when the extension is empty.
  c.file_field[out++] = '.';
  for (int i = 0; i < 3; ++i) {
    if (c.ext_pattern[i] != ' ') c.file_field[out++] = c.ext_pattern[i];
  }
}

void derive_criteria(SelectionCriteria& c, int path_width) {
  derive_path_pattern(c, path_width);
  derive_dates(c);
  derive_event_and_sequence(c);
  derive_file_patterns(c);
}

// '*' matches the rest of the value and '?' matches any one character. A position past the end of
// the pattern or the value counts as a space. For example "RE*" matches "README".
bool wildcard_match(std::string_view pattern, std::string_view value, int width) {
  for (int i = 0; i < width; ++i) {
    const char p = i < static_cast<int>(pattern.size()) ? pattern[i] : ' ';
    const char v = i < static_cast<int>(value.size()) ? value[i] : ' ';
    if (p == '*') return true;
    if (p == '?') continue;
    if (p != v) return false;
  }
  return true;
}

// Unlike wildcard_match, a blank in the pattern matches only a blank in the path. Without '*',
// "\DOS" therefore rejects "\DOS\UTIL", while "\DOS\*" accepts it.
bool path_match(std::string_view pattern, std::string_view path, int width) {
  for (int i = 0; i < width; ++i) {
    const char p = i < static_cast<int>(pattern.size()) ? pattern[i] : ' ';
    const char v = i < static_cast<int>(path.size()) ? path[i] : ' ';
    if (p == '*') return true;
    if (p == ' ' && v == ' ') return true;
    if (p == '?') continue;
    if (p != v) return false;
  }
  return true;
}

// Directory entries have a blank file name. That name starts the key in file sequence and follows
// the path in path sequence, and only its first character is looked at.
bool is_directory_key(const char* key, int sequence_key, int path_width) {
  const int at = sequence_key == KEY_BY_FILE ? 0 : path_width;
  return key[at] == ' ';
}

// In file sequence the key is name (8), extension (3), path (w) and date (8). In path sequence it
// is path, name, extension and date. With w = 64 the date starts at offset 75 in both.
bool key_selected(const SelectionCriteria& c, const char* key, int sequence_key, int path_width) {
  const int w = path_width;
  std::string_view path, name, ext, log_date;
  if (sequence_key == KEY_BY_FILE) {
    name = {key, 8};
    ext = {key + 8, 3};
    path = {key + 11, static_cast<std::size_t>(w)};
    log_date = {key + 11 + w, 8};
  } else {
    path = {key, static_cast<std::size_t>(w)};
    name = {key + w, 8};
    ext = {key + w + 8, 3};
    log_date = {key + w + 11, 8};
  }
  // The yyyymmdd stamps have equal length, so comparing the strings compares the dates.
  if (log_date < std::string_view(c.date_from, 8) || log_date > std::string_view(c.date_to, 8)) {
    return false;
  }
  if (!wildcard_match({c.ext_pattern, 3}, ext, 3)) return false;
  if (!wildcard_match({c.name_pattern, 8}, name, 8)) return false;
  return path_match({c.path_pattern, static_cast<std::size_t>(w)}, path, w);
}

// '*' passes every event letter; any other filter passes only its own letter.
bool event_selected(const SelectionCriteria& c, char event) {
  return c.event_filter[0] == '*' || event == c.event_filter[0];
}

}  // namespace kv
