/*
 * Derives the run's stamp from the base file's header and keeps the history's control record in
 * step with it. build_run_stamp fills loader.run, whose run_date and run_time the merge later
 * copies into every record it logs. control_step either adds a new control record or reads the
 * existing one, checks it, and compares stamps to decide whether to ask, stop or move the record
 * forward.
 */
#include "apply/control_record.h"

#include <cstring>

#include "apply/question.h"
#include "apply/screen_layout.h"
#include "db/access.h"
#include "model/history_schema.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

constexpr int STAMP_LENGTH = 15;  // yyyymmdd hhmmss

void build_control_record(const RunStamp& run, HistoryRecord& r) {
  clear_history_record(r, path_width());  // zero dates and times, blank name, ext, size, crcs
  // Kind 'H' is what step_walk skips, so the control record is never compared with base entries.
  set_field(r.entry_kind, 1, "H");
  set_field(r.event, 1, " ");
  set_path(r, std::string_view(run.stamp, STAMP_LENGTH), path_width());
}

// The same run again: only worth going on when the last attempt stopped
// part way. Default N.
bool ask_same_run() {
  return ask_yes_no(13, 9, 18, 70,
                    " The run date and time of the current base file is the"
                    "\n same as the last one applied to history. Proceeding"
                    "\n should only be done if the last run was aborted."
                    "\n Do you want to continue? ",
                    'N');
}

}  // namespace

void build_run_stamp(const BaseLine& header, RunStamp& run) {
  using namespace base_cols;
  // Blanking the whole width first leaves stamp position 8 as the space between date and time,
  // since no take writes it.
  set_field(run.stamp, path_width(), "");
  char* s = run.stamp;
  auto take = [&](int to, int column, int n) {
    for (int i = 0; i < n; ++i) s[to + i] = header.at(column + i);
  };
  // Stamp positions 0-3 hold the year, 4-5 the month, 6-7 the day, 9-10 the hours, 11-12 the
  // minutes and 13-14 the seconds, so run_date is positions 0-7 and run_time positions 9-14.
  take(0, RUN_YEAR, 4);
  take(4, RUN_MONTH, 2);
  take(6, RUN_DAY, 2);
  take(9, RUN_HOURS, 2);
  take(11, RUN_MINUTES, 2);
  take(13, RUN_SECONDS, 2);
  set_field(run.run_date, 8, std::string_view(s, 8));
  set_field(run.run_time, 6, std::string_view(s + 9, 6));
}

void control_step(Loader& loader, const BaseLine& header) {
  RunStamp& run = loader.run;
  const int width = path_width();
  HistoryRecord control;

  if (loader.new_history) {
    build_run_stamp(header, run);
    apply_screen::show_run(apply_screen::RUN_ROW_CURRENT, run.stamp);
    build_control_record(run, control);
    if (db_add(FILE_HISTORY, &control) != 0)
      fail_with_message(loader, MSG_CONTROL_ADD, db_error());
    return;
  }

  if (db_first(FILE_HISTORY, KEY_BY_PATH, &control) != 0)
    fail_with_message(loader, MSG_CONTROL_READ, db_error());
  apply_screen::show_run(apply_screen::RUN_ROW_LAST, std::string_view(control.path, STAMP_LENGTH));
  // Nonzero log fields mean the first record by path does not have the control record's shape.
  if (std::memcmp(control.log_date, "00000000", 8) != 0)
    fail_with_message(loader, MSG_CONTROL_DATE);
  if (std::memcmp(control.log_time, "000000", 6) != 0)
    fail_with_message(loader, MSG_CONTROL_TIME);

  build_run_stamp(header, run);
  apply_screen::show_run(apply_screen::RUN_ROW_CURRENT, run.stamp);

  // Byte order over the whole width: the stamp's text order is time order.
  const int order = std::memcmp(run.stamp, control.path, static_cast<std::size_t>(width));
  if (order == 0) {
    if (!ask_same_run()) abort_quietly(loader);
  } else if (order < 0) {
    fail_with_message(loader, MSG_RUN_OLDER);
  } else {
    // Only the path changes: db_change replaces the record that db_first made current, which keeps
    // kind 'H' and its zero log fields.
    set_path(control, std::string_view(run.stamp, STAMP_LENGTH), width);
    if (db_change(FILE_HISTORY, &control) != 0)
      fail_with_message(loader, MSG_CONTROL_UPDATE, db_error());
  }
}

}  // namespace kv
