// The long-name map of a history: the real names behind the 8.3 aliases
// that kvscan writes into a listing. It lies beside the listing as
// NAME.LFN (NAME the history name) and only ever grows, so the names of
// deleted files stay known for the history.
//
// File layout (text, one entry a line, written by scan/name_map_writer):
//
//   KVNAMEMAP 1 entries=<n> checksum=<16 hex digits> history=<NAME>\n
//   <key> TAB <stamp> TAB <name> \n          (n lines)
//
//   key    an aliased path as the listing has it: a drive root "C:\", a
//          directory "C:\USR\LIB", or a file "C:\USR\LIB\LIBFOO~1.SO"
//          (directory path, '\' unless the path ends with one, name, and
//          '.' + extension when there is one). Printable ASCII, no TAB.
//   stamp  yyyymmddhhmmss of the run that first saw this key with this name
//   name   the real name of the key's last component, as raw bytes; for a
//          drive root the real path of the scanned directory. '\' is
//          written "\\" and bytes below 0x20 and 0x7F "\xHH"; every other
//          byte (UTF-8 or not) as it is.
//
// Lines are sorted by key (bytes, unsigned), then stamp. A key seen with
// a new real name in a later run gets a second line; a look-up takes the
// line of the latest stamp not after the event's own, so every event shows
// the name its run saw. Names that already are plain 8.3 names are their
// own alias and have no line. The checksum is XXH3-64 of every byte after
// the header line; the history name ties the map to its listing.
//
// Look-ups binary-search the mapped file: a million names cost about
// twenty line comparisons each, never a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/history_schema.h"

namespace kv {

inline constexpr std::string_view NAME_MAP_MAGIC = "KVNAMEMAP";
inline constexpr int NAME_MAP_VERSION = 1;
inline constexpr std::size_t NAME_MAP_STAMP_WIDTH = 14;  // yyyymmddhhmmss

// "NAME.LFN" for the history NAME ("runs/NAME" gives "runs/NAME.LFN").
std::string name_map_file_name(const std::string& history_name);

// The map key of a file: `dir_path` (trailing spaces ignored), '\' unless
// the path ends with one, the name and ".ext" (trailing spaces ignored;
// no '.' for an empty extension).
std::string name_map_file_key(std::string_view dir_path, std::string_view name,
                              std::string_view ext);

// The escaping of names inside the map, and its inverse. unescape returns
// nothing for a malformed text.
std::string escape_map_name(std::string_view raw);
std::optional<std::string> unescape_map_name(std::string_view text);

// Raw name bytes made safe to show: valid UTF-8 is kept, each byte of an
// invalid sequence becomes "\xHH", and control characters (below 0x20, 0x7F
// and the C1 range U+0080-U+009F) become "\xHH" of their bytes too.
std::string printable_name(std::string_view raw);

// The header line (without its newline).
std::string name_map_header(std::size_t entries, std::uint64_t checksum,
                            std::string_view history_name);

class NameMap {
 public:
  enum class Status {
    Missing,   // no such file: nothing known, not an error
    Opened,
    Damaged,   // not a map, an unknown version, or a checksum mismatch
    Foreign,   // a sound map of another history
  };

  NameMap() = default;
  ~NameMap();
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;
  NameMap(NameMap&& other) noexcept;
  NameMap& operator=(NameMap&& other) noexcept;

  // Opens and checks the map at `path` for the history `history_name`.
  // `problem` (when given) receives a sentence for the user on Damaged and
  // Foreign. The file is mapped read-only and checked once, here.
  Status open(const std::string& path, std::string_view history_name,
              std::string* problem = nullptr);
  bool is_open() const { return data_ != nullptr; }
  void close();
  std::size_t entries() const { return entries_; }

  // The name recorded for `key` at run `stamp` (yyyymmddhhmmss): the line
  // of the latest stamp not after `stamp`, else the earliest line of that
  // key. Nothing when the key has no line.
  std::optional<std::string> name_of(std::string_view key, std::string_view stamp) const;

  // The real path of a directory's aliased path ("C:\USR\LIB", trailing
  // spaces ignored): the drive root's real path, then '/' and the real
  // name of each component (the alias itself where the map has no line).
  // Nothing when the map does not know the drive root.
  std::optional<std::string> real_directory(std::string_view aliased_path,
                                            std::string_view stamp) const;
  // The real name of a file of directory `aliased_path`; nothing when the
  // map has no line for it (its 8.3 name is then its real name).
  std::optional<std::string> real_file_name(std::string_view aliased_path, std::string_view name,
                                            std::string_view ext, std::string_view stamp) const;

  // Every line in file order: fn(key, stamp, escaped name). For merging
  // a map into a new one.
  template <typename Fn>
  void for_each_line(Fn&& fn) const {
    std::size_t at = body_;
    while (at < size_) {
      Line line;
      if (!parse_line(at, line)) return;
      fn(line.key, line.stamp, line.name);
      at = line.next;
    }
  }

 private:
  struct Line {
    std::string_view key, stamp, name;
    std::size_t next = 0;  // offset of the following line
  };
  bool parse_line(std::size_t at, Line& line) const;
  std::size_t line_start(std::size_t at) const;
  std::size_t first_line_not_below(std::string_view key) const;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t body_ = 0;     // offset of the first entry line
  std::size_t entries_ = 0;
};

// The real path of an event's directory and, for a file, its real name
// after a '/', as the map knew them at the event's run, made printable
// (printable_name); nothing when the map does not know the event's drive.
// kvbrowse's event window and kvreport show it.
std::optional<std::string> event_real_path(const NameMap& map, const HistoryRecord& event,
                                           int path_width);

}  // namespace kv
