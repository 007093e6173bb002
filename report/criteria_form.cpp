/*
 * Lays out kvreport's criteria form over the entry arrays of a ReportCriteria and reads it once,
 * each field editing its array in place. The driver runs criteria_init first, so the fields open
 * with its values, then derive_report_criteria once the form returns, then show_counter_labels
 * before printing fills in the counts.
 */
#include "report/criteria_form.h"

#include <string>

#include "screen/form.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

const std::string PATH_FORMAT(REPORT_PATH_LINE, 'W');
const std::string NOTES_FORMAT(REPORT_NOTES_LINE, '*');

void label(int row, const char* text) { win_print_at(row, 1, ATTR_FIELD, text); }

}  // namespace

void read_criteria_form(ReportCriteria& c) {
  help_set_category(HELP_REPORT_SCREEN);
  form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
  help_set_category(HELP_REPORT_SCREEN);

  label(3, "File:");
  form_field(3, 8, c.file_field, "WWWWWWWWWWWW", Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_FILE);
  label(5, "Path:");
  form_field(5, 8, c.path_lines[0], PATH_FORMAT, Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_PATH);
  form_field(6, 8, c.path_lines[1], PATH_FORMAT, Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_PATH);
  label(8, "From:");
  form_field(8, 8, c.from_entry, "##'/'##'/'####", Conversion::None, FieldMode::Keep,
             HELP_REPORT_FROM);
  label(10, "To:");
  form_field(10, 8, c.to_entry, "##'/'##'/'####", Conversion::None, FieldMode::Keep,
             HELP_REPORT_TO);
  label(12, "(A)dds, (C)hanges, (D)eletes, (*)All:");
  form_field(12, 39, c.event_filter, "<AaCcDd*>", Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_EVENT);
  label(14, "In (F)ile or (P)ath sequence:");
  form_field(14, 31, c.sequence_letter, "<FfPp>", Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_SEQUENCE);
  label(16, "Include Comments (Y/N):");
  form_field(16, 31, c.include_comments, "<YyNn>", Conversion::Upper, FieldMode::Keep,
             HELP_REPORT_COMMENTS);
  label(18, "Notes:");
  form_field(18, 8, c.notes_lines[0], NOTES_FORMAT, Conversion::None, FieldMode::Clear,
             HELP_REPORT_NOTES);
  form_field(19, 8, c.notes_lines[1], NOTES_FORMAT, Conversion::None, FieldMode::Clear,
             HELP_REPORT_NOTES);
  label(21, "Lines per page:");
  form_field(21, 18, c.lines_field, "##", Conversion::None, FieldMode::Keep,
             HELP_REPORT_LINES);

  // Any non-zero outcome aborts, so a return from here means the entries hold the accepted form.
  int outcome = form_read();
  cursor_hide();
  // Esc is trapped before the form sees it; a form left any other way
  // still ends the program, never prints.
  if (outcome != 0) abort_program();
}

void show_counter_labels() {
  using namespace report_screen;
  // History Records Read: spans columns 3 to 23 and Pages Printed: 50 to 63, leaving a blank
  // before the numbers KitScreen writes at columns 25 and 65.
  win_print_at(COUNTER_ROW, RECORDS_LABEL_COLUMN, ATTR_FIELD_ACTIVE, "History Records Read:");
  win_print_at(COUNTER_ROW, PAGES_LABEL_COLUMN, ATTR_FIELD_ACTIVE, "Pages Printed:");
}

}  // namespace kv
