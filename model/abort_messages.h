// The catalogue of messages shown before a program ends: a double-bordered
// red box at columns 9 to 70, the message's text, a return code where the
// message has one, the blinking "Press a key", a wait for one key, eleven
// blanks over the prompt, the box closed. The caller then ends the program.
#pragma once

#include <optional>
#include <string>

#include "model/base_file.h"

namespace kv {

struct HistoryRecord;
class HistorySession;
struct ProgramRun;

enum AbortMessage : int {
  MSG_BASE_MISSING,
  MSG_HISTORY_MISSING,
  MSG_BASE_CORRUPT,
  MSG_BASE_UNREADABLE,
  MSG_CONTROL_ADD,
  MSG_CONTROL_READ,
  MSG_CONTROL_DATE,
  MSG_CONTROL_TIME,
  MSG_RUN_OLDER,
  MSG_CONTROL_UPDATE,
  MSG_PATH_ADD,
  MSG_FILE_ADD,
  MSG_DELETE_ADD,
  MSG_CHANGE_ADD,
  MSG_SPACE_CHANGE,
  MSG_SPACE_ADD,
  MSG_REPOSITION,
  // NAME.D01 exists but its header gives no valid path width.
  MSG_HISTORY_DAMAGED,
  // The base file name begins with '.': it leaves no history name.
  MSG_NO_HISTORY_NAME,
};

// The message for a recognition result that every program refuses: the
// base file cannot be opened, the history's header is damaged, the name
// leaves no history name. None for the others (a base file without a header
// is each program's own matter).
std::optional<AbortMessage> recognition_refusal(RecognitionResult result);

// The start of a program that reads a history on its screen (kvbrowse,
// kvreport): recognises the base file name the run was given, keeps the
// name it was reduced to in the run and shows it on the title bar. A
// result that recognition_refusal refuses shows its box and ends the
// program (abort_program); otherwise Esc and Ctrl-C are trapped and the
// result returned for the checks that are each program's own (a missing
// history ends each with its own status).
RecognitionResult recognise_or_refuse(HistorySession& history, ProgramRun& run);

// Reposition types of MSG_REPOSITION.
enum RepositionType : int { REPOSITION_DELETE = 1, REPOSITION_ADD = 2, REPOSITION_CHANGE = 3 };

// return_code is used by the messages that show one; reposition_type and
// record only by MSG_REPOSITION.
void show_abort_message(AbortMessage message, int return_code = 0,
                        int reposition_type = 0, const HistoryRecord* record = nullptr);

}  // namespace kv
