// Opening the history of the base file, creating it first when any of its
// seven files is missing and the user agrees, then applying the run.
//
// Creating replaces all seven files (a history with only some of them is
// lost). The path width of a new history is chosen by the user, starting
// from the longest directory path of the base file (at least 16): Up adds
// one, Down takes one, within largest path .. 129; a largest path of 130 or
// more is offered as is and cannot be changed, and the width is then 130.
// Nothing is created before the width is confirmed with Enter, so Esc at
// the question or the width leaves the files as they were.
#pragma once

#include "apply/loader.h"

namespace kv {

// Returns 1 when the history was missing and the user declined to build it
// (nothing created or opened), 0 when the run has been applied and the
// history closed again. Failures end the program.
int open_or_create_history(Loader& loader);

// The sizing pass and the width choice (window at rows 3-20, columns
// 10-70). Returns the chosen width, 16 to 130. The base file cannot be
// read: MSG_BASE_UNREADABLE and abort. A width asked for on the command
// line (loader.requested_width) starts the choice; without a person at
// the terminal it is taken as it stands (up to 130), never below the
// longest directory path.
int choose_path_width(Loader& loader);

}  // namespace kv
