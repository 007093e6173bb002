/*
 * Shows the message boxes that end a program, and decides which recognition results end it. A
 * table, indexed by the AbortMessage value, gives each message's box rows, prompt row, whether a
 * return code is appended, and its text. show_abort_message builds the text from that entry, adds
 * the code and, for the reposition message, lines describing the record. It then hands the text to
 * show_message_box at fixed columns. recognise_or_refuse runs recognition at a program's start and
 * ends the program through the same box when recognition_refusal maps the result to a message.
 */
#include "model/abort_messages.h"

#include <cstring>
#include <optional>
#include <string>

#include "model/history_schema.h"
#include "model/session.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

// Every box spans the same columns; only its rows differ from message to message.
constexpr int BOX_LEFT = 9;
constexpr int BOX_RIGHT = 70;

// One box: top and bottom are its screen rows, and prompt_row is passed unchanged to
// show_message_box for the key prompt.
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
// Only the count is checked: a table one entry short or long fails to compile, but each entry must
// still sit at its enumerator's position.
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == MSG_NO_HISTORY_NAME + 1);

// Builds the extra lines of MSG_REPOSITION. The type comes first, and only for the three known
// values. Then come path, name, extension, date and time, each starting with "\n" so it follows
// the message text on a new window line.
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
    // strnlen stops at the field's size, so a field filled to its end with no NUL is read only
    // within that field.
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

// Only three results refuse. With no default case, a new RecognitionResult left out of this switch
// can be flagged by the compiler.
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

RecognitionResult recognise_or_refuse(HistorySession& history, ProgramRun& run) {
  // Recognition reduces the name in place, so it works on a copy; run.base_name receives the
  // reduced name with its directory kept, and base_name_typed stays as given.
  std::string name = run.base_name_typed;
  const RecognitionResult recognised = history.recognise(name);
  run.base_name = name;
  show_base_name(name);
  if (const auto refusal = recognition_refusal(recognised)) {
    show_abort_message(*refusal);
    screen_clear();
    cursor_show();
    abort_program();
  }
  // Esc and Ctrl-C are trapped only for a run that goes on past recognition.
  set_quit_keys();
  return recognised;
}

void show_abort_message(AbortMessage message, int return_code, int reposition_type,
                        const HistoryRecord* record) {
  const MessageDef& def = MESSAGES[message];
  std::string text = def.text;
  // For example, MSG_CONTROL_ADD with return code 5 ends "Return code=5"; messages without
  // has_return_code ignore return_code.
  if (def.has_return_code) text += std::to_string(return_code);
  // Without a record, the reposition message is shown with neither the type nor the record lines.
  if (message == MSG_REPOSITION && record) text += reposition_lines(reposition_type, *record);
  show_message_box(def.top, BOX_LEFT, def.bottom, BOX_RIGHT, def.prompt_row, text);
}

}  // namespace kv
