// The rows kvexport writes from an open history.
//
// Events, one row each, in path order (index X11), every selected event of
// a directory (kind P) or a file (kind F), of files only when a file
// pattern is given; the control record never:
//   logged     the run that logged it, ISO 8601 local time
//              (2023-01-10T08:15:30)
//   event      A added, C changed, D deleted
//   kind       F file, P directory
//   path       the directory, as the history holds it
//   name, ext  the file's 8.3 name and extension (empty for a directory)
//   size       the size column as stored: digits, or a word such as DENIED
//   file_date, file_time   as stored (mm/dd/yy, hh:mma)
//   crc1, crc2 as stored
//   long_path  the directory's real path from kvscan's name map
//   long_name  the file's real name from the map (its 8.3 name when the
//              map has none for it); both empty without a map
//   comments   with --comments only: the event's comment lines without
//              their trailing blanks, joined by LF, trailing empty lines
//              left out; empty when it has none
// Every text but the long names is the history's code page 437, written
// as UTF-8 (row_writer.h); trailing blanks of fixed fields are dropped.
//
// Disk space totals (--space), one row per run and drive in X31 order,
// for the runs within the dates of the first criteria (and only_run):
//   drive      the drive letter
//   logged     the run, ISO 8601
//   total      the sum of the drive's file sizes in bytes; empty (null)
//              when the stored text is not a number
//   overflow   true when the total was too large to store, which then
//              holds 99999999999
//
// Rows are built in a buffer and written in large pieces. Every 4096
// records the break flag (screen/console.h) is looked at: a raised flag
// stops the export.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/export_options.h"
#include "model/name_map.h"

namespace kv {

// Where the rows go.
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  // Writes all of `bytes`; false when they cannot all be written.
  virtual bool write(std::string_view bytes) = 0;
  // After a failed write: why ("No space left on device"), and whether the
  // reader went away (a closed pipe), which is no fault to report.
  virtual std::string failure() const { return {}; }
  virtual bool reader_gone() const { return false; }
};

enum class ExportEnd { Done, OutputFailed, Stopped };

struct ExportJob {
  ExportOptions options;
  std::vector<SelectionCriteria> criteria;
  int path_width = PATH_WIDTH_MAX;
  // With --last-run: the latest run as yyyymmddhhmmss; empty otherwise.
  std::string only_run;
  const NameMap* names = nullptr;  // null or not open: no long names
};

// The column names of the event rows (with comments or without).
std::vector<std::string> event_columns(bool comments);
std::vector<std::string> space_columns();

// The rows of the open history's events, or of its disk space totals
// when job.options.space is set, header first.
ExportEnd run_export(const ExportJob& job, ExportOutput& out);

// The latest run the control record names (yyyymmddhhmmss), or empty
// when the history has no control record.
std::string latest_run_stamp();

}  // namespace kv
