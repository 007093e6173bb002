// Reading the help file KV.HLP (the help window's data, no drawing here).
//
// Layout, all integers little-endian:
//
//   OFFSET  SIZE  DESCRIPTION
//   0       ...   first line: "*I" (either case), anything, LF (or CR LF);
//                 read as a line of at most 79 bytes
//   after   36    index entry, repeated:
//                   +0  2   category number (unsigned)
//                   +2  30  category name, NUL-terminated, compared
//                           without regard to case
//                   +32 4   file offset of the category's first text line
//                 the index ends with an entry whose offset is 0xFFFFFFFF,
//                 or at the end of the file
//   offset  ...   category text: lines ended by LF, each read with a limit
//                 of 79 bytes including the line end (a longer line goes on
//                 as the next line); "*P" (either case) at the start of a
//                 line ends a page, "*E" ends the category, so does the end
//                 of the file
//
// In a text line "^^" is one '^' and a single '^' opens or closes a
// cross-reference: the text between is shown in place and names the
// category it leads to. A caret left open at the line's end closes there.
//
// The file is loaded whole and every read is checked against its size: a
// truncated or damaged file shows as far as it makes sense.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What a help page of the window holds: 17 rows of 62 characters.
constexpr int HELP_PAGE_ROWS = 17;
constexpr int HELP_PAGE_COLS = 62;
// Longest line read at once, line end included.
constexpr int HELP_LINE_LIMIT = 79;
// Size of an index entry and of its name field.
constexpr int HELP_INDEX_ENTRY_SIZE = 36;
constexpr int HELP_NAME_SIZE = 30;
constexpr std::uint32_t HELP_INDEX_END = 0xFFFFFFFFu;

struct HelpIndexEntry {
  int category = 0;
  std::string name;
  std::uint32_t offset = 0;
};

struct HelpXref {
  int row = 0;          // line of the page
  int col = 0;          // characters shown before it on that line
  std::string name;     // the text shown, and the category it names
};

struct HelpPage {
  int number = 0;                  // the page reached (from 0)
  bool more = false;               // ended by "*P": another page follows
  std::vector<std::string> lines;  // as shown, carets resolved
  std::vector<HelpXref> xrefs;     // in reading order
};

class HelpFile {
 public:
  // Reads the whole file. False when it cannot be opened or read, or is
  // no regular file (a FIFO is never waited on).
  bool load(const std::string& path);
  // Takes the bytes of a help file (tests, the compiler's check).
  void load_bytes(std::string bytes);

  // The first line begins with "*I". When it does not, no category exists.
  bool header_ok() const { return header_ok_; }
  const std::vector<HelpIndexEntry>& index() const { return index_; }
  // First entry with that number / that name (any case); nullopt if none
  // or when the first line is wrong.
  std::optional<HelpIndexEntry> find(int category) const;
  std::optional<HelpIndexEntry> find_name(std::string_view name) const;

  // Page n of the text that starts at `offset`: n "*P" lines are skipped;
  // when "*E" or the end of the file comes first, the last page reached is
  // returned (its number says which). An offset past the end gives an
  // empty last page 0.
  HelpPage page(std::uint32_t offset, int n) const;

 private:
  // One line as read with the 79-byte limit: from pos, advances pos.
  // False at the end of the file.
  bool read_line(std::size_t& pos, std::string& line) const;
  void parse_index();

  std::string bytes_;
  bool header_ok_ = false;
  std::vector<HelpIndexEntry> index_;
};

// Whether a line begins with the marker "*<letter>" (the letter upper-case
// here, either case in the file): 'I' the first line, 'P' a page's end, 'E'
// the category's end.
bool help_line_is_marker(std::string_view line, char letter);

// Resolves a text line's carets: the shown text and its cross-references
// (row set to `row`).
std::string help_resolve_carets(std::string_view line, int row, std::vector<HelpXref>& xrefs);

// Where the help file named `name` is: the current directory first, then
// the directory of the running program, then share/kv under the prefix the
// program runs from (the program in PREFIX/bin), then the data directory
// the build was configured to install to; only a readable regular file
// counts. Returns `name` itself when it is found nowhere (opening it then
// fails).
std::string help_locate(const std::string& name);

}  // namespace kv
