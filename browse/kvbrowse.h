// kvbrowse: the full-screen browser of a history's logged events.
#pragma once

#include <ostream>

#include "screen/command_line.h"
#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {

// What --help says of kvbrowse (it takes no options of its own).
CommandLineInfo browse_command_line();

// The whole program with the given platform; ends by throwing ProgramEnd.
[[noreturn]] void browser_main(Console& console, ProgramStarter& starter, std::ostream& out,
                               int argc, const char* const* argv);

}  // namespace kv
