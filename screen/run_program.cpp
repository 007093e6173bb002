#include "screen/run_program.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <vector>

#include "screen/terminal_console.h"

namespace kv {

namespace {

extern "C" void on_break_signal(int) { break_flag_raise(); }

// A reader that goes away (`kvapply X.TXT | head -0`) must not kill the
// program part way through a change: with SIGPIPE ignored a write to it
// fails instead, what it would have read is dropped, and the run ends as it
// would have, its history closed. The disposition is given back at the end.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~PipeSignalIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  struct sigaction previous_{};
};

// An exception that is not a program end: the program's own abort step
// still closes what it holds (the history's headers and cached nodes reach
// the disk and its open flags are cleared), then the terminal is given back
// and the reason goes to stderr.
void fail_unexpectedly(Console& console, const char* program, const char* what) {
  run_abort_step();
  console.shutdown();
  std::cerr << (program ? program : "program") << ": " << what << '\n';
}
}  // namespace

int run_program(int argc, char** argv, const ProgramInfo& info, const ProgramEntry& entry) {
  const PipeSignalIgnored pipe_signal_ignored;
  const ParsedCommandLine parsed = parse_command_line(argc, argv, info.command_line, std::cout, std::cerr);
  if (parsed.exit_status) return *parsed.exit_status;
  std::vector<const char*> args;
  for (const auto& a : parsed.arguments) args.push_back(a.c_str());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);

  if (!info.banner.empty()) {
    std::cout << info.banner;
    std::cout.flush();
  }
  // Every start clears the screen. Where nothing could be cleared, a banner
  // line left open is ended before anything else is said, so that a
  // refusal or the shell's prompt starts on a line of its own.
  bool line_open =
      !clear_terminal_screen() && !info.banner.empty() && info.banner.back() != '\n';
  auto end_open_line = [&line_open] {
    if (line_open) std::cout << '\n' << std::flush;
    line_open = false;
  };
  auto refuse = [&end_open_line](const std::string& reason) {
    end_open_line();
    std::cerr << reason << '\n';
    return 1;
  };
  if (argc < 2) {
    std::cout << info.usage;  // begins on a line of its own
    std::cout.flush();
    return 1;
  }
  ConsoleChoice choice = make_platform_console();
  if (!choice.console) return refuse(choice.error);
  Console& console = *choice.console;
  if (info.needs_person && !console.interactive()) {
    return refuse(
        "This program needs a person at a terminal: standard input and output "
        "must be a terminal.");
  }

  struct sigaction action{};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous[3];
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &action, &previous[i]);

  auto starter = make_exec_starter();
  begin_run(console, *starter, std::cout, argc, args.data());
  int status = 0;
  try {
    entry(console, *starter, std::cout, argc, args.data());
  } catch (const ProgramEnd& end) {
    status = end.status;
  } catch (const std::exception& e) {
    fail_unexpectedly(console, argv[0], e.what());
    status = 1;
  } catch (...) {
    fail_unexpectedly(console, argv[0], "unexpected failure");
    status = 1;
  }
  console.shutdown();
  end_run();
  end_open_line();
  std::cout.flush();
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
  return status;
}

}  // namespace kv
