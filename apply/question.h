// kvapply's yes/no questions: a double-bordered red window with the
// question, the default answer shown in 0x6E with the cursor on it, and a
// single-key choice of Y or N (Enter takes the default). Without a person
// at a terminal every question takes its default, and the question and the
// answer taken go to the message log.
#pragma once

#include <string_view>

namespace kv {

// Opens the window (screen coordinates), writes `text`, then the default
// answer, and reads the answer. Y: the window is closed and the cursor
// hidden, returns true. N: returns false with the window still open (the
// caller ends the program and clears the screen). Esc and Ctrl-C end the
// program through the quit keys; a window that cannot be opened takes the
// abort path.
bool ask_yes_no(int top, int left, int bottom, int right, std::string_view text,
                char default_answer);

// Without a person at a terminal: writes `text` to the message log (standard
// error), as a question answered by its default must be. Nothing otherwise.
void log_unattended(std::string_view text);

// Opens the questions' window (screen coordinates), also used for the
// width choice; a window that cannot be opened takes the abort path.
void open_question_window(int top, int left, int bottom, int right);

}  // namespace kv
