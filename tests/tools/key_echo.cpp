// A small program for the terminal end-to-end tests: draws a frame with
// code page 437 and colour samples, then writes the PC code of every key it
// reads, one "%04X" line each, to the file named as its first argument,
// until 'q' ends it normally. Its process id goes to "<file>.pid" so a test
// can send it signals. Run without a terminal it shows one message box and
// ends; KEY_ECHO_NEEDS_PERSON=1 makes it refuse to run without one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "screen/run_program.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace {

void key_echo(kv::Console& console, kv::ProgramStarter&, std::ostream&, int,
              const char* const* argv) {
  using namespace kv;
  std::string file = argv[1];
  std::ofstream(file + ".pid") << getpid() << '\n';
  std::ofstream keys_out(file);
  open_frame("Key Echo", 2, {{"[q]=Quit", 70}});
  show_base_name("KEYS.TXT");
  win_print_at(2, 2, ATTR_FRAME, "\xC9\xCD\xBB \xB0\xB1\xB2\xDB \x18\x19\x1A\x1B \xE1\xE0");
  win_print_at(3, 2, ATTR_FIELD_ACTIVE, console.monochrome ? "MONO" : "COLOUR");
  if (!console.interactive()) {
    message_box(15, 9, 18, 70);
    message_print(" No terminal here:\n the key echo ends");
    press_a_key(1);
    win_close();
    end_program(0, "headless done\n");
  }
  win_print_at(4, 2, ATTR_FRAME, "READY");
  for (int count = 1;; ++count) {
    Key key = kbd_read_key();
    char line[8];
    std::snprintf(line, sizeof line, "%04X", key);
    keys_out << line << '\n';
    keys_out.flush();
    std::string shown = "KEY " + std::string(line) + " #" + std::to_string(count) + ".   ";
    win_print_at(5, 2, ATTR_FRAME, shown);
    if (key == keys::of_char('q')) end_program(0, "key echo done\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  kv::ProgramInfo info;
  info.usage = "\n   Invoke as: key_echo <key file>\n\n";
  const char* needs = std::getenv("KEY_ECHO_NEEDS_PERSON");
  info.needs_person = needs != nullptr && std::string(needs) == "1";
  return kv::run_program(argc, argv, info, key_echo);
}
