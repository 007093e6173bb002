// Event and disk space rows from the open history.
#include "export/exporter.h"

#include <optional>

#include "db/access.h"
#include "model/disk_space.h"
#include "screen/console.h"

namespace kv {
namespace {

constexpr std::size_t FLUSH_AT = 1 << 16;
constexpr unsigned STOP_CHECK_EVERY = 4096;

// A fixed field's characters up to the width or a NUL, trailing blanks
// dropped.
std::string_view trimmed(const char* field, int width) {
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(width) && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return {field, n};
}

// yyyymmdd + hhmmss as yyyy-mm-ddThh:mm:ss.
void append_iso(std::string& out, const char* date, const char* time) {
  const char iso[19] = {date[0], date[1], date[2], date[3], '-', date[4], date[5], '-', date[6], date[7], 'T',
                        time[0], time[1], ':', time[2], time[3], ':', time[4], time[5]};
  append_cp437(out, std::string_view(iso, sizeof iso));
}

// Rows collected in a buffer, written when it is large and at the end.
class RowBuffer {
 public:
  explicit RowBuffer(ExportOutput& out) : out_(out) { buffer_.reserve(FLUSH_AT + 4096); }
  std::string& text() { return buffer_; }
  // False once a write has failed.
  bool row_done() { return buffer_.size() < FLUSH_AT || flush(); }
  bool flush() {
    if (!buffer_.empty() && !out_.write(buffer_)) return false;
    buffer_.clear();
    return true;
  }

 private:
  ExportOutput& out_;
  std::string buffer_;
};

class EventRows {
 public:
  EventRows(const ExportJob& job, RowBuffer& rows)
      : job_(job), rows_(rows), writer_(job.options.format, event_columns(job.options.comments)) {}

  void header() { writer_.header(rows_.text()); }

  void row(const HistoryRecord& r) {
    std::string& out = rows_.text();
    const int w = job_.path_width;
    const std::string_view path = trimmed(r.path, w);
    const std::string_view name = trimmed(r.file_name, 8);
    const std::string_view ext = trimmed(r.file_ext, 3);

    scratch_.clear();
    append_iso(scratch_, r.log_date, r.log_time);
    writer_.text(out, scratch_);
    cp437_field(out, trimmed(r.event, 1));
    cp437_field(out, trimmed(r.entry_kind, 1));
    cp437_field(out, path);
    cp437_field(out, name);
    cp437_field(out, ext);
    cp437_field(out, trimmed(r.file_size, 10));
    cp437_field(out, trimmed(r.file_date, 8));
    cp437_field(out, trimmed(r.file_time, 6));
    cp437_field(out, trimmed(r.crc1, 4));
    cp437_field(out, trimmed(r.crc2, 4));
    long_names(out, r, path, name, ext);
    if (job_.options.comments) comments(out, r);
    writer_.end_row(out);
  }

 private:
  void cp437_field(std::string& out, std::string_view bytes) {
    scratch_.clear();
    append_cp437(scratch_, bytes);
    writer_.text(out, scratch_);
  }

  void long_names(std::string& out, const HistoryRecord& r, std::string_view path,
                  std::string_view name, std::string_view ext) {
    const NameMap* map = job_.names;
    if (map == nullptr || !map->is_open()) {
      writer_.text(out, {});
      writer_.text(out, {});
      return;
    }
    std::string stamp(r.log_date, 8);
    stamp.append(r.log_time, 6);
    // Events come directory by directory: one look-up per directory and run.
    if (path != cached_path_ || stamp != cached_stamp_) {
      cached_path_.assign(path);
      cached_stamp_ = stamp;
      const std::optional<std::string> real = map->real_directory(path, stamp);
      cached_real_path_ = real ? printable_name(*real) : std::string();
    }
    writer_.text(out, cached_real_path_);
    if (name.empty()) {
      writer_.text(out, {});
      return;
    }
    const std::optional<std::string> real = map->real_file_name(path, name, ext, stamp);
    if (real) {
      writer_.text(out, printable_name(*real));
    } else {
      // An 8.3 name that needs no alias is its own real name.
      scratch_.clear();
      append_cp437(scratch_, name);
      if (!ext.empty()) {
        scratch_ += '.';
        append_cp437(scratch_, ext);
      }
      writer_.text(out, scratch_);
    }
  }

  void comments(std::string& out, const HistoryRecord& r) {
    char key[DB_MAX_KEY_LENGTH + 1];
    key_x21(r, job_.path_width, key);
    scratch_.clear();
    if (db_find(FILE_COMMENT, KEY_COMMENT, key, &comment_) == 0) {
      std::size_t kept = 0;  // length up to the last non-empty line
      for (int i = 0; i < COMMENT_LINES; ++i) {
        if (i > 0) scratch_ += '\n';
        const std::string_view line = trimmed(comment_.comment[i], COMMENT_WIDTH);
        append_cp437(scratch_, line);
        if (!line.empty()) kept = scratch_.size();
      }
      scratch_.resize(kept);
    }
    writer_.text(out, scratch_);
  }

  const ExportJob& job_;
  RowBuffer& rows_;
  RowWriter writer_;
  std::string scratch_;
  std::string cached_path_, cached_stamp_, cached_real_path_ = {};
  CommentRecord comment_{};
};

// Records of both files begin with log_date and log_time.
template <typename Record>
bool in_run(const Record& r, const std::string& run) {
  return run.compare(0, 8, r.log_date, 8) == 0 && run.compare(8, 6, r.log_time, 6) == 0;
}

// The tests an X11 key answers without its record: the run, a file
// pattern's leaving out of directories, the criteria's dates and patterns.
bool key_passes(const ExportJob& job, const char* key) {
  const std::size_t w = static_cast<std::size_t>(job.path_width);
  if (!job.only_run.empty() && job.only_run.compare(0, 14, key + w + 11, 14) != 0) return false;
  if (!job.options.file_entry.empty() && is_directory_key(key, KEY_BY_PATH, job.path_width)) return false;
  const EventView view = key_view(key, KEY_BY_PATH, job.path_width);
  for (const SelectionCriteria& c : job.criteria) {
    if (selects(c, view)) return true;
  }
  return false;
}

// True when the key tests may leave out events: then the walk reads a
// record only for a key that passed.
bool narrows_by_key(const ExportJob& job) {
  const ExportOptions& o = job.options;
  return !job.only_run.empty() || !o.file_entry.empty() || !o.path_entries.empty() ||
         !o.from_entry.empty() || !o.to_entry.empty();
}

// The events in X11 order. A selection that the keys can answer walks the
// keys and reads only the records of keys that passed, as kvbrowse does:
// --last-run or a pattern then costs little more than the index. Without
// one every record is read anyway, and stepping with db_next saves the
// search that finding each key's record would take. The record decides
// the rest (the control record, the kind of event).
ExportEnd export_events(const ExportJob& job, RowBuffer& rows) {
  EventRows events(job, rows);
  events.header();
  const bool by_key = narrows_by_key(job);
  char key[DB_MAX_KEY_LENGTH + 1];
  HistoryRecord r{};
  auto step = [&](bool first) {
    if (!by_key) return first ? db_first(FILE_HISTORY, KEY_BY_PATH, &r) : db_next(FILE_HISTORY, KEY_BY_PATH, &r);
    for (int rc = first ? db_first_key(FILE_HISTORY, KEY_BY_PATH, key)
                        : db_next_key(FILE_HISTORY, KEY_BY_PATH, key);
         rc == 0; rc = db_next_key(FILE_HISTORY, KEY_BY_PATH, key)) {
      if (key_passes(job, key) && db_find(FILE_HISTORY, KEY_BY_PATH, key, &r) == 0) return 0;
    }
    return -1;
  };
  unsigned count = 0;
  for (int rc = step(true); rc == 0; rc = step(false)) {
    if (++count % STOP_CHECK_EVERY == 0 && break_flag_raised()) return ExportEnd::Stopped;
    if (r.entry_kind[0] == 'H' || !export_selects(job.criteria, r, job.path_width)) continue;
    if (!job.only_run.empty() && !in_run(r, job.only_run)) continue;
    if (r.entry_kind[0] == 'P' && !job.options.file_entry.empty()) continue;
    events.row(r);
    if (!rows.row_done()) return ExportEnd::OutputFailed;
  }
  return ExportEnd::Done;
}

ExportEnd export_space(const ExportJob& job, RowBuffer& rows) {
  RowWriter writer(job.options.format, space_columns());
  writer.header(rows.text());
  bool failed = false;
  std::string scratch;
  const SelectionCriteria& dates = job.criteria.front();
  for_each_disk_space_record([&](const DiskSpaceRecord& r) {
    if (failed) return;
    if (!job.only_run.empty() && !in_run(r, job.only_run)) return;
    const std::string_view logged(r.log_date, 8);
    if (logged < std::string_view(dates.date_from, 8) || logged > std::string_view(dates.date_to, 8)) return;
    std::string& out = rows.text();
    scratch.clear();
    append_cp437(scratch, trimmed(r.drive, 1));
    writer.text(out, scratch);
    scratch.clear();
    append_iso(scratch, r.log_date, r.log_time);
    writer.text(out, scratch);
    const SpaceTotal total = read_space_total(r);
    if (total.state == SpaceTotal::State::Unreadable) {
      writer.null(out);
    } else {
      writer.integer(out, total.value);
    }
    writer.boolean(out, total.state == SpaceTotal::State::Overflow);
    writer.end_row(out);
    failed = !rows.row_done();
  });
  return failed ? ExportEnd::OutputFailed : ExportEnd::Done;
}

}  // namespace

std::vector<std::string> event_columns(bool comments) {
  std::vector<std::string> names = {"logged", "event",     "kind", "path", "name",
                                    "ext",    "size",      "file_date", "file_time", "crc1",
                                    "crc2",   "long_path", "long_name"};
  if (comments) names.push_back("comments");
  return names;
}

std::vector<std::string> space_columns() { return {"drive", "logged", "total", "overflow"}; }

ExportEnd run_export(const ExportJob& job, ExportOutput& out) {
  RowBuffer rows(out);
  const ExportEnd end = job.options.space ? export_space(job, rows) : export_events(job, rows);
  if (end != ExportEnd::Done) return end;
  return rows.flush() ? ExportEnd::Done : ExportEnd::OutputFailed;
}

std::string latest_run_stamp() {
  HistoryRecord control{};
  if (db_first(FILE_HISTORY, KEY_BY_PATH, &control) != 0 || control.entry_kind[0] != 'H') return {};
  // The control record's path: yyyymmdd, a blank, hhmmss.
  return std::string(control.path, 8) + std::string(control.path + 9, 6);
}

}  // namespace kv
