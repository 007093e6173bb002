// What kvexport is asked for, and the selection it makes of it.
//
// The selection is the one kvbrowse and kvreport make (model/selection.h),
// with the entries filled from the command line instead of a form:
//   --file NAME.EXT   the file entry (wildcards * and ?, 12 characters)
//   --path PATTERN    a path entry (at most 130 characters, no blank);
//                     repeatable: an event passes when any pattern passes
//   --from/--to DATE  log dates, YYYY-MM-DD or MM/DD/YYYY, both included
//   --kind A,C,D      kinds of event (added, changed, deleted)
// Letters are taken as capitals, as the forms take them. The criteria
// hold one kind of event or all of them, so several paths and kinds make
// one set of criteria for each pair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/row_writer.h"
#include "model/selection.h"

namespace kv {

struct ExportOptions {
  ExportFormat format = ExportFormat::Csv;
  bool comments = false;     // --comments: a column with the comment lines
  bool space = false;        // --space: the disk space totals instead
  bool last_run = false;     // --last-run: only the events of the latest run
  std::string file_entry;    // the file entry; empty: every file
  std::vector<std::string> path_entries;
  std::string from_entry;    // MMDDYYYY; empty: from the first date
  std::string to_entry;      // MMDDYYYY; empty: to the last date
  std::string kinds;         // some of "ACD" in that order; empty: all
  // Set when an option only events know was given (--space refuses it).
  bool events_only_given = false;
};

// Each takes an option's value into `options`: empty when it is accepted,
// otherwise what is wrong with it (for a line on standard error).
std::string take_format(std::string_view value, ExportOptions& options);
std::string take_file(std::string_view value, ExportOptions& options);
std::string take_path(std::string_view value, ExportOptions& options);
std::string take_date(std::string_view value, std::string& entry);
std::string take_kinds(std::string_view value, ExportOptions& options);

// The criteria for a history of `path_width`: one for each path entry (or
// "*") and kind (or all).
std::vector<SelectionCriteria> export_criteria(const ExportOptions& options, int path_width);

// An event passes when any of the criteria selects it.
bool export_selects(const std::vector<SelectionCriteria>& criteria, const HistoryRecord& record,
                    int path_width);

}  // namespace kv
