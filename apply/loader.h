// The state of one kvapply run, shared by its modules (driver, history
// creation, control record, disk space, merge), and the shut down that
// every way out passes through.
//
// One Loader lives on apply_main's stack for the whole run; nothing of it
// is global, so the program can run again in the same process (tests).
#pragma once

#include <cstdint>
#include <string>

#include "apply/kvapply.h"
#include "model/abort_messages.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "model/session.h"

namespace kv {

// The run being applied, from the base file's header.
struct RunStamp {
  // yyyymmdd hhmmss, then spaces to the path width; NUL at the width. As
  // text it compares in time order, and it is the control record's path.
  char stamp[PATH_WIDTH_MAX + 1] = {};
  char run_date[9] = {};  // yyyymmdd: log_date of every record of the run
  char run_time[7] = {};  // hhmmss: log_time
};

// Disk space totals of the drive being listed.
struct DiskSpaceTotals {
  char current_drive = '0';     // '0': no drive yet
  std::int64_t drive_total = 0; // 64 bits: a 32-bit sum wraps above 2 GB
};

struct Loader {
  Loader() = default;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  std::string base_name;   // as recognition left it (the file to read)
  // The history, changed through its journal. Left by an exception other
  // than the program's end (a test's script running out) it rolls back.
  HistorySession history{HistoryAccess::Write, "kvapply"};
  bool shut_down = false;  // closing happens at most once
  bool new_history = false;  // created in this run: nothing to walk
  int requested_width = 0;   // --width of the command line; 0: not given
  BaseFileReader base;     // the base file while the merge reads it
  ApplyTotals totals;
  RunStamp run;
  DiskSpaceTotals space;
};

// Closes the history (if open; a clean close commits what the run did) and
// the base file, once. Later calls do nothing. Marks itself done first, so
// a fatal error while closing that comes back through the abort path does
// not close again.
void shut_down(Loader& loader);

// The failure path of the loader: takes the error code the caller passed
// (taken before the shut down, which may change it), shuts down, shows the
// message, clears the screen, shows the cursor and takes the abort path.
// reposition_type and record are for MSG_REPOSITION (see show_abort_message).
[[noreturn]] void fail_with_message(Loader& loader, AbortMessage message, int return_code = 0,
                                    int reposition_type = 0,
                                    const HistoryRecord* record = nullptr);

// Clear the screen, show the cursor, take the abort path (no message).
[[noreturn]] void abort_quietly(Loader& loader);

// `reader` met a read error (reader.error()) before the end of the base
// file: the rest of the listing is unknown, not missing, so nothing past
// it may be taken as deleted. The cause goes to standard error once the
// terminal is given back, then MSG_BASE_UNREADABLE as for a file that
// cannot be opened; what was logged before stays, as after Esc.
[[noreturn]] void fail_reading_base(Loader& loader, const BaseFileReader& reader);

// The boxes that send the user to the "Delete old records" option name a
// menu this system does not have: one line on standard error, once the
// terminal is given back, names the command that does that work.
void tell_maintenance_command();

}  // namespace kv
