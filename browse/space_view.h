// The disk space view (F4 on the list screen): for one drive at a time,
// every run that wrote disk space totals, with the run's date and time, the
// drive's total, the change from the drive's previous total and a bar
// scaled to the drive's largest total.
//
// The window keeps a margin of 2 rows and 3 columns to the screen's edges,
// so on an 80 x 25 screen it is centred over the list (rows 2-22, columns
// 3-76) and on a larger console it grows with it. Text area rows:
//   0   "Drive:" and every drive, the one shown highlighted; "Run n of m"
//   1   the column heading and what a full bar stands for
//   2…  one run a line, the cursor line highlighted:
//       col 1 mm/dd/yyyy, 13 hh:mm:ss, 23 the total (10, right-aligned),
//       35 the change (11, right-aligned), 48 the bar (to one column short
//       of the right edge)
// A total too large to store reads "overflow" and has a full bar; a total
// that is not a number reads "unreadable"; a run without a total for the
// drive reads "not in this run". The change compares with the drive's
// previous total and is left blank where either is not a number.
//
// Keys: Left and Right (Shift-Tab and Tab) the previous and next drive, the
// cursor staying on its run; Up, Down, PgUp, PgDn, Home, End move through
// the runs; Esc closes the view and the list is as it was; F1 help. A
// history without totals shows a one-line notice instead, closed by any
// key.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Screen positions of the view's window on a console of rows x cols (at
// least 25 x 80), and what they leave for the runs and the bar.
struct SpaceViewLayout {
  int top, left, bottom, right;  // the window, border included
  int run_lines;                 // lines of runs
  int bar_width;                 // cells of a full bar
};
SpaceViewLayout space_view_layout(int rows, int cols);

// A byte count in the unit that keeps it short: "512 B", "1.5 KiB",
// "93.1 GiB" (units of 1024, one decimal), at most 10 characters.
std::string readable_size(std::int64_t bytes);
// A change with its sign: "+1.5 KiB", "-512 B"; no change is "0 B".
std::string readable_change(std::int64_t delta);

// F4: reads the history's totals and shows them until Esc.
void space_view();

}  // namespace kv
