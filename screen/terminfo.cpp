#include "screen/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdio>

namespace kv {

namespace {

// The terminfo entry of TERM for standard output, current while this
// lives; the previous one (normally none) is current again afterwards.
class TerminfoEntry {
 public:
  TerminfoEntry() : previous_(cur_term) {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) == OK) entry_ = cur_term;
  }
  ~TerminfoEntry() {
    if (entry_ == nullptr) return;
    set_curterm(previous_);
    del_curterm(entry_);
  }
  TerminfoEntry(const TerminfoEntry&) = delete;
  TerminfoEntry& operator=(const TerminfoEntry&) = delete;

  // A string capability of the entry; nullptr when it has none (or there
  // is no entry).
  const char* string(const char* name) const {
    if (entry_ == nullptr) return nullptr;
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0') return nullptr;
    return value;
  }

 private:
  TERMINAL* previous_;
  TERMINAL* entry_ = nullptr;
};

}  // namespace

bool terminal_type_can_draw() {
  const TerminfoEntry entry;
  return entry.string("cup") != nullptr;
}

bool terminal_type_clear_screen() {
  const TerminfoEntry entry;
  const char* clear = entry.string("clear");
  if (clear == nullptr) return false;
  std::fflush(stdout);
  putp(clear);  // through stdio, with the entry's padding
  std::fflush(stdout);
  return true;
}

}  // namespace kv
