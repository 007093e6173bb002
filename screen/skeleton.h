// The start-up and ending skeleton the three programs share: the frame,
// quit keys, message boxes, the "Press a key" wait, the keyboard poll, and
// the two ways out, abort_program and end_program.
//
// abort_program and end_program never return: after their steps they throw
// ProgramEnd, which each program's main turns into the exit status (or they
// exec the return program, which replaces the process). Code in between is
// exception-safe, so files close on the way out.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "screen/console.h"

namespace kv {

struct ProgramEnd {
  int status = 0;
  // Set when the return program was started (in tests: handed to the
  // starter, which recorded it).
  bool return_program_started = false;
};

// Starts the return program in place of this process. The real starter
// searches as a command is found (a name without a directory: the current
// directory, then each PATH directory; a name without an extension: as is,
// then ".COM", then ".EXE") and execv's it with argv {"?", base_name}, never
// through a shell. Returns false when it cannot be started (a real exec
// that succeeds does not return).
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual bool start(const std::string& program, const std::string& base_name) = 0;
};
std::unique_ptr<ProgramStarter> make_exec_starter();
// The path the starter would run, or empty when none is found.
std::string find_return_program(const std::string& program);

// Run state kept by the skeleton for one program run.
struct ProgramRun {
  Console* console = nullptr;
  ProgramStarter* starter = nullptr;
  std::ostream* out = nullptr;  // standard output of the program
  int argument_count = 0;       // program name included
  std::string base_name_typed;  // first argument as typed
  std::string base_name;        // as recognition left it (reduced)
  std::optional<std::string> return_program;  // exactly two arguments
  // The steps of the abort path held by AbortStep objects, oldest first;
  // abort_program runs them newest first.
  std::vector<std::pair<std::uint64_t, std::function<void()>>> abort_steps;
  bool quit_keys_set = false;
  // Text for standard output that must wait until the terminal has been
  // given back (written by abort_program and end_program, before the
  // return program starts).
  std::string deferred_output;
  // The same for standard error, written after deferred_output: to `err`
  // when set, else through the console (Console::error_output).
  std::ostream* err = nullptr;
  std::string deferred_errors;
};

// A step of the abort path for the life of the object (close the history,
// flush the printer): abort_program runs the steps registered at that
// moment, the newest first, each once, before the terminal is given back
// and the return program starts. A step must not throw. Without a run in
// progress nothing is registered.
class AbortStep {
 public:
  explicit AbortStep(std::function<void()> step);
  ~AbortStep();
  AbortStep(const AbortStep&) = delete;
  AbortStep& operator=(const AbortStep&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// Starts a run: installs the console in the kit, keeps the arguments
// (argv[0] is the program name; the return program only with exactly two
// arguments), installs abort_program as the break handler and lowers the
// break flag. Calling it again starts the run afresh (run_program begins
// the run before the entry, and an entry may begin it again). The returned
// reference stays valid until end_run.
ProgramRun& begin_run(Console& console, ProgramStarter& starter, std::ostream& out,
                      int argc, const char* const* argv);
ProgramRun& current_run();
// Uninstalls the run (tests call it between cases; the programs' mains too).
void end_run();

// Opens the frame: whole screen, BOX_NONE, fill ATTR_FRAME; title row and
// legend row in ATTR_BAR with "Base File:" at column 55 in ATTR_BAR_LABEL.
// legend: (text, column) pairs. Takes the abort path when the window
// cannot be opened.
void open_frame(const std::string& title, int title_column,
                const std::vector<std::pair<std::string, int>>& legend,
                std::uint8_t border_attr = 0);
// Base file name at row 0, column 66 in ATTR_BAR_VALUE (cut at column 79);
// a directory part ("/srv/scans/") is not shown.
void show_base_name(const std::string& name);
// ESC and Ctrl-C trapped to abort_program.
void set_quit_keys();
[[noreturn]] void abort_program();
// Clears the screen, shows the cursor, gives the terminal back, writes
// final_output to standard output, then starts the return program if one
// was given (status 255 when it cannot be started) or ends with `status`.
// Standard output that refuses the writing makes the status 1, with the
// reason on standard error.
[[noreturn]] void end_program(int status, const std::string& final_output = {});
// Between units of long work: if a key is waiting, read it (traps apply);
// ESC takes the abort path, anything else is dropped.
void poll_keyboard();
// BOX_DOUBLE, border ATTR_BAR_VALUE, fill ATTR_BAR. Returns the handle, 0
// when it could not be opened. Its text also goes to the console's log.
int message_box(int top, int left, int bottom, int right);
// "Press a key" centred on the window row in attr_prompt(fill), cursor
// hidden, type-ahead dropped, one key read (traps apply).
void press_a_key(int row);
// Writes message-box text (with the console's log for headless runs).
void message_print(std::string_view text);
// The whole of a message box that waits for a key: the box at the given
// screen coordinates, `text`, "Press a key" on window row `prompt_row`, a
// wait for one key, the prompt blanked, the box closed. A box that cannot
// be opened shows nothing.
void show_message_box(int top, int left, int bottom, int right, int prompt_row,
                      const std::string& text);
// The program's own share of the abort path (ProgramRun::on_abort), run at
// most once in a run; nothing when no run is in progress. For a way out that
// is not abort_program (run_program's unexpected failure).
void run_abort_step();

}  // namespace kv
