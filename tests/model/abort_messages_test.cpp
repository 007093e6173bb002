// The abort-message boxes: where they stand, what they say, the prompt and
// its blanking, and the engine's system-error box.
#include "model/abort_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/access.h"
#include "model/history_schema.h"
#include "screen/window.h"
#include "support/scripted_run.h"

namespace kv {
namespace {

using test::ScriptedRun;

using test::Snapshot;
using test::show_and_capture;

// One row of the catalogue: top and bottom are the screen rows of the box's upper and lower
// borders, and prompt_row counts from the first text row. The box grows upward while its bottom
// stays on row 18. A one-line message has top 15 and prompt_row 1, so its prompt is on row 15 + 1
// + 1 = 17. A three-line message has top 13 and prompt_row 3, which puts its prompt on row 17 too.
struct Expected {
  const char* name;  // the test's name
  AbortMessage message;
  int top, bottom, prompt_row;
  std::vector<std::string> lines;  // text rows from top + 1
};

class AbortMessageBox : public ::testing::TestWithParam<Expected> {};

TEST_P(AbortMessageBox, StandsWhereItShouldAndSaysItsText) {
  ScriptedRun t;
  const Expected& e = GetParam();
  // The code 7 is passed to every message, so each text that ends in a return code reads "Return
  // code=7". The snapshot is taken while the box is still shown.
  Snapshot s = show_and_capture(t, [&] { show_abort_message(e.message, 7); });
  // Double border from column 9 to 70 on the message's rows.
  EXPECT_EQ(s.cells[e.top][9].ch, 0xC9);
  // Like 0xC9 above, 0xBB and 0xC8 are code page 437 double-line corners: top-right and
  // bottom-left.
  EXPECT_EQ(s.cells[e.top][70].ch, 0xBB);
  EXPECT_EQ(s.cells[e.bottom][9].ch, 0xC8);
  EXPECT_EQ(s.cells[e.top][9].attr, ATTR_BAR_VALUE);
  // Each row is compared over the expected text's own length, so trailing blanks count as part of
  // the text, such as the one after "control record is ".
  for (std::size_t i = 0; i < e.lines.size(); ++i)
    EXPECT_EQ(s.text(e.top + 1 + static_cast<int>(i), 10, static_cast<int>(e.lines[i].size())),
              e.lines[i]);
  // Nothing follows the text: no return code where the message has none.
  EXPECT_EQ(s.text(e.top + static_cast<int>(e.lines.size()),
                   10 + static_cast<int>(e.lines.back().size()), 1),
            " ");
  // "Press a key" centred on the prompt row, blinking yellow on red.
  const int row = e.top + 1 + e.prompt_row;
  EXPECT_EQ(s.text(row, 35, 11), "Press a key");
  EXPECT_EQ(s.cells[row][35].attr, 0xCE);
  // Closed afterwards: the frame is back.
  EXPECT_EQ(t.attr(e.top, 9), ATTR_FRAME);
  // Unlike the snapshot s, t reads the screen after show_and_capture has returned. These checks
  // therefore see what closing the box left behind: the frame attribute at the corner and eleven
  // blanks where the prompt stood.
  EXPECT_EQ(t.text(row, 35, 11), "           ");
}

// The lambda names each instance after Expected::name, which gtest requires to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, AbortMessageBox,
    ::testing::Values(
        Expected{"BaseMissing", MSG_BASE_MISSING, 15, 18, 1,
                 {" The specified base file does not exist, execution aborting"}},
        Expected{"HistoryMissing", MSG_HISTORY_MISSING, 15, 18, 1,
                 {" The History files do not exist, execution aborting."}},
        Expected{"BaseCorrupt", MSG_BASE_CORRUPT, 15, 18, 1,
                 {" The base file specified is corrupt, execution aborting"}},
        Expected{"BaseUnreadable", MSG_BASE_UNREADABLE, 13, 18, 3,
                 {" Unable To open the base file. This error should never",
                  " happen. The only possible causes are a disk error or",
                  " the file is locked and unavailable."}},
        Expected{"ControlAdd", MSG_CONTROL_ADD, 13, 18, 3,
                 {" An error occurred adding the control record to the",
                  " history file (now corrupt). Return code=7"}},
        Expected{"RunOlder", MSG_RUN_OLDER, 13, 18, 3,
                 {" The base file's run date and time are less than the",
                  " the last one applied to history, execution aborting."}},
        Expected{"SpaceChange", MSG_SPACE_CHANGE, 13, 18, 3,
                 {" An error occurred changing the disk space record on the",
                  " disk space history file (now corrupt). Return code=7"}},
        Expected{"ControlTime", MSG_CONTROL_TIME, 13, 18, 3,
                 {" The last run time in the histories control record is ",
                  " not as expected, history file is corrupt."}},
        Expected{"ControlRead", MSG_CONTROL_READ, 13, 18, 3,
                 {" An error occurred reading the control record from the",
                  " history file (now corrupt). Return code=7"}},
        Expected{"ControlDate", MSG_CONTROL_DATE, 13, 18, 3,
                 {" The last run date in the histories control record is ",
                  " not as expected, history file is corrupt."}},
        Expected{"ControlUpdate", MSG_CONTROL_UPDATE, 13, 18, 3,
                 {" An error occurred updating the control record in the ",
                  " history file (now corrupt). Return code=7"}},
        Expected{"PathAdd", MSG_PATH_ADD, 13, 18, 3,
                 {" An error occurred adding a path to the history file",
                  " (now corrupt). Return code=7"}},
        Expected{"FileAdd", MSG_FILE_ADD, 13, 18, 3,
                 {" An error occurred adding a file to the history file",
                  " (now corrupt). Return code=7"}},
        Expected{"DeleteAdd", MSG_DELETE_ADD, 13, 18, 3,
                 {" An error occurred adding a deleted file to the history",
                  " file (now corrupt). Return code=7"}},
        Expected{"ChangeAdd", MSG_CHANGE_ADD, 13, 18, 3,
                 {" An error occurred adding a changed file to the history",
                  " file (now corrupt). Return code=7"}},
        Expected{"SpaceAdd", MSG_SPACE_ADD, 13, 18, 3,
                 {" An error occurred adding the disk space record on the",
                  " disk space history file (now corrupt). Return code=7"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The reposition message uses a taller box: two text rows from row 14, then a type line and five
// record lines down to row 21. The prompt is on row 23 and the bottom border on row 24.
TEST(AbortMessage, RepositionShowsTypeAndRecordLines) {
  ScriptedRun t;
  // The schema is shared state, so it is reset before the path width is set to 30, and that width
  // alone decides the Path line.
  schema_reset();
  set_path_width(30);
  HistoryRecord r;
  clear_history_record(r, 30);
  set_field(r.file_name, 8, "CONFIG");
  set_field(r.file_ext, 3, "SYS");
  set_field(r.log_date, 8, "19940630");
  set_field(r.log_time, 6, "140509");
  set_path(r, "C:\\DOS", 30);
  Snapshot s = show_and_capture(t, [&] { show_abort_message(MSG_REPOSITION, 1, REPOSITION_ADD, &r); });
  EXPECT_EQ(s.text(14, 10, 53), " An error occurred repositioning to the proper record");
  EXPECT_EQ(s.text(15, 10, 35), " in the history file. Return code=1");
  EXPECT_EQ(s.text(16, 10, 24), "    Reposition type: Add");
  // The path is padded to the 30-character width after the ten-character "    Path: " label,
  // giving 40 columns. The file name likewise fills its 8 columns as "CONFIG  ".
  EXPECT_EQ(s.text(17, 10, 40), "    Path: C:\\DOS                        ");
  EXPECT_EQ(s.text(18, 10, 18), "    File: CONFIG  ");
  EXPECT_EQ(s.text(19, 10, 13), "    Ext:  SYS");
  EXPECT_EQ(s.text(20, 10, 18), "    Date: 19940630");
  EXPECT_EQ(s.text(21, 10, 16), "    Time: 140509");
  EXPECT_EQ(s.text(23, 35, 11), "Press a key");
  EXPECT_EQ(s.cells[24][9].ch, 0xC8);
}

// Type 9 matches no reposition type. No type line is drawn, so the Path line moves up to row 16,
// where the type line would otherwise stand.
TEST(AbortMessage, RepositionOfAnUnknownTypeHasNoTypeLine) {
  ScriptedRun t;
  schema_reset();
  HistoryRecord r;
  clear_history_record(r, 30);
  set_path(r, "D:\\", 30);
  Snapshot s = show_and_capture(t, [&] { show_abort_message(MSG_REPOSITION, 5, 9, &r); });
  EXPECT_EQ(s.text(16, 10, 13), "    Path: D:\\");
}

TEST(AbortMessage, HeadlessRunLogsTheText) {
  ScriptedRun t;
  // Enter is queued first as the answer to the prompt, so the call can return.
  t.console.push(keys::ENTER);
  t.call([] { show_abort_message(MSG_PATH_ADD, 5); });
  // Each text line is looked for in the log on its own, and the code 5 passed here ends the second
  // line.
  EXPECT_NE(t.console.log.find("An error occurred adding a path to the history file"),
            std::string::npos);
  EXPECT_NE(t.console.log.find("(now corrupt). Return code=5"), std::string::npos);
}

}  // namespace
}  // namespace kv
