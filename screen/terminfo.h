// What the terminal type of standard output (the terminfo entry TERM
// names) offers, looked up without setting the terminal up. Kept apart
// from the console: <term.h> defines capability names such as
// cursor_visible as macros.
#pragma once

namespace kv {

// True when TERM names a known terminal type that can place the cursor
// (not "dumb", not a printing terminal), so a full screen can be drawn.
bool terminal_type_can_draw();

// Writes the terminal type's clear-screen sequence to standard output.
// False when there is none (or no known type); nothing is written then.
bool terminal_type_clear_screen();

}  // namespace kv
