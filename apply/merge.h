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

#include <cstdint>

#include "apply/loader.h"
#include "model/history_schema.h"

namespace kv {

// One entry of the base file.
struct BaseEntry {
  BaseLine line;                        // the line the entry came from
  bool directory = false;
  char path[PATH_WIDTH_MAX + 1] = {};   // filled to the path width
  int path_length = 0;                  // of the directory line, unfilled
  char file_name[9] = {};
  char file_ext[4] = {};
};

// The merge's state.
struct MergeState {
  BaseEntry entry;
  HistoryRecord next_record;   // read-ahead of the walk; event "" at the end
  HistoryRecord last_state;    // current state of the group being compared
  HistoryRecord work_record;   // a new directory or file
  bool base_at_end = false;
  bool history_at_end = false;
  bool walk_started = false;
  bool history_existed = false;
};

// The history is open; opens the base file, runs the control step, merges,
// and writes the disk space totals. Returns when both sides are exhausted.
void apply_run(Loader& loader);

}  // namespace kv
