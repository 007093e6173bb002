// kvexport's process: standard output as a file descriptor, the break
// signals raising the break flag the export looks at, SIGPIPE ignored so
// that a reader going away is a failed write, not a killed process.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "export/kvexport.h"
#include "screen/console.h"

namespace {

class StandardOutput : public kv::ExportOutput {
 public:
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A break signal ends a write that waits on a reader who does not
      // read: the write comes back short or interrupted, and stops here.
      if (kv::break_flag_raised()) {
        error_ = EINTR;
        return false;
      }
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string failure() const override { return std::strerror(error_); }
  bool reader_gone() const override { return error_ == EPIPE; }

 private:
  int error_ = 0;
};

extern "C" void on_break_signal(int) { kv::break_flag_raise(); }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  StandardOutput out;
  return kv::export_main(argc, argv, out, std::cerr);
}
