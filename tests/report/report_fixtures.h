// Small fixtures for the report tests: records built field by field, a
// record source over a vector, a byte sink in memory that can be told to
// fail, and a screen that only counts.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/history_schema.h"
#include "report/printer.h"
#include "report/report_writer.h"

namespace kv::test {

struct EventSpec {
  std::string path;
  std::string name;
  std::string ext;
  std::string log_date = "20240315";
  std::string log_time = "101500";
  char event = 'A';
  char kind = 'F';
  std::string size = "1234";
  std::string file_date = "03/01/24";
  std::string file_time = "09:30a";
  std::string crc1 = "AB12";
  std::string crc2 = "CD34";
};

// A file event with the other fields as EventSpec has them.
inline EventSpec file_event(const std::string& path, const std::string& name,
                            const std::string& ext, char event = 'A',
                            const std::string& date = "20240315") {
  EventSpec s;
  s.path = path;
  s.name = name;
  s.ext = ext;
  s.event = event;
  s.log_date = date;
  return s;
}

inline HistoryRecord make_record(const EventSpec& s, int width) {
  HistoryRecord r;
  std::memset(&r, 0, sizeof r);
  set_field(r.log_date, 8, s.log_date, '0');
  set_field(r.log_time, 6, s.log_time, '0');
  set_field(r.file_name, 8, s.name);
  set_field(r.file_ext, 3, s.ext);
  set_field(r.file_date, 8, s.file_date);
  set_field(r.file_time, 6, s.file_time);
  set_field(r.file_size, 10, s.size);
  set_field(r.crc1, 4, s.crc1);
  set_field(r.crc2, 4, s.crc2);
  r.entry_kind[0] = s.kind;
  r.event[0] = s.event;
  set_field(r.path, width, s.path);
  return r;
}

inline HistoryRecord control_record(int width) {
  EventSpec s;
  s.log_date = "00000000";
  s.log_time = "000000";
  s.kind = 'H';
  s.event = ' ';
  s.size = s.crc1 = s.crc2 = "";
  s.file_date = "00000000";
  s.file_time = "000000";
  s.path = "20240315 101500";
  return make_record(s, width);
}

inline HistoryRecord directory_record(const std::string& path, int width) {
  EventSpec s;
  s.path = path;
  s.kind = 'P';
  s.size = s.crc1 = s.crc2 = "";
  s.file_date = "00000000";
  s.file_time = "000000";
  return make_record(s, width);
}

inline std::string comment_key(const HistoryRecord& r) {
  return std::string(r.file_name) + r.file_ext + r.path + r.log_date + r.log_time;
}

// Records in the order given; comments by the key of their event.
class VectorSource : public ReportSource {
 public:
  std::vector<HistoryRecord> records;
  std::map<std::string, CommentRecord> comments;
  int lookups = 0;

  void add_comment(const HistoryRecord& r, const std::vector<std::string>& lines) {
    CommentRecord c;
    std::memset(&c, 0, sizeof c);
    for (int i = 0; i < COMMENT_LINES; ++i)
      set_field(c.comment[i], COMMENT_WIDTH, i < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(i)] : "");
    comments[comment_key(r)] = c;
  }
  bool next(HistoryRecord& record) override {
    if (pos_ >= records.size()) return false;
    record = records[pos_++];
    return true;
  }
  bool find_comment(const HistoryRecord& record, CommentRecord& comment) override {
    ++lookups;
    auto it = comments.find(comment_key(record));
    if (it == comments.end()) return false;
    comment = it->second;
    return true;
  }

 private:
  std::size_t pos_ = 0;
};

// Bytes in memory. Fails the first `fail_opens` opens, the first
// `fail_writes` writes, the write numbered `fail_write_number` (from 1) and
// the first `fail_ends` ends; takes nothing (would wait) on the first
// `stall_opens` opens and `stall_writes` writes; accepts at most
// `max_chunk` bytes per write. With `starts_over` it stands for a command:
// every open begins with no bytes, and a retry must send the report again.
class MemorySink : public PrinterSink {
 public:
  std::string bytes;
  int fail_opens = 0;
  int fail_writes = 0;
  int fail_write_number = 0;
  int fail_ends = 0;
  int stall_opens = 0;
  int stall_writes = 0;
  std::size_t max_chunk = 0;  // 0: no limit
  bool starts_over = false;
  int opens = 0, writes = 0, closes = 0, waits = 0;

  SinkStatus open() override {
    ++opens;
    if (fail_opens > 0) {
      --fail_opens;
      return SinkStatus::failed;
    }
    if (stall_opens > 0) {
      --stall_opens;
      return SinkStatus::waiting;
    }
    if (starts_over) bytes.clear();
    open_ = true;
    return SinkStatus::done;
  }
  bool is_open() const override { return open_; }
  long write(const char* data, std::size_t n) override {
    ++writes;
    if (fail_writes > 0 || writes == fail_write_number) {
      if (fail_writes > 0) --fail_writes;
      return -1;
    }
    if (stall_writes > 0) {
      --stall_writes;
      return 0;
    }
    if (max_chunk != 0) n = std::min(n, max_chunk);
    bytes.append(data, n);
    return static_cast<long>(n);
  }
  void wait(int) override { ++waits; }
  SinkStatus end() override {
    close();
    if (fail_ends == 0) return SinkStatus::done;
    --fail_ends;
    return SinkStatus::failed;
  }
  void close() override {
    if (open_) ++closes;
    open_ = false;
  }
  std::string error() const override { return "memory sink fault"; }
  bool starts_over_on_retry() const override { return starts_over; }

 private:
  bool open_ = false;
};

struct CountingScreen : ReportScreen {
  int polls = 0;
  std::int32_t records_shown = 0;
  int pages_shown = 0;
  void poll() override { ++polls; }
  void show_records_read(std::int32_t n) override { records_shown = n; }
  void show_pages_printed(int n) override { pages_shown = n; }
};

inline ReportClockTime fixed_clock_time() {
  ReportClockTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 15;
  t.minute = 7;
  return t;
}

// Splits printed bytes into pages (at each form feed) and lines (at CR LF).
inline std::vector<std::vector<std::string>> pages_of(const std::string& bytes) {
  std::vector<std::vector<std::string>> pages;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\f') {
      pages.emplace_back();
      ++i;
      continue;
    }
    std::size_t end = bytes.find("\r\n", i);
    std::size_t ff = bytes.find('\f', i);
    if (end == std::string::npos || (ff != std::string::npos && ff < end)) end = std::min(ff, bytes.size());
    if (pages.empty()) pages.emplace_back();
    pages.back().push_back(bytes.substr(i, end - i));
    i = end;
    if (i < bytes.size() && bytes[i] == '\r') i += 2;
  }
  return pages;
}

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

// Compares with a golden file; KV_UPDATE_GOLDEN=1 writes it instead (the
// new file must then be read and checked against the layout by hand).
inline std::string golden_mismatch(const std::string& name, const std::string& bytes) {
  auto path = golden_dir() / name;
  if (const char* up = std::getenv("KV_UPDATE_GOLDEN"); up && std::string(up) == "1") {
    std::ofstream(path, std::ios::binary) << bytes;
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing golden file " + path.string();
  std::stringstream ss;
  ss << in.rdbuf();
  std::string want = ss.str();
  if (want == bytes) return {};
  std::size_t at = 0;
  while (at < want.size() && at < bytes.size() && want[at] == bytes[at]) ++at;
  return name + ": first difference at byte " + std::to_string(at) + " (golden " +
         std::to_string(want.size()) + " bytes, output " + std::to_string(bytes.size()) + ")";
}

}  // namespace kv::test
