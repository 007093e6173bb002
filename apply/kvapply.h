// kvapply: applies one scanner run (the base file) to its history.
#pragma once

#include <cstdint>
#include <ostream>

#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {

// The run's counters: shown on row 22 and printed at the end.
struct ApplyTotals {
  std::int64_t additions = 0;
  std::int64_t changes = 0;
  std::int64_t deletions = 0;
  std::int64_t total_on_file = 0;
};

// The whole program with the given platform; ends by throwing ProgramEnd
// (through end_program or abort_program). argv[0] is the program name.
[[noreturn]] void apply_main(Console& console, ProgramStarter& starter, std::ostream& out,
                             int argc, const char* const* argv);

}  // namespace kv
