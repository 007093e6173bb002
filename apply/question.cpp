#include "apply/question.h"

#include <string>

#include "apply/screen_layout.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

void open_question_window(int top, int left, int bottom, int right) {
  if (win_open(top, left, bottom, right, BOX_DOUBLE, apply_screen::ATTR_QUESTION_BORDER,
               apply_screen::ATTR_QUESTION_TEXT) == 0)
    abort_program();
}

void log_unattended(std::string_view text) {
  Console& console = kit_console();
  if (console.interactive()) return;
  console.log_message("\n");  // starts on a line of its own
  console.log_message(text);
  console.log_message("\n");
}

bool ask_yes_no(int top, int left, int bottom, int right, std::string_view text,
                char default_answer) {
  open_question_window(top, left, bottom, right);
  win_print(text);
  // The default in its own colour, then back one so the cursor sits on it.
  const char answer_escape[] = {'\x1B', 'A', static_cast<char>(apply_screen::ATTR_ANSWER),
                                default_answer, '\b'};
  win_print(std::string_view(answer_escape, sizeof answer_escape));
  kbd_drop_keys();
  cursor_show();
  const char answer = kbd_single_key_choice("YN", default_answer);
  if (answer == 0) abort_program();  // Esc with the quit keys not trapped
  // Without a person the default was taken: the log says what was asked
  // and what was answered, so that a run that did nothing says why.
  log_unattended(std::string(text) + answer +
                 "\n No person at a terminal: the default answer " + answer + " is taken.");
  if (answer != 'Y') return false;
  win_close();
  cursor_hide();
  return true;
}

}  // namespace kv
