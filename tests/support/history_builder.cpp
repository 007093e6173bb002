/*
 * Helpers for tests that build base files, run the apply program without a terminal, and read back
 * the history database it writes. open_history resets engine state, derives the history file names
 * from the base name, takes the path width from the history header, and opens the history, comment
 * and space files. close_history undoes that, and each reader wraps one open and one close, so
 * calls do not depend on each other. The line builders produce the fixed-column text of a base
 * file, and apply_headless captures the program's output, log and end status. history_path_width
 * and set_history_record_length read or patch the .D01 header bytes directly.
 */
#include "support/history_builder.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "apply/kvapply.h"
#include "db/access.h"
#include "db/check.h"
#include "model/base_file.h"
#include "screen/console.h"
#include "screen/skeleton.h"
#include "support/scripted_run.h"

namespace kv::test {

namespace {

// Pads with spaces but never truncates: padded("AB", 3) is "AB ", and padded("ABCD", 3) stays
// "ABCD".
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  out.resize(std::max(width, out.size()), ' ');
  return out;
}

}  // namespace

// The order matters: state is reset, the name is reduced in place, the file names are derived from
// it, and then the path width is taken from the header, throwing if the header gives none.
void open_history(const std::string& base_name) {
  db_reset_state();
  schema_reset();
  std::string name = base_name;
  reduce_base_name(name);
  derive_history_names(name);
  if (!adopt_path_width()) throw std::runtime_error("history header gives no path width");
  // A fatal engine error surfaces in the test as a runtime_error carrying the engine's message.
  db_set_system_error_handler(
      [] { throw std::runtime_error(std::string("engine: ") + db_error_message(db_error())); });
  static constexpr int FILES[] = {FILE_HISTORY, FILE_COMMENT, FILE_SPACE, -1};
  db_open("", FILES);
}

// Resetting after the close lets the next open_history start from fresh state.
void close_history() {
  db_close();
  db_reset_state();
}

namespace {

// Fields are fixed width with no terminator. Trailing spaces are dropped, and an all-space field
// gives an empty string.
std::string trimmed(const char* field, int width) {
  std::string_view v(field, static_cast<std::size_t>(width));
  const std::size_t end = v.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : v.substr(0, end + 1));
}

}  // namespace

// padded never shortens, so resize cuts a long line to 66 characters. With the final dot the line
// is always 67 characters.
std::string header_line(std::string_view date, std::string_view time) {
  std::string line = std::string(HEADER_TEXT) + std::string(time) + " ON   " + std::string(date);
  line = padded(line, 66);
  line.resize(66);
  return line + ".";
}

std::string dir_line(std::string_view path) { return "D       " + std::string(path); }

std::string file_line(std::string_view name, std::string_view ext, std::string_view size,
                      std::string_view date, std::string_view time, std::string_view crc1,
                      std::string_view crc2) {
  // Each field is padded to its column width but not cut, so a field that is too long shifts every
  // later column.
  return "  F     " + padded(name, 8) + "  " + padded(ext, 3) + "   " + padded(size, 10) + " " +
         padded(date, 8) + "  " + padded(time, 6) + "   " + padded(crc1, 4) + "  " +
         padded(crc2, 4);
}

std::string word_line(std::string_view name, std::string_view ext, std::string_view word) {
  return "  F     " + padded(name, 8) + "  " + padded(ext, 3) + "   " + std::string(word);
}

std::string base_file(std::string_view date, std::string_view time,
                      const std::vector<std::string>& lines) {
  std::string text = header_line(date, time) + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

ApplyOutcome apply_headless(const std::string& base_name, const ApplyOptions& options) {
  std::ostringstream log;
  HeadlessConsole console(log);
  RecordingStarter starter;
  std::ostringstream out;
  const char* argv[] = {"KVAPPLY", base_name.c_str(), nullptr};
  ApplyOutcome outcome;
  try {
    // apply_main is expected to end by throwing ProgramEnd. If it returns instead, status and
    // return_program_started keep ApplyOutcome's defaults.
    apply_main(console, starter, out, 2, argv, options);
  } catch (const ProgramEnd& end) {
    outcome.status = end.status;
    outcome.return_program_started = end.return_program_started;
  }
  // end_run runs on both paths before the captured streams are read.
  end_run();
  outcome.out = out.str();
  outcome.log = log.str();
  return outcome;
}

namespace {
// Every record of dictionary file f in the order of its key k.
template <typename Record>
std::vector<Record> read_all(const std::string& base_name, int f, int k) {
  open_history(base_name);
  std::vector<Record> records;
  Record r;
  // db_first and db_next return 0 while they deliver a record, and the first other code ends the
  // loop. r is copied into the vector on each pass.
  for (int rc = db_first(f, k, &r); rc == 0; rc = db_next(f, k, &r)) records.push_back(r);
  close_history();
  return records;
}
}  // namespace

std::vector<HistoryRecord> history_records(const std::string& base_name) {
  return read_all<HistoryRecord>(base_name, FILE_HISTORY, KEY_BY_PATH);
}

std::vector<DiskSpaceRecord> disk_space_records(const std::string& base_name) {
  return read_all<DiskSpaceRecord>(base_name, FILE_SPACE, KEY_SPACE);
}

int history_path_width(const std::string& base_name) {
  std::string name = base_name;
  reduce_base_name(name);
  const std::string d01 = history_name_of(name) + ".D01";
  std::FILE* f = std::fopen(d01.c_str(), "rb");
  if (!f) return -1;
  unsigned char header[10] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got != sizeof header) return -1;
  // Bytes 8-9 hold the record length, little-endian, and the path width is that length less 71, so
  // a length of 151 gives 80. A missing or shorter file gives -1.
  return (header[8] | (header[9] << 8)) - 71;
}

void set_history_record_length(const std::string& base_name, int length) {
  std::string name = base_name;
  reduce_base_name(name);
  std::FILE* f = std::fopen((history_name_of(name) + ".D01").c_str(), "r+b");
  // On failure, ASSERT_ inside a void function returns from it, so this helper ends without
  // writing.
  ASSERT_NE(f, nullptr) << "no history for " << base_name;
  const unsigned char bytes[2] = {static_cast<unsigned char>(length & 0xFF),
                                  static_cast<unsigned char>((length >> 8) & 0xFF)};
  // record_length: 16 bits little-endian at offset 8.
  const bool written = std::fseek(f, 8, SEEK_SET) == 0 && std::fwrite(bytes, 1, 2, f) == 2;
  // The file is closed before the write result is asserted, so a failed assertion does not leave
  // it open.
  std::fclose(f);
  ASSERT_TRUE(written);
}

// Fields are joined with | in record order, and the path is cut to path_width() and stripped of
// trailing spaces.
std::string describe(const HistoryRecord& r) {
  const int width = path_width();
  std::string s;
  for (const std::string& part :
       {std::string(r.log_date, 8), std::string(r.log_time, 6), std::string(r.file_name, 8),
        std::string(r.file_ext, 3), std::string(r.file_date, 8), std::string(r.file_time, 6),
        std::string(r.file_size, 10), std::string(r.crc1, 4), std::string(r.crc2, 4),
        std::string(r.entry_kind, 1), std::string(r.event, 1)})
    s += part + "|";
  return s + trimmed(r.path, width);
}

std::vector<std::string> history_file_bytes(const TempDir& dir, const std::string& history_name) {
  std::vector<std::string> out;
  // The seven files are read in a fixed order, so two snapshots compare element by element.
  for (const char* ext : {".D01", ".D02", ".D03", ".X11", ".X12", ".X21", ".X31"})
    out.push_back(dir.read(history_name + ext));
  return out;
}

std::vector<std::string> history_faults(const std::string& history_name) {
  const std::string& n = history_name;
  std::vector<std::string> faults;
  auto add = [&](const std::vector<CheckViolation>& found) {
    for (const CheckViolation& v : found) faults.push_back(format_violation(v));
  };
  // Each data file is checked against its own index files. An empty result means the checker found
  // nothing to report.
  add(check_data_file(n + ".D01", {n + ".X11", n + ".X12"}));
  add(check_data_file(n + ".D02", {n + ".X21"}));
  add(check_data_file(n + ".D03", {n + ".X31"}));
  return faults;
}

std::string describe(const DiskSpaceRecord& r) {
  return std::string(r.log_date, 8) + "|" + std::string(r.log_time, 6) + "|" +
         std::string(r.drive, 1) + "|" + std::string(r.space_total, 11);
}

namespace {
template <typename Record>
std::vector<std::string> described_with(const std::vector<Record>& records,
                                         std::string_view prefix) {
  std::vector<std::string> out;
  for (const Record& r : records) {
    std::string d = describe(r);
    // The comparison fails for a description shorter than the prefix, and an empty prefix keeps
    // every record.
    if (d.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(d));
  }
  return out;
}
}  // namespace

std::vector<std::string> described_records(const std::string& base_name,
                                           std::string_view prefix) {
  return described_with(history_records(base_name), prefix);
}

std::vector<std::string> described_disk_space(const std::string& base_name,
                                              std::string_view prefix) {
  return described_with(disk_space_records(base_name), prefix);
}

}  // namespace kv::test
