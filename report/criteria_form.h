// The criteria form of kvreport: eleven fields on the frame, read once.
#pragma once

#include "help/help_categories.h"
#include "report/criteria.h"

namespace kv {

// Screen positions of the form and the counters (the frame has no border,
// so window positions are screen positions).
namespace report_screen {
constexpr int TITLE_COLUMN = 11;
constexpr int COUNTER_ROW = 23;
constexpr int RECORDS_LABEL_COLUMN = 3;
constexpr int RECORDS_COLUMN = 25;
constexpr int PAGES_LABEL_COLUMN = 50;
constexpr int PAGES_COLUMN = 65;
}  // namespace report_screen

// Prints the labels, defines the fields over `c`'s entries and reads the
// form. Returns when it is accepted (the entries then hold what was
// typed); Esc and Ctrl-C end the program through their traps.
void read_criteria_form(ReportCriteria& c);

// The two counter labels of row 23.
void show_counter_labels();

}  // namespace kv
