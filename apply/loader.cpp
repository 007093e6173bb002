#include "apply/loader.h"

#include "db/access.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

Loader::~Loader() {
  try {
    kv::shut_down(*this);
  } catch (...) {
    // Leaving anyway; a fatal error while closing has nothing left to stop.
  }
}

void shut_down(Loader& loader) {
  if (loader.shut_down) return;
  loader.shut_down = true;
  if (loader.database_open) {
    loader.database_open = false;
    db_close();
  }
  loader.base.close();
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

}  // namespace kv
