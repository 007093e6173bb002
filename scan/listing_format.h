// The lines kvscan writes into a listing, in the columns kvapply reads
// (model/base_file.h has the column positions):
//
//   THE TALLIMORE  STARTED AT hh:mm:ss ON   mm/dd/yyyy DRIVES C: D:   .
//   D       C:\USR\LIB
//     F     LIBZ     SO    123456     03/10/24  08:12p   A1B2  C3D4
//     F     SECRET   TXT   DENIED
//
// The header carries the run's local date and time; column 66 holds the
// '.'. A file line gives the size in decimal from column 24, the date of
// the last change as mm/dd/yy and its time as hh:mm with 'a' or 'p' (the
// shape of the sample listings), and the check value as two halves of four
// hex digits. A word in the size column (DENIED, FIFO, ...) stands in
// place of all data columns.
//
// Sizes of 10,000,000,000 bytes or more do not fit the ten characters of
// the size column; they are written as 9999999999, so the disk space totals
// fall short by the excess only, and the date, time and check value still
// show every change of such a file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kv::scan {

inline constexpr std::uint64_t LISTED_SIZE_MAX = 9'999'999'999;

// The data of one file line.
struct FileColumns {
  std::string_view name;   // 1-8 characters
  std::string_view ext;    // 0-3 characters
  std::string_view word;   // when not empty: the size column holds it
  std::uint64_t size = 0;
  std::time_t mtime = 0;   // shown in local time
  std::uint32_t check = 0; // CRC1 = high 16 bits, CRC2 = low 16 bits
};

// The header of a run started at `run` (local time) over `drives`.
std::string header_line(const std::tm& run, const std::vector<char>& drives);

// The lines below end with '\n' and are appended to `out`.
void append_directory_line(std::string& out, std::string_view path);
void append_file_line(std::string& out, const FileColumns& file);
// The closing remark: a blank line and "<n> file(s) in <m> directories",
// which no reader takes for an entry.
void append_trailer(std::string& out, std::uint64_t files, std::uint64_t directories);

}  // namespace kv::scan
