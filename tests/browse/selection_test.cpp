// Derivations of the selection criteria from the form entries, and the key
// tests that decide which events are listed.
#include "browse/selection.h"
#include "browse/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// Space-pads or truncates to exactly width characters, as resize does both: padded("AB", 4) gives
// "AB  ", padded("ABCDE", 3) gives "ABC".
std::string padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// A key of the history's index in the given sequence.
std::string make_key(int sequence_key, int w, const std::string& path, const std::string& name,
                     const std::string& ext, const std::string& log_date = "20240101",
                     const std::string& log_time = "120000") {
  // Every key is built from fixed-width fields (path w, name 8, extension 3, an 8-digit date and a
  // 6-digit time), so each key has length w + 25 and the key tests can find each field by its
  // offset.
  const std::string p = padded(path, static_cast<std::size_t>(w));
  const std::string n = padded(name, 8);
  const std::string e = padded(ext, 3);
  // Only the order of the fields differs: in file sequence the name and extension lead. With w =
  // 20, path "C:\DOS", name "A" and no extension, the file-sequence key is "A" + 7 spaces + 3
  // spaces + "C:\DOS" padded to 20, then the date and time.
  return sequence_key == KEY_BY_FILE ? n + e + p + log_date + log_time
                                     : p + n + e + log_date + log_time;
}

// The defaults equal the values reset_criteria writes, as the initial-values test checks, so an
// untouched Entries selects everything in path sequence.
struct Entries {
  std::string file = "*.*";
  std::string path1 = "*";
  std::string path2;
  std::string from = "00000000";
  std::string to = "99999999";
  std::string event = "*";
  std::string sequence = "P";
};

// Works like the form: the reset gives every field its initial value, set_field writes each entry
// into its fixed-width field, and derive_criteria then computes the patterns, the dates and the
// key from all the entries. It must come last, or it would read values that have not been typed
// yet.
SelectionCriteria criteria_from(const Entries& e, int w) {
  SelectionCriteria c;
  reset_criteria(c, w);
  set_field(c.file_field, FILE_FIELD_WIDTH, e.file);
  set_field(c.path_lines[0], PATH_LINE_WIDTH, e.path1);
  set_field(c.path_lines[1], PATH_LINE_WIDTH, e.path2);
  set_field(c.from_entry, DATE_ENTRY_WIDTH, e.from);
  set_field(c.to_entry, DATE_ENTRY_WIDTH, e.to);
  set_field(c.event_filter, 1, e.event);
  set_field(c.sequence_letter, 1, e.sequence);
  derive_criteria(c, w);
  return c;
}

TEST(SelectionCriteria, InitialValuesSelectEverythingInPathSequence) {
  SelectionCriteria c;
  reset_criteria(c, 40);
  EXPECT_STREQ(c.file_field, "*.*         ");
  EXPECT_EQ(std::string(c.path_lines[0]), padded("*", 64));
  EXPECT_EQ(std::string(c.path_lines[1]), std::string(64, ' '));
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
  EXPECT_STREQ(c.from_display, "00/00/0000");
  EXPECT_STREQ(c.to_display, "99/99/9999");
}

// Spaces are dropped, the name is taken up to the first dot and cut to 8, and the rest, with any
// further dots removed, is cut to 3. The entry is then rewritten as name.ext. So "A.B.C" gives "A"
// and "BC" and is shown as "A.BC", and "*" with no dot leaves a blank extension, shown as "*.".
TEST(SelectionCriteria, FileEntryGivesPatternsAndIsRewritten) {
  struct Case { std::string typed, name, ext, shown; };
  const std::vector<Case> cases = {
      {"*.*", "*       ", "*  ", "*.*"},
      {"*", "*       ", "   ", "*."},
      {"AB CD.E F", "ABCD    ", "EF ", "ABCD.EF"},
      {"", "        ", "   ", "."},
      {"A.B.C", "A       ", "BC ", "A.BC"},
      {"ABCDEFGHIJ.T", "ABCDEFGH", "T  ", "ABCDEFGH.T"},
      {".EXE", "        ", "EXE", ".EXE"},
      {"X.ABCDE", "X       ", "ABC", "X.ABC"},
      {"????????.???", "????????", "???", "????????.???"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    Entries e;
    e.file = k.typed;
    const SelectionCriteria c = criteria_from(e, 30);
    EXPECT_EQ(std::string(c.name_pattern), k.name);
    EXPECT_EQ(std::string(c.ext_pattern), k.ext);
    EXPECT_EQ(std::string(c.file_field), padded(k.shown, 12));
  }
}

// Each line counts only up to its first space, the two parts are joined, and the result is padded
// or cut to the width: "C:\A" with "X Y" gives "C:\AX", and a 29-character line at width 16 keeps
// 16 characters.
TEST(SelectionCriteria, PathPatternJoinsTheTwoLinesUpToTheirFirstSpace) {
  struct Case { std::string line1, line2; int width; std::string pattern; };
  const std::vector<Case> cases = {
      {"C:\\VERY\\LONG", "\\DIR\\*", 40, "C:\\VERY\\LONG\\DIR\\*"},
      {"C:\\A B", "", 20, "C:\\A"},
      {"C:\\A", "X Y", 20, "C:\\AX"},
      {"", "", 20, ""},
      {"", "C:\\DOS", 20, "C:\\DOS"},
      {"C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 16, "C:\\ABCDEFGHIJKLM"},
      {std::string(64, 'A'), std::string(64, 'B'), 130, std::string(64, 'A') + std::string(64, 'B')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line1 + "|" + k.line2);
    Entries e;
    e.path1 = k.line1;
    e.path2 = k.line2;
    const SelectionCriteria c = criteria_from(e, k.width);
    EXPECT_EQ(std::string(c.path_pattern), padded(k.pattern, static_cast<std::size_t>(k.width)));
  }
}

// Entries are typed as MMDDYYYY, spaces become zeros, and the value is reordered to YYYYMMDD for
// comparing. There is no range check: "13452024" becomes 20241345. The last check shows the zeros
// are also written back into the entry.
TEST(SelectionCriteria, DatesTakeZerosForSpacesAndAreTurnedAround) {
  struct Case { std::string from, to, date_from, date_to, from_shown, to_shown; };
  const std::vector<Case> cases = {
      {"01012023", "12312023", "20230101", "20231231", "01/01/2023", "12/31/2023"},
      {"02152024", "", "20240215", "00000000", "02/15/2024", "00/00/0000"},
      {"13452024", "99999999", "20241345", "99999999", "13/45/2024", "99/99/9999"},
      {"", "", "00000000", "00000000", "00/00/0000", "00/00/0000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.from + "-" + k.to);
    Entries e;
    e.from = k.from;
    e.to = k.to;
    const SelectionCriteria c = criteria_from(e, 30);
    EXPECT_EQ(std::string(c.date_from), k.date_from);
    EXPECT_EQ(std::string(c.date_to), k.date_to);
    EXPECT_EQ(std::string(c.from_display), k.from_shown);
    EXPECT_EQ(std::string(c.to_display), k.to_shown);
    EXPECT_EQ(std::string(c.from_entry).find(' '), std::string::npos);
  }
}

// A blank event letter becomes '*' and a blank sequence letter becomes 'P'. Only 'F' gives
// KEY_BY_FILE.
TEST(SelectionCriteria, BlankLettersTakeTheirDefaults) {
  struct Case { std::string event, sequence; char event_after, sequence_after; int key; };
  const std::vector<Case> cases = {
      {" ", " ", '*', 'P', KEY_BY_PATH},
      {"C", "F", 'C', 'F', KEY_BY_FILE},
      {"D", "P", 'D', 'P', KEY_BY_PATH},
  };
  for (const Case& k : cases) {
    Entries e;
    e.event = k.event;
    e.sequence = k.sequence;
    const SelectionCriteria c = criteria_from(e, 30);
    EXPECT_EQ(c.event_filter[0], k.event_after);
    EXPECT_EQ(c.sequence_letter[0], k.sequence_after);
    EXPECT_EQ(c.sequence_key, k.key);
  }
}

// '?' also matches a space, so "AB?" matches "AB" padded with spaces. Once a '*' is reached, the
// rest of the value is not compared. The length passed is the value's own size, so unpadded
// 3-character cases work too.
TEST(WildcardMatch, StarEndsQuestionTakesOneOthersMustBeEqual) {
  struct Case { std::string pattern, value; bool match; };
  const std::vector<Case> cases = {
      {"A?C     ", "ABC     ", true},  {"A?C     ", "AXC     ", true},
      {"A?C     ", "ABCD    ", false}, {"AB?     ", "AB      ", true},
      {"AB?     ", "ABC     ", true},  {"AB*     ", "ABXYZ   ", true},
      {"*       ", "        ", true},  {"        ", "        ", true},
      {"        ", "A       ", false}, {"????????", "ABCDEFGH", true},
      {"?*      ", "Z       ", true},  {"B?T", "BAT", true}, {"B?T", "BIN", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(wildcard_match(k.pattern, k.value, static_cast<int>(k.value.size())), k.match)
        << k.pattern << " vs " << k.value;
  }
}

TEST(PathMatch, SpaceFacingSpaceEndsWithAMatch) {
  const int w = 16;
  struct Case { std::string pattern, path; bool match; };
  const std::vector<Case> cases = {
      {"C:\\DOS", "C:\\DOS", true},       {"C:\\DOS", "C:\\DOS2", false},
      {"C:\\DOS", "C:\\DOS\\SUB", false}, {"C:\\DOS*", "C:\\DOS2", true},
      {"C:\\DOS*", "C:\\DOS\\SUB", true}, {"C:\\DOS*", "C:\\DO", false},
      {"", "C:\\", false},                {"", "", true},
      {"????", "C:\\", true},             {"????", "C:\\AB", false},
      {"*", "C:\\ANYTHING", true},        {"C:\\?OS", "C:\\DOS", true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(path_match(padded(k.pattern, w), padded(k.path, w), w), k.match)
        << "'" << k.pattern << "' vs '" << k.path << "'";
  }
}

// The same check is made in both sequences because the name field sits at a different offset in
// each key layout.
TEST(KeySelection, DirectoryKeysHaveABlankFileName) {
  const int w = 20;
  EXPECT_TRUE(is_directory_key(make_key(KEY_BY_PATH, w, "C:\\DOS", "", "").c_str(), KEY_BY_PATH, w));
  EXPECT_FALSE(is_directory_key(make_key(KEY_BY_PATH, w, "C:\\DOS", "A", "").c_str(), KEY_BY_PATH, w));
  EXPECT_TRUE(is_directory_key(make_key(KEY_BY_FILE, w, "C:\\DOS", "", "").c_str(), KEY_BY_FILE, w));
  EXPECT_FALSE(is_directory_key(make_key(KEY_BY_FILE, w, "C:\\DOS", "A", "").c_str(), KEY_BY_FILE, w));
}

// Entries typed in the form against a small set of logged files: which are
// selected by the key tests, in both sequences.
TEST(KeySelection, EntriesTypedAgainstFilesSelected) {
  // Width 24 holds the longest path here (22 characters), so 24 '?' cover every path.
  const int w = 24;
  struct File { std::string path, name, ext, log_date; };
  const std::vector<File> files = {
      {"C:\\DOS", "ABC", "TXT", "20230110"},   // 0
      {"C:\\DOS", "AXC", "", "20231231"},      // 1
      {"C:\\DOS", "ABCD", "TXT", "20240101"},  // 2
      {"C:\\DOS2", "X", "BAT", "20230601"},    // 3
      {"C:\\DOS\\SUB", "Y", "BIT", "20220101"},// 4
      {"C:\\", "AB", "TXT", "20230215"},       // 5
      {"D:\\VERY\\LONG\\DIR\\X", "Z", "", "20230301"},  // 6
  };
  struct Case { Entries entries; std::string selected; };
  // Builds default entries with just one field changed.
  auto with = [](auto change) { Entries e; change(e); return e; };
  // Sample traces: "*" gives a blank extension, so only files 1 and 6 are selected. An empty "to"
  // date becomes 00000000, which selects nothing. "13012023" becomes 20231301, and only file 2's
  // 20240101 is at or after it.
  const std::vector<Case> cases = {
      {Entries{}, "0123456"},
      {with([](Entries& e) { e.file = "*"; }), "16"},
      {with([](Entries& e) { e.file = "A?C.*"; }), "01"},
      {with([](Entries& e) { e.file = "*.B?T"; }), "34"},
      {with([](Entries& e) { e.file = "AB?.*"; }), "05"},
      {with([](Entries& e) { e.file = ""; }), ""},
      {with([](Entries& e) { e.path1 = "C:\\DOS"; }), "012"},
      {with([](Entries& e) { e.path1 = "C:\\DOS*"; }), "01234"},
      {with([](Entries& e) { e.path1 = "D:\\VERY\\LONG"; e.path2 = "\\DIR\\*"; }), "6"},
      {with([](Entries& e) { e.path1 = ""; }), ""},
      {with([](Entries& e) { e.path1 = "????????????????????????"; }), "0123456"},
      {with([](Entries& e) { e.path1 = "???"; }), "5"},
      {with([](Entries& e) { e.file = "????????.???"; }), "0123456"},
      {with([](Entries& e) { e.from = "01012023"; e.to = "12312023"; }), "01356"},
      {with([](Entries& e) { e.from = "02152023"; e.to = ""; }), ""},
      {with([](Entries& e) { e.from = "13012023"; e.to = "99999999"; }), "2"},
  };
  // Each case must select the same files in both sequences, so selection cannot depend on where
  // the fields sit in the key.
  for (int seq : {KEY_BY_PATH, KEY_BY_FILE}) {
    for (const Case& k : cases) {
      Entries e = k.entries;
      // The sequence letter must agree with the layout make_key uses for seq, as the assertion
      // below checks.
      e.sequence = seq == KEY_BY_FILE ? "F" : "P";
      const SelectionCriteria c = criteria_from(e, w);
      ASSERT_EQ(c.sequence_key, seq);
      std::string got;
      for (std::size_t i = 0; i < files.size(); ++i) {
        const File& f = files[i];
        const std::string key = make_key(seq, w, f.path, f.name, f.ext, f.log_date);
        // Collects the indexes of the selected files as digits, such as "016", to compare with the
        // expected string.
        if (key_selected(c, key.c_str(), seq, w)) got += static_cast<char>('0' + i);
      }
      EXPECT_EQ(got, k.selected) << "file '" << k.entries.file << "' path '" << k.entries.path1
                                 << k.entries.path2 << "' from " << k.entries.from << " to "
                                 << k.entries.to << " seq " << seq;
    }
  }
}

// The path parts a history's width needs: 35 characters each.
TEST(KeySelection, PartCountFollowsThePathWidth) {
  // The part count is the width divided by 35, rounded up: 35 gives 1, 36 gives 2, 106 and 130
  // give 4.
  const int widths[][2] = {{16, 1}, {35, 1}, {36, 2}, {70, 2}, {71, 3}, {105, 3}, {106, 4}, {130, 4}};
  for (const auto& [width, parts] : widths) {
    browser_reset(width, false);
    EXPECT_EQ(browser().part_count, parts) << width;
    // Each reset also sets display_format back to 0.
    EXPECT_EQ(browser().display_format, 0);
  }
}

// The reset's '*' filter passes every event letter. A letter in its place passes only events with
// that letter.
TEST(KeySelection, EventFilter) {
  SelectionCriteria c;
  reset_criteria(c, 20);
  for (char ev : {'A', 'C', 'D'}) EXPECT_TRUE(event_selected(c, ev));
  c.event_filter[0] = 'C';
  EXPECT_TRUE(event_selected(c, 'C'));
  EXPECT_FALSE(event_selected(c, 'A'));
  EXPECT_FALSE(event_selected(c, 'D'));
}

}  // namespace
}  // namespace kv
