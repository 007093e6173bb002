// The control record: the HistoryRecord with entry_kind 'H', first in X11
// order (its path begins with a digit, every directory path with a drive
// letter). Its path holds the last run applied, "yyyymmdd hhmmss" filled to
// the path width; log_date "00000000" and log_time "000000" always.
//
// The control step runs once per run, before anything is logged:
//   new history     adds the control record with this run
//   existing        reads it and shows the last run on row 4, then
//     same run      asks (default N) whether to go on: Y goes on unchanged,
//                   N shuts down and ends through the abort path
//     older run     MSG_RUN_OLDER, abort
//     newer run     the record's path becomes this run's stamp
// So a run that stops part way still counts as applied.
#pragma once

#include "apply/loader.h"
#include "model/base_file.h"

namespace kv {

// Builds the run stamp, run_date and run_time from the header line at
// the current path width.
void build_run_stamp(const BaseLine& header, RunStamp& run);

// The control step (see above); sets loader.run and shows the current run
// on row 3. Returns only when the run may be applied.
void control_step(Loader& loader, const BaseLine& header);

}  // namespace kv
