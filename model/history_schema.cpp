#include "model/history_schema.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/record_file.h"
#include "model/base_file.h"

namespace kv {

namespace {

constexpr std::string_view PLACEHOLDER = "XXXXXXXX";

// Indexes of the seven names in HistorySchema::file_names, in the order the
// history lists them.
constexpr const char* SUFFIXES[7] = {".D01", ".D02", ".D03", ".X11", ".X12", ".X21", ".X31"};

// Key segments are the record offsets of their fields.
DbKeyDef key(const char* name, int length, std::initializer_list<std::size_t> segments) {
  DbKeyDef k;
  k.key_file_name = name;
  k.key_length = length;
  int i = 0;
  for (std::size_t s : segments) k.key_segments[i++] = static_cast<int>(s);
  return k;
}

// The dictionary for path width 130, built from the record images.
DbDictionary make_template() {
  using H = HistoryRecord;
  using C = CommentRecord;
  using S = DiskSpaceRecord;
  const int path_keys = sequence_key_length(PATH_WIDTH_MAX);
  DbDictionary d;
  d.files[FILE_HISTORY].data_file_name = "XXXXXXXX.D01";
  d.files[FILE_HISTORY].record_length = sizeof(H);
  d.files[FILE_HISTORY].keys[0] =
      key("XXXXXXXX.X11", path_keys, {offsetof(H, path), offsetof(H, file_name),
                                      offsetof(H, file_ext), offsetof(H, log_date),
                                      offsetof(H, log_time)});
  d.files[FILE_HISTORY].keys[1] =
      key("XXXXXXXX.X12", path_keys, {offsetof(H, file_name), offsetof(H, file_ext),
                                      offsetof(H, path), offsetof(H, log_date),
                                      offsetof(H, log_time)});
  d.files[FILE_COMMENT].data_file_name = "XXXXXXXX.D02";
  d.files[FILE_COMMENT].record_length = sizeof(C);
  d.files[FILE_COMMENT].keys[0] =
      key("XXXXXXXX.X21", path_keys, {offsetof(C, file_name), offsetof(C, file_ext),
                                      offsetof(C, path), offsetof(C, log_date),
                                      offsetof(C, log_time)});
  d.files[FILE_SPACE].data_file_name = "XXXXXXXX.D03";
  d.files[FILE_SPACE].record_length = sizeof(S);
  d.files[FILE_SPACE].keys[0] =
      key("XXXXXXXX.X31", field_width(sizeof(S::log_date)) + field_width(sizeof(S::log_time)) +
                              field_width(sizeof(S::drive)),
          {offsetof(S, log_date), offsetof(S, log_time), offsetof(S, drive)});
  return d;
}

std::string replace_placeholder(const std::string& templ, const std::string& name) {
  std::string out = templ;
  std::size_t at = out.find(PLACEHOLDER);
  if (at != std::string::npos) out.replace(at, PLACEHOLDER.size(), name);
  return out;
}

// Installs the template with the current names and width applied. Once
// the names are derived the placeholder gives way to the history name,
// even an empty one (a base file name such as ".TXT"), so the dictionary
// always names the files that the existence test looks at.
void install_dictionary() {
  const HistorySchema& s = history_schema();
  const bool derived = !s.file_names[0].empty();
  db_set_dictionary(history_dictionary(derived ? s.directory + s.history_name : std::string(PLACEHOLDER), s.path_width));
}

}  // namespace

DbDictionary history_dictionary(const std::string& history_name, int width) {
  DbDictionary d = make_template();
  for (auto& file : d.files) {
    if (file.record_length == 0) break;
    file.data_file_name = replace_placeholder(file.data_file_name, history_name);
    for (auto& k : file.keys) {
      if (k.key_length == 0) break;
      k.key_file_name = replace_placeholder(k.key_file_name, history_name);
    }
  }
  const int d130 = PATH_WIDTH_MAX - width;
  d.files[FILE_HISTORY].record_length -= d130;
  d.files[FILE_COMMENT].record_length -= d130;
  d.files[FILE_HISTORY].keys[0].key_length -= d130;
  d.files[FILE_HISTORY].keys[1].key_length -= d130;
  d.files[FILE_COMMENT].keys[0].key_length -= d130;
  return d;
}

HistorySchema& history_schema() {
  static HistorySchema schema;
  return schema;
}

void schema_reset() {
  history_schema() = HistorySchema{};
  install_dictionary();
}

void derive_history_names(const std::string& base_path) {
  HistorySchema& s = history_schema();
  std::string reduced = base_path;
  reduce_base_name(reduced);
  s.history_name = history_name_of(reduced);
  s.directory = base_directory_of(base_path);
  for (int i = 0; i < 7; ++i) s.file_names[i] = history_file(SUFFIXES[i]);
  s.lock_name = history_file(".LCK");
  s.journal_name = history_file(".JNL");
  s.switch_name = history_file(".MNT");
  install_dictionary();
}
std::string history_file(std::string_view suffix) {
  const HistorySchema& s = history_schema();
  return s.directory + s.history_name + std::string(suffix);
}

bool adopt_path_width() {
  HistorySchema& s = history_schema();
  s.path_width = PATH_WIDTH_MAX;
  const std::string& name = s.file_names[0];
  bool ok = true;
  RecordHeader header;
  if (rec_peek_header(name, header)) {
    const int width = header.record_length - HISTORY_FIXED;
    ok = width >= PATH_WIDTH_MIN && width <= PATH_WIDTH_MAX;
    if (ok) s.path_width = width;
  } else if (::access(name.c_str(), R_OK | W_OK) == 0) {
    // The file opens but holds no whole header. One that is missing is no
    // history yet; one that cannot be opened is left to the history check
    // and the opening of the database, which say why.
    ok = false;
  }
  install_dictionary();
  return ok;
}

void set_path_width(int w) {
  history_schema().path_width = std::clamp(w, PATH_WIDTH_MIN, PATH_WIDTH_MAX);
  install_dictionary();
}

int path_width() { return history_schema().path_width; }

std::optional<int> parse_path_width(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int width = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    width = width * 10 + (c - '0');
  }
  if (width < PATH_WIDTH_MIN || width > PATH_WIDTH_MAX) return std::nullopt;
  return width;
}

void set_field(char* field, int width, std::string_view text, char fill) {
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(width));
  std::memcpy(field, text.data(), n);
  std::memset(field + n, fill, static_cast<std::size_t>(width) - n);
  field[width] = '\0';
}

std::string_view field_view(const char* field, int width) {
  return std::string_view(field, static_cast<std::size_t>(width));
}

std::string_view field_word(const char* field, int width) {
  int n = 0;
  while (n < width && field[n] != ' ' && field[n] != '\0') ++n;
  return std::string_view(field, static_cast<std::size_t>(n));
}

void clear_history_record(HistoryRecord& r, int path_width) {
  std::memset(&r, 0, sizeof r);
  set_field(r.log_date, 8, "", '0');
  set_field(r.log_time, 6, "", '0');
  set_field(r.file_name, 8, "");
  set_field(r.file_ext, 3, "");
  set_field(r.file_date, 8, "", '0');
  set_field(r.file_time, 6, "", '0');
  set_field(r.file_size, 10, "");
  set_field(r.crc1, 4, "");
  set_field(r.crc2, 4, "");
  set_field(r.entry_kind, 1, "");
  set_field(r.event, 1, "");
  set_path(r, "", path_width);
}

void set_path(HistoryRecord& r, std::string_view path, int path_width) {
  set_field(r.path, path_width, path);
}

namespace {
// Joins fields into a key buffer; each piece is copied at its full width.
struct KeyWriter {
  char* out;
  int length = 0;
  void add(const char* field, int width) {
    std::memcpy(out + length, field, static_cast<std::size_t>(width));
    length += width;
  }
  // A fixed-width text field: all of it but its NUL.
  template <std::size_t N>
  void add(const char (&field)[N]) {
    add(field, field_width(N));
  }
  int finish() {
    out[length] = '\0';
    return length;
  }
};
}  // namespace

int key_x11(const HistoryRecord& r, int path_width, char* key) {
  KeyWriter w{key};
  w.add(r.path, path_width);
  w.add(r.file_name);
  w.add(r.file_ext);
  w.add(r.log_date);
  w.add(r.log_time);
  return w.finish();
}

// File order: name, extension, path, log date, log time. HistoryRecord
// and CommentRecord share these fields under the same names.
template <class Record>
int file_order_key(const Record& r, int path_width, char* key) {
  KeyWriter w{key};
  w.add(r.file_name);
  w.add(r.file_ext);
  w.add(r.path, path_width);
  w.add(r.log_date);
  w.add(r.log_time);
  return w.finish();
}

int key_x12(const HistoryRecord& r, int path_width, char* key) {
  return file_order_key(r, path_width, key);
}
// The comment key of an event is its file-order key.
int key_x21(const HistoryRecord& r, int path_width, char* key) {
  return file_order_key(r, path_width, key);
}
int key_x21(const CommentRecord& c, int path_width, char* key) {
  return file_order_key(c, path_width, key);
}

int key_x31(std::string_view log_date, std::string_view log_time, char drive, char* key) {
  char date[sizeof(DiskSpaceRecord::log_date)];
  char time[sizeof(DiskSpaceRecord::log_time)];
  char d[sizeof(DiskSpaceRecord::drive)] = {drive, '\0'};
  set_field(date, field_width(sizeof date), log_date, '0');
  set_field(time, field_width(sizeof time), log_time, '0');
  KeyWriter w{key};
  w.add(date);
  w.add(time);
  w.add(d);
  return w.finish();
}

}  // namespace kv
