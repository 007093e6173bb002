// The whole-history checker: structure per file, then the schema, then
// every index against its records.
#include "maint/history_check.h"

#include <cstring>
#include <map>
#include <set>

#include "db/access.h"
#include "maint/quoted.h"
#include "model/history_schema.h"

namespace kv {

namespace {

using Where = CheckViolation::Where;

// An index and the record file and key it belongs to.
struct IndexOf {
  int file;  // dictionary file number
  int key;   // key number, from 1
  bool unique;
};
constexpr int INDEX_COUNT = 4;
constexpr IndexOf INDEXES[INDEX_COUNT] = {
    {FILE_HISTORY, KEY_BY_PATH, true},
    {FILE_HISTORY, KEY_BY_FILE, false},
    {FILE_COMMENT, KEY_COMMENT, true},
    {FILE_SPACE, KEY_SPACE, true},
};

std::string num(long long v) { return std::to_string(v); }

class HistoryChecker {
 public:
  explicit HistoryChecker(const HistoryFiles& files) : files_(files), space_(history_dictionary("", PATH_WIDTH_MAX)) {}

  std::vector<CheckViolation> run() {
    const bool width_known = adopt_width();
    check_lengths(width_known);
    check_structure();
    if (!width_known) {
      // Without a width only the disk space totals can be compared.
      cross_check(INDEX_X31);
      return std::move(out_);
    }
    gather_comment_keys();
    for (int i = 0; i < INDEX_COUNT; ++i) cross_check(i);
    report_orphan_comments();
    check_history_records();
    return std::move(out_);
  }

 private:
  static constexpr int INDEX_X11 = 0, INDEX_X12 = 1, INDEX_X31 = 3;

  const std::string& record_path(int f) const { return files_.paths[f]; }
  const std::string& index_path(int i) const { return files_.paths[3 + i]; }

  void add(const std::string& file, Where where, std::int32_t number, std::string message) {
    out_.push_back({file, where, number, std::move(message)});
    damaged_.insert(file);
  }
  bool sound(const std::string& file) const { return !damaged_.count(file); }

  // Each file's structure. A record file of the wrong record length is
  // checked alone and its indexes without it: comparing them with records
  // read at the wrong length would list every record.
  void check_structure() {
    for (int f : {FILE_HISTORY, FILE_COMMENT, FILE_SPACE}) {
      const bool paired = sound(record_path(f));
      std::vector<std::string> indexes;
      for (int i = 0; i < INDEX_COUNT; ++i)
        if (INDEXES[i].file == f) indexes.push_back(index_path(i));
      take(check_data_file(record_path(f), paired ? indexes : std::vector<std::string>{}));
      if (!paired)
        for (const std::string& index : indexes) take(check_index_file(index));
    }
  }
  void take(std::vector<CheckViolation> violations) {
    for (CheckViolation& v : violations) {
      damaged_.insert(v.file);
      out_.push_back(std::move(v));
    }
  }

  // The path width from NAME.D01's record length; false when there is none.
  bool adopt_width() {
    RecordFileReader d01;
    if (!d01.open(record_path(FILE_HISTORY))) return false;
    const int length = d01.header().record_length;
    const int width = length - HISTORY_FIXED;
    if (width < PATH_WIDTH_MIN || width > PATH_WIDTH_MAX) {
      add(record_path(FILE_HISTORY), Where::Header, 0,
          "record_length " + num(length) + " gives a path width of " + num(width) + ", outside " +
              num(PATH_WIDTH_MIN) + ".." + num(PATH_WIDTH_MAX));
      return false;
    }
    width_ = width;
    dictionary_ = history_dictionary("", width);
    return true;
  }

  const DbFileDef& file_def(int f) const { return f == FILE_SPACE ? space_.files[f] : dictionary_.files[f]; }
  int key_length(int i) const { return file_def(INDEXES[i].file).keys[INDEXES[i].key - 1].key_length; }

  // " for path width W" where file f's lengths depend on it.
  std::string of_width(int f) const { return f == FILE_SPACE ? "" : " for path width " + num(width_); }

  // Record and key lengths are those of the width (without a width, only
  // those of the disk space totals can be known).
  void check_lengths(bool width_known) {
    for (int f : {FILE_COMMENT, FILE_SPACE}) {
      RecordFileReader r;
      const int want = file_def(f).record_length;
      if ((width_known || f == FILE_SPACE) && r.open(record_path(f)) && r.header().record_length != want)
        add(record_path(f), Where::Header, 0,
            "record_length " + num(r.header().record_length) + " instead of " + num(want) + of_width(f));
    }
    for (int i = 0; i < INDEX_COUNT; ++i) {
      IndexHeader h;
      if ((width_known || i == INDEX_X31) && read_index_header(index_path(i), h) && h.key_length != key_length(i))
        add(index_path(i), Where::Header, 0,
            "key_length " + num(h.key_length) + " instead of " + num(key_length(i)) + of_width(INDEXES[i].file));
    }
  }

  // Every entry of index i holds the key its record builds; a unique
  // index holds no key twice. Notes the first X11 record (the control
  // record) and crosses off the comments' keys met in X12.
  void cross_check(int i) {
    const IndexOf& of = INDEXES[i];
    const std::string index = index_path(i), records = record_path(of.file);
    if (!sound(index) || !sound(records)) return;
    RecordFileReader reader;
    if (!reader.open(records)) return;
    const DbFileDef& def = file_def(of.file);
    const int length = key_length(i);
    const auto size = static_cast<std::size_t>(length);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(reader.header().record_length));
    std::uint8_t built[DB_MAX_KEY_LENGTH + 1];
    std::vector<std::uint8_t> previous;
    std::int32_t previous_record = 0;
    for_each_index_entry(index, [&](const IndexEntry& e) {
      if (!reader.read(e.record, record.data())) return true;  // the structural check has said so
      db_build_key_with(def, of.key, record.data(), reinterpret_cast<char*>(built));
      if (std::memcmp(built, e.key, size) != 0)
        add(index, Where::Node, e.node,
            "entry " + num(e.position) + " files record " + num(e.record) + " under " + quoted(e.key, length) +
                ", but the record's key is " + quoted(built, length));
      if (of.unique && !previous.empty() && std::memcmp(previous.data(), e.key, size) == 0)
        add(index, Where::Node, e.node,
            "records " + num(previous_record) + " and " + num(e.record) + " share the key " + quoted(e.key, length) +
                " in a unique index");
      if (i == INDEX_X11 && previous.empty()) control_record_ = e.record;
      if (i == INDEX_X12) comment_keys_.erase(std::string(reinterpret_cast<const char*>(e.key), size));
      previous.assign(e.key, e.key + length);
      previous_record = e.record;
      return true;
    });
    if (i == INDEX_X12) x12_walked_ = true;
  }

  // The comments' keys, for the X12 walk to cross off: a comment's X21 key
  // is the X12 key of the event it belongs to.
  void gather_comment_keys() {
    const std::string path = record_path(FILE_COMMENT);
    RecordFileReader reader;
    if (!sound(path) || !reader.open(path)) return;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(reader.header().record_length));
    char key[DB_MAX_KEY_LENGTH + 1];
    const auto length = static_cast<std::size_t>(file_def(FILE_COMMENT).keys[KEY_COMMENT - 1].key_length);
    for (std::int32_t n = 1; n < reader.limit(); ++n) {
      if (!reader.read(n, record.data()) || record[0] == REC_DELETED_BYTE) continue;
      db_build_key_with(file_def(FILE_COMMENT), KEY_COMMENT, record.data(), key);
      comment_keys_.emplace(std::string(key, length), n);
    }
  }

  void report_orphan_comments() {
    if (!x12_walked_) return;
    for (const auto& [key, n] : comment_keys_)
      add(record_path(FILE_COMMENT), Where::Record, n,
          "comment on an event that is not in the history: " +
              quoted(key.data(), static_cast<int>(key.size())));
  }

  // The kind and event of every record, one control record, and the
  // control record's fields.
  void check_history_records() {
    const std::string path = record_path(FILE_HISTORY);
    RecordFileReader reader;
    if (!reader.open(path)) return;
    HistoryRecord r;
    std::vector<std::int32_t> controls;
    std::int32_t live = 0;
    for (std::int32_t n = 1; n < reader.limit(); ++n) {
      std::memset(&r, 0, sizeof r);
      if (!reader.read(n, &r) || static_cast<std::uint8_t>(r.log_date[0]) == REC_DELETED_BYTE) continue;
      ++live;
      if (r.entry_kind[0] == 'H') {
        controls.push_back(n);
      } else if (n != control_record_) {
        if (r.entry_kind[0] != 'P' && r.entry_kind[0] != 'F')
          add(path, Where::Record, n, "entry_kind " + quoted(r.entry_kind, 1) + " is none of 'P', 'F', 'H'");
        if (r.event[0] != 'A' && r.event[0] != 'C' && r.event[0] != 'D')
          add(path, Where::Record, n, "event " + quoted(r.event, 1) + " is none of 'A', 'C', 'D'");
      }
    }
    if (live == 0) {
      add(path, Where::Header, 0, "no records: the control record is missing");
      return;
    }
    // The control record is the first in X11 order; without a sound X11,
    // the first of kind 'H'.
    std::int32_t control = control_record_ ? control_record_ : controls.empty() ? 0 : controls.front();
    for (std::int32_t n : controls)
      if (n != control)
        add(path, Where::Record, n, "a second control record (entry_kind 'H'); record " + num(control) + " is the control record");
    if (control_record_ != 0) check_control_record(reader, control_record_);
  }

  void check_control_record(const RecordFileReader& reader, std::int32_t n) {
    const std::string path = record_path(FILE_HISTORY);
    HistoryRecord r;
    std::memset(&r, 0, sizeof r);
    if (!reader.read(n, &r)) return;
    const std::string what = "the control record (first in " + index_path(INDEX_X11) + ") ";
    if (r.entry_kind[0] != 'H')
      add(path, Where::Record, n, what + "has entry_kind " + quoted(r.entry_kind, 1) + ", not 'H'");
    if (std::memcmp(r.log_date, "00000000", 8) != 0 || std::memcmp(r.log_time, "000000", 6) != 0)
      add(path, Where::Record, n,
          what + "has log date and time " + quoted(r.log_date, 8) + " " + quoted(r.log_time, 6) + ", not zeros");
    bool stamp = r.path[8] == ' ';
    for (int i = 0; i < 15; ++i)
      if (i != 8 && (r.path[i] < '0' || r.path[i] > '9')) stamp = false;
    if (!stamp)
      add(path, Where::Record, n, what + "has no run stamp \"yyyymmdd hhmmss\" as its path: " + quoted(r.path, 15));
  }

  HistoryFiles files_;
  DbDictionary space_;       // for the width-free file 2
  DbDictionary dictionary_;  // the history's dictionary at its width
  int width_ = PATH_WIDTH_MAX;
  std::vector<CheckViolation> out_;
  std::set<std::string> damaged_;  // files with a violation
  std::int32_t control_record_ = 0;
  std::map<std::string, std::int32_t> comment_keys_;  // comment key -> record
  bool x12_walked_ = false;
};

}  // namespace

HistoryFiles history_files(const std::string& prefix, const std::string& history_name) {
  const DbDictionary d = history_dictionary(history_name, PATH_WIDTH_MAX);
  HistoryFiles files;
  for (int f = 0; f < 3; ++f) files.paths[f] = prefix + d.files[f].data_file_name;
  for (int i = 0; i < INDEX_COUNT; ++i) files.paths[3 + i] = prefix + d.files[INDEXES[i].file].keys[INDEXES[i].key - 1].key_file_name;
  return files;
}

std::vector<CheckViolation> check_history(const HistoryFiles& files) { return HistoryChecker(files).run(); }

std::vector<CheckViolation> check_history(const std::string& prefix, const std::string& history_name) {
  return check_history(history_files(prefix, history_name));
}

}  // namespace kv
