#include "report/criteria.h"

#include <gtest/gtest.h>

#include <string>

#include "report_fixtures.h"

namespace kv {
namespace {

using test::file_event;

// What a person types into the form (blank entry = field left as is).
struct Typed {
  const char* file = nullptr;
  const char* path1 = nullptr;
  const char* path2 = nullptr;
  const char* from = nullptr;
  const char* to = nullptr;
  const char* event = nullptr;
  const char* sequence = nullptr;
  const char* comments = nullptr;
  const char* lines = nullptr;
};

struct Derived {
  int lines_per_page;
  const char* file_field;
  const char* name_pattern;
  const char* ext_pattern;
  const char* path_pattern;  // without the trailing blanks
  const char* date_from;
  const char* date_to;
  const char* from_display;
  const char* to_display;
  char event_filter;
  char sequence_letter;
  int sequence_key;
  char include_comments;
};

struct Case {
  const char* name;
  Typed typed;
  Derived want;
};

constexpr int W = 40;

std::string trimmed(const char* s) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

TEST(ReportCriteria, DerivationTable) {
  const Case cases[] = {
      {"unchanged form", {},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines 19", {.lines = "19"},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines blank", {.lines = "  "},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines 20", {.lines = "20"},
       {20, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines 99", {.lines = "99"},
       {99, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines 00", {.lines = "00"},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"lines 9 and a blank", {.lines = "9 "},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"path over two lines", {.path1 = "C:\\VERY\\LONG", .path2 = "\\DIR*"},
       {66, "*.*", "*       ", "*  ", "C:\\VERY\\LONG\\DIR*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"a blank ends each path line", {.path1 = "C:\\A B", .path2 = "\\C D"},
       {66, "*.*", "*       ", "*  ", "C:\\A\\C", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"blank path", {.path1 = " "},
       {66, "*.*", "*       ", "*  ", "", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"dates typed", {.from = "01152023", .to = "12312023"},
       {66, "*.*", "*       ", "*  ", "*", "20230115", "20231231", "01/15/2023", "12/31/2023", '*', 'P', 1, 'N'}},
      {"blank dates become zeros", {.from = "        ", .to = "        "},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "00000000", "00/00/0000", "00/00/0000", '*', 'P', 1, 'N'}},
      {"file star", {.file = "*"},
       {66, "*.", "*       ", "   ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"file blank", {.file = " "},
       {66, ".", "        ", "   ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"file with blanks and dots", {.file = "AB CD.E F.G"},
       {66, "ABCD.EFG", "ABCD    ", "EFG", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"long name and extension cut", {.file = "ABCDEFGHIJ.K"},
       {66, "ABCDEFGH.K", "ABCDEFGH", "K  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
      {"letters typed", {.event = "C", .sequence = "F", .comments = "Y"},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", 'C', 'F', 2, 'Y'}},
      {"blank letters take defaults", {.event = " ", .sequence = " ", .comments = " "},
       {66, "*.*", "*       ", "*  ", "*", "00000000", "99999999", "00/00/0000", "99/99/9999", '*', 'P', 1, 'N'}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReportCriteria c;
    criteria_init(c, W);
    const Typed& t = k.typed;
    if (t.file) set_field(c.file_field, REPORT_FILE_FIELD, t.file);
    if (t.path1) set_field(c.path_lines[0], REPORT_PATH_LINE, t.path1);
    if (t.path2) set_field(c.path_lines[1], REPORT_PATH_LINE, t.path2);
    if (t.from) set_field(c.from_entry, 8, t.from);
    if (t.to) set_field(c.to_entry, 8, t.to);
    if (t.event) set_field(c.event_filter, 1, t.event);
    if (t.sequence) set_field(c.sequence_letter, 1, t.sequence);
    if (t.comments) set_field(c.include_comments, 1, t.comments);
    if (t.lines) set_field(c.lines_field, REPORT_LINES_FIELD, t.lines);
    derive_report_criteria(c, W);
    const Derived& d = k.want;
    EXPECT_EQ(c.lines_per_page, d.lines_per_page);
    EXPECT_EQ(std::string(c.file_field), (std::string(d.file_field) + "            ").substr(0, 12));
    EXPECT_STREQ(c.name_pattern, d.name_pattern);
    EXPECT_STREQ(c.ext_pattern, d.ext_pattern);
    EXPECT_EQ(std::string(c.path_pattern).size(), static_cast<std::size_t>(W));
    EXPECT_EQ(trimmed(c.path_pattern), d.path_pattern);
    EXPECT_STREQ(c.date_from, d.date_from);
    EXPECT_STREQ(c.date_to, d.date_to);
    EXPECT_STREQ(c.from_display, d.from_display);
    EXPECT_STREQ(c.to_display, d.to_display);
    EXPECT_EQ(c.event_filter[0], d.event_filter);
    EXPECT_EQ(c.sequence_letter[0], d.sequence_letter);
    EXPECT_EQ(c.sequence_key, d.sequence_key);
    EXPECT_EQ(c.include_comments[0], d.include_comments);
  }
}

TEST(ReportCriteria, InitialValues) {
  ReportCriteria c;
  criteria_init(c, 30);
  EXPECT_STREQ(c.file_field, "*.*         ");
  EXPECT_EQ(std::string(c.path_lines[0]), "*" + std::string(64, ' '));
  EXPECT_EQ(std::string(c.path_lines[1]), std::string(65, ' '));
  EXPECT_STREQ(c.from_entry, "00000000");
  EXPECT_STREQ(c.to_entry, "99999999");
  EXPECT_STREQ(c.lines_field, "66");
  EXPECT_EQ(std::string(c.notes_lines[0]), std::string(64, ' '));
  EXPECT_EQ(std::string(c.path_pattern), "*" + std::string(29, ' '));
}

TEST(ReportCriteria, PathPatternIsCutAtThePathWidth) {
  ReportCriteria c;
  criteria_init(c, 16);
  set_field(c.path_lines[0], REPORT_PATH_LINE, "C:\\ABCDEFGHIJKLMNOP");
  set_field(c.path_lines[1], REPORT_PATH_LINE, "\\XYZ");
  derive_report_criteria(c, 16);
  EXPECT_STREQ(c.path_pattern, "C:\\ABCDEFGHIJKLM");
}

struct SelectCase {
  const char* name;
  const char* file;
  const char* path1;
  const char* path2;
  const char* from;
  const char* to;
  const char* event;
  test::EventSpec record;
  bool selected;
};

TEST(ReportCriteria, SelectionTable) {
  const SelectCase cases[] = {
      {"defaults select a file", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS", "A", "TXT"), true},
      {"star selects no extension", "*", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS", "A", ""), true},
      {"star refuses an extension", "*", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS", "A", "TXT"), false},
      {"A?C.* selects ABC.TXT", "A?C.*", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "ABC", "TXT"), true},
      {"A?C.* refuses ABCD.TXT", "A?C.*", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "ABCD", "TXT"), false},
      {"AB?.* selects AB.TXT", "AB?.*", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "AB", "TXT"), true},
      {"*.B?T selects X.BIT", "*.B?T", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "X", "BIT"), true},
      {"*.B?T refuses X.BAD", "*.B?T", nullptr, nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "X", "BAD"), false},
      {"exact path", nullptr, "C:\\DOS", nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS", "A", "TXT"), true},
      {"exact path refuses below", nullptr, "C:\\DOS", nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS\\X", "A", "TXT"), false},
      {"exact path refuses DOS2", nullptr, "C:\\DOS", nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS2", "A", "TXT"), false},
      {"star path selects DOS2", nullptr, "C:\\DOS*", nullptr, nullptr, nullptr, nullptr, file_event("C:\\DOS2", "A", "TXT"), true},
      {"two-line pattern selects below", nullptr, "C:\\VERY\\LONG", "\\DIR*", nullptr, nullptr, nullptr, file_event("C:\\VERY\\LONG\\DIR\\SUB", "A", "TXT"), true},
      {"two-line pattern selects DIR2", nullptr, "C:\\VERY\\LONG", "\\DIR*", nullptr, nullptr, nullptr, file_event("C:\\VERY\\LONG\\DIR2", "A", "TXT"), true},
      {"two-line pattern refuses LONG", nullptr, "C:\\VERY\\LONG", "\\DIR*", nullptr, nullptr, nullptr, file_event("C:\\VERY\\LONG", "A", "TXT"), false},
      {"blank path selects nothing", nullptr, " ", nullptr, nullptr, nullptr, nullptr, file_event("C:\\", "A", "TXT"), false},
      {"within dates", nullptr, nullptr, nullptr, "01012024", "12312024", nullptr, file_event("C:\\", "A", "TXT", 'A', "20241231"), true},
      {"after To", nullptr, nullptr, nullptr, "01012024", "12312024", nullptr, file_event("C:\\", "A", "TXT", 'A', "20250101"), false},
      {"before From", nullptr, nullptr, nullptr, "01012024", "12312024", nullptr, file_event("C:\\", "A", "TXT", 'A', "20231231"), false},
      {"blank To selects nothing", nullptr, nullptr, nullptr, "02152024", "        ", nullptr, file_event("C:\\", "A", "TXT"), false},
      {"To below From selects nothing", nullptr, nullptr, nullptr, "12312024", "01012024", nullptr, file_event("C:\\", "A", "TXT", 'A', "20240601"), false},
      {"changes only refuse an add", nullptr, nullptr, nullptr, nullptr, nullptr, "C", file_event("C:\\", "A", "TXT", 'A'), false},
      {"changes only take a change", nullptr, nullptr, nullptr, nullptr, nullptr, "C", file_event("C:\\", "A", "TXT", 'C'), true},
  };
  for (const SelectCase& k : cases) {
    SCOPED_TRACE(k.name);
    ReportCriteria c;
    criteria_init(c, W);
    if (k.file) set_field(c.file_field, REPORT_FILE_FIELD, k.file);
    if (k.path1) set_field(c.path_lines[0], REPORT_PATH_LINE, k.path1);
    if (k.path2) set_field(c.path_lines[1], REPORT_PATH_LINE, k.path2);
    if (k.from) set_field(c.from_entry, 8, k.from);
    if (k.to) set_field(c.to_entry, 8, k.to);
    if (k.event) set_field(c.event_filter, 1, k.event);
    derive_report_criteria(c, W);
    HistoryRecord r = test::make_record(k.record, W);
    EXPECT_EQ(report_selects(c, r, W), k.selected);
  }
}

}  // namespace
}  // namespace kv
