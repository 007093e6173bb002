// kvapply's screen: the frame (whole screen, no border, so window
// positions are screen positions) and what stands where on it.
//
//   row 0   title "Apply TALLIMORE Run To History" at 13, "Base File:" at 55,
//           the reduced base file name at 66
//   row 3   "Current Run:" at 19, the run "mm/dd/yyyy  at  hh:mm:ss" at 34
//   row 4   "Last    Run:" at 19, the last run at 34 ("**none**" at 43)
//   row 7   "Directory:" at 6, the directory's path at 17
//   row 10  the column heading at 11, over the file list
//   rows 12-19, columns 10-73: the file list, newest line on top
//   row 22  "Additions:" 6 / 18, "Changes:" 29 / 39, "Deletions:" 54 / 66
//   row 24  legend "[ESC]=Quit" at 70
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::apply_screen {

constexpr const char* TITLE = "Apply TALLIMORE Run To History";
constexpr int TITLE_COLUMN = 13;
constexpr const char* LEGEND_QUIT = "[ESC]=Quit";
constexpr int LEGEND_QUIT_COLUMN = 70;

constexpr std::uint8_t ATTR_VALUE = 0x1F;   // values written over the frame
constexpr std::uint8_t ATTR_ANSWER = 0x6E;  // default answer of a question
constexpr std::uint8_t ATTR_QUESTION_BORDER = 0x4E;
constexpr std::uint8_t ATTR_QUESTION_TEXT = 0x4F;

constexpr int RUN_ROW_CURRENT = 3, RUN_ROW_LAST = 4;
constexpr int RUN_LABEL_COLUMN = 19, RUN_VALUE_COLUMN = 34;
constexpr int NONE_COLUMN = 43;
constexpr int DIRECTORY_ROW = 7, DIRECTORY_LABEL_COLUMN = 6, DIRECTORY_COLUMN = 17;
constexpr int HEADING_ROW = 10, HEADING_COLUMN = 11;
constexpr const char* HEADING = "File      Ext   Size         Date     Time    CRC1  CRC2";
constexpr int LIST_TOP = 12, LIST_BOTTOM = 19, LIST_LEFT = 10, LIST_RIGHT = 73;
constexpr int LIST_TEXT_COLUMN = 11;
constexpr int COUNTER_ROW = 22;
constexpr int ADDITIONS_LABEL = 6, ADDITIONS_COLUMN = 18;
constexpr int CHANGES_LABEL = 29, CHANGES_COLUMN = 39;
constexpr int DELETIONS_LABEL = 54, DELETIONS_COLUMN = 66;

// The frame's labels (rows 3, 4, 7, 10 and 22).
void draw_labels();
// A counter at its place on row 22, in the frame's attribute at the cursor.
// Shown when the console has a frame due, else at the next catch_up.
void show_counter(int column, long long value);
// A run stamp "yyyymmdd hhmmss" (the first 15 characters of a control
// record path) shown as "mm/dd/yyyy  at  hh:mm:ss" on row 3 or 4.
void show_run(int row, std::string_view stamp);
// The path of the directory being applied, filled to `width`.
void show_directory(std::string_view path_field);
// Scrolls the file list down one line and shows the file line's columns
// 8-63 on top: when the console has a frame due, else at the next catch_up.
void show_file_line(std::string_view columns_8_to_63);
// Draws the file lines and counters not shown yet, as if each had been
// drawn when it came. Called before the program waits or ends.
void catch_up();

}  // namespace kv::apply_screen
