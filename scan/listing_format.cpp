/*
 * Builds listing lines as fixed-column text. put writes each field at a column from base_cols and
 * pads with spaces, so fields land at fixed positions whatever their length. header_line fills the
 * header template with time, date and drives. append_file_line fills either a word or the size,
 * date, time and check halves, while the directory line and trailer are plain text.
 */
#include "scan/listing_format.h"

#include <algorithm>
#include <cstdio>

#include "model/base_file.h"

namespace kv::scan {

namespace {

using namespace base_cols;

// Writes `text` at `column` of `line`, which grows with spaces as needed.
void put(std::string& line, std::size_t column, std::string_view text) {
  // The line grows only as far as the field's end, and any gap before the column is filled with
  // spaces.
  if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
  line.replace(column, text.size(), text);
}

std::string two_digits(int value) {
  // Only the last two decimal digits are kept; e.g. 7 gives "07" and 124 gives "24".
  char text[3] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10), 0};
  return text;
}

std::string hex4(std::uint32_t value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text(4, '0');
  // Fills from the right, four bits per digit, showing only the low 16 bits; e.g. 0xA1B2 gives
  // "A1B2".
  for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = HEX[value & 15];
  return text;
}

}  // namespace

std::string header_line(const std::tm& run, const std::vector<char>& drives) {
  std::string line(HEADER_TEXT);
  put(line, RUN_HOURS, two_digits(run.tm_hour) + ':' + two_digits(run.tm_min) + ':' +
                           two_digits(run.tm_sec));
  put(line, RUN_HOURS + 9, "ON");
  put(line, RUN_MONTH, two_digits(run.tm_mon + 1) + '/' + two_digits(run.tm_mday) + '/' +
                           std::to_string(run.tm_year + 1900));
  // Room for "DRIVES" and eight characters before the '.': two drives are
  // named, more as a range.
  std::string names;
  // Up to two drives are named one by one, as "C: D: "; more become a range of first and last,
  // e.g. C, D, E give "C:..E:".
  if (drives.size() <= 2) {
    for (char d : drives) names += std::string(1, d) + ": ";
  } else {
    names = std::string(1, drives.front()) + ":.." + drives.back() + ':';
  }
  put(line, RUN_YEAR + 5, "DRIVES " + names);
  // The dot is written last, so it stands at HEADER_DOT even over drive text that ran past it.
  put(line, HEADER_DOT, ".");
  return line;
}

void append_directory_line(std::string& out, std::string_view path) {
  out += "D       ";
  out += path;
  out += '\n';
}

void append_file_line(std::string& out, const FileColumns& file) {
  std::string line(FILE_NAME, ' ');
  line[FILE_MARK] = 'F';
  put(line, FILE_NAME, file.name);
  put(line, FILE_EXT, file.ext);
  // A word is cut to the size column's width and replaces every data column.
  if (!file.word.empty()) {
    put(line, FILE_SIZE, file.word.substr(0, FILE_SIZE_WIDTH));
  } else {
    // Sizes above LISTED_SIZE_MAX are capped so they fit the column.
    put(line, FILE_SIZE, std::to_string(std::min(file.size, LISTED_SIZE_MAX)));
    std::tm t{};
    localtime_r(&file.mtime, &t);
    put(line, FILE_DATE, two_digits(t.tm_mon + 1) + '/' + two_digits(t.tm_mday) + '/' +
                             two_digits(t.tm_year % 100));
    // Twelve-hour clock: hour 0 shows 12 with 'a', hour 12 shows 12 with 'p', hour 13 shows 01
    // with 'p'.
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    put(line, FILE_TIME, two_digits(hour12) + ':' + two_digits(t.tm_min) + (t.tm_hour < 12 ? 'a' : 'p'));
    // E.g. check 0xA1B2C3D4 writes A1B2 as CRC1 and C3D4 as CRC2.
    put(line, FILE_CRC1, hex4(file.check >> 16));
    put(line, FILE_CRC2, hex4(file.check & 0xFFFF));
  }
  out += line;
  out += '\n';
}

void append_trailer(std::string& out, std::uint64_t files, std::uint64_t directories) {
  char text[80];
  // The file count is right-aligned in six columns; the leading newline gives the blank line
  // before the remark.
  std::snprintf(text, sizeof text, "\n%6llu file(s) in %llu directories\n",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(directories));
  out += text;
}

}  // namespace kv::scan
