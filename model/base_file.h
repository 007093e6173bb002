// The scanner's listing of one run (the base file): its line reader, the
// column positions of its lines, and recognition.
//
// Lines are read in pieces of at most 255 characters (newline included); a
// longer line continues as the next piece. A carriage return right before
// the newline is dropped. Columns past the end of a short line read as
// spaces. Columns count from 0.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

namespace base_cols {
constexpr int HEADER_TEXT_LENGTH = 26;   // "THE TALLIMORE  STARTED AT "
constexpr int RUN_HOURS = 26, RUN_MINUTES = 29, RUN_SECONDS = 32;
constexpr int RUN_TIME_COLON1 = 28, RUN_TIME_COLON2 = 31;
constexpr int RUN_MONTH = 40, RUN_DAY = 43, RUN_YEAR = 46;
constexpr int RUN_DATE_SLASH1 = 42, RUN_DATE_SLASH2 = 45;
constexpr int HEADER_DOT = 66;
constexpr int DIR_MARK = 0;     // 'D'
constexpr int DIR_PATH = 8;     // path to the end of the line; col 8 = drive
constexpr int FILE_MARK = 2;    // 'F'
constexpr int FILE_NAME = 8, FILE_NAME_WIDTH = 8;
constexpr int FILE_EXT = 18, FILE_EXT_WIDTH = 3;
constexpr int FILE_SIZE = 24, FILE_SIZE_WIDTH = 10;
constexpr int FILE_DATE = 35, FILE_DATE_WIDTH = 8;
constexpr int FILE_TIME = 45, FILE_TIME_WIDTH = 6;
constexpr int FILE_CRC1 = 54, FILE_CRC2 = 60, FILE_CRC_WIDTH = 4;
constexpr int FILE_SHOWN = 8, FILE_SHOWN_WIDTH = 56;  // columns 8-63
}  // namespace base_cols

inline constexpr std::string_view HEADER_TEXT = "THE TALLIMORE  STARTED AT ";
constexpr int BASE_LINE_MAX = 255;

// One line (or piece) of the base file.
struct BaseLine {
  char text[BASE_LINE_MAX + 1] = {};
  int length = 0;  // characters held, newline and CR excluded
  // The character at a column; ' ' past the end of the line.
  char at(int column) const { return column < length ? text[column] : ' '; }
  // `width` characters from `column`, spaces past the end.
  std::string columns(int column, int width) const;
  bool is_directory() const { return at(base_cols::DIR_MARK) == 'D'; }
  // Characters of a directory line's path (column 8 to the end).
  int directory_path_length() const {
    return length > base_cols::DIR_PATH ? length - base_cols::DIR_PATH : 0;
  }
  bool is_file() const { return !is_directory() && at(base_cols::FILE_MARK) == 'F'; }
  bool has_header_text() const;  // begins with HEADER_TEXT
  bool is_header() const;  // the full recognition test
};

// Reads a base file through a large buffer, piece by piece.
class BaseFileReader {
 public:
  BaseFileReader() = default;
  ~BaseFileReader();
  BaseFileReader(const BaseFileReader&) = delete;
  BaseFileReader& operator=(const BaseFileReader&) = delete;
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  void close();
  // False at the end of the file, or when reading it failed: error() then
  // tells why (errno), and is 0 at a true end.
  bool read(BaseLine& line);
  int error() const { return error_; }
 private:
  // Tops the buffer up (what is left moved to its front) until it is full
  // or the file ends.
  void fill();
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes not yet taken
  bool at_end_ = false;              // the file has no more to give
  int error_ = 0;                    // why it has not, when a read failed
};

// Recognition results.
enum RecognitionResult : int {
  BASE_RECOGNISED = 0,
  BASE_CANNOT_OPEN = 1,
  BASE_NO_HEADER = 2,
  // The base file is fine but the history's NAME.D01 header holds a record
  // length that gives no valid path width (outside 16 to 130, or a file too
  // short for its header): callers show MSG_HISTORY_DAMAGED and abort,
  // rather than guess a width and misread (or rebuild over) the history.
  BASE_HISTORY_DAMAGED = 3,
  // The base file is fine but its name gives an empty history name (it
  // begins with '.', as ".A.TXT" does): every such name would share the
  // one hidden history ".D01" ... ".X31". Callers show MSG_NO_HISTORY_NAME
  // and abort; no history name is derived.
  BASE_NO_HISTORY_NAME = 4,
};

// A base file name is a path: its directory part (up to and including the
// last '/') says where the base file and every file of its history are;
// the rest is the file's name, which may still carry a DOS directory part
// ("C:\RUNS\RUN1.TXT", a name as the old programs were given it).

// The directory part of `path`, up to and including its last '/'; "" when
// there is none (the current directory).
std::string base_directory_of(const std::string& path);
// Reduces `name` in place to the name of the file: the directory part goes,
// and so does a DOS directory part (the last '\' after the first character
// of what is left, and everything before it). "\RUN1.TXT", backslash only
// in the first position, is kept as it is.
void reduce_base_name(std::string& name);
// History name: the reduced name up to its first '.', or all of it.
std::string history_name_of(const std::string& reduced_name);

// Recognise base file: sets the path width to 130, reduces the file name
// part of `name` in place (its directory part stays: `name` is then the
// file to read, as base_directory_of(name) + the reduced name), opens it,
// tests line 1 then line 2 for the header. On success derives the history
// file names, in the base file's directory, and adopts the path width of an
// existing history (model/history_schema.h); a name whose history name is
// empty gives BASE_NO_HISTORY_NAME instead. The file is closed again before
// this returns, whatever the outcome.
RecognitionResult recognise_base_file(std::string& name);

}  // namespace kv
