// Paging and positioning on histories of a known number of selected
// records: the record on each line, the cursor line and the markers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "db/access.h"

namespace kv::test {
namespace {

using namespace kv::keys;

struct PagingCase {
  const char* what;
  int records;
  std::vector<Key> keys;
  int first, last;  // records shown on lines 0.. (0, 0: none)
  int cursor;
  bool top, end;
};

class Paging : public BrowseTest, public ::testing::WithParamInterface<PagingCase> {};

// n copies of k; the cases join such vectors with + to build key scripts.
std::vector<Key> repeat(Key k, int n) { return std::vector<Key>(static_cast<std::size_t>(n), k); }

TEST_P(Paging, ShowsRecordsCursorAndMarkers) {
  const PagingCase& c = GetParam();
  apply(numbered_files(c.records));
  finish();
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  for (Key k : c.keys) console().push(k);
  ASSERT_EQ(run_->run_entry(browser_main), -1) << "the browser ended early";
  // A first of 0 means no record, so page_of(1, 0) is a page of blank lines and no line is
  // highlighted.
  EXPECT_EQ(names(), c.first == 0 ? page_of(1, 0) : page_of(c.first, c.last));
  EXPECT_EQ(cursor(), c.cursor);
  EXPECT_EQ(highlighted_row(), c.first == 0 ? -1 : c.cursor);
  EXPECT_EQ(top_marker(), c.top);
  EXPECT_EQ(end_marker(), c.end);
  // The page's own flags must agree with the drawn markers.
  EXPECT_EQ(browser().page.at_top, c.top);
  EXPECT_EQ(browser().page.at_end, c.end);
  // The page in memory agrees with the screen.
  for (int n = 0; n < PAGE_LINES; ++n) {
    const bool filled = c.first != 0 && n <= c.last - c.first;
    EXPECT_EQ(browser().page.lines[n].line_filled, filled) << "line " << n;
  }
}

const PagingCase paging_cases[] = {
    {"seventeen_home", 17, {}, 1, 17, 0, true, false},
    {"seventeen_down_to_16", 17, repeat(DOWN, 16), 1, 17, 16, true, false},
    {"seventeen_down_past_16_shows_end_page", 17, repeat(DOWN, 17), 1, 17, 16, false, true},
    {"seventeen_end", 17, {END}, 1, 17, 16, false, true},
    {"seventeen_end_then_home", 17, {END, HOME}, 1, 17, 0, true, false},
    {"five_home", 5, {}, 1, 5, 0, true, true},
    {"five_end_pgup_pgdn_change_nothing", 5, {END, PGUP, PGDN}, 1, 5, 0, true, true},
    {"five_down_stops_on_line_4", 5, repeat(DOWN, 6), 1, 5, 4, true, true},
    {"five_up_at_top_stays", 5, {UP, UP}, 1, 5, 0, true, true},
    {"forty_pgdn", 40, {PGDN}, 18, 34, 0, false, false},
    {"forty_pgdn_twice_end_page", 40, {PGDN, PGDN}, 24, 40, 16, false, true},
    {"forty_pgdn_three_times", 40, {PGDN, PGDN, PGDN}, 24, 40, 16, false, true},
    {"forty_end", 40, {END}, 24, 40, 16, false, true},
    {"forty_end_pgup", 40, {END, PGUP}, 7, 23, 16, false, false},
    {"forty_end_pgup_twice_home", 40, {END, PGUP, PGUP}, 1, 17, 0, true, false},
    {"forty_pgdn_on_line_6", 40, repeat(DOWN, 6) + std::vector<Key>{PGDN}, 7, 23, 0, false, false},
    {"twenty_pgdn_on_line_6_end_page", 20, repeat(DOWN, 6) + std::vector<Key>{PGDN}, 4, 20, 16,
     false, true},
    {"forty_pgup_on_line_10", 40, std::vector<Key>{END} + repeat(UP, 6) + std::vector<Key>{PGUP},
     18, 34, 16, false, false},
    {"twenty_pgup_on_line_10_home_page", 20,
     std::vector<Key>{END} + repeat(UP, 6) + std::vector<Key>{PGUP}, 1, 17, 0, true, false},
    {"forty_up_on_line_0_of_later_page_scrolls", 40, {PGDN, UP}, 17, 33, 0, false, false},
    {"forty_down_past_16_scrolls", 40, repeat(DOWN, 17), 2, 18, 16, false, false},
    {"forty_scroll_back_to_first_record", 40, repeat(DOWN, 17) + repeat(UP, 17), 1, 17, 0,
     false, false},
    {"forty_up_before_first_record_home_page", 40, repeat(DOWN, 17) + repeat(UP, 18), 1, 17,
     0, true, false},
    {"forty_end_down_stays", 40, {END, DOWN}, 24, 40, 16, false, true},
    {"forty_end_up_on_line_0_scrolls", 40, std::vector<Key>{END} + repeat(UP, 17), 23, 39, 0,
     false, false},
    {"forty_end_scroll_back_down_to_end", 40,
     std::vector<Key>{END} + repeat(UP, 17) + repeat(DOWN, 17), 24, 40, 16, false, false},
    {"forty_end_scroll_back_down_past_last", 40,
     std::vector<Key>{END} + repeat(UP, 17) + repeat(DOWN, 18), 24, 40, 16, false, true},
    {"empty_history_keys_ignored", 0, {DOWN, PGDN, END, UP, F2, LEFT}, 0, 0, 0, true, true},
    {"one_record_every_key", 1, {DOWN, UP, PGDN, PGUP, END, HOME, LEFT, RIGHT}, 1, 1, 0, true,
     true},
};

// Each case's what string becomes its test name.
INSTANTIATE_TEST_SUITE_P(Browse, Paging, ::testing::ValuesIn(paging_cases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// typed_ahead lets the first fill read the keys: PgDn is lost, and Esc ends the program with
// status 1 before any marker is drawn.
TEST_F(BrowseTest, TheFillDropsTypedKeysAndEscEndsIt) {
  apply(numbered_files(40));
  // Both keys are read by the first fill's keyboard polls: PgDn is lost,
  // Esc ends the program before the page is drawn.
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  console().typed_ahead = true;
  console().push({PGDN, ESC});
  EXPECT_EQ(run_->run_entry(browser_main), 1);
  // The history is closed even though the page was never drawn.
  EXPECT_FALSE(db_is_open());
  EXPECT_FALSE(top_marker());
  // The history was closed properly: it opens again.
  EXPECT_EQ(browse({}), -1);
  EXPECT_EQ(names(), page_of(1, 17));
}

TEST_F(BrowseTest, OtherKeysBeepOnAList) {
  apply(numbered_files(3));
  // x, F5 and Ins are not list keys: each beeps once, and the list stays on records 1..3.
  EXPECT_EQ(browse({keys::of_char('x'), F5, INS}), -1);
  EXPECT_EQ(console().beeps, 3);
  EXPECT_EQ(names(), page_of(1, 3));
}

TEST_F(BrowseTest, AHistoryOfOnlyDirectoriesIgnoresKeysWithoutBeeping) {
  apply({dir_line("C:\\"), dir_line("C:\\ONLY"), dir_line("C:\\ONLY\\DIRS")});
  // With no file records the list is empty, so even these keys are ignored without a beep.
  EXPECT_EQ(browse({keys::of_char('x'), F5, DOWN, F2}), -1);
  EXPECT_EQ(console().beeps, 0);
  EXPECT_EQ(names(), page_of(1, 0));
  EXPECT_TRUE(top_marker());
  EXPECT_TRUE(end_marker());
}

// A key that fails the name, extension, path or date test is refused
// without reading its record; a key that passes has its record read into
// the line before the kind of event is tested. In both sequences.
TEST_F(BrowseTest, ARecordIsReadOnlyForAKeyThatPasses) {
  apply(numbered_files(3));
  ASSERT_EQ(browse({}), -1);
  Browser& b = browser();
  const HistoryRecord f002 = b.page.lines[1].record;
  ASSERT_EQ(std::string(f002.file_name), "F002    ");
  // The record file holds the first 71 + path width bytes of an image.
  const std::size_t stored = static_cast<std::size_t>(71 + b.path_width);
  for (int sequence : {KEY_BY_PATH, KEY_BY_FILE}) {
    SCOPED_TRACE(sequence);
    // The test sets the sequence itself and builds the line's key the way that sequence keys it.
    b.criteria.sequence_key = sequence;
    PageLine line{};
    if (sequence == KEY_BY_PATH) {
      key_x11(f002, b.path_width, line.line_key);
    } else {
      key_x12(f002, b.path_width, line.line_key);
    }
    // Filling the record with Q makes any read visible.
    std::memset(&line.record, 'Q', sizeof line.record);
    const HistoryRecord untouched = line.record;

    // F001 fails the name test on the key alone, so the record stays all Q.
    std::memcpy(b.criteria.name_pattern, "F001    ", 8);
    EXPECT_FALSE(selection_test(line));
    EXPECT_EQ(std::memcmp(&line.record, &untouched, sizeof untouched), 0);

    // F00? passes the key tests, so the record is read; F002 is an add, and the C filter refuses
    // it after that read.
    std::memcpy(b.criteria.name_pattern, "F00?    ", 8);
    b.criteria.event_filter[0] = 'C';
    EXPECT_FALSE(selection_test(line));
    EXPECT_EQ(std::memcmp(&line.record, &f002, stored), 0);

    // With every event allowed the line passes, and the refilled record is read again.
    b.criteria.event_filter[0] = '*';
    std::memset(&line.record, 'Q', sizeof line.record);
    EXPECT_TRUE(selection_test(line));
    EXPECT_EQ(std::memcmp(&line.record, &f002, stored), 0);
  }
}

// Directory entries never show, in either sequence; a file between two
// directories keeps its place.
TEST_F(BrowseTest, DirectoryEntriesAreNeverListed) {
  // F002 lies in C:\A and F001 in C:\B; the directories around them, C:\A\B included, take no
  // lines of their own.
  apply({dir_line("C:\\"), dir_line("C:\\A"), file_line("F002", "TXT", "1"), dir_line("C:\\A\\B"),
         dir_line("C:\\B"), file_line("F001", "TXT", "1")});
  EXPECT_EQ(browse({}), -1);
  // The page is two filled lines followed by fifteen blank ones.
  EXPECT_EQ(names(), (std::vector<std::string>{"F002", "F001", "", "", "", "", "", "", "", "",
                                               "", "", "", "", "", "", ""}));
}

}  // namespace
}  // namespace kv::test
