// The kvmaint command: whole-history maintenance, one operation a run.
//
//   kvmaint [--width N] [--before DATE] NAME
//       rebuilds the history at path width N (wider, or narrower when
//       every path fits) and/or without the events logged before DATE
//       (each entry's latest record kept, so the next run merges as
//       before; the comments on kept events kept, those on dropped events
//       dropped; every disk space total kept);
//   kvmaint --rebuild-indexes NAME
//       rebuilds the four index files from the record files, missing ones
//       included; the replaced index files are kept in NAME.OLD
//       (NAME.OLD.2, ... when taken).
//
// NAME is the history's name or a base file name (RUN1 or RUN1.TXT): the
// history in the current directory, as the other programs find it.
//
// The run holds the history's lock exclusively (model/session.h): a
// history in use by another program, kvmaint included, is refused with
// the in-use message. It finishes what an interrupted program left, checks
// the history (a rebuild needs a clean one; an index rebuild sound record
// files), builds the new files complete in NAME.REBUILD/
// (maint/rebuild.h), checks them, makes them durable and switches them in
// through the marker NAME.MNT (db/file_switch.h): a kill at any moment
// leaves the old history or, once the next program has finished the
// switch, the new one.
//
// Standard output: one line saying what was done. Standard error: why it
// was not. Status 0 done, 1 refused or failed (the history unchanged),
// 2 a bad command line.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kv {

// The command line's argv (argv[0] the program's name).
int run_kvmaint(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A day given as YYYY-MM-DD, YYYYMMDD or MM/DD/YYYY (the form the
// programs show) as "yyyymmdd"; nothing when it is no such day.
std::optional<std::string> parse_day(const std::string& text);

}  // namespace kv
