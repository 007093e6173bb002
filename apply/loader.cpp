/*
 * Every way out of a run passes through shut_down, which closes the base file and the history at
 * most once. fail_with_message and abort_quietly call it first, then restore the screen and end
 * through abort_program, while fail_reading_base and tell_maintenance_command queue lines for
 * standard error in the run's deferred errors.
 */
#include "apply/loader.h"

#include <cstring>

#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

void shut_down(Loader& loader) {
  if (loader.shut_down) return;
  loader.shut_down = true;
  loader.base.close();
  loader.history.close();
}

void fail_with_message(Loader& loader, AbortMessage message, int return_code,
                       int reposition_type, const HistoryRecord* record) {
  shut_down(loader);
  show_abort_message(message, return_code, reposition_type, record);
  screen_clear();
  cursor_show();
  abort_program();
}

void fail_reading_base(Loader& loader, const BaseFileReader& reader) {
  current_run().deferred_errors +=
      "kvapply: cannot read " + loader.base_name + ": " + std::strerror(reader.error()) + "\n";
  fail_with_message(loader, MSG_BASE_UNREADABLE);
}

void abort_quietly(Loader& loader) {
  shut_down(loader);
  screen_clear();
  cursor_show();
  abort_program();
}

void tell_maintenance_command() {
  ProgramRun& run = current_run();
  const std::string line =
      "kvapply: to widen the history's paths or delete old records, use kvmaint "
      "(kvmaint --width N, --before DATE, --rebuild-indexes)\n";
  // The search keeps the line from being queued twice when several boxes call this.
  if (run.deferred_errors.find(line) == std::string::npos) run.deferred_errors += line;
}

}  // namespace kv
