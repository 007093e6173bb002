#include "screen/skeleton.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "screen/window.h"

namespace kv {

namespace {

constexpr std::string_view PRESS_A_KEY = "Press a key";

// The skeleton's state for the run in progress.
struct RunState {
  std::optional<ProgramRun> run;
  bool aborting = false;
  bool output_failed = false;  // standard output refused what was written
};

RunState state;

// Runs the program's steps of the abort path once, newest first, even when
// the abort path is entered again from inside one of them.
void run_on_abort(ProgramRun& run) {
  if (state.aborting) return;
  state.aborting = true;
  while (!run.abort_steps.empty()) {
    std::function<void()> step = std::move(run.abort_steps.back().second);
    run.abort_steps.pop_back();
    try {
      step();
    } catch (...) {
      // Nothing may stop the way out.
    }
  }
}

// Writes what waited for standard output. False when standard output
// refused it (a full disk): the reason is then on standard error. A reader
// that went away (a closed pipe: `kvapply X.TXT | head -0`, SIGPIPE being
// ignored) did not want the rest: that is no failure, and nothing is said.
bool write_held_output(ProgramRun& run) {
  if (!run.out || state.output_failed) return !state.output_failed;
  errno = 0;
  if (!run.deferred_output.empty()) *run.out << run.deferred_output;
  run.deferred_output.clear();
  run.out->flush();
  if (run.out->good()) return true;
  state.output_failed = true;  // said once
  const int error = errno;
  if (error == EPIPE) {
    state.output_failed = false;
    run.out->clear();
    return true;
  }
  std::cerr << "Cannot write to standard output" << (error ? ": " : "")
            << (error ? std::strerror(error) : "") << '\n';
  return false;
}

// Gives the terminal back, then writes what waited for it: standard
// output, then standard error. False when standard output refused its part.
bool release_terminal(ProgramRun& run) {
  run.console->shutdown();
  bool written = write_held_output(run);
  if (!run.deferred_errors.empty()) {
    if (run.err) {
      *run.err << run.deferred_errors << std::flush;
    } else {
      run.console->error_output(run.deferred_errors);
    }
  }
  run.deferred_errors.clear();
  return written;
}

// Leaves a blank screen with the cursor shown, then gives the terminal back.
bool clear_and_release_terminal(ProgramRun& run) {
  screen_clear();
  cursor_show();
  run.console->flush();
  return release_terminal(run);
}

// Starts the return program, if one was named, after giving the terminal
// back. True when it was started.
bool start_return_program(ProgramRun& run, const std::string& base_name) {
  if (!run.return_program) return false;
  release_terminal(run);
  return run.starter->start(*run.return_program, base_name);
}

}  // namespace

ProgramRun& begin_run(Console& console, ProgramStarter& starter, std::ostream& out, int argc,
                      const char* const* argv) {
  state = RunState{};
  state.run.emplace();
  ProgramRun& run = *state.run;
  run.console = &console;
  run.starter = &starter;
  run.out = &out;
  run.argument_count = argc;
  if (argc > 1) {
    run.base_name_typed = argv[1];
    run.base_name = argv[1];
  }
  if (argc == 3) run.return_program = std::string(argv[2]);
  kit_install(&console);
  break_flag_clear();
  set_break_handler([] { abort_program(); });
  return run;
}

ProgramRun& current_run() {
  if (!state.run) throw std::logic_error("skeleton: no program run in progress");
  return *state.run;
}

AbortStep::AbortStep(std::function<void()> step) {
  if (!state.run) return;
  static std::uint64_t last_id = 0;  // never reused, across runs
  id_ = ++last_id;
  state.run->abort_steps.emplace_back(id_, std::move(step));
}

AbortStep::~AbortStep() {
  if (!state.run || id_ == 0) return;
  std::erase_if(state.run->abort_steps, [this](const auto& s) { return s.first == id_; });
}

void end_run() {
  state = RunState{};
  kit_install(nullptr);
}

void open_frame(const std::string& title, int title_column,
                const std::vector<std::pair<std::string, int>>& legend,
                std::uint8_t border_attr) {
  const Console& console = kit_console();
  if (win_open(0, 0, console.rows() - 1, console.cols() - 1, BOX_NONE, border_attr, ATTR_FRAME) == 0) {
    abort_program();
  }
  const std::string blanks(static_cast<std::size_t>(console.cols()), ' ');
  win_print_at(0, 0, ATTR_BAR, blanks);
  win_print_at(0, title_column, ATTR_BAR, title);
  win_print_at(0, 55, ATTR_BAR_LABEL, "Base File:");
  win_print_at(console.rows() - 1, 0, ATTR_BAR, blanks);
  for (const auto& [text, column] : legend) win_print_at(console.rows() - 1, column, ATTR_BAR, text);
}

void show_base_name(const std::string& name) {
  win_print_at(0, 66, ATTR_BAR_VALUE, name.substr(name.find_last_of('/') + 1));
}

void set_quit_keys() {
  key_trap(keys::ESC, [] { abort_program(); });
  key_trap(keys::CTRL_C, [] { abort_program(); });
  current_run().quit_keys_set = true;
}

void abort_program() {
  ProgramRun& run = current_run();
  run_on_abort(run);
  if (start_return_program(run, run.base_name_typed)) {
    throw ProgramEnd{1, true};
  }
  clear_and_release_terminal(run);
  throw ProgramEnd{1, false};
}

void end_program(int status, const std::string& final_output) {
  ProgramRun& run = current_run();
  run.deferred_output += final_output;  // after what already waits
  // What the program had to say did not arrive: the run did not succeed.
  if (!clear_and_release_terminal(run)) status = 1;
  if (run.return_program) {
    if (start_return_program(run, run.base_name)) throw ProgramEnd{status, true};
    status = 255;
  }
  throw ProgramEnd{status, false};
}

void poll_keyboard() {
  if (!kbd_key_waiting()) return;
  if (kbd_read_key() == keys::ESC) abort_program();
}

int message_box(int top, int left, int bottom, int right) {
  if (kit_installed()) kit_console().log_message("\n");  // a new box starts a new line
  return win_open(win_placed_row(top), win_placed_col(left), win_placed_row(bottom), win_placed_col(right),
                  BOX_DOUBLE, ATTR_BAR_VALUE, ATTR_BAR);
}

void press_a_key(int row) {
  win_print_centred(row, attr_prompt(win_fill_attr()), PRESS_A_KEY);
  cursor_hide();
  kit_console().log_message("\n");
  kbd_wait_for_key();
}

void message_print(std::string_view text) {
  win_print(text);
  kit_console().log_message(text);
}

void show_message_box(int top, int left, int bottom, int right, int prompt_row,
                      const std::string& text) {
  if (message_box(top, left, bottom, right) == 0) return;
  message_print(text);
  press_a_key(prompt_row);
  win_print_centred(prompt_row, attr_prompt(ATTR_BAR), std::string(PRESS_A_KEY.size(), ' '));
  win_close();
}

void run_abort_step() {
  if (state.run) run_on_abort(*state.run);
}

}  // namespace kv
