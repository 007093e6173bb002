// What the report's criteria add to the shared selection criteria (whose
// derivation and selection are tested with both programs' path lines in
// tests/model/selection_test.cpp): the comments letter, the notes and the
// page length.
#include "report/criteria.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

constexpr int W = 40;

TEST(ReportCriteria, InitialValues) {
  ReportCriteria c;
  criteria_init(c, 30);
  EXPECT_EQ(c.path_width, 30);
  EXPECT_EQ(c.path_line_width, REPORT_PATH_LINE);
  EXPECT_STREQ(c.file_field, "*.*         ");
  EXPECT_EQ(std::string(c.path_lines[0]), "*" + std::string(64, ' '));
  EXPECT_EQ(std::string(c.path_lines[1]), std::string(65, ' '));
  EXPECT_STREQ(c.from_entry, "00000000");
  EXPECT_STREQ(c.to_entry, "99999999");
  EXPECT_STREQ(c.include_comments, "N");
  EXPECT_STREQ(c.lines_field, "66");
  EXPECT_EQ(c.lines_per_page, 66);
  EXPECT_EQ(std::string(c.notes_lines[0]), std::string(64, ' '));
  EXPECT_EQ(std::string(c.notes_lines[1]), std::string(64, ' '));
  EXPECT_EQ(std::string(c.path_pattern), "*" + std::string(29, ' '));
}

TEST(ReportCriteria, DerivationTable) {
  struct Case {
    const char* name;
    const char* lines;     // nullptr: left as "66"
    const char* comments;  // nullptr: left as "N"
    int lines_per_page;
    char include_comments;
  };
  const Case cases[] = {
      {"unchanged form", nullptr, nullptr, 66, 'N'},
      {"lines 19", "19", nullptr, 66, 'N'},
      {"lines blank", "  ", nullptr, 66, 'N'},
      {"lines 20", "20", nullptr, 20, 'N'},
      {"lines 99", "99", nullptr, 99, 'N'},
      {"lines 00", "00", nullptr, 66, 'N'},
      {"lines 9 and a blank", "9 ", nullptr, 66, 'N'},
      {"lines a blank and 5", " 5", nullptr, 66, 'N'},
      {"comments asked for", nullptr, "Y", 66, 'Y'},
      {"blank comments letter", nullptr, " ", 66, 'N'},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReportCriteria c;
    criteria_init(c, W);
    set_field(c.file_field, FILE_FIELD_WIDTH, "*");
    set_field(c.sequence_letter, 1, "F");
    if (k.lines) set_field(c.lines_field, REPORT_LINES_FIELD, k.lines);
    if (k.comments) set_field(c.include_comments, 1, k.comments);
    derive_report_criteria(c);
    EXPECT_EQ(c.lines_per_page, k.lines_per_page);
    EXPECT_EQ(c.include_comments[0], k.include_comments);
    EXPECT_EQ(c.include_comments[1], '\0');
    // The shared derivation ran too.
    EXPECT_STREQ(c.file_field, "*.          ");
    EXPECT_EQ(c.sequence_key, KEY_BY_FILE);
  }
}

}  // namespace
}  // namespace kv
