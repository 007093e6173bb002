// The real platform of a program: the console chosen for where it runs (the
// terminal backend, or the headless console without a terminal), the break
// signals and the exit status. Each program's main is one call of
// run_program; everything else runs on the Console interface, so it runs
// in-process under test with the scripted console.
//
// This module and the terminal backend (screen/terminal_console.h) are the
// library kvterminal, the only part of the kit that links ncursesw.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "screen/command_line.h"
#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {

// What a program's main hands to run_program.
struct ProgramInfo {
  std::string banner;        // written to standard output first ("" none)
  std::string usage;         // the usage lines, written when no argument
  bool needs_person = false; // cannot work without a terminal
  CommandLineInfo command_line;  // options, and what --help says
};

// Runs a program entry with the real platform. Parses the options first
// (command_line.h): --help, --version and a bad option end here, before
// the banner and before the terminal is touched; the entry then sees
// argv[0] and the operands only. Writes the banner, then clears the
// terminal (a banner that cannot be cleared away gets its line ended);
// with no operand writes the usage and returns 1; picks the console (a
// too small terminal or one whose type cannot place the cursor: one line
// on stderr, status 1, the terminal otherwise untouched); without a
// terminal and needs_person says so on stderr and returns 1; routes
// SIGINT, SIGTERM and SIGHUP to the break flag and ignores SIGPIPE (a
// reader of standard output or error that goes away loses what it would
// have read; the run goes on and ends with its own status, its history
// closed as always); begins the run, calls
// entry, catches ProgramEnd (an entry that returns ends with 0; any other
// exception: its text on stderr, status 1), restores the terminal,
// returns the exit status.
using ProgramEntry = std::function<void(Console&, ProgramStarter&, std::ostream&,
                                        int argc, const char* const* argv)>;
int run_program(int argc, char** argv, const ProgramInfo& info, const ProgramEntry& entry);

}  // namespace kv
