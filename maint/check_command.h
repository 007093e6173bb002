// The kvcheck command: checks a closed history and lists every fault.
//
//   kvcheck NAME | NAME.TXT
//       the history of that name, as the other programs find it: the
//       name's directory part and everything from its first '.' dropped,
//       the seven files in the current directory, each record file with
//       its indexes (X11 and X12 with D01, X21 with D02, X31 with D03),
//       and the whole history checked (maint/history_check.h);
//   kvcheck RECORD-FILE [INDEX-FILE...]
//       one record file (a single operand ending in .D01, .D02 or .D03, or
//       more than one operand) and the index files over it, structure
//       only (db/check.h).
//
// With a NAME, kvcheck holds the history's lock shared while it reads (a
// history in use by a program that changes it is refused, status 1), and
// reports a journal or a switch marker that an interrupted program left
// as a fault: putting them right writes, and the checker writes nothing;
// the next program to open the history does it.
//
// Each fault is a line on standard output, "FILE: node 12: what is
// wrong" (or "record 7", "header"); a clean check prints one line
// "SUBJECT: no violations". Errors that stop the check go to standard
// error. Status 0 clean, 1 faults found or no check possible, 2 usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "screen/command_line.h"

namespace kv {

inline constexpr int CHECK_CLEAN = 0;
inline constexpr int CHECK_FAULTS = 1;
inline constexpr int CHECK_USAGE = 2;

// What --help says (screen/command_line.h).
CommandLineInfo kvcheck_command_line();

// Runs kvcheck on its operands (the command line after the options).
int run_kvcheck(const std::vector<std::string>& operands, std::ostream& out, std::ostream& err);

// True when a single operand names a record file rather than a history.
bool names_record_file(const std::string& operand);

}  // namespace kv
