// Building and reading histories in tests: base file lines in the
// scanner's column format, kvapply run in-process (headless or with a
// scripted console), and the records of a history read back.
//
//   TempDir dir;
//   dir.write("RUN.TXT", base_file("03/14/1992", "09:15:30",
//                                  {dir_line("C:\\DOS"),
//                                   file_line("MEM", "EXE", "39818", "04/09/91",
//                                             "05:00a", "5E11", "0AF3")}));
//   ASSERT_EQ(apply_headless("RUN.TXT").status, 0);   // width: the largest path
//   auto records = history_records("RUN.TXT");        // X11 order
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "apply/kvapply.h"
#include "model/history_schema.h"
#include "support/temp_dir.h"

namespace kv::test {

// The header line of a run: date "mm/dd/yyyy", time "hh:mm:ss".
std::string header_line(std::string_view date, std::string_view time);
// "D       <path>"
std::string dir_line(std::string_view path);
// A file line with its size, date, time and check values in their columns.
std::string file_line(std::string_view name, std::string_view ext, std::string_view size,
                      std::string_view date = "01/01/92", std::string_view time = "12:00a",
                      std::string_view crc1 = "0000", std::string_view crc2 = "0000");
// A file line whose size column holds a word instead of the data.
std::string word_line(std::string_view name, std::string_view ext, std::string_view word);
// The header and the lines, each ended by a newline.
std::string base_file(std::string_view date, std::string_view time,
                      const std::vector<std::string>& lines);

struct ApplyOutcome {
  int status = -1;      // exit status; -1 when a scripted console ran out of keys
  std::string out;      // standard output (the totals)
  std::string log;      // message box text (the console's log)
  bool return_program_started = false;
};

// kvapply on `base_name` in the current directory without a terminal:
// every question takes its default (build Y, width = largest path or the
// options' width, same run N).
ApplyOutcome apply_headless(const std::string& base_name, const ApplyOptions& options = {});

// Every HistoryRecord of the history of `base_name`, in X11 order (the
// control record first), and every DiskSpaceRecord in X31 order. The
// history must be closed; it is closed again afterwards.
std::vector<HistoryRecord> history_records(const std::string& base_name);
std::vector<DiskSpaceRecord> disk_space_records(const std::string& base_name);
// The path width of the history of `base_name` (from NAME.D01).
int history_path_width(const std::string& base_name);
// Damages the history of `base_name`: NAME.D01's header says its records
// are `length` bytes long (40 gives a path width of -31).
void set_history_record_length(const std::string& base_name, int length);
// The bytes of the seven files NAME.D01 ... NAME.X31 in `dir`, to show
// that a run changed nothing.
std::vector<std::string> history_file_bytes(const TempDir& dir, const std::string& history_name);

// What the structural checker (db/check.h) finds wrong with the closed
// history's three data files and their indexes, one line per fault;
// empty when the history is sound.
std::vector<std::string> history_faults(const std::string& history_name);

// Opens the history of `base_name` with a fatal-error handler that throws
// (also when NAME.D01 gives no path width); close_history closes it and
// resets the engine.
void open_history(const std::string& base_name);
void close_history();

// A record as one line, fields separated by '|', the path cut at its
// trailing spaces:
//   log_date|log_time|name|ext|file_date|file_time|size|crc1|crc2|kind|event|path
std::string describe(const HistoryRecord& r);
// log_date|log_time|drive|space_total
std::string describe(const DiskSpaceRecord& r);

// describe() of the history's records (X11 order) or disk space records
// (X31 order) whose description begins with `prefix`: "" takes them all,
// "yyyymmdd|hhmmss" those logged by one run.
std::vector<std::string> described_records(const std::string& base_name,
                                           std::string_view prefix = "");
std::vector<std::string> described_disk_space(const std::string& base_name,
                                              std::string_view prefix = "");

}  // namespace kv::test
