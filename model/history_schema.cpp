#include "model/history_schema.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/base_file.h"

namespace kv {

namespace {

constexpr std::string_view PLACEHOLDER = "XXXXXXXX";
// The fixed part of a HistoryRecord before its path and the path's NUL.
constexpr int HISTORY_FIXED = 71;

// Indexes of the seven names in HistorySchema::file_names, in the order the
// history lists them.
constexpr const char* SUFFIXES[7] = {".D01", ".D02", ".D03", ".X11", ".X12", ".X21", ".X31"};

DbKeyDef key(const char* name, int length, std::initializer_list<int> segments) {
  DbKeyDef k;
  k.key_file_name = name;
  k.key_length = length;
  int i = 0;
  for (int s : segments) k.key_segments[i++] = s;
  return k;
}

DbDictionary make_template() {
  DbDictionary d;
  d.files[FILE_HISTORY].data_file_name = "XXXXXXXX.D01";
  d.files[FILE_HISTORY].record_length = 201;
  d.files[FILE_HISTORY].keys[0] = key("XXXXXXXX.X11", 155, {70, 16, 25, 0, 9});
  d.files[FILE_HISTORY].keys[1] = key("XXXXXXXX.X12", 155, {16, 25, 70, 0, 9});
  d.files[FILE_COMMENT].data_file_name = "XXXXXXXX.D02";
  d.files[FILE_COMMENT].record_length = 872;
  d.files[FILE_COMMENT].keys[0] = key("XXXXXXXX.X21", 155, {16, 25, 741, 0, 9});
  d.files[FILE_SPACE].data_file_name = "XXXXXXXX.D03";
  d.files[FILE_SPACE].record_length = 30;
  d.files[FILE_SPACE].keys[0] = key("XXXXXXXX.X31", 15, {0, 9, 16});
  return d;
}

std::string replace_placeholder(const std::string& templ, const std::string& name) {
  std::string out = templ;
  std::size_t at = out.find(PLACEHOLDER);
  if (at != std::string::npos) out.replace(at, PLACEHOLDER.size(), name);
  return out;
}

// Installs the template with the current names and width applied.
void install_dictionary() {
  HistorySchema& s = history_schema();
  DbDictionary d = make_template();
  // Once the names are derived the placeholder gives way to the history
  // name, even an empty one (a base file name such as ".TXT"), so the
  // dictionary always names the files that the existence test looks at.
  if (!s.file_names[0].empty()) {
    for (auto& file : d.files) {
      if (file.record_length == 0) break;
      file.data_file_name = replace_placeholder(file.data_file_name, s.history_name);
      for (auto& k : file.keys) {
        if (k.key_length == 0) break;
        k.key_file_name = replace_placeholder(k.key_file_name, s.history_name);
      }
    }
  }
  const int d130 = PATH_WIDTH_MAX - s.path_width;
  d.files[FILE_HISTORY].record_length -= d130;
  d.files[FILE_COMMENT].record_length -= d130;
  d.files[FILE_HISTORY].keys[0].key_length -= d130;
  d.files[FILE_HISTORY].keys[1].key_length -= d130;
  d.files[FILE_COMMENT].keys[0].key_length -= d130;
  db_set_dictionary(d);
}

}  // namespace

HistorySchema& history_schema() {
  static HistorySchema schema;
  return schema;
}

void schema_reset() {
  history_schema() = HistorySchema{};
  install_dictionary();
}

void derive_history_names(const std::string& reduced_base_name) {
  HistorySchema& s = history_schema();
  s.history_name = history_name_of(reduced_base_name);
  for (int i = 0; i < 7; ++i) s.file_names[i] = s.history_name + SUFFIXES[i];
  install_dictionary();
}

bool adopt_path_width() {
  HistorySchema& s = history_schema();
  s.path_width = PATH_WIDTH_MAX;
  std::FILE* f = std::fopen(s.file_names[0].c_str(), "rb");
  if (!f) {
    install_dictionary();
    return true;
  }
  unsigned char header[10];
  std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  bool ok = false;
  if (got == sizeof header) {
    // record_length: 16-bit little-endian at offset 8.
    int record_length = static_cast<std::int16_t>(header[8] | (header[9] << 8));
    int width = record_length - HISTORY_FIXED;
    if (width >= PATH_WIDTH_MIN && width <= PATH_WIDTH_MAX) {
      s.path_width = width;
      ok = true;
    }
  }
  install_dictionary();
  return ok;
}

void set_path_width(int w) {
  history_schema().path_width = std::clamp(w, PATH_WIDTH_MIN, PATH_WIDTH_MAX);
  install_dictionary();
}

int path_width() { return history_schema().path_width; }

bool history_files_exist() {
  for (const std::string& name : history_schema().file_names) {
    if (name.empty()) return false;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
  }
  return true;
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

void clear_history_record(HistoryRecord& r) {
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
  set_path(r, "");
}

void set_path(HistoryRecord& r, std::string_view path) {
  set_field(r.path, path_width(), path);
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
  int finish() {
    out[length] = '\0';
    return length;
  }
};
}  // namespace

int key_x11(const HistoryRecord& r, char* key) {
  KeyWriter w{key};
  w.add(r.path, path_width());
  w.add(r.file_name, 8);
  w.add(r.file_ext, 3);
  w.add(r.log_date, 8);
  w.add(r.log_time, 6);
  return w.finish();
}

// File order: name, extension, path, log date, log time. HistoryRecord
// and CommentRecord share these fields under the same names.
template <class Record>
int file_order_key(const Record& r, char* key) {
  KeyWriter w{key};
  w.add(r.file_name, 8);
  w.add(r.file_ext, 3);
  w.add(r.path, path_width());
  w.add(r.log_date, 8);
  w.add(r.log_time, 6);
  return w.finish();
}

int key_x12(const HistoryRecord& r, char* key) { return file_order_key(r, key); }
// The comment key of an event is its file-order key.
int key_x21(const HistoryRecord& r, char* key) { return file_order_key(r, key); }
int key_x21(const CommentRecord& c, char* key) { return file_order_key(c, key); }

int key_x31(std::string_view log_date, std::string_view log_time, char drive, char* key) {
  char date[9], time[7], d[2] = {drive, '\0'};
  set_field(date, 8, log_date, '0');
  set_field(time, 6, log_time, '0');
  KeyWriter w{key};
  w.add(date, 8);
  w.add(time, 6);
  w.add(d, 1);
  return w.finish();
}

}  // namespace kv
