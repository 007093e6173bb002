#include "model/abort_messages.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "db/access.h"
#include "model/history_schema.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

constexpr int BOX_LEFT = 9;
constexpr int BOX_RIGHT = 70;
constexpr const char* PROMPT_BLANKS = "           ";  // as wide as "Press a key"

struct MessageDef {
  int top;
  int bottom;
  int prompt_row;
  bool has_return_code;
  const char* text;  // pieces joined; "\n" starts the next window line
};

// Indexed by AbortMessage.
constexpr MessageDef MESSAGES[] = {
    {15, 18, 1, false, " The specified base file does not exist, execution aborting"},
    {15, 18, 1, false, " The History files do not exist, execution aborting."},
    {15, 18, 1, false, " The base file specified is corrupt, execution aborting"},
    {13, 18, 3, false,
     " Unable To open the base file. This error should never"
     "\n happen. The only possible causes are a disk error or"
     "\n the file is locked and unavailable."},
    {13, 18, 3, true,
     " An error occurred adding the control record to the"
     "\n history file (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred reading the control record from the"
     "\n history file (now corrupt). Return code="},
    {13, 18, 3, false,
     " The last run date in the histories control record is "
     "\n not as expected, history file is corrupt."},
    {13, 18, 3, false,
     " The last run time in the histories control record is "
     "\n not as expected, history file is corrupt."},
    {13, 18, 3, false,
     " The base file's run date and time are less than the"
     "\n the last one applied to history, execution aborting."},
    {13, 18, 3, true,
     " An error occurred updating the control record in the "
     "\n history file (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred adding a path to the history file"
     "\n (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred adding a file to the history file"
     "\n (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred adding a deleted file to the history"
     "\n file (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred adding a changed file to the history"
     "\n file (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred changing the disk space record on the"
     "\n disk space history file (now corrupt). Return code="},
    {13, 18, 3, true,
     " An error occurred adding the disk space record on the"
     "\n disk space history file (now corrupt). Return code="},
    {13, 24, 9, true,
     " An error occurred repositioning to the proper record"
     "\n in the history file. Return code="},
    {13, 18, 3, false,
     " The history's record file header is damaged (its path"
     "\n width is not 16 to 130), execution aborting."},
    {13, 18, 3, false,
     " The base file name begins with a '.', which leaves no"
     "\n name for its history files, execution aborting."},
};
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == MSG_NO_HISTORY_NAME + 1);

std::string reposition_lines(int type, const HistoryRecord& r) {
  std::string out;
  switch (type) {
    case REPOSITION_DELETE: out += "\n    Reposition type: Delete"; break;
    case REPOSITION_ADD: out += "\n    Reposition type: Add"; break;
    case REPOSITION_CHANGE: out += "\n    Reposition type: Change"; break;
    default: break;
  }
  // Fields are shown as stored, up to their NUL.
  auto line = [&out](const char* label, const char* field, std::size_t width) {
    out += "\n";
    out += label;
    out.append(field, strnlen(field, width));
  };
  line("    Path: ", r.path, sizeof r.path);
  line("    File: ", r.file_name, sizeof r.file_name);
  line("    Ext:  ", r.file_ext, sizeof r.file_ext);
  line("    Date: ", r.log_date, sizeof r.log_date);
  line("    Time: ", r.log_time, sizeof r.log_time);
  return out;
}

}  // namespace

std::optional<AbortMessage> recognition_refusal(RecognitionResult result) {
  switch (result) {
    case BASE_CANNOT_OPEN: return MSG_BASE_MISSING;
    case BASE_HISTORY_DAMAGED: return MSG_HISTORY_DAMAGED;
    case BASE_NO_HISTORY_NAME: return MSG_NO_HISTORY_NAME;
    case BASE_RECOGNISED:
    case BASE_NO_HEADER: break;
  }
  return std::nullopt;
}

void show_message_box(int top, int left, int bottom, int right, int prompt_row,
                      const std::string& text) {
  if (message_box(top, left, bottom, right) == 0) return;
  message_print(text);
  press_a_key(prompt_row);
  win_print_centred(prompt_row, attr_prompt(ATTR_BAR), PROMPT_BLANKS);
  win_close();
}

void show_abort_message(AbortMessage message, int return_code, int reposition_type,
                        const HistoryRecord* record) {
  const MessageDef& def = MESSAGES[message];
  std::string text = def.text;
  if (def.has_return_code) text += std::to_string(return_code);
  if (message == MSG_REPOSITION && record) text += reposition_lines(reposition_type, *record);
  show_message_box(def.top, BOX_LEFT, def.bottom, BOX_RIGHT, def.prompt_row, text);
}

void install_system_error_box() {
  // The path of a history file that cannot be opened is written once the
  // screen has been given back, so it never lands inside the drawn screen.
  db_set_open_failure_output([](const std::string& text) {
    try {
      current_run().deferred_output += text;
    } catch (const std::logic_error&) {
      std::fputs(text.c_str(), stdout);  // no run any more: straight out
    }
  });
  db_set_system_error_handler([] {
    if (!db_error_is_fatal(db_error())) return;
    // The box keeps its fixed message; what really failed (the file and
    // the system's reason) goes to standard error, likewise once the
    // screen has been given back, each line once (the abort path may meet
    // the same failure again while it closes the history).
    if (const std::string& cause = db_error_cause(); !cause.empty()) {
      std::string line = cause + "\n";
      try {
        std::string& waiting = current_run().deferred_errors;
        if (waiting.find(line) == std::string::npos) waiting += line;
      } catch (const std::logic_error&) {
        std::fputs(line.c_str(), stderr);
      }
    }
    std::string text = " A system error has occured:  ";
    text += db_error_message(db_error());
    show_message_box(13, 10, 18, 70, 3, text);
    abort_program();
  });
}

}  // namespace kv
