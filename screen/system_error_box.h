// The engine's fatal errors on the screen: each program installs this box
// as the access layer's system-error handler before it opens a history.
#pragma once

namespace kv {

// Installs the handler: the box " A system error has occured:  <message>"
// at rows 13-18, columns 10-70, "Press a key" on row 3, then abort_program.
// The path of a file db_open cannot open (standard output) and what really
// failed in a file operation (standard error, each line once) wait in the
// run until the terminal has been given back.
void install_system_error_box();

}  // namespace kv
