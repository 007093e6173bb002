// The options form "[ Enter all options below ]" and the selection test
// that reads a record only after its key has passed.
#include <cstring>
#include <string>

#include "browse/browser.h"
#include "db/access.h"
#include "help/help_categories.h"
#include "screen/form.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {
namespace {

constexpr std::uint8_t ATTR_FORM_LABEL = 0x47;

// Puts back the list screen's Esc trap, which ends the program. The form clears that trap at the
// start so that Esc only leaves the form.
void trap_esc_again() {
  key_trap(keys::ESC, [] { abort_program(); });
}

}  // namespace

bool options_form() {
  Browser& b = browser();
  SelectionCriteria& c = b.criteria;
  // Without this, Esc inside the form would call abort_program instead of ending form_read. Every
  // path out of the form restores the trap before it returns.
  key_trap(keys::ESC, {});
  // A window that cannot be opened is fatal. There is no way to show the form without one.
  if (win_open(win_placed_row(4), win_placed_col(1), win_placed_row(19), win_placed_col(75), BOX_DOUBLE, 0x4B,
               0x4E) == 0)
    abort_program();
  win_shadow(ATTR_SHADOW);
  win_border_title("[ Enter all options below ]", BorderAlign::Left, 0x70);
  win_border_text_bottom(45, " [Esc]=Exit ", 0x70);
  help_set_category(HELP_LIST_SCREEN);
  form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);

  // Each of the two path lines is BROWSE_PATH_LINE characters wide. derive_criteria joins their
  // first words into one path pattern.
  const std::string path_format(BROWSE_PATH_LINE, 'W');
  win_print_at(1, 1, ATTR_FORM_LABEL, "File:");
  form_field(1, 8, c.file_field, "WWWWWWWWWWWW", Conversion::Upper, FieldMode::Keep,
             HELP_OPTIONS_FILE);
  win_print_at(3, 1, ATTR_FORM_LABEL, "Path:");
  form_field(3, 8, c.path_lines[0], path_format, Conversion::Upper, FieldMode::Keep,
             HELP_OPTIONS_PATH);
  form_field(4, 8, c.path_lines[1], path_format, Conversion::Upper, FieldMode::Keep,
             HELP_OPTIONS_PATH);
  win_print_at(6, 1, ATTR_FORM_LABEL, "From:");
  form_field(6, 8, c.from_entry, "##'/'##'/'####", Conversion::None, FieldMode::Keep,
             HELP_OPTIONS_FROM);
  win_print_at(8, 1, ATTR_FORM_LABEL, "To:");
  form_field(8, 8, c.to_entry, "##'/'##'/'####", Conversion::None, FieldMode::Keep,
             HELP_OPTIONS_TO);
  win_print_at(10, 1, ATTR_FORM_LABEL, "(A)dds, (C)hanges, (D)eletes, (*)All:");
  form_field(10, 39, c.event_filter, "<AaCcDd*>", Conversion::Upper, FieldMode::Keep,
             HELP_OPTIONS_EVENT);
  win_print_at(12, 1, ATTR_FORM_LABEL, "In (F)ile or (P)ath sequence:");
  form_field(12, 31, c.sequence_letter, "<FfPp>", Conversion::Upper, FieldMode::Keep,
             HELP_OPTIONS_SEQUENCE);

  // Any nonzero result, such as Esc, leaves the criteria as typed but not derived. The window,
  // help category, cursor and Esc trap are restored on both paths before the result is looked at.
  const int result = form_read();
  win_close();
  help_set_category(HELP_LIST_SCREEN);
  cursor_hide();
  trap_esc_again();
  if (result != 0) return false;

  // Turns the entries into the patterns, date stamps and sequence key that the key tests read.
  // draw_selection then shows them on rows 1 and 2.
  derive_criteria(c);
  draw_selection();
  return true;
}

// Needs only the index key, so this test costs no record read.
bool key_selected(const char* key) {
  const Browser& b = browser();
  return selects(b.criteria, key_view(key, b.criteria.sequence_key, b.path_width));
}

// Reads the record through the index of the sequence in force, using the key already in the line.
// The line is rejected when the key is not found. Only the event letter is tested here.
bool record_selected(PageLine& line) {
  const SelectionCriteria& c = browser().criteria;
  if (db_find(FILE_HISTORY, c.sequence_key, line.line_key, &line.record) != 0) return false;
  return event_selected(c, line.record.event[0]);
}

// The && keeps the order: a record is read only when its key has passed.
bool selection_test(PageLine& line) { return key_selected(line.line_key) && record_selected(line); }

}  // namespace kv
