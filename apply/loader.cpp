#include "apply/loader.h"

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
  if (run.deferred_errors.find(line) == std::string::npos) run.deferred_errors += line;
}

}  // namespace kv
