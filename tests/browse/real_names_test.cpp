// The comments window shows an event's real path and name from the
// long-name map beside the history, cell by cell.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "support/name_map_file.h"

namespace kv::test {
namespace {

using namespace kv::keys;

constexpr int REAL_ROW = 20;    // the window's last text row
constexpr int VALUE_COL = 12;   // under the path

class RealNames : public BrowseTest {
 protected:
  void SetUp() override {
    // File order within C:\PHO12345: BAD00001.BIN, IMG00001.JPE, KEPT.TXT,
    // NIH00001.TXT.
    apply({dir_line("C:\\"), dir_line("C:\\PHO12345"), file_line("BAD00001", "BIN", "1"),
           file_line("IMG00001", "JPE", "2"), file_line("KEPT", "TXT", "3"),
           file_line("NIH00001", "TXT", "4")});
  }
  // The window of list line n.
  void open_window(int n) {
    std::vector<Key> keys(static_cast<std::size_t>(n), DOWN);
    keys.push_back(F2);
    ASSERT_EQ(browse(keys), -1);
  }
};

TEST_F(RealNames, TheWindowShowsTheRealPathAndNameInUtf8) {
  write_name_map("RUN", {{"C:\\", "/home/ann"},
                         {"C:\\PHO12345", "photos \xC3\xA9t\xC3\xA9"},
                         {"C:\\PHO12345\\IMG00001.JPE", "IMG_0001.jpeg"},
                         {"C:\\PHO12345\\NIH00001.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
                         {"C:\\PHO12345\\BAD00001.BIN", "bad\xFF\n.bin"}});
  struct Case {
    int line;
    std::string shown;
  };
  const Case cases[] = {
      {0, "/home/ann/photos \xC3\xA9t\xC3\xA9/bad\\xFF\\x0A.bin"},   // escaped, never raw
      {1, "/home/ann/photos \xC3\xA9t\xC3\xA9/IMG_0001.jpeg"},
      {2, "/home/ann/photos \xC3\xA9t\xC3\xA9/KEPT.TXT"},            // its own 8.3 name
      {3, "/home/ann/photos \xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    open_window(c.line);
    EXPECT_TRUE(run().has_text(REAL_ROW, 4, "Real:", 0x47));
    const int cells = utf8_cells(c.shown);
    EXPECT_EQ(console().shown_at(REAL_ROW, VALUE_COL, cells), c.shown);
    EXPECT_TRUE(run().has_attr(REAL_ROW, VALUE_COL, cells, 0x4F));
    EXPECT_EQ(console().shown_at(REAL_ROW, VALUE_COL + cells, 64 - cells), std::string(64 - cells, ' '));
  }
  // Cell by cell where code page 437 ends: 'é' is its byte 0x82, each
  // CJK character a Unicode cell and a right half.
  open_window(3);
  const Cell* row = console().cells[REAL_ROW];
  const int e_acute = VALUE_COL + 17;  // "/home/ann/photos " is 17 cells
  EXPECT_EQ(row[e_acute].ch, 0x82);
  EXPECT_EQ(row[e_acute].wide, 0u);
  const int cjk = VALUE_COL + 21;      // after "été/"
  EXPECT_EQ(row[cjk].wide, U'\u65E5');
  EXPECT_EQ(row[cjk + 1].wide, WIDE_RIGHT_HALF);
  EXPECT_EQ(row[cjk + 2].wide, U'\u672C');
  EXPECT_EQ(row[cjk + 4].ch, '.');
}

TEST_F(RealNames, ALongRealPathKeepsItsEnd) {
  const std::string deep = "/srv/" + std::string(80, 'x') + "/the end";
  write_name_map("RUN", {{"C:\\", deep}, {"C:\\PHO12345", "photos"}});
  open_window(2);
  const std::string shown = console().shown_at(REAL_ROW, VALUE_COL, 64);
  EXPECT_EQ(shown.substr(0, 3), "...");
  EXPECT_EQ(shown.substr(64 - 24), "/the end/photos/KEPT.TXT");
  EXPECT_EQ(console().shown_at(REAL_ROW, VALUE_COL + 64, 1), " ");  // up to the window's edge only
}

TEST_F(RealNames, WithoutAMapTheRowStaysEmptyAndADamagedMapIsNamed) {
  open_window(1);
  EXPECT_EQ(console().shown_at(REAL_ROW, 4, 72), std::string(72, ' '));

  write_name_map("RUN", {{"C:\\", "/home/ann"}});
  std::ofstream("RUN.LFN", std::ios::app) << "C:\\EXTRA\t20230110120000\tnot counted\n";
  open_window(1);
  EXPECT_TRUE(run().has_text(REAL_ROW, 4, "Real:", 0x47));
  EXPECT_TRUE(run().has_text(REAL_ROW, VALUE_COL, "RUN.LFN is damaged"));

  write_name_map("OTHER", {{"C:\\", "/home/ann"}});
  std::rename("OTHER.LFN", "RUN.LFN");
  open_window(1);
  EXPECT_TRUE(run().has_text(REAL_ROW, VALUE_COL, "RUN.LFN belongs to the history OTHER, not to RUN"));
}

}  // namespace
}  // namespace kv::test
