#include "apply/merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "apply/control_record.h"
#include "apply/disk_space.h"
#include "apply/screen_layout.h"
#include "db/access.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

using namespace base_cols;

constexpr int ROOT_PATH_MAX = 3;  // "C:\"

// One entry of the base file.
struct BaseEntry {
  BaseLine line;                        // the line the entry came from
  bool directory = false;
  char path[PATH_WIDTH_MAX + 1] = {};   // filled to the path width
  int path_length = 0;                  // of the directory line, unfilled
  char file_name[9] = {};
  char file_ext[4] = {};
};

// The merge's state.
struct MergeState {
  BaseEntry entry;
  HistoryRecord next_record;   // read-ahead of the walk; event "" at the end
  HistoryRecord last_state;    // current state of the group being compared
  HistoryRecord work_record;   // a new directory or file
  bool base_at_end = false;
  bool history_at_end = false;
  bool walk_started = false;
  bool history_existed = false;
};

// Copies `width` columns of a line into a field, spaces past the end of
// the line, NUL after.
void copy_columns(const BaseLine& line, int column, int width, char* field) {
  for (int i = 0; i < width; ++i) field[i] = line.at(column + i);
  field[width] = '\0';
}

bool columns_equal(const BaseLine& line, int column, int width, const char* field) {
  for (int i = 0; i < width; ++i)
    if (field[i] != line.at(column + i)) return false;
  return true;
}

bool size_is_word(const BaseLine& line) {
  return static_cast<unsigned char>(line.at(FILE_SIZE)) > '9';
}

// The file's data from its line: the five columns, or the word alone.
void take_file_data(const BaseLine& line, HistoryRecord& r) {
  if (!size_is_word(line)) {
    copy_columns(line, FILE_SIZE, FILE_SIZE_WIDTH, r.file_size);
    copy_columns(line, FILE_DATE, FILE_DATE_WIDTH, r.file_date);
    copy_columns(line, FILE_TIME, FILE_TIME_WIDTH, r.file_time);
    copy_columns(line, FILE_CRC1, FILE_CRC_WIDTH, r.crc1);
    copy_columns(line, FILE_CRC2, FILE_CRC_WIDTH, r.crc2);
    return;
  }
  // The word runs from column 24 to the end of the line, at most 10.
  const int word = std::max(0, std::min(line.length - FILE_SIZE, FILE_SIZE_WIDTH));
  set_field(r.file_size, FILE_SIZE_WIDTH,
            std::string_view(line.text + (word > 0 ? FILE_SIZE : 0), static_cast<std::size_t>(word)));
  set_field(r.file_date, FILE_DATE_WIDTH, "");
  set_field(r.file_time, FILE_TIME_WIDTH, "");
  set_field(r.crc1, FILE_CRC_WIDTH, "");
  set_field(r.crc2, FILE_CRC_WIDTH, "");
}

bool file_data_differ(const BaseLine& line, const HistoryRecord& r) {
  return !columns_equal(line, FILE_SIZE, FILE_SIZE_WIDTH, r.file_size) ||
         !columns_equal(line, FILE_DATE, FILE_DATE_WIDTH, r.file_date) ||
         !columns_equal(line, FILE_TIME, FILE_TIME_WIDTH, r.file_time) ||
         !columns_equal(line, FILE_CRC1, FILE_CRC_WIDTH, r.crc1) ||
         !columns_equal(line, FILE_CRC2, FILE_CRC_WIDTH, r.crc2);
}

// A directory line that stops the run: a message box in the same place
// and form for every such case, then the shut down and the abort path.
[[noreturn]] void stop_at_path(Loader& loader, const char* text) {
  show_message_box(12, 13, 18, 67, 4, text);
  abort_quietly(loader);
}

class Merge {
 public:
  Merge(Loader& loader, MergeState& state)
      : loader_(loader), s_(state), width_(static_cast<std::size_t>(path_width())) {}

  void run();

 private:
  void next_base_entry();
  void advance_history();
  void step_walk();
  void log_addition();
  void log_deletion();
  void compare_and_log_change();
  void reposition(int type);
  void add_record(const HistoryRecord& r, AbortMessage message);
  void count_addition();
  int compare_groups() const;
  bool same_group(const HistoryRecord& a, const HistoryRecord& b) const;
  void stamp(HistoryRecord& r) const {
    std::memcpy(r.log_date, loader_.run.run_date, sizeof r.log_date);
    std::memcpy(r.log_time, loader_.run.run_time, sizeof r.log_time);
  }

  Loader& loader_;
  MergeState& s_;
  std::size_t width_;
  ApplyTotals& totals_ = loader_.totals;
};

void Merge::run() {
  BaseLine& header = s_.entry.line;
  if (!loader_.base.open(loader_.base_name)) fail_with_message(loader_, MSG_BASE_UNREADABLE);
  // The header is line 1, or line 2 when line 1 is something else.
  loader_.base.read(header);
  if (!header.has_header_text()) loader_.base.read(header);
  if (!header.has_header_text())
    fail_with_message(loader_, MSG_BASE_CORRUPT);  // changed since recognition

  control_step(loader_, header);
  s_.history_existed = !loader_.new_history;
  s_.history_at_end = loader_.new_history;
  // Until the first directory line, files belong to no directory (a path
  // of length 0, so they count as root files and are not logged).
  set_field(s_.entry.path, path_width(), "");
  s_.entry.path_length = 0;

  next_base_entry();
  if (db_first(FILE_HISTORY, KEY_BY_PATH, &s_.next_record) != 0) {
    s_.next_record.event[0] = '\0';
    s_.next_record.path[0] = '\0';
  }
  advance_history();
  while (!(s_.base_at_end && s_.history_at_end)) {
    poll_keyboard();
    if (s_.base_at_end) {
      log_deletion();
      advance_history();
      continue;
    }
    if (s_.history_at_end) {
      log_addition();
      next_base_entry();
      continue;
    }
    const int order = compare_groups();
    if (order > 0) {
      log_addition();
      next_base_entry();
    } else if (order < 0) {
      log_deletion();
      advance_history();
    } else {
      compare_and_log_change();
      next_base_entry();
      advance_history();
    }
  }
  apply_screen::catch_up();
  kit_console().flush();  // the final counters, before the screen goes
}

// last_state against the base entry: path, then name, then extension,
// bytes as unsigned values over each field's width.
int Merge::compare_groups() const {
  const HistoryRecord& h = s_.last_state;
  const BaseEntry& b = s_.entry;
  int c = std::memcmp(h.path, b.path, width_);
  if (c == 0) c = std::memcmp(h.file_name, b.file_name, 8);
  if (c == 0) c = std::memcmp(h.file_ext, b.file_ext, 3);
  return c;
}

bool Merge::same_group(const HistoryRecord& a, const HistoryRecord& b) const {
  return std::memcmp(a.path, b.path, width_) == 0 &&
         std::memcmp(a.file_name, b.file_name, 8) == 0 &&
         std::memcmp(a.file_ext, b.file_ext, 3) == 0;
}

void Merge::next_base_entry() {
  BaseEntry& e = s_.entry;
  BaseLine& line = e.line;
  for (;;) {
    if (!loader_.base.read(line)) {
      if (loader_.base.error() != 0) fail_reading_base(loader_, loader_.base);
      s_.base_at_end = true;
      drive_check(loader_, '1');
      return;
    }
    if (line.is_directory() || line.is_file()) break;
  }

  if (line.is_directory()) {
    const int length = line.directory_path_length();
    if (length > static_cast<int>(width_)) {
      tell_maintenance_command();
      stop_at_path(loader_, " A path in the current base file is larger than that"
                            "\n defined in the database.  You must use the main"
                            "\n menu option 'Delete old records' to increase this"
                            "\n size.");
    }
    const char drive = line.at(DIR_PATH);
    const bool drive_letter = ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) &&
                              line.at(DIR_PATH + 1) == ':';
    if (length == 0 || !drive_letter)
      stop_at_path(loader_, " A directory in the current base file has a path that"
                            "\n is empty or does not begin with a drive letter."
                            "\n It cannot be stored in the history.  Correct the"
                            "\n base file and apply it again.");
    e.directory = true;
    e.path_length = length;
    set_field(e.path, path_width(),
              std::string_view(line.text + DIR_PATH, static_cast<std::size_t>(length)));
    set_field(e.file_name, FILE_NAME_WIDTH, "");
    set_field(e.file_ext, FILE_EXT_WIDTH, "");
    drive_check(loader_, drive);
    apply_screen::show_directory(std::string_view(e.path, width_));
    return;
  }

  e.directory = false;
  copy_columns(line, FILE_NAME, FILE_NAME_WIDTH, e.file_name);
  copy_columns(line, FILE_EXT, FILE_EXT_WIDTH, e.file_ext);
  add_size(loader_, line);
  char shown[FILE_SHOWN_WIDTH + 1];
  copy_columns(line, FILE_SHOWN, FILE_SHOWN_WIDTH, shown);
  apply_screen::show_file_line(std::string_view(shown, FILE_SHOWN_WIDTH));
}

void Merge::advance_history() {
  if (!s_.walk_started) {
    s_.walk_started = true;
    step_walk();  // past the control record that db_first read
  }
  for (;;) {
    s_.last_state = s_.next_record;
    if (s_.last_state.event[0] == '\0') {
      s_.history_at_end = true;
      return;
    }
    step_walk();
    // A later record of the same group replaces the earlier one: X11 keeps
    // a group in the order it was logged, so the last is the current state.
    if (!same_group(s_.next_record, s_.last_state)) return;
  }
}

void Merge::step_walk() {
  HistoryRecord& next = s_.next_record;
  if (next.event[0] == '\0') return;
  do {
    if (db_next(FILE_HISTORY, KEY_BY_PATH, &next) != 0) {
      next.event[0] = '\0';
      next.path[0] = '\0';
      break;
    }
  } while (next.entry_kind[0] == 'H');
  ++totals_.total_on_file;
}

void Merge::add_record(const HistoryRecord& r, AbortMessage message) {
  if (db_add(FILE_HISTORY, &r) != 0) fail_with_message(loader_, message, db_error());
}

void Merge::count_addition() {
  ++totals_.additions;
  ++totals_.total_on_file;
  apply_screen::show_counter(apply_screen::ADDITIONS_COLUMN, totals_.additions);
}

void Merge::log_addition() {
  const BaseEntry& e = s_.entry;
  HistoryRecord& w = s_.work_record;
  if (e.directory) {
    clear_history_record(w, static_cast<int>(width_));
    stamp(w);
    set_field(w.entry_kind, 1, "P");
    set_field(w.event, 1, "A");
    std::memcpy(w.path, e.path, width_ + 1);
    add_record(w, MSG_PATH_ADD);
    count_addition();
  } else if (e.path_length > ROOT_PATH_MAX) {
    clear_history_record(w, static_cast<int>(width_));
    stamp(w);
    std::memcpy(w.path, e.path, width_ + 1);
    std::memcpy(w.file_name, e.file_name, sizeof w.file_name);
    std::memcpy(w.file_ext, e.file_ext, sizeof w.file_ext);
    set_field(w.entry_kind, 1, "F");
    set_field(w.event, 1, "A");
    take_file_data(e.line, w);
    add_record(w, MSG_FILE_ADD);
    count_addition();
  } else {
    return;  // a file of a root directory: not recorded, not counted
  }
  if (s_.history_existed) reposition(REPOSITION_ADD);
}

void Merge::log_deletion() {
  HistoryRecord& r = s_.last_state;
  if (r.event[0] == 'D') return;  // logged as deleted already
  stamp(r);
  set_field(r.event, 1, "D");
  add_record(r, MSG_DELETE_ADD);
  ++totals_.deletions;
  ++totals_.total_on_file;
  apply_screen::show_counter(apply_screen::DELETIONS_COLUMN, totals_.deletions);
  reposition(REPOSITION_DELETE);
}

void Merge::compare_and_log_change() {
  HistoryRecord& r = s_.last_state;
  const BaseEntry& e = s_.entry;
  const bool was_deleted = r.event[0] == 'D';
  if (e.directory) {
    if (!was_deleted) return;  // a directory's data are never compared
    stamp(r);
    set_field(r.event, 1, "A");
    count_addition();
    add_record(r, MSG_CHANGE_ADD);
    reposition(REPOSITION_CHANGE);
    return;
  }
  if (!was_deleted && !file_data_differ(e.line, r)) return;
  take_file_data(e.line, r);
  stamp(r);
  if (was_deleted) {
    set_field(r.event, 1, "A");
    count_addition();
  } else {
    set_field(r.event, 1, "C");
    ++totals_.changes;
    ++totals_.total_on_file;
    apply_screen::show_counter(apply_screen::CHANGES_COLUMN, totals_.changes);
  }
  add_record(r, MSG_CHANGE_ADD);
  reposition(REPOSITION_CHANGE);
}

void Merge::reposition(int type) {
  HistoryRecord& next = s_.next_record;
  if (next.event[0] == '\0') return;  // the walk is over
  char key[DB_MAX_KEY_LENGTH + 1];
  key_x11(next, static_cast<int>(width_), key);
  if (db_find(FILE_HISTORY, KEY_BY_PATH, key, &next) != 0)
    fail_with_message(loader_, MSG_REPOSITION, db_error(), type, &next);
}

}  // namespace

void apply_run(Loader& loader) {
  auto state = std::make_unique<MergeState>();
  Merge(loader, *state).run();
}

}  // namespace kv
