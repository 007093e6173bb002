#include <csignal>
#include <unistd.h>

#include "scan/kvscan.h"

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C, kill and a closed terminal stop the run at the next directory,
  // which then removes what it had begun to write.
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);

  kv::scan::ScanEnvironment env;
  env.progress = isatty(STDERR_FILENO) == 1;
  env.stop = &stop_requested;
  return kv::scan::kvscan_main(argc, argv, env);
}
