// Selection criteria: the derivation from the form entries and the tests.
#include "model/selection.h"

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

// The character at place i of a fixed field; a field shorter than the
// places compared reads as filled with spaces.
char place(std::string_view field, int i) {
  return i < static_cast<int>(field.size()) ? field[static_cast<std::size_t>(i)] : ' ';
}

// '*' ends the comparison with a match, '?' matches any character, every
// other character (a space too) must be equal; over `width` places. With
// `space_ends`, a space in the pattern facing a space in the value also
// ends it with a match (the path rule).
bool pattern_matches(std::string_view pattern, std::string_view value, int width,
                     bool space_ends) {
  for (int i = 0; i < width; ++i) {
    const char p = place(pattern, i);
    const char v = place(value, i);
    if (p == '*') return true;
    // Here a space in the pattern facing a space in the path ends the test, so characters after
    // that point are never compared. Pattern "A B" matches path "A C" over three places.
    if (space_ends && p == ' ' && v == ' ') return true;
    if (p == '?') continue;
    // Reaching the width without a mismatch is a match. Pattern "A?C" matches "ABC" but fails
    // "ABD" at place 2. Pattern "LIB*" matches "LIBFOO~1" at place 3.
    if (p != v) return false;
  }
  return true;
}

// The second line's word is copied directly after the first's with no separator, so a path split
// over the form's two lines joins back up: "C:\USR\" and "LIB" give "C:\USR\LIB". Two words of at
// most 65 characters each fit the 134-character buffer.
void derive_path_pattern(SelectionCriteria& c) {
  set_field(c.path_pattern, PATH_PATTERN_BUFFER, "");
  const std::string_view first = field_word(c.path_lines[0], c.path_line_width);
  const std::string_view second = field_word(c.path_lines[1], c.path_line_width);
  std::memcpy(c.path_pattern, first.data(), first.size());
  std::memcpy(c.path_pattern + first.size(), second.data(), second.size());
  // The NUL at path_width (16 to 130 after reset_criteria) cuts a joined pattern that is longer
  // than the history's paths.
  c.path_pattern[c.path_width] = '\0';
}

void derive_dates(SelectionCriteria& c) {
  for (char* entry : {c.from_entry, c.to_entry}) {
    // A blank or NUL place reads as '0', so a partly typed entry "1231    " becomes "12310000".
    for (int i = 0; i < DATE_ENTRY_WIDTH; ++i) {
      if (entry[i] == ' ' || entry[i] == '\0') entry[i] = '0';
    }
    entry[DATE_ENTRY_WIDTH] = '\0';
  }
  // MMDDYYYY -> yyyymmdd and mm/dd/yyyy
  auto to_stamp = [](const char* e, char* stamp) {
    // MMDDYYYY is reordered to yyyymmdd ("12311999" gives "19991231"), so that selects can compare
    // stamps as plain strings.
    const char s[8] = {e[4], e[5], e[6], e[7], e[0], e[1], e[2], e[3]};
    set_field(stamp, 8, {s, 8});
  };
  auto to_display = [](const char* e, char* shown) {
    // "12311999" is shown as "12/31/1999".
    const char s[10] = {e[0], e[1], '/', e[2], e[3], '/', e[4], e[5], e[6], e[7]};
    set_field(shown, 10, {s, 10});
  };
  to_stamp(c.from_entry, c.date_from);
  to_stamp(c.to_entry, c.date_to);
  to_display(c.from_entry, c.from_display);
  to_display(c.to_entry, c.to_display);
}

void default_letter(char* field, char value) {
  if (field[0] == ' ' || field[0] == '\0') field[0] = value;
  // The NUL at index 1 keeps each field exactly one letter long.
  field[1] = '\0';
}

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
      // Characters past the eighth of the name, or the third of the extension, are dropped.
      // "LONGFILENAME.TEXT" gives the name "LONGFILE" and the extension "TEX".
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
  // The '.' is always written. The rewritten entry is at most 8 + 1 + 3 = 12 characters, the width
  // of the field.
  c.file_field[out++] = '.';
  for (int i = 0; i < 3; ++i) {
    if (c.ext_pattern[i] != ' ') c.file_field[out++] = c.ext_pattern[i];
  }
}

}  // namespace

void reset_criteria(SelectionCriteria& c, int path_width, int path_line_width) {
  c = SelectionCriteria{};
  // Out-of-range widths are clamped, not refused. A path width of 200 becomes PATH_WIDTH_MAX.
  c.path_width = std::clamp(path_width, PATH_WIDTH_MIN, PATH_WIDTH_MAX);
  c.path_line_width = std::clamp(path_line_width, 1, PATH_LINE_MAX);
  set_field(c.file_field, FILE_FIELD_WIDTH, "*.*");
  set_field(c.path_lines[0], c.path_line_width, "*");
  set_field(c.path_lines[1], c.path_line_width, "");
  set_field(c.from_entry, DATE_ENTRY_WIDTH, "00000000");
  set_field(c.to_entry, DATE_ENTRY_WIDTH, "99999999");
  set_field(c.event_filter, 1, "*");
  set_field(c.sequence_letter, 1, "P");
  set_field(c.name_pattern, 8, "*");
  set_field(c.ext_pattern, 3, "*");
  set_field(c.path_pattern, c.path_width, "*");
  set_field(c.date_from, 8, "00000000");
  set_field(c.date_to, 8, "99999999");
  set_field(c.from_display, 10, "00/00/0000");
  set_field(c.to_display, 10, "99/99/9999");
  c.sequence_key = KEY_BY_PATH;
}

void derive_criteria(SelectionCriteria& c) {
  derive_path_pattern(c);
  derive_dates(c);
  default_letter(c.event_filter, '*');
  default_letter(c.sequence_letter, 'P');
  // Any letter other than 'F' gives path sequence.
  c.sequence_key = c.sequence_letter[0] == 'F' ? KEY_BY_FILE : KEY_BY_PATH;
  derive_file_patterns(c);
}

EventView key_view(const char* key, int sequence_key, int path_width) {
  const auto w = static_cast<std::size_t>(path_width);
  if (sequence_key == KEY_BY_FILE) {
    // File sequence puts the name at 0, the extension at 8, the path at 11 and the date at 11+w.
    // With w = 16 the date starts at 27.
    return {{key + 11 + w, 8}, {key, 8}, {key + 8, 3}, {key + 11, w}};
  }
  // Path sequence puts the path at 0, the name at w, the extension at w+8 and the date at w+11.
  return {{key + w + 11, 8}, {key + w, 8}, {key + w + 8, 3}, {key, w}};
}

EventView record_view(const HistoryRecord& r, int path_width) {
  return {{r.log_date, 8}, {r.file_name, 8}, {r.file_ext, 3},
          {r.path, static_cast<std::size_t>(path_width)}};
}

bool is_directory_key(const char* key, int sequence_key, int path_width) {
  // Only the first place of the name is tested. A blank there marks a directory entry or the
  // control record.
  return key_view(key, sequence_key, path_width).file_name[0] == ' ';
}

bool selects(const SelectionCriteria& c, const EventView& event) {
  // Both bounds are inclusive, and the comparison is by string. The reset bounds "00000000" and
  // "99999999" admit every date.
  if (event.log_date < std::string_view(c.date_from, 8) ||
      event.log_date > std::string_view(c.date_to, 8)) {
    return false;
  }
  if (!pattern_matches({c.ext_pattern, 3}, event.file_ext, 3, false)) return false;
  if (!pattern_matches({c.name_pattern, 8}, event.file_name, 8, false)) return false;
  // Only the path test uses the space-ends rule.
  return pattern_matches({c.path_pattern, static_cast<std::size_t>(c.path_width)}, event.path,
                         c.path_width, true);
}

bool event_selected(const SelectionCriteria& c, char event) {
  // A filter of '*' passes every kind of event. Otherwise the kind must equal the single filter
  // letter.
  return c.event_filter[0] == '*' || event == c.event_filter[0];
}

}  // namespace kv
