// kvexport: a history's events, or its disk space totals, as CSV or JSON
// Lines on standard output, for scripts.
//
//   kvexport [OPTION]... BASEFILE
//
// The history is the one of BASEFILE in the current directory, as for the
// other programs; it is only read, through the history session with read
// access (model/session.h): a lock shared with other readers, refused while
// a program changes the history. Options (export/export_options.h for the
// selection, export/exporter.h for the columns):
//   -f, --format=csv|json  CSV with a header row (default) or JSON Lines
//       --file=PATTERN     --path=PATTERN (repeatable)
//       --from=DATE        --to=DATE          --kind=A,C,D
//       --last-run         only the events of the latest run applied
//       --comments         a column with each event's comment lines
//       --space            the disk space totals instead of the events
//                          (with --from, --to and --last-run only)
//   -h, --help   -V, --version
// Exit status: 0 everything written; 1 an error (no base file or history,
// a history in use or damaged, output that could not be written, stopped
// by a signal), with one line on standard error; 2 a command line that
// cannot be understood.
#pragma once

#include <ostream>

#include "export/exporter.h"
#include "screen/command_line.h"

namespace kv {

int export_main(int argc, const char* const* argv, ExportOutput& out, std::ostream& err);

// The command line (screen/command_line.h): its options fill `options`.
CommandLineInfo export_command_line(ExportOptions& options);

}  // namespace kv
