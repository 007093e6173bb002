// The list screen: fixed texts, line formats and the header digits, the
// comment mark in both colour sets, and the ways the browser starts and ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse_fixture.h"
#include "db/access.h"

namespace kv::test {
namespace {

using namespace kv::keys;

const std::string LONG_PATH =
    "C:\\" + std::string(35, 'P') + "\\" + std::string(35, 'Q') + "\\" + std::string(33, 'R');

class Formats : public BrowseTest {
 protected:
  void SetUp() override {
    apply({dir_line("C:\\"), dir_line("C:\\A B"),
           file_line("F002", "EXE", "1234", "02/03/91", "05:00a", "1F2E", "3D4C"),
           dir_line(LONG_PATH), file_line("F001", "TXT", "99")},
          "03/14/1992", "09:15:30");
  }
};

TEST_F(Formats, FixedTextsOfTheListScreen) {
  ASSERT_EQ(browse({}), -1);
  EXPECT_TRUE(run().has_text(0, 15, "Scan Paths And Files In History", 0x4F));
  EXPECT_TRUE(run().has_text(0, 55, "Base File:", 0x47));
  EXPECT_TRUE(run().has_text(0, 66, "RUN.TXT", 0x4E));
  EXPECT_TRUE(run().has_text(1, 2, "File:", 0x1E));
  EXPECT_TRUE(run().has_text(1, 24, "Path:", 0x1E));
  EXPECT_TRUE(run().has_text(2, 2, "From:", 0x1E));
  EXPECT_TRUE(run().has_text(2, 24, "To:", 0x1E));
  EXPECT_TRUE(run().has_text(24, 0, "[F1]=Help", 0x4F));
  EXPECT_TRUE(run().has_text(24, 10, "[F2]=Comments", 0x4F));
  EXPECT_TRUE(run().has_text(24, 24, "[F3]=Options", 0x4F));
  EXPECT_TRUE(run().has_text(24, 37, "[F4]=Space", 0x4F));
  EXPECT_TRUE(run().has_text(24, 48, "PGUP/DN HOME END \x18\x19\x1B\x1A", 0x4F));
  EXPECT_TRUE(run().has_text(24, 70, "[ESC]=Quit", 0x4F));
  EXPECT_TRUE(run().has_text(TOP_MARKER_ROW, 20, TOP_MARKER, 0x1F));
  EXPECT_FALSE(console().cursor_visible);
}

TEST_F(Formats, LeftAndRightCycleThroughEveryFormat) {
  ASSERT_EQ(history_path_width(BASE), static_cast<int>(LONG_PATH.size()));
  const std::string full_header =
      "     File     Ext   Date    Time  Size       CRC1 CRC2 Log Date/Time  Path      ";
  struct Step {
    Key key;
    int format;
    std::string part_f002, part_f001;  // column 45, 35 characters
  };
  const std::string blank(35, ' ');
  auto pad = [](std::string s) { s.resize(35, ' '); return s; };
  const std::vector<Step> steps = {
      {RIGHT, 1, pad("C:\\A"), LONG_PATH.substr(0, 35)},
      {RIGHT, 2, blank, LONG_PATH.substr(35, 35)},
      {RIGHT, 3, blank, LONG_PATH.substr(70, 35)},
      {RIGHT, 4, blank, pad(LONG_PATH.substr(105))},
      {RIGHT, 0, "", ""},
      {LEFT, 4, blank, pad(LONG_PATH.substr(105))},
      {LEFT, 3, blank, LONG_PATH.substr(70, 35)},
      {LEFT, 2, blank, LONG_PATH.substr(35, 35)},
      {LEFT, 1, pad("C:\\A"), LONG_PATH.substr(0, 35)},
      {LEFT, 0, "", ""},
  };
  ASSERT_EQ(browse({}), -1);
  EXPECT_EQ(browser().part_count, 4);
  EXPECT_TRUE(run().has_text(HEADER_ROW, 0, full_header, 0x1E));
  // Full format: line 0 is F002 in C:\A B, with its check values and log stamp.
  EXPECT_TRUE(run().has_text(6, 0, "     F002     EXE 02/03/91 05:00a 1234      "));
  EXPECT_TRUE(run().has_text(6, 45, "1F2E 3D4C 03/14/92 09:15 C:\\A B    "));
  EXPECT_TRUE(run().has_text(7, 45, "0000 0000 03/14/92 09:15 C:\\PPPPPPP"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.format);
    console().push(s.key);
    ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
    EXPECT_EQ(browser().display_format, s.format);
    if (s.format == 0) {
      EXPECT_TRUE(run().has_text(HEADER_ROW, 0, full_header, 0x1E));
      EXPECT_TRUE(run().has_text(6, 45, "1F2E 3D4C 03/14/92 09:15 C:\\A B    "));
      continue;
    }
    std::string header =
        "     File     Ext   Date    Time  Size       Path (part x of x)                 ";
    header[56] = static_cast<char>('0' + s.format);
    header[61] = '4';
    EXPECT_TRUE(run().has_text(HEADER_ROW, 0, header, 0x1E));
    EXPECT_TRUE(run().has_text(6, 45, s.part_f002));
    EXPECT_TRUE(run().has_text(7, 45, s.part_f001));
    EXPECT_TRUE(run().has_text(6, 5, "F002"));
  }
}

// The comment mark: yellow on blue on an ordinary line, yellow on red on
// the cursor line; bright and reverse on a monochrome screen.
// The path parts a history's width needs: 35 characters each.
TEST(PathParts, PartCountFollowsThePathWidth) {
  const int widths[][2] = {{16, 1}, {35, 1}, {36, 2}, {70, 2}, {71, 3}, {105, 3}, {106, 4}, {130, 4}};
  for (const auto& [width, parts] : widths) {
    browser_reset(width, false);
    EXPECT_EQ(browser().part_count, parts) << width;
    EXPECT_EQ(browser().display_format, 0);
  }
}

TEST_F(Formats, CommentMarkInBothColourSets) {
  struct Colours { bool mono; std::uint8_t normal_mark, cursor_mark, normal_text, cursor_text; };
  for (const Colours& c : {Colours{false, 0x1E, 0x4E, 0x17, 0x47},
                           Colours{true, 0x0F, 0x70, 0x07, 0x70}}) {
    SCOPED_TRACE(c.mono ? "monochrome" : "colour");
    ASSERT_EQ(browse({F2, F10}, c.mono), -1);
    EXPECT_EQ(run().text(6, 4, 1), "*");
    EXPECT_EQ(run().text(7, 4, 1), " ");
    console().push(DOWN);
    ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
    EXPECT_TRUE(run().has_text(6, 4, "*", c.normal_mark));
    EXPECT_TRUE(run().has_attr(6, 5, 4, c.normal_text));
    EXPECT_TRUE(run().has_attr(7, 5, 4, c.cursor_text));
    console().push(UP);
    ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
    EXPECT_TRUE(run().has_text(6, 4, "*", c.cursor_mark));
    EXPECT_TRUE(run().has_attr(6, 5, 4, c.cursor_text));
    EXPECT_TRUE(run().has_attr(7, 5, 4, c.normal_text));
    // Remove it again for the next colour set.
    console().push(F2);
    console().push(F5);
    ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
    EXPECT_EQ(run().text(6, 4, 1), " ");
  }
}

// The cursor line is painted across in the highlight fill; the line the
// cursor leaves is painted across in the normal fill; other lines keep the
// list area's 0x17 between their fields.
TEST_F(BrowseTest, TheCursorLineAndTheLineItLeavesArePaintedAcross) {
  apply(numbered_files(5));
  struct Colours { bool mono; std::uint8_t cursor_fill, left_fill; };
  for (const Colours& c : {Colours{false, 0x4F, 0x1F}, Colours{true, 0x70, 0x0F}}) {
    SCOPED_TRACE(c.mono ? "monochrome" : "colour");
    ASSERT_EQ(browse({}, c.mono), -1);
    for (int col : {1, 3, 4, 13}) EXPECT_EQ(run().attr(6, col), c.cursor_fill) << col;
    for (Key k : {DOWN, UP}) {
      console().push(k);
      ASSERT_EQ(run().call([] { for (;;) browse_key(); }), -1);
      const int left = k == DOWN ? 6 : 7, now = k == DOWN ? 7 : 6;
      for (int col : {1, 3, 13, 17, 26, 33, 44}) {
        EXPECT_EQ(run().attr(left, col), c.left_fill) << col;
        EXPECT_EQ(run().attr(now, col), c.cursor_fill) << col;
        EXPECT_EQ(run().attr(8, col), c.mono ? 0x07 : 0x17) << col;
      }
    }
  }
}

// A long base file name is cut at the right edge of row 0.
TEST_F(BrowseTest, ALongBaseNameIsCutAtTheRightEdge) {
  apply(numbered_files(1));
  dir_.write("RUN.ABCDEFGHIJKLMNOP", dir_.read(BASE));
  ASSERT_EQ(browse({}, false, {"KVBROWSE", "RUN.ABCDEFGHIJKLMNOP"}), -1);
  EXPECT_TRUE(run().has_text(0, 66, "RUN.ABCDEFGHIJ", 0x4E));
  EXPECT_TRUE(run().has_text(1, 0, "  File:"));
}

TEST_F(BrowseTest, WithoutArgumentTheUsageAndStatusOne) {
  EXPECT_EQ(browse({}, false, {"KVBROWSE"}), 1);
  EXPECT_EQ(run().out.str(),
            "\n\nInvocation of KVBROWSE.EXE is invalid...\n   Invoke as: KVBROWSE <base file name>\n\n");
}

TEST_F(BrowseTest, EscEndsWithStatusOneOrStartsTheReturnProgram) {
  apply(numbered_files(3));
  EXPECT_EQ(browse({ESC}), 1);
  EXPECT_FALSE(db_is_open());
  EXPECT_TRUE(run().starter.starts.empty());
  EXPECT_EQ(browse({CTRL_C}, false, {"KVBROWSE", BASE, "MENU"}), 1);
  ASSERT_EQ(run().starter.starts.size(), 1u);
  EXPECT_EQ(run().starter.starts[0].program, "MENU");
  EXPECT_EQ(run().starter.starts[0].base_name, BASE);
  // The return program gets the name as typed, directory included; the
  // title bar shows the file's name.
  const std::string full = dir_.path() + "/" + BASE;
  EXPECT_EQ(browse({ESC}, false, {"KVBROWSE", full, "MENU"}), 1);
  ASSERT_EQ(run().starter.starts.size(), 1u);
  EXPECT_EQ(run().starter.starts[0].base_name, full);
  EXPECT_TRUE(run().has_text(0, 66, "RUN.TXT "));
  // With three arguments after the name no return program is used.
  EXPECT_EQ(browse({ESC}, false, {"KVBROWSE", BASE, "MENU", "MORE"}), 1);
  EXPECT_TRUE(run().starter.starts.empty());
}

// A base file that cannot be opened, a history whose header gives no path
// width and a name that leaves no history name each end the browser
// through their own message with status 1, never as a missing history.
TEST_F(BrowseTest, WhatRecognitionRefusesEndsWithItsMessageAndStatusOne) {
  apply(numbered_files(3));
  const std::string d01 = dir_.read("RUN.D01");
  dir_.write(".A.TXT", dir_.read(BASE));
  struct Case {
    const char* name;
    const char* base;
    int record_length;  // written into RUN.D01's header, 0 leaves it
    const char* message;
  } cases[] = {
      {"base file missing", "NOPE.TXT", 0, "The specified base file does not exist"},
      {"record length 40", BASE, 40, "record file header is damaged"},
      {"empty history name", ".A.TXT", 0, "begins with a '.', which leaves no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record_length) set_history_record_length(BASE, c.record_length);
    EXPECT_EQ(browse({ENTER}, false, {"KVBROWSE", c.base}), 1);
    EXPECT_NE(console().log.find(c.message), std::string::npos) << console().log;
    EXPECT_EQ(console().log.find("History files do not exist"), std::string::npos);
    EXPECT_FALSE(db_is_open());
    finish();
    dir_.write("RUN.D01", d01);
  }
}

TEST_F(BrowseTest, AHistoryMissingOneFileShowsTheMessageAndEndsNormally) {
  apply(numbered_files(3));
  for (const char* gone : {"RUN.X21", "RUN.D03"}) {
    SCOPED_TRACE(gone);
    const std::string kept = dir_.read(gone);
    ASSERT_EQ(std::remove(gone), 0);
    EXPECT_EQ(browse({ENTER}), 0);
    EXPECT_FALSE(console().log.empty());
    EXPECT_FALSE(db_is_open());
    // The return program gets the name as recognition left it (a DOS
    // directory part dropped).
    finish();
    run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", "C:\\SUB\\RUN.TXT", "MENU"});
    run().starter.succeed = false;
    console().push(ENTER);
    EXPECT_EQ(run().run_entry(browser_main), 255);
    ASSERT_EQ(run().starter.starts.size(), 1u);
    EXPECT_EQ(run().starter.starts[0].base_name, "RUN.TXT");
    dir_.write(gone, kept);
  }
  // A base file without a header has no history either.
  dir_.write("ODD.TXT", "nothing here\n");
  EXPECT_EQ(browse({ENTER}, false, {"KVBROWSE", "ODD.TXT"}), 0);
}

TEST_F(BrowseTest, ACommentStoredRightBeforeAKillStaysAndTheLeftOpenFlagsAreCleared) {
  apply(numbered_files(3));
  ASSERT_EQ(browse(std::vector<Key>{F2} + typed("kept") + std::vector<Key>{F10}), -1);
  // The program dies without closing: the index files keep their open flag.
  db_reset_state();
  run_.reset();
  EXPECT_EQ(dir_.read("RUN.X21")[16], '\1');
  ASSERT_EQ(browse({}), -1);  // no program holds the flags: the list opens
  EXPECT_TRUE(run().has_text(LIST_FIRST_ROW, 4, "*"));
  finish();
  for (const char* index : {"RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"})
    EXPECT_EQ(dir_.read(index)[16], '\0') << index;
  EXPECT_EQ(history_faults("RUN"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kv::test
