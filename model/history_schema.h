// The history of one base file name: seven files beside the base file,
//   NAME.D01  HistoryRecord    keys NAME.X11 (path order), NAME.X12 (file order)
//   NAME.D02  CommentRecord    key  NAME.X21
//   NAME.D03  DiskSpaceRecord  key  NAME.X31
// NAME is the history name (the base file name up to its first '.').
//
// The record structs below are the record images, byte for byte. Every
// text field ends with a NUL and, where it takes part in a key, is filled
// to its full width with spaces or digits so keys always have full length.
// Images are held at the size for path width 130; a history of width W
// stores the first 71 + W (HistoryRecord) or 742 + W (CommentRecord) bytes,
// with the NUL of `path` at position W.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/access.h"

namespace kv {

constexpr int PATH_WIDTH_MIN = 16;
constexpr int PATH_WIDTH_MAX = 130;
constexpr int COMMENT_LINES = 10;
constexpr int COMMENT_WIDTH = 70;

// Dictionary file numbers.
constexpr int FILE_HISTORY = 0;
constexpr int FILE_COMMENT = 1;
constexpr int FILE_SPACE = 2;
// Key numbers (from 1).
constexpr int KEY_BY_PATH = 1;   // X11 on file 0
constexpr int KEY_BY_FILE = 2;   // X12 on file 0
constexpr int KEY_COMMENT = 1;   // X21 on file 1
constexpr int KEY_SPACE = 1;     // X31 on file 2

struct HistoryRecord {
  char log_date[9];    // yyyymmdd of the run that logged the event
  char log_time[7];    // hhmmss
  char file_name[9];   // 8, spaces for directories and the control record
  char file_ext[4];    // 3
  char file_date[9];   // as in the base file
  char file_time[7];
  char file_size[11];  // digits then spaces, or a word
  char crc1[5];
  char crc2[5];
  char entry_kind[2];  // 'H' control, 'P' directory, 'F' file
  char event[2];       // 'A', 'C', 'D'; ' ' in the control record
  char path[PATH_WIDTH_MAX + 1];  // filled to the path width, NUL at width
};
static_assert(sizeof(HistoryRecord) == 201);
static_assert(offsetof(HistoryRecord, file_name) == 16);
static_assert(offsetof(HistoryRecord, file_ext) == 25);
static_assert(offsetof(HistoryRecord, log_time) == 9);
static_assert(offsetof(HistoryRecord, entry_kind) == 66);
static_assert(offsetof(HistoryRecord, path) == 70);

struct CommentRecord {
  char log_date[9];
  char log_time[7];
  char file_name[9];
  char file_ext[4];
  char reserved[2];
  char comment[COMMENT_LINES][COMMENT_WIDTH + 1];
  char path[PATH_WIDTH_MAX + 1];
};
static_assert(sizeof(CommentRecord) == 872);
static_assert(offsetof(CommentRecord, comment) == 31);
static_assert(offsetof(CommentRecord, path) == 741);

struct DiskSpaceRecord {
  char log_date[9];
  char log_time[7];
  char drive[2];
  char space_total[12];  // "%11ld"
};
static_assert(sizeof(DiskSpaceRecord) == 30);
static_assert(offsetof(DiskSpaceRecord, drive) == 16);

// The characters a text field holds: its bytes less the NUL.
constexpr int field_width(std::size_t bytes) { return static_cast<int>(bytes) - 1; }
// The bytes of a HistoryRecord besides its path's characters (record
// length = HISTORY_FIXED + path width).
constexpr int HISTORY_FIXED = static_cast<int>(sizeof(HistoryRecord)) - PATH_WIDTH_MAX;
// The length of a key that holds the path (X11, X12, X21): file name,
// extension, path, log date and log time.
constexpr int sequence_key_length(int path_width) {
  using H = HistoryRecord;
  return field_width(sizeof(H::file_name)) + field_width(sizeof(H::file_ext)) + path_width +
         field_width(sizeof(H::log_date)) + field_width(sizeof(H::log_time));
}
static_assert(HISTORY_FIXED == 71 && sequence_key_length(PATH_WIDTH_MAX) == 155);

// Schema state of one program run: names and path width.
struct HistorySchema {
  std::string history_name;   // RUN1: what messages call the history
  // Where the base file is, and so the history and every file beside it
  // (lock, journal, report file, name map): "" for the current directory,
  // else a directory ending in '/'. Each name below starts with it.
  std::string directory;
  std::string file_names[7];  // D01 D02 D03 X11 X12 X21 X31
  // Beside the seven, while programs use the history (model/session.h):
  std::string lock_name;      // NAME.LCK, the lock between programs
  std::string journal_name;   // NAME.JNL, the rollback journal of a change
  std::string switch_name;    // NAME.MNT, the marker of a switch to rebuilt files (kvmaint)
  int path_width = PATH_WIDTH_MAX;
};
HistorySchema& history_schema();

// The history's dictionary for the files of `history_name` at path width
// `width` (16 to 130), without installing it: what the programs install
// for that history. A directory part of `history_name` ("runs/RUN1")
// becomes part of every file name.
DbDictionary history_dictionary(const std::string& history_name, int width);

// Installs the template dictionary (width 130) and forgets names.
void schema_reset();
// Sets the seven names from the base file's path as recognition left it
// (its directory part, if any, then the reduced name) and installs them in
// the dictionary.
void derive_history_names(const std::string& base_path);
// A file beside the history: its directory, the history name, `suffix`
// ("/srv/scans/RUN1" + ".PRN").
std::string history_file(std::string_view suffix);
// Reads NAME.D01's header, if the file exists, and adopts its width.
// Returns false (width left at 130) when the record length gives a width
// outside 16 to 130; true otherwise (also when there is no NAME.D01).
bool adopt_path_width();
// New history of width w (16 to 130).
void set_path_width(int w);
int path_width();
// A width as a person writes it: decimal digits only, 16 to 130; nothing
// for any other text (signs, blanks, letters, numbers out of range).
std::optional<int> parse_path_width(std::string_view text);

// Field helpers: copy `text` into a fixed field of `width` characters,
// filled with `fill`, NUL at [width].
void set_field(char* field, int width, std::string_view text, char fill = ' ');
std::string_view field_view(const char* field, int width);
// The characters of a fixed field from its start up to its first space or
// NUL (a path as shown, a pattern line as typed).
std::string_view field_word(const char* field, int width);

// Record builders and keys, for a history of `path_width`. Key buffers
// hold DB_MAX_KEY_LENGTH + 1 bytes; each builder returns the key length.
void clear_history_record(HistoryRecord& r, int path_width);  // every field blank/zero-filled
void set_path(HistoryRecord& r, std::string_view path, int path_width);  // filled to the width
int key_x11(const HistoryRecord& r, int path_width, char* key);  // path name ext date time
int key_x12(const HistoryRecord& r, int path_width, char* key);  // name ext path date time
int key_x21(const HistoryRecord& r, int path_width, char* key);  // comment key of an event
int key_x21(const CommentRecord& c, int path_width, char* key);
int key_x31(std::string_view log_date, std::string_view log_time, char drive, char* key);

}  // namespace kv
