#include "screen/system_error_box.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "db/access.h"
#include "screen/skeleton.h"

namespace kv {

void install_system_error_box() {
  // The path of a history file that cannot be opened is written once the
  // screen has been given back, so it never lands inside the drawn screen.
  db_set_open_failure_output([](const std::string& text) {
    try {
      current_run().deferred_output += text;
    } catch (const std::logic_error&) {
      std::fputs(text.c_str(), stdout);  // no run any more: straight out
    }
  });
  db_set_system_error_handler([] {
    if (!db_error_is_fatal(db_error())) return;
    // The box keeps its fixed message; what really failed (the file and
    // the system's reason) goes to standard error, likewise once the
    // screen has been given back, each line once (the abort path may meet
    // the same failure again while it closes the history).
    if (const std::string& cause = db_error_cause(); !cause.empty()) {
      std::string line = cause + "\n";
      try {
        std::string& waiting = current_run().deferred_errors;
        if (waiting.find(line) == std::string::npos) waiting += line;
      } catch (const std::logic_error&) {
        std::fputs(line.c_str(), stderr);
      }
    }
    std::string text = " A system error has occured:  ";
    text += db_error_message(db_error());
    show_message_box(13, 10, 18, 70, 3, text);
    abort_program();
  });
}

}  // namespace kv
