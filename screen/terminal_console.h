// The terminal backend: the Console on a real terminal through ncursesw
// (cells as wide characters, attributes as colour pairs, terminal keys as
// PC key codes, the terminal restored on every way out).
#pragma once

#include <memory>
#include <string>

#include "screen/console.h"

namespace kv {

// Result of choosing the platform console for a program run.
struct ConsoleChoice {
  std::unique_ptr<Console> console;  // null when error is set
  std::string error;                 // one line for stderr, e.g. too small
};

// A terminal when standard input and output are terminals (ncursesw,
// needs 80 x 25 at least and a terminal type that can place the cursor;
// NO_COLOR or a terminal without colours makes it monochrome); the
// headless console otherwise.
ConsoleChoice make_platform_console();

// The first step of every start: clears the terminal on standard output
// (what the shell showed and a banner written before go), when standard
// output is a terminal whose type knows how. False when nothing was
// cleared.
bool clear_terminal_screen();

}  // namespace kv
