// Applying a run: one merge of the base file's entries (in listing order)
// against the history's groups in X11 order (path, file name, extension;
// a group is every record of one directory or file, the last one its
// current state). Differences are logged as new records stamped with the
// run's date and time; nothing stored is ever changed or removed:
//   in the base file only             'A' (a comeback of a group logged 'D'
//                                     is 'A' too)
//   in both, file data differ         'C' (size, date, time, CRC1, CRC2)
//   in the history only               'D', once
// Files of root directories (paths of at most 3 characters) are not
// logged. After each add the walk is put back on its read-ahead record,
// since inserting a key moves the X11 position.
//
// Stops the program (through the abort path, after a message box) at a
// directory path longer than the path width, and at one that is empty or
// does not begin with a drive letter and ':' (it would sort ahead of the
// control record and break every later run).
#pragma once

#include "apply/loader.h"

namespace kv {

// The history is open; opens the base file, runs the control step, merges,
// and writes the disk space totals. Returns when both sides are exhausted.
void apply_run(Loader& loader);

}  // namespace kv
