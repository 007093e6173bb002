// kvbrowse: the full-screen browser of a history's logged events.
#pragma once

#include <ostream>

#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {

// The whole program with the given platform; ends by throwing ProgramEnd.
[[noreturn]] void browser_main(Console& console, ProgramStarter& starter, std::ostream& out,
                               int argc, const char* const* argv);

}  // namespace kv
