// Shared fixture of the maintenance tests: a history RUN of three runs
// (additions, changes, deletions, comebacks, two drives) built by kvapply
// in a scratch directory, comments stored on chosen events, and byte-level
// access to its records for damaging them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/format.h"
#include "model/history_schema.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {

inline const std::string HISTORY = "RUN";
inline const std::string BASE = "RUN.TXT";

// The three runs; the first has the longest path (C:\DOS\TEMP, 11
// characters), so a headless build gets the narrowest width, 16.
inline std::string maint_run(int n) {
  switch (n) {
    case 1:
      return base_file("03/14/1992", "09:15:30",
                       {dir_line("C:\\DOS"), file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                        file_line("MODE", "COM", "23537"), dir_line("C:\\DOS\\TEMP"),
                        file_line("SCRATCH", "TMP", "1024"), dir_line("D:\\DATA"), file_line("A", "DBF", "500"),
                        file_line("B", "DBF", "600"), word_line("W", "PAR", "LOCKED")});
    case 2:  // MODE.COM and C:\DOS\TEMP gone, A changed, NEW.DBF new
      return base_file("03/21/1992", "18:40:05",
                       {dir_line("C:\\DOS"), file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                        dir_line("D:\\DATA"), file_line("A", "DBF", "501"), file_line("B", "DBF", "600"),
                        file_line("NEW", "DBF", "50"), word_line("W", "PAR", "LOCKED")});
    default:  // MODE.COM back, B changed, NEW.DBF gone, the word a size
      return base_file("04/02/1992", "12:00:00",
                       {dir_line("C:\\DOS"), file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
                        file_line("MODE", "COM", "23537"), dir_line("D:\\DATA"), file_line("A", "DBF", "501"),
                        file_line("B", "DBF", "601"), file_line("W", "PAR", "2097152")});
  }
}

// A fourth run, for applying after maintenance.
inline std::string maint_run4() {
  return base_file("05/01/1992", "08:00:00",
                   {dir_line("C:\\DOS"), file_line("MEM", "EXE", "40000", "04/09/91", "05:00a", "5E11", "0AF3"),
                    dir_line("C:\\DOS\\TEMP"), file_line("SCRATCH", "TMP", "1024"), dir_line("D:\\DATA"),
                    file_line("A", "DBF", "501"), file_line("NEW", "DBF", "50"),
                    file_line("W", "PAR", "2097152")});
}

// Applies runs 1 to `runs` headless to RUN.TXT.
inline void build_history(int runs = 3) {
  for (int n = 1; n <= runs; ++n) {
    std::FILE* f = std::fopen(BASE.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = maint_run(n);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ASSERT_EQ(apply_headless(BASE).status, 0) << "run " << n;
  }
}

// Stores a comment (one line of text) on each event whose describe()
// begins with one of `prefixes`; returns how many were stored.
inline int add_comments(const std::vector<std::string>& prefixes, const std::string& text = "kept for a reason") {
  open_history(BASE);
  int stored = 0;
  HistoryRecord r;
  std::vector<HistoryRecord> events;
  for (int rc = db_first(FILE_HISTORY, KEY_BY_PATH, &r); rc == 0; rc = db_next(FILE_HISTORY, KEY_BY_PATH, &r))
    for (const std::string& p : prefixes)
      if (describe(r).compare(0, p.size(), p) == 0) events.push_back(r);
  for (const HistoryRecord& e : events) {
    CommentRecord c{};
    for (auto& line : c.comment) set_field(line, COMMENT_WIDTH, "");
    set_field(c.comment[0], COMMENT_WIDTH, text);
    std::memcpy(c.log_date, e.log_date, sizeof c.log_date);
    std::memcpy(c.log_time, e.log_time, sizeof c.log_time);
    std::memcpy(c.file_name, e.file_name, sizeof c.file_name);
    std::memcpy(c.file_ext, e.file_ext, sizeof c.file_ext);
    std::memcpy(c.path, e.path, sizeof c.path);
    if (db_add(FILE_COMMENT, &c) == 0) ++stored;
  }
  close_history();
  return stored;
}

// Record n of a record file's bytes, and its byte offset.
inline std::size_t record_at(const std::string& file, std::int32_t n) {
  return static_cast<std::size_t>(record_offset(n, load_i16(file.data() + REC_RECORD_LENGTH)));
}

// The number of the first live record of NAME.D01 bytes whose field at
// `offset` begins with `text`; 0 when there is none.
inline std::int32_t find_record(const std::string& d01, int offset, const std::string& text) {
  const RecordHeader h = load_record_header(d01.data());
  for (std::int32_t n = 1; n < h.next_number; ++n) {
    const std::size_t at = record_at(d01, n);
    if (d01.compare(at + static_cast<std::size_t>(offset), text.size(), text) == 0) return n;
  }
  return 0;
}

}  // namespace kv::test
