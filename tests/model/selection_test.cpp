// The selection criteria that kvbrowse and kvreport share: the derivation
// from the form entries, run with both programs' path lines (64 and 65
// characters), and the selection of logged events, fed as kvbrowse feeds
// it (index keys in both sequences) and as kvreport feeds it (records).
#include "model/selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kv {
namespace {

// Each derivation test runs once with kvbrowse's path line and once with kvreport's.
constexpr int LINE_WIDTHS[] = {BROWSE_PATH_LINE, REPORT_PATH_LINE};

// resize pads with spaces or cuts to width.
std::string padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// Drops trailing spaces only; a leading or inner space stays.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What a person types into the form; a field not named keeps its initial
// value.
struct Entries {
  std::string file = "*.*";
  std::string path1 = "*";
  std::string path2 = "";
  std::string from = "00000000";
  std::string to = "99999999";
  std::string event = "*";
  std::string sequence = "P";
};

// Mirrors a form: reset, then each field overwritten at its own width, so typed text longer than
// the field is cut before derive_criteria sees it.
SelectionCriteria derived(const Entries& e, int path_width, int line_width) {
  SelectionCriteria c;
  reset_criteria(c, path_width, line_width);
  set_field(c.file_field, FILE_FIELD_WIDTH, e.file);
  set_field(c.path_lines[0], c.path_line_width, e.path1);
  set_field(c.path_lines[1], c.path_line_width, e.path2);
  set_field(c.from_entry, DATE_ENTRY_WIDTH, e.from);
  set_field(c.to_entry, DATE_ENTRY_WIDTH, e.to);
  set_field(c.event_filter, 1, e.event);
  set_field(c.sequence_letter, 1, e.sequence);
  derive_criteria(c);
  return c;
}

TEST(SelectionCriteria, InitialValuesSelectEverythingInPathSequence) {
  for (int line : LINE_WIDTHS) {
    SCOPED_TRACE(line);
    SelectionCriteria c;
    // The initial values, read back padded: the file field to FILE_FIELD_WIDTH, the name pattern
    // to 8, the extension pattern to 3 and the path pattern to the path width.
    reset_criteria(c, 40, line);
    EXPECT_EQ(c.path_line_width, line);
    EXPECT_EQ(c.path_width, 40);
    EXPECT_STREQ(c.file_field, "*.*         ");
    EXPECT_EQ(std::string(c.path_lines[0]), padded("*", static_cast<std::size_t>(line)));
    EXPECT_EQ(std::string(c.path_lines[1]), std::string(static_cast<std::size_t>(line), ' '));
    EXPECT_STREQ(c.from_entry, "00000000");
    EXPECT_STREQ(c.to_entry, "99999999");
    EXPECT_STREQ(c.event_filter, "*");
    EXPECT_STREQ(c.sequence_letter, "P");
    EXPECT_STREQ(c.name_pattern, "*       ");
    EXPECT_STREQ(c.ext_pattern, "*  ");
    EXPECT_EQ(std::string(c.path_pattern), padded("*", 40));
    EXPECT_STREQ(c.date_from, "00000000");
    EXPECT_STREQ(c.date_to, "99999999");
    EXPECT_EQ(c.sequence_key, KEY_BY_PATH);
    // The display turns the entry's MMDDYYYY into MM/DD/YYYY.
    EXPECT_STREQ(c.from_display, "00/00/0000");
    EXPECT_STREQ(c.to_display, "99/99/9999");
  }
}

// A path width outside 16..130 cannot come from a history; the criteria
// hold it there so the pattern never outgrows its buffer or a key.
TEST(SelectionCriteria, PathWidthIsHeldToTheHistoryRange) {
  // Pairs of asked width and held width: 1 and 15 rise to 16, while 131 and 500 fall to 130.
  const int widths[][2] = {{1, 16}, {15, 16}, {16, 16}, {130, 130}, {131, 130}, {500, 130}};
  for (const auto& [asked, held] : widths) {
    // A 65-character path is typed, so at width 16 the pattern has more than enough text and must
    // stop at the held width.
    SelectionCriteria c = derived(Entries{.path1 = std::string(64, 'A'), .path2 = "B"}, asked,
                                  REPORT_PATH_LINE);
    EXPECT_EQ(c.path_width, held) << asked;
    EXPECT_EQ(std::strlen(c.path_pattern), static_cast<std::size_t>(held)) << asked;
  }
}

TEST(SelectionCriteria, FileEntryGivesPatternsAndIsRewritten) {
  struct Case { std::string typed, name, ext, shown; };
  // Spaces are dropped and the name is cut to 8, the extension to 3. Text after a second dot joins
  // the extension ("A.B.C" gives "BC"). With no dot the extension is blank, so "*" is rewritten as
  // "*.".
  const std::vector<Case> cases = {
      {"*.*", "*       ", "*  ", "*.*"},
      {"*", "*       ", "   ", "*."},
      {"AB CD.E F", "ABCD    ", "EF ", "ABCD.EF"},
      {"AB CD.E F.G", "ABCD    ", "EFG", "ABCD.EFG"},
      {"", "        ", "   ", "."},
      {" ", "        ", "   ", "."},
      {"A.B.C", "A       ", "BC ", "A.BC"},
      {"ABCDEFGHIJ.T", "ABCDEFGH", "T  ", "ABCDEFGH.T"},
      {".EXE", "        ", "EXE", ".EXE"},
      {"X.ABCDE", "X       ", "ABC", "X.ABC"},
      {"????????.???", "????????", "???", "????????.???"},
  };
  for (int line : LINE_WIDTHS) {
    for (const Case& k : cases) {
      SCOPED_TRACE("'" + k.typed + "' line " + std::to_string(line));
      const SelectionCriteria c = derived({.file = k.typed}, 30, line);
      EXPECT_EQ(std::string(c.name_pattern), k.name);
      EXPECT_EQ(std::string(c.ext_pattern), k.ext);
      EXPECT_EQ(std::string(c.file_field), padded(k.shown, FILE_FIELD_WIDTH));
    }
  }
}

TEST(SelectionCriteria, PathPatternJoinsTheTwoLinesUpToTheirFirstSpace) {
  struct Case { std::string line1, line2; int width; std::string pattern; };
  // Each line is taken up to its first space, then the two are joined and cut to the path width.
  // "C:\\" plus 13 letters fills width 16, so "\\XYZ" is lost. 64 + 64 = 128 fits 130 with either
  // line width.
  const std::vector<Case> cases = {
      {"C:\\VERY\\LONG", "\\DIR\\*", 40, "C:\\VERY\\LONG\\DIR\\*"},
      {"C:\\VERY\\LONG", "\\DIR*", 40, "C:\\VERY\\LONG\\DIR*"},
      {"C:\\A B", "", 20, "C:\\A"},
      {"C:\\A", "X Y", 20, "C:\\AX"},
      {"C:\\A B", "\\C D", 20, "C:\\A\\C"},
      {"", "", 20, ""},
      {" ", "", 20, ""},
      {"", "C:\\DOS", 20, "C:\\DOS"},
      {"C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 16, "C:\\ABCDEFGHIJKLM"},
      {"C:\\ABCDEFGHIJKLMNOP", "\\XYZ", 16, "C:\\ABCDEFGHIJKLM"},
      {std::string(64, 'A'), std::string(64, 'B'), 130,
       std::string(64, 'A') + std::string(64, 'B')},
  };
  for (int line : LINE_WIDTHS) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.line1 + "|" + k.line2 + " line " + std::to_string(line));
      const SelectionCriteria c = derived({.path1 = k.line1, .path2 = k.line2}, k.width, line);
      EXPECT_EQ(std::string(c.path_pattern), padded(k.pattern, static_cast<std::size_t>(k.width)));
    }
  }
}

// Each program's form holds as many characters per path line as its width.
TEST(SelectionCriteria, PathLinesHoldTheirProgramsWidth) {
  // Seventy characters exceed both line widths, so the pattern holds 64 or 65 'A's and then the
  // "B" from the second line.
  const std::string long_line(70, 'A');
  for (int line : LINE_WIDTHS) {
    const SelectionCriteria c = derived({.path1 = long_line, .path2 = "B"}, 130, line);
    EXPECT_EQ(trimmed(c.path_pattern), std::string(static_cast<std::size_t>(line), 'A') + "B")
        << line;
  }
}

TEST(SelectionCriteria, DatesTakeZerosForSpacesAndAreTurnedAround) {
  struct Case { std::string from, to, date_from, date_to, from_shown, to_shown; };
  // Spaces in an entry become '0' and the entry itself is rewritten. MMDDYYYY is turned into
  // YYYYMMDD: "12 1 024" becomes 12010024, which gives 00241201 and is shown as 12/01/0024. A
  // blank "to" becomes zeros, not nines, and a month of 13 is kept.
  const std::vector<Case> cases = {
      {"01012023", "12312023", "20230101", "20231231", "01/01/2023", "12/31/2023"},
      {"01152023", "12312023", "20230115", "20231231", "01/15/2023", "12/31/2023"},
      {"02152024", "", "20240215", "00000000", "02/15/2024", "00/00/0000"},
      {"13452024", "99999999", "20241345", "99999999", "13/45/2024", "99/99/9999"},
      {"0 152024", "12 1 024", "20240015", "00241201", "00/15/2024", "12/01/0024"},
      {"", "", "00000000", "00000000", "00/00/0000", "00/00/0000"},
  };
  for (int line : LINE_WIDTHS) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.from + "-" + k.to);
      const SelectionCriteria c = derived({.from = k.from, .to = k.to}, 30, line);
      EXPECT_EQ(std::string(c.date_from), k.date_from);
      EXPECT_EQ(std::string(c.date_to), k.date_to);
      EXPECT_EQ(std::string(c.from_display), k.from_shown);
      EXPECT_EQ(std::string(c.to_display), k.to_shown);
      EXPECT_EQ(std::string(c.from_entry).find(' '), std::string::npos);
      EXPECT_EQ(std::string(c.to_entry).find(' '), std::string::npos);
    }
  }
}

TEST(SelectionCriteria, BlankLettersTakeTheirDefaults) {
  struct Case { std::string event, sequence; char event_after, sequence_after; int key; };
  // A blank event letter becomes '*' and a blank sequence letter becomes 'P'. 'F' picks the
  // by-file key.
  const std::vector<Case> cases = {
      {" ", " ", '*', 'P', KEY_BY_PATH},
      {"C", "F", 'C', 'F', KEY_BY_FILE},
      {"D", "P", 'D', 'P', KEY_BY_PATH},
  };
  for (int line : LINE_WIDTHS) {
    for (const Case& k : cases) {
      const SelectionCriteria c = derived({.event = k.event, .sequence = k.sequence}, 30, line);
      EXPECT_STREQ(c.event_filter, std::string(1, k.event_after).c_str());
      EXPECT_STREQ(c.sequence_letter, std::string(1, k.sequence_after).c_str());
      EXPECT_EQ(c.sequence_key, k.key);
    }
  }
}

// --- selection ---------------------------------------------------------------

struct LoggedFile {
  std::string path, name, ext, log_date;
  char event;
};

// The path width used for every selection case; the longest path in FILES is 18 characters.
constexpr int W = 24;

// The files every case is tried on, named by letter.
const std::vector<LoggedFile> FILES = {
    {"C:\\DOS", "ABC", "TXT", "20230110", 'A'},               // a
    {"C:\\DOS", "AXC", "", "20231231", 'C'},                  // b
    {"C:\\DOS", "ABCD", "TXT", "20240101", 'D'},              // c
    {"C:\\DOS2", "X", "BAT", "20230601", 'A'},                // d
    {"C:\\DOS\\SUB", "Y", "BIT", "20220101", 'C'},            // e
    {"C:\\", "AB", "TXT", "20230215", 'A'},                   // f
    {"D:\\VERY\\LONG\\DIR\\X", "Z", "", "20230301", 'A'},     // g
    {"C:\\MY DIR", "ABXYZ", "BIN", "20230401", 'A'},          // h: a space in its path
    {"C:\\DO", "ABCDEFGH", "BAD", "20230501", 'D'},           // i
    {"D:\\VERY\\LONG\\DIR2", "Q", "", "20230701", 'C'},       // j
    {"D:\\VERY\\LONG", "R", "TXT", "20230801", 'A'},          // k
};

// The index key of a file in the given sequence, as the index holds it.
std::string index_key(const LoggedFile& f, int sequence_key) {
  // Laid out as in the key builders: path at W, name 8, extension 3, date 8, time 6, with the
  // first two swapped in file sequence. The time is fixed because no criterion tests it.
  const std::string path = padded(f.path, W);
  const std::string name = padded(f.name, 8);
  const std::string ext = padded(f.ext, 3);
  return sequence_key == KEY_BY_FILE ? name + ext + path + f.log_date + "120000"
                                     : path + name + ext + f.log_date + "120000";
}

HistoryRecord record_of(const LoggedFile& f) {
  HistoryRecord r;
  // Zeroed so the fields not set here read as empty.
  std::memset(&r, 0, sizeof r);
  set_field(r.log_date, 8, f.log_date);
  set_field(r.file_name, 8, f.name);
  set_field(r.file_ext, 3, f.ext);
  set_field(r.path, W, f.path);
  r.entry_kind[0] = 'F';
  r.event[0] = f.event;
  return r;
}

// kvbrowse: the key tests on the index key, then the event of the record.
bool browse_selects(const SelectionCriteria& c, const LoggedFile& f) {
  const std::string key = index_key(f, c.sequence_key);
  // The event is not part of the index key, so kvbrowse tests it separately, from the record.
  return selects(c, key_view(key.c_str(), c.sequence_key, W)) && event_selected(c, f.event);
}

// kvreport: every test on the record.
bool report_selects(const SelectionCriteria& c, const LoggedFile& f) {
  const HistoryRecord r = record_of(f);
  return selects(c, record_view(r, W)) && event_selected(c, r.event[0]);
}

TEST(Selection, EntriesTypedAgainstLoggedFiles) {
  struct Case { Entries entries; std::string selected; };
  const std::vector<Case> cases = {
      {{}, "abcdefghijk"},
      // File entry: '*' ends, '?' takes any one character, a space must
      // meet a space.
      {{.file = "*"}, "bgj"},
      {{.file = "?*"}, "bgj"},
      {{.file = "A?C.*"}, "ab"},
      {{.file = "*.B?T"}, "de"},
      {{.file = "AB?.*"}, "af"},
      {{.file = "AB*.*"}, "acfhi"},
      {{.file = "????????.???"}, "abcdefghijk"},
      {{.file = ""}, ""},
      // Path entry.
      {{.path1 = "C:\\DOS"}, "abc"},
      {{.path1 = "C:\\?OS"}, "abc"},
      {{.path1 = "C:\\DOS*"}, "abcde"},
      {{.path1 = "D:\\VERY\\LONG", .path2 = "\\DIR\\*"}, "g"},
      {{.path1 = "D:\\VERY\\LONG", .path2 = "\\DIR*"}, "gj"},
      {{.path1 = ""}, ""},
      {{.path1 = std::string(W, '?')}, "abcdefghijk"},
      {{.path1 = "???"}, "f"},
      // A space in the pattern facing a space in the path ends the test
      // with a match.
      {{.path1 = "C:\\MY"}, "h"},
      {{.path1 = "C:\\MY?DIR"}, "h"},
      // Log dates.
      {{.from = "01012023", .to = "12312023"}, "abdfghijk"},
      {{.from = "01012024", .to = "12312024"}, "c"},
      {{.from = "02152023", .to = ""}, ""},
      {{.from = "13012023", .to = "99999999"}, "c"},
      {{.from = "12312023", .to = "01012023"}, ""},
      // Kind of event.
      {{.event = "A"}, "adfghk"},
      {{.event = "C"}, "bej"},
      {{.event = "D"}, "ci"},
      {{.file = "A*.*", .event = "D"}, "ci"},
  };
  // Every case must give the same letters in both sequences and in both programs. Only the line
  // width differs between c and rc.
  for (const char* sequence : {"P", "F"}) {
    for (const Case& k : cases) {
      Entries e = k.entries;
      e.sequence = sequence;
      const SelectionCriteria c = derived(e, W, BROWSE_PATH_LINE);
      const SelectionCriteria rc = derived(e, W, REPORT_PATH_LINE);
      std::string by_browse, by_report;
      for (std::size_t i = 0; i < FILES.size(); ++i) {
        const char letter = static_cast<char>('a' + i);
        if (browse_selects(c, FILES[i])) by_browse += letter;
        if (report_selects(rc, FILES[i])) by_report += letter;
      }
      const std::string trace = "file '" + e.file + "' path '" + e.path1 + "|" + e.path2 +
                                "' from " + e.from + " to " + e.to + " event " + e.event +
                                " sequence " + sequence;
      EXPECT_EQ(by_browse, k.selected) << "kvbrowse: " << trace;
      EXPECT_EQ(by_report, k.selected) << "kvreport: " << trace;
    }
  }
}

// A record from a damaged file may hold no NUL after its log date; the
// date test reads its 8 characters and nothing after them.
TEST(Selection, LogDateIsReadAtItsWidth) {
  HistoryRecord r = record_of(FILES[0]);  // logged 20230110
  // This overwrites the NUL that set_field put after the 8 characters, so a date compared as a
  // string would read 202301109.
  r.log_date[8] = '9';
  const SelectionCriteria c = derived({.from = "01102023", .to = "01102023"}, W, REPORT_PATH_LINE);
  EXPECT_TRUE(selects(c, record_view(r, W)));
}

TEST(Selection, DirectoryKeysHaveABlankFileName) {
  // The name sits after the W-wide path in a path key but at the front of a file key, so the test
  // must be told the sequence.
  for (int sequence : {KEY_BY_PATH, KEY_BY_FILE}) {
    const LoggedFile directory{"C:\\DOS", "", "", "20240101", 'A'};
    const LoggedFile file{"C:\\DOS", "A", "", "20240101", 'A'};
    EXPECT_TRUE(is_directory_key(index_key(directory, sequence).c_str(), sequence, W)) << sequence;
    EXPECT_FALSE(is_directory_key(index_key(file, sequence).c_str(), sequence, W)) << sequence;
  }
}

}  // namespace
}  // namespace kv
