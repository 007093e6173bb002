// The options form: entries typed and the records the list then shows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "screen/help.h"

namespace kv::test {
namespace {

using namespace kv::keys;

// Three runs: adds, then a change and a delete, then one more add.
class Options : public BrowseTest {
 protected:
  // The three runs give ABC.TXT a change, X.BAT a delete and NEW.TXT a late add, while every file
  // also keeps its add from the first run, as ALL_PATH_ORDER shows.
  void SetUp() override {
    // Each directory line is followed by the files in it: C:\DOS holds ABC, ABCD and AXC, C:\DOS2
    // holds X.BAT, C:\DOS\SUB holds Y.BIT and C:\X holds AB.TXT.
    const std::vector<std::string> first = {
        dir_line("C:\\"),        dir_line("C:\\DOS"),
        file_line("ABC", "TXT", "100"), file_line("ABCD", "TXT", "100"),
        file_line("AXC", "", "100"),    dir_line("C:\\DOS2"),
        file_line("X", "BAT", "100"),   dir_line("C:\\DOS\\SUB"),
        file_line("Y", "BIT", "100"),   dir_line("C:\\X"),
        file_line("AB", "TXT", "100")};
    apply(first, "01/10/2023");
    std::vector<std::string> second = first;
    // Index 2 is ABC.TXT, and its size going from 100 to 200 is what the lists show as ABC.TXT/C.
    second[2] = file_line("ABC", "TXT", "200");
    // The delete falls in the 12/31/2023 run, which is inside the one_year range.
    second.erase(second.begin() + 6);  // X.BAT gone
    apply(second, "12/31/2023");
    std::vector<std::string> third = second;
    // After the erase, index 5 is C:\DOS2, so NEW.TXT lands at the end of C:\DOS; dated
    // 01/01/2024, it is the only record outside the one_year range.
    third.insert(third.begin() + 5, file_line("NEW", "TXT", "100"));
    apply(third, "01/01/2024");
  }

  // Each list line as NAME.EXT/event.
  std::vector<std::string> labels() const {
    std::vector<std::string> shown;
    for (int n = 0; n < PAGE_LINES; ++n) {
      const int row = LIST_FIRST_ROW + n;
      // Name and extension come from fixed columns 5-12 and 14-16 of the list line with trailing
      // blanks trimmed, so AXC with no extension becomes "AXC.".
      std::string name = run_->text(row, 5, 8), ext = run_->text(row, 14, 3);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      // A blank name marks the first empty line, so only filled lines are returned and an empty
      // list gives an empty vector.
      if (name.empty()) break;
      // Columns 0-2 carry the event kind; anything other than Chg or Del counts as an add.
      const std::string kind = run_->text(row, 0, 3);
      shown.push_back(name + "." + ext + "/" + (kind == "Chg" ? "C" : kind == "Del" ? "D" : "A"));
    }
    return shown;
  }
};

// Field numbers of the form, in the order the cursor visits them.
enum Field { FILE_ENTRY, PATH1, PATH2, FROM, TO, EVENT, SEQUENCE };

// F3, then for each field given: blank it and type the entry; then accept.
std::vector<Key> form_keys(const std::map<Field, std::string>& entries, Key finish = CTRL_ENTER) {
  // Typing into a field's last position moves on to the next field.
  const std::size_t widths[] = {12, 64, 64, 8, 8, 1, 1};
  std::vector<Key> ks = {F3};
  // Fields are walked in cursor order, so typed keys land in the field the cursor has reached; a
  // field missing from entries gets only a Tab and keeps its current contents.
  for (int f = FILE_ENTRY; f <= SEQUENCE; ++f) {
    auto it = entries.find(static_cast<Field>(f));
    bool moved = false;
    if (it != entries.end()) {
      // Ctrl-U blanks the field first, so an empty entry string leaves the field blank, which the
      // blank_* cases rely on.
      ks.push_back(CTRL_U);
      for (char ch : it->second) ks.push_back(keys::of_char(ch));
      // A full-width entry already moves the cursor on: FROM "01012023" fills width 8, so no Tab
      // follows, while PATH1 "C:\DOS*" uses 7 of 64 cells and still needs one.
      moved = it->second.size() == widths[f];
    }
    // The sequence field is last, so no Tab follows it; the finish key (Ctrl-Enter to accept, Esc
    // to cancel) closes the form from there.
    if (f != SEQUENCE && !moved) ks.push_back(TAB);
  }
  ks.push_back(finish);
  return ks;
}

// One table row: what names the test instance, entries are the fields to type, selected is the
// expected list as NAME.EXT/event labels in display order.
struct OptionsCase {
  const char* what;
  std::map<Field, std::string> entries;
  std::vector<std::string> selected;
};

// The default path sequence: C:\DOS first, then C:\DOS2, C:\DOS\SUB and C:\X, with each file's add
// ahead of its change or delete.
const std::vector<std::string> ALL_PATH_ORDER = {
    "ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "AXC./A", "NEW.TXT/A",
    "X.BAT/A",   "X.BAT/D",   "Y.BIT/A",    "AB.TXT/A"};

// Worked cases: "*" matches only AXC, which has no extension; "AB?.*" also matches AB.TXT because
// ? meets the blank that pads a short name; one_year drops only NEW.TXT, added in 2024.
const OptionsCase options_cases[] = {
    {"unchanged", {}, ALL_PATH_ORDER},
    {"star_only_files_without_extension", {{FILE_ENTRY, "*"}}, {"AXC./A"}},
    {"question_in_name", {{FILE_ENTRY, "a?c.*"}}, {"ABC.TXT/A", "ABC.TXT/C", "AXC./A"}},
    {"question_in_extension", {{FILE_ENTRY, "*.B?T"}}, {"X.BAT/A", "X.BAT/D", "Y.BIT/A"}},
    {"question_meets_filling_space", {{FILE_ENTRY, "AB?.*"}},
     {"ABC.TXT/A", "ABC.TXT/C", "AB.TXT/A"}},
    {"blank_file_entry", {{FILE_ENTRY, ""}}, {}},
    {"only_question_marks", {{FILE_ENTRY, "????????.???"}}, ALL_PATH_ORDER},
    {"exact_directory", {{PATH1, "c:\\dos"}},
     {"ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "AXC./A", "NEW.TXT/A"}},
    {"directory_and_below", {{PATH1, "C:\\DOS*"}},
     {"ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "AXC./A", "NEW.TXT/A", "X.BAT/A", "X.BAT/D",
      "Y.BIT/A"}},
    {"path_over_two_lines", {{PATH1, "C:\\DO"}, {PATH2, "S\\SUB"}}, {"Y.BIT/A"}},
    {"blank_path", {{PATH1, ""}}, {}},
    {"path_of_question_marks", {{PATH1, "????"}}, {"AB.TXT/A"}},
    {"path_of_stars", {{PATH1, "***"}, {PATH2, "**"}}, ALL_PATH_ORDER},
    {"one_year", {{FROM, "01012023"}, {TO, "12312023"}},
     {"ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "AXC./A", "X.BAT/A", "X.BAT/D", "Y.BIT/A",
      "AB.TXT/A"}},
    {"blank_to_selects_nothing", {{FROM, "02152023"}, {TO, ""}}, {}},
    {"month_13_taken_as_typed", {{FROM, "13012023"}}, {"NEW.TXT/A"}},
    {"changes_typed_lower_case", {{EVENT, "c"}}, {"ABC.TXT/C"}},
    {"deletes", {{EVENT, "D"}}, {"X.BAT/D"}},
    {"adds_of_one_day", {{EVENT, "A"}, {FROM, "01012024"}, {TO, "01012024"}}, {"NEW.TXT/A"}},
    {"blank_event_is_all", {{EVENT, ""}}, ALL_PATH_ORDER},
    {"file_sequence", {{SEQUENCE, "f"}},
     {"AB.TXT/A", "ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "AXC./A", "NEW.TXT/A", "X.BAT/A",
      "X.BAT/D", "Y.BIT/A"}},
    {"file_sequence_with_pattern", {{SEQUENCE, "F"}, {FILE_ENTRY, "*.TXT"}},
     {"AB.TXT/A", "ABC.TXT/A", "ABC.TXT/C", "ABCD.TXT/A", "NEW.TXT/A"}},
    {"blank_sequence_is_path", {{SEQUENCE, ""}}, ALL_PATH_ORDER},
};

// Joins the three-run fixture with the table, so every case browses the same history.
class OptionsTable : public Options, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsTable, EntriesTypedSelectRecords) {
  const OptionsCase& c = GetParam();
  // A fresh run on the base file, with every key queued before the browser starts.
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  for (Key k : form_keys(c.entries)) console().push(k);
  // -1 means the browser was still running after the queued keys rather than ended, as Esc ends it
  // with 1.
  ASSERT_EQ(run_->run_entry(browser_main), -1);
  EXPECT_EQ(labels(), c.selected);
  EXPECT_TRUE(top_marker());
  EXPECT_TRUE(end_marker());
  EXPECT_EQ(cursor(), 0);
}

INSTANTIATE_TEST_SUITE_P(Browse, OptionsTable, ::testing::ValuesIn(options_cases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Options, AcceptedFormRewritesRowsOneAndTwo) {
  // With no keys, the header rows show the default criteria: all names, all paths, the full date
  // range and every event.
  EXPECT_EQ(browse({}), -1);
  EXPECT_TRUE(run().has_text(1, 8, "*.*         ", 0x1F));
  EXPECT_TRUE(run().has_text(1, 30, "*  ", 0x1F));
  EXPECT_TRUE(run().has_text(2, 8, "00/00/0000", 0x1F));
  EXPECT_TRUE(run().has_text(2, 30, "99/99/9999", 0x1F));
  EXPECT_TRUE(run().has_text(2, 73, "*", 0x1F));
  EXPECT_TRUE(run().has_text(2, 44, "Adds/Changes/Deletes/All(*):", 0x1E));

  // The first run is closed before a second run starts on the same history.
  finish();
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  // The file entry is shown upper-cased with its spaces dropped, so "ab cd.e f" becomes ABCD.EF,
  // and the lower-case event d is shown as D.
  for (Key k : form_keys({{FILE_ENTRY, "ab cd.e f"}, {PATH1, "C:\\DOS*"}, {FROM, "02152023"},
                          {TO, "12312023"}, {EVENT, "d"}}))
    console().push(k);
  EXPECT_EQ(run_->run_entry(browser_main), -1);
  EXPECT_TRUE(run().has_text(1, 8, "ABCD.EF     ", 0x1F));
  EXPECT_TRUE(run().has_text(1, 30, "C:\\DOS*   ", 0x1F));
  EXPECT_TRUE(run().has_text(2, 8, "02/15/2023", 0x1F));
  EXPECT_TRUE(run().has_text(2, 30, "12/31/2023", 0x1F));
  EXPECT_TRUE(run().has_text(2, 73, "D", 0x1F));
  // No file is named ABCD.EF, so nothing is selected.
  EXPECT_EQ(labels(), std::vector<std::string>{});
}

// The form's window, labels and fields at their places, and the help
// category of each field as the cursor visits it.
TEST_F(BrowseTest, TheOptionsFormLayoutAndHelpCategories) {
  apply(numbered_files(3));
  // F3 opens the form, and the run stops with the form still open.
  ASSERT_EQ(browse({F3}), -1);
  // Window rows 4-19, columns 1-75, double border in 0x4B, inside 0x4E.
  EXPECT_TRUE(run().has_text(4, 1, "\xC9\xCD", 0x4B));
  EXPECT_TRUE(run().has_text(19, 75, "\xBC", 0x4B));
  EXPECT_TRUE(run().has_attr(5, 2, 73, 0x4E));
  EXPECT_TRUE(run().has_text(4, 3, "[ Enter all options below ]", 0x70));
  EXPECT_TRUE(run().has_text(19, 46, " [Esc]=Exit ", 0x70));
  // Its shadow, right of it and below it.
  EXPECT_TRUE(run().has_attr(10, 76, 2, 0x07));
  EXPECT_TRUE(run().has_attr(20, 40, 1, 0x07));
  struct Place { int row, col; std::string text; std::uint8_t attr; };
  const std::vector<Place> places = {
      {6, 3, "File:", 0x47},
      {6, 10, "*.*         ", 0x1F},  // the current field
      {8, 3, "Path:", 0x47},
      {8, 10, "*" + std::string(63, ' '), 0x17},
      {9, 10, std::string(64, ' '), 0x17},
      {11, 3, "From:", 0x47},
      {11, 10, "00/00/0000", 0x17},
      {13, 3, "To:", 0x47},
      {13, 10, "99/99/9999", 0x17},
      {15, 3, "(A)dds, (C)hanges, (D)eletes, (*)All:", 0x47},
      {15, 41, "*", 0x17},
      {17, 3, "In (F)ile or (P)ath sequence:", 0x47},
      {17, 33, "P", 0x17},
  };
  for (const Place& p : places) EXPECT_TRUE(run().has_text(p.row, p.col, p.text, p.attr));
  // The path field starts at column 10 and is 64 cells wide, so column 74 is the window's inside
  // again.
  EXPECT_EQ(run().attr(8, 74), 0x4E);  // a path line is 64 cells wide

  // Tab by Tab: file, both path lines, From, To, event, sequence; the list
  // screen's again once the form is closed.
  const int categories[] = {HELP_OPTIONS_FILE, HELP_OPTIONS_PATH, HELP_OPTIONS_PATH,
                            HELP_OPTIONS_FROM, HELP_OPTIONS_TO,   HELP_OPTIONS_EVENT,
                            HELP_OPTIONS_SEQUENCE};
  // Each round replays F3 plus one more Tab in a fresh run, so help_category reads the field the
  // cursor has reached.
  std::vector<Key> ks = {F3};
  for (int category : categories) {
    SCOPED_TRACE(category);
    ASSERT_EQ(browse(ks), -1);
    EXPECT_EQ(help_category(), category);
    ks.push_back(TAB);
  }
  // Both Esc and Ctrl-Enter close the form and give help back to the list screen.
  EXPECT_EQ(browse({F3, ESC}), -1);
  EXPECT_EQ(help_category(), HELP_LIST_SCREEN);
  EXPECT_EQ(browse({F3, CTRL_ENTER}), -1);
  EXPECT_EQ(help_category(), HELP_LIST_SCREEN);
  EXPECT_FALSE(console().cursor_visible);
}

TEST_F(Options, EscLeavesFieldsAndListAsTheyWere) {
  std::vector<Key> ks = {DOWN, DOWN};
  for (Key k : form_keys({{FILE_ENTRY, "Q"}, {EVENT, "C"}}, ESC)) ks.push_back(k);
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  for (Key k : ks) console().push(k);
  ASSERT_EQ(run_->run_entry(browser_main), -1);
  EXPECT_EQ(labels(), ALL_PATH_ORDER);
  EXPECT_EQ(cursor(), 2);
  EXPECT_STREQ(browser().criteria.file_field, "*.*         ");
  EXPECT_STREQ(browser().criteria.event_filter, "*");
  EXPECT_TRUE(run().has_text(1, 8, "*.*", 0x1F));
  // Esc ends the program again once the form is closed.
  console().push(ESC);
  // call runs the key loop until the browser ends, and 1 is the Esc ending.
  EXPECT_EQ(run_->call([] { for (;;) browse_key(); }), 1);
}

TEST_F(BrowseTest, AcceptingAnUnchangedFormRestartsAtTheFirstPage) {
  apply(numbered_files(40));
  EXPECT_EQ(browse({PGDN, DOWN, F3, CTRL_ENTER}), -1);
  EXPECT_EQ(names(), page_of(1, 17));
  EXPECT_EQ(cursor(), 0);
  EXPECT_TRUE(top_marker());
  // 40 records need more than one page, so the end marker stays off.
  EXPECT_FALSE(end_marker());
}

// A long walk that selects nothing leaves an empty list with both markers,
// on which only F3, F1, Esc and Ctrl-C act.
TEST_F(BrowseTest, ASelectionOfNothingShowsBothMarkers) {
  apply(numbered_files(40));
  // No record is named NONE, so the keys after the form act on an empty list.
  std::vector<Key> ks = form_keys({{FILE_ENTRY, "NONE.*"}});
  ks.insert(ks.end(), {DOWN, PGDN, END, F2});
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  for (Key k : ks) console().push(k);
  ASSERT_EQ(run_->run_entry(browser_main), -1);
  EXPECT_EQ(names(), page_of(1, 0));
  EXPECT_TRUE(top_marker());
  EXPECT_TRUE(end_marker());
  // The list keys are ignored on an empty list, without a beep.
  EXPECT_EQ(console().beeps, 0);
  // F3 still works: back to everything.
  for (Key k : form_keys({{FILE_ENTRY, "*.*"}})) console().push(k);
  // The second form is typed into the same run, and *.* brings back the first page of 17.
  EXPECT_EQ(run_->call([] { for (;;) browse_key(); }), -1);
  EXPECT_EQ(names(), page_of(1, 17));
}

}  // namespace
}  // namespace kv::test
