// Whole-history rebuilds: the new files of a history, built complete in a
// directory beside the old ones, for kvmaint to switch into place.
//
// The old files are only read (db/check.h's read-only walks), never opened
// through the engine. The new files are made by the engine's own
// operations, so they are exactly what the programs would write for the
// same records in the same order:
//   - rebuild_history: db_create and db_open of NAME.D01 and NAME.D02
//     with their indexes at the new width, then db_add of the kept
//     HistoryRecords and CommentRecords in record-number order (for D01
//     the order kvapply added them). NAME.D03 and NAME.X31 are not
//     rebuilt: nothing in them depends on the width, and the disk space
//     totals of every run are kept, those of runs whose events are pruned
//     included (they are the only record of how the disks grew, and cost
//     30 bytes per drive and run).
//   - rebuild_indexes: idx_create, then idx_insert of each live record's
//     key under its own record number, in record-number order and with the
//     uniqueness of db_add (key 1 unique), as db_add inserts them. The
//     record files stay as they are, byte for byte; records past the
//     header's next_number are not taken in.
// Both expect a closed history that the caller has to itself (the lock)
// and whose record files are sound; the caller checks the result.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

// A rebuild that cannot be done as asked; the text says why.
struct MaintError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RebuildOptions {
  int width = 0;       // the new path width, 16 to 130; 0 keeps the history's
  std::string before;  // "yyyymmdd": drop the events logged before that day,
                       // except each entry's latest; "" keeps every event
};

struct RebuildCounts {
  int old_width = 0, new_width = 0;
  long events_before = 0, events_after = 0;      // HistoryRecords, the control record included
  long comments_before = 0, comments_after = 0;  // CommentRecords
};

// Builds the rebuilt NAME.D01, NAME.D02, NAME.X11, NAME.X12 and NAME.X21
// of the history `name` in the current directory as `staging` + the same
// names ("NAME.REBUILD/" for instance; the directory must exist). Kept:
//   - every HistoryRecord, or with `before` those logged on or after that
//     day and the latest record of every entry (path, name and extension:
//     the state the next merge compares with), the control record with it;
//   - the comments on kept records (with `before`, those on dropped
//     records go with them).
// Paths move to the new width: filled with spaces when it grows; when it
// shrinks every path must fit, else MaintError naming the longest path and
// the narrowest width that holds it. An engine failure (a full disk) is
// a MaintError naming its cause, the engine's files dropped; the caller
// removes the staging directory. Installs the history's dictionary at the
// new width.
RebuildCounts rebuild_history(const std::string& name, const std::string& staging, const RebuildOptions& options);

struct ReindexCounts {
  long entries[4] = {};  // X11, X12, X21, X31
};

// Builds NAME.X11, NAME.X12, NAME.X21 and NAME.X31 of the history `name`
// in the current directory as `staging` + the same names, from its record
// files. Two live records with one key of a unique index: MaintError
// naming both (no index can hold them); an engine failure as above.
// Installs the history's dictionary at its width.
ReindexCounts rebuild_indexes(const std::string& name, const std::string& staging);

}  // namespace kv
