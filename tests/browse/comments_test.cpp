// The comments editor: add, change, Esc, F5, Enter on the tenth line, and
// comments that outlive a newer run applied by the loader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "db/io.h"
#include "db/journal.h"
#include "db/access.h"
#include "screen/help.h"

namespace kv::test {
namespace {

using namespace kv::keys;

class Comments : public BrowseTest {
 protected:
  void SetUp() override { apply(numbered_files(3)); }

  // The stored comment lines of list line n of the running browser, or
  // nothing when the event has no CommentRecord.
  std::optional<std::vector<std::string>> stored(int n) {
    char key[DB_MAX_KEY_LENGTH + 1];
    key_x21(browser().page.lines[n].record, browser().path_width, key);
    CommentRecord c{};
    if (db_find(FILE_COMMENT, KEY_COMMENT, key, &c) != 0) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& line : c.comment) lines.emplace_back(line, COMMENT_WIDTH);
    return lines;
  }

  static std::vector<std::string> lines_of(std::vector<std::string> first) {
    for (auto& l : first) l.resize(COMMENT_WIDTH, ' ');
    first.resize(COMMENT_LINES, std::string(COMMENT_WIDTH, ' '));
    return first;
  }
};

TEST_F(Comments, TheEditorShowsTheEvent) {
  ASSERT_EQ(browse({DOWN, F2}), -1);
  EXPECT_TRUE(run().has_text(3, 4, "[ Enter/Change comments below ]", 0x70));
  EXPECT_TRUE(run().has_text(21, 7, " [F5]=Delete ", 0x70));
  EXPECT_TRUE(run().has_text(21, 34, " [F10]=Update ", 0x70));
  EXPECT_TRUE(run().has_text(21, 61, " [Esc]=Exit ", 0x70));
  EXPECT_TRUE(run().has_text(5, 4, "Logged: ", 0x47));
  EXPECT_TRUE(run().has_text(5, 12, "01/10/2023", 0x4F));
  EXPECT_TRUE(run().has_text(5, 28, "12:00:00", 0x4F));
  EXPECT_TRUE(run().has_text(5, 38, "as an add", 0x47));
  EXPECT_TRUE(run().has_text(6, 12, "C:\\DIR ", 0x4F));
  EXPECT_TRUE(run().has_text(8, 12, "F002    .TXT", 0x4F));
  EXPECT_TRUE(run().has_text(9, 4, "Comments:", 0x47));
  // Ten empty lines of 70.
  for (int i = 0; i < COMMENT_LINES; ++i) EXPECT_TRUE(run().has_text(10 + i, 5, std::string(70, ' ')));
}

// How each kind of event is announced, the logged date and time in their
// order, and a path of 100 characters over the two path rows.
TEST_F(BrowseTest, TheEditorAnnouncesEachKindOfEvent) {
  const std::string path = "C:\\" + std::string(60, 'A') + "\\" + std::string(36, 'B');
  ASSERT_EQ(path.size(), 100u);
  apply({dir_line("C:\\"), dir_line(path), file_line("KEEP", "TXT", "1"),
         file_line("GONE", "TXT", "1")},
        "02/15/2023", "13:45:01");
  apply({dir_line("C:\\"), dir_line(path), file_line("KEEP", "TXT", "2")}, "03/01/2023",
        "08:00:00");
  struct Line { int n; std::string name, date, time, how; };
  // Path sequence: GONE added and deleted, then KEEP added and changed.
  const std::vector<Line> lines = {
      {0, "GONE", "02/15/2023", "13:45:01", "as an add"},
      {1, "GONE", "03/01/2023", "08:00:00", "as a delete"},
      {2, "KEEP", "02/15/2023", "13:45:01", "as an add"},
      {3, "KEEP", "03/01/2023", "08:00:00", "as a change"},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.n);
    std::vector<Key> ks(static_cast<std::size_t>(l.n), DOWN);
    ks.push_back(F2);
    ASSERT_EQ(browse(ks), -1);
    EXPECT_TRUE(run().has_text(8, 12, l.name + "    .TXT", 0x4F));
    EXPECT_TRUE(run().has_text(5, 12, l.date, 0x4F));
    EXPECT_TRUE(run().has_text(5, 22, "  at  ", 0x47));
    EXPECT_TRUE(run().has_text(5, 28, l.time, 0x4F));
    EXPECT_TRUE(run().has_text(5, 38, l.how, 0x47));
    EXPECT_TRUE(run().has_text(5, 38 + static_cast<int>(l.how.size()), "  "));
    EXPECT_TRUE(run().has_text(6, 12, path.substr(0, 64), 0x4F));
    EXPECT_TRUE(run().has_text(7, 12, path.substr(64) + std::string(28, ' '), 0x4F));
    // No shadow beside or below the window: the empty list area shows.
    EXPECT_TRUE(run().has_attr(12, 78, 2, 0x17));
    EXPECT_TRUE(run().has_attr(22, 4, 20, 0x17));
  }
  // The comment lines have no help category of their own: F1 there shows
  // the editor's. Every way out makes the list screen's current.
  ASSERT_EQ(browse({F2}), -1);
  EXPECT_EQ(help_category(), 0);
  ASSERT_FALSE(help_category_stack().empty());
  EXPECT_EQ(help_category_stack().back(), HELP_COMMENTS);
  for (Key out : {ESC, F5, F10}) {
    ASSERT_EQ(browse({F2, out}), -1);
    EXPECT_EQ(help_category(), HELP_LIST_SCREEN) << out;
  }
}

TEST_F(Comments, AddChangeEscAndDelete) {
  // Add with F10: stored, and the list marks the event.
  ASSERT_EQ(browse(std::vector<Key>{DOWN, F2} + typed("first note") + std::vector<Key>{F10}), -1);
  EXPECT_EQ(stored(1), lines_of({"first note"}));
  EXPECT_FALSE(stored(0).has_value());
  EXPECT_TRUE(run().has_text(7, 4, "*", 0x4E));
  EXPECT_EQ(win_count(), 1);  // the editor's window is closed

  // Esc after editing: nothing stored, the editor closes, Esc quits again.
  ASSERT_EQ(browse(std::vector<Key>{DOWN, F2, CTRL_U} + typed("thrown away") +
                   std::vector<Key>{ESC}),
            -1);
  EXPECT_EQ(stored(1), lines_of({"first note"}));
  EXPECT_EQ(win_count(), 1);
  EXPECT_TRUE(run().has_text(7, 4, "*"));
  console().push(ESC);
  EXPECT_EQ(run().call([] { for (;;) browse_key(); }), 1);

  // Change: the stored lines are shown and replaced.
  ASSERT_EQ(browse({DOWN, F2}), -1);
  EXPECT_TRUE(run().has_text(10, 5, "first note"));
  ASSERT_EQ(browse(std::vector<Key>{DOWN, F2, TAB} + typed("second line") +
                   std::vector<Key>{F10}),
            -1);
  EXPECT_EQ(stored(1), lines_of({"first note", "second line"}));

  // F5 deletes the record and the mark.
  ASSERT_EQ(browse({DOWN, F2, F5}), -1);
  EXPECT_FALSE(stored(1).has_value());
  EXPECT_EQ(run().text(7, 4, 1), " ");
  EXPECT_EQ(win_count(), 1);
  // F5 on an event without comments changes nothing.
  ASSERT_EQ(browse({DOWN, F2, F5}), -1);
  EXPECT_FALSE(stored(1).has_value());
  EXPECT_EQ(run().text(7, 4, 1), " ");
  EXPECT_EQ(win_count(), 1);
}

TEST_F(Comments, EmptyLinesStoredWithF10StillMarkTheEvent) {
  ASSERT_EQ(browse({F2, F10}), -1);
  EXPECT_EQ(stored(0), lines_of({}));
  EXPECT_EQ(run().text(6, 4, 1), "*");
  // A second browser shows the mark from the file.
  ASSERT_EQ(browse({}), -1);
  EXPECT_TRUE(run().has_text(6, 4, "*", 0x4E));
  EXPECT_EQ(run().text(7, 4, 1), " ");
  // Ctrl-Enter typed stores as F10 does.
  ASSERT_EQ(browse({DOWN, F2, CTRL_ENTER}), -1);
  EXPECT_EQ(stored(1), lines_of({}));
  EXPECT_EQ(run().text(7, 4, 1), "*");
}

TEST_F(Comments, EnterOnTheTenthLineStartsTheFormAgainWithTheText) {
  const std::vector<Key> ks =
      std::vector<Key>{F2} + typed("kept") + std::vector<Key>(COMMENT_LINES, ENTER);
  ASSERT_EQ(browse(ks), -1);
  // Still in the editor, on the first line, with the text kept.
  EXPECT_TRUE(run().has_text(3, 4, "[ Enter/Change comments below ]"));
  EXPECT_TRUE(run().has_text(10, 5, "kept"));
  EXPECT_EQ(console().cursor_row, 10);
  EXPECT_EQ(console().cursor_col, 5);
  EXPECT_FALSE(stored(0).has_value());
  // Typing goes on at the first line; F10 stores everything.
  ASSERT_EQ(browse(ks + typed("K") + std::vector<Key>{F10}), -1);
  EXPECT_EQ(stored(0), lines_of({"Kept"}));
  EXPECT_EQ(run().text(6, 4, 1), "*");
}

TEST_F(Comments, CtrlCEndsTheProgramFromInsideTheEditor) {
  EXPECT_EQ(browse({F2, CTRL_C}), 1);
  EXPECT_FALSE(db_is_open());
}

TEST_F(Comments, ACommentSurvivesANewerRun) {
  std::vector<Key> ks = {DOWN, F2};
  for (Key k : typed("keep me")) ks.push_back(k);
  ks.push_back(F10);
  ks.push_back(ESC);
  run_ = std::make_unique<BrowseRun>(std::vector<std::string>{"KVBROWSE", BASE});
  for (Key k : ks) console().push(k);
  ASSERT_EQ(run().run_entry(browser_main), 1);

  // The next run changes F002, deletes F003 and adds F004.
  std::vector<std::string> next = {dir_line("C:\\"), dir_line("C:\\DIR"),
                                   file_line("F001", "TXT", "100"),
                                   file_line("F002", "TXT", "555"),
                                   file_line("F004", "TXT", "100")};
  apply(next, "02/01/2023");
  ASSERT_EQ(browse({}), -1);
  EXPECT_EQ(names(), (std::vector<std::string>{"F001", "F002", "F002", "F003", "F003", "F004",
                                               "", "", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(run().text(7, 4, 1), "*");  // the first F002 event, logged in the first run
  EXPECT_EQ(stored(1), lines_of({"keep me"}));
  EXPECT_EQ(run().text(8, 0, 3), "Chg");
  EXPECT_EQ(run().text(8, 4, 1), " ");
  EXPECT_EQ(run().text(10, 0, 3), "Del");
}

// The seven files with the index files' open flags cleared: a program
// killed after a commit leaves them set, and the next clean close clears
// them.
std::vector<std::string> without_open_flags(std::vector<std::string> files) {
  for (std::size_t i = 3; i < files.size(); ++i) files[i][16] = files[i][17] = '\0';
  return files;
}

TEST_F(Comments, AStoredCommentIsAllOrNothingWhereverAKillOrAPowerLossComes) {
  const std::vector<Key> store = std::vector<Key>{F2} + typed("kept note") + std::vector<Key>{F10};
  const char* const seven[] = {"RUN.D01", "RUN.D02", "RUN.D03", "RUN.X11", "RUN.X12", "RUN.X21", "RUN.X31"};
  io_pretend_syncs(true);  // the fault layer's record stands for the disk
  const auto before = history_file_bytes(dir_, "RUN");
  io_clear_faults();
  ASSERT_EQ(browse(store), -1);
  finish();
  const long changes = io_change_count();
  const auto after = history_file_bytes(dir_, "RUN");
  ASSERT_NE(after, before);
  for (bool power_loss : {false, true}) {
    for (long n = 1; n <= changes; ++n) {
      SCOPED_TRACE((power_loss ? "power lost at change " : "killed at change ") + std::to_string(n));
      for (std::size_t i = 0; i < 7; ++i) dir_.write(seven[i], before[i]);
      io_track_power_loss(power_loss);
      io_crash_at(n);
      browse(store);
      finish();
      if (power_loss) io_power_loss();
      io_clear_faults();
      const JournalRecovery r = journal_recover("RUN.JNL", {std::begin(seven), std::end(seven)});
      ASSERT_NE(r.outcome, JournalRecovery::Failed);
      const auto now = without_open_flags(history_file_bytes(dir_, "RUN"));
      ASSERT_TRUE(now == before || now == after) << "half a comment";
      // Stored again if it was lost; either way a clean close follows.
      ASSERT_EQ(browse(now == before ? store : std::vector<Key>{}), -1);
      finish();
      ASSERT_EQ(history_file_bytes(dir_, "RUN"), after);
      ASSERT_EQ(history_faults("RUN"), std::vector<std::string>{});
    }
  }
  io_pretend_syncs(false);
}

}  // namespace
}  // namespace kv::test
