// kvapply: applies one scanner run (the base file) to its history.
//
//   kvapply [--width N] <base file name> [return program]
//
// Exit status: 0 the run was applied, or the user declined to build a
// missing history; 1 usage error or any abort (Esc, Ctrl-C, the break
// signal, a missing or corrupt base file, a refused or failed step); 255
// the return program could not be started after a normal end.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "screen/console.h"
#include "screen/run_program.h"
#include "screen/skeleton.h"

namespace kv {

// The run's counters: shown on row 22 and printed at the end. 64-bit: a
// listing of today's size has far more than 32,767 events.
struct ApplyTotals {
  std::int64_t additions = 0;
  std::int64_t changes = 0;
  std::int64_t deletions = 0;
  std::int64_t total_on_file = 0;
};

// The two usage lines, written to standard output when no base file name
// is given.
inline constexpr const char* APPLY_USAGE =
    "\n\nInvocation of KVAPPLY.EXE is invalid..."
    "\n   Invoke as: KVAPPLY <base file name>\n\n";

// The totals text written at the end.
std::string totals_text(const ApplyTotals& totals);

// What the options of the command line set.
struct ApplyOptions {
  // --width: the path width of a history created without a person at the
  // terminal (with one, the width choice starts from it). 0: not given,
  // the longest directory path of the listing. Never below that path.
  int width = 0;
};

// What kvapply's main hands to run_program; its options go to `options`.
ProgramInfo apply_program_info(ApplyOptions& options);

// The whole program with the given platform; ends by throwing ProgramEnd
// (through end_program or abort_program). argv[0] is the program name.
// Starts from a clean engine and schema state, so it can run many times
// in one process; the caller ends the skeleton's run (end_run) afterwards.
[[noreturn]] void apply_main(Console& console, ProgramStarter& starter, std::ostream& out,
                             int argc, const char* const* argv, const ApplyOptions& options = {});

}  // namespace kv
