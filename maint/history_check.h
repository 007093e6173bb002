// The checker of a whole history: the seven files of one history name,
// read directly and read-only (nothing is opened through the engine, no
// byte is written), with every fault listed, not only the first.
//
// On top of each file's own structure (db/check.h: D01 with X11 and X12,
// D02 with X21, D03 with X31), it checks what the history's schema says
// (model/history_schema.h):
//   - headers: NAME.D01's record length gives a path width from 16 to 130;
//     the other record lengths and the key lengths are the ones of that
//     width;
//   - every index against its record file: each entry's key is the key
//     its record builds (so each live record's keys are there, once, under
//     its own record number, as the structural check already makes every
//     live record appear exactly once), and the unique indexes (X11, X21,
//     X31) hold no key twice;
//   - the control record: the first record in X11 order has entry_kind
//     'H', log date and time zero and a run stamp "yyyymmdd hhmmss" as its
//     path; it is the only record of kind 'H'; every other record is a
//     directory ('P') or file ('F') entry with event 'A', 'C' or 'D';
//   - every comment belongs to an event of the history.
// The comparisons that need a file's structure run only where its own
// check found nothing, so one damage is not reported a hundred times.
#pragma once

#include <string>
#include <vector>

#include "db/check.h"

namespace kv {

// The paths of a history's seven files, in the order D01 D02 D03 X11 X12
// X21 X31 (the order of HistorySchema::file_names).
struct HistoryFiles {
  std::string paths[7];
};
// `prefix` + NAME.D01 and so on ("" for the current directory, "DIR/" for
// another one).
HistoryFiles history_files(const std::string& prefix, const std::string& history_name);

// Checks the history whose files are `files`; violations name each file
// by its path there.
std::vector<CheckViolation> check_history(const HistoryFiles& files);
// The same for history_files(prefix, history_name).
std::vector<CheckViolation> check_history(const std::string& prefix, const std::string& history_name);

}  // namespace kv
