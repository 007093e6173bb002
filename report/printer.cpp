#include "report/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kv {

namespace {

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

class FileSink : public PrinterSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  ~FileSink() override { close(); }

  bool open() override {
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = errno_text("cannot open " + path_, errno);
      return false;
    }
    return true;
  }
  bool is_open() const override { return fd_ >= 0; }
  long write(const char* data, std::size_t n) override {
    for (;;) {
      ssize_t r = ::write(fd_, data, n);
      if (r > 0) return static_cast<long>(r);
      if (r < 0 && errno == EINTR) continue;
      error_ = r == 0 ? "write to " + path_ + " accepted nothing"
                      : errno_text("write to " + path_, errno);
      return -1;
    }
  }
  bool close() override {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
      // A device or network file may report a delayed write error here.
      error_ = errno_text("close of " + path_, errno);
      return false;
    }
    return true;
  }
  std::string error() const override { return error_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string error_;
};

class PipeSink : public PrinterSink {
 public:
  PipeSink(std::string_view command_line, bool quiet)
      : words_(split_command_line(command_line)), quiet_(quiet) {}
  ~PipeSink() override { close(); }

  bool open() override {
    if (fd_ >= 0) return true;
    if (words_.empty()) {
      error_ = "KVPRINTER names no command after '|'";
      return false;
    }
    // A command that ends early must show as a failed write (EPIPE), not
    // kill the report.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = errno_text("pipe", errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet_) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      error_ = errno_text("cannot run " + words_[0], rc);
      return false;
    }
    pid_ = pid;
    fd_ = fds[1];
    return true;
  }
  bool is_open() const override { return fd_ >= 0; }
  long write(const char* data, std::size_t n) override {
    for (;;) {
      ssize_t r = ::write(fd_, data, n);
      if (r > 0) return static_cast<long>(r);
      if (r < 0 && errno == EINTR) continue;
      error_ = r < 0 && errno == EPIPE ? "the command " + words_[0] + " stopped reading"
                                       : errno_text("write to " + words_[0], errno);
      return -1;
    }
  }
  bool close() override {
    if (fd_ < 0) return true;
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    if (r < 0) return true;  // reaped elsewhere; nothing to judge
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    error_ = WIFEXITED(status)
                 ? "the command " + words_[0] + " ended with status " +
                       std::to_string(WEXITSTATUS(status))
                 : "the command " + words_[0] + " was ended by signal " +
                       std::to_string(WTERMSIG(status));
    return false;
  }
  std::string error() const override { return error_; }

 private:
  std::vector<std::string> words_;
  bool quiet_;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::unique_ptr<PrinterSink> make_file_sink(const std::string& path) {
  return std::make_unique<FileSink>(path);
}

std::unique_ptr<PrinterSink> make_pipe_sink(const std::string& command_line, bool quiet) {
  return std::make_unique<PipeSink>(command_line, quiet);
}

std::unique_ptr<PrinterSink> make_printer_sink(const char* kvprinter,
                                               const std::string& history_name, bool quiet) {
  if (kvprinter == nullptr || *kvprinter == '\0') return make_file_sink(history_name + ".PRN");
  if (kvprinter[0] == '|') return make_pipe_sink(kvprinter + 1, quiet);
  return make_file_sink(kvprinter);
}

Printer::Printer(PrinterSink& sink, FaultHandler on_fault, std::size_t buffer_size)
    : sink_(sink), on_fault_(std::move(on_fault)), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

void Printer::put(std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (lf == nullptr) {
      put_raw(text);
      return;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    put_raw(text.substr(0, n));
    put('\n');
    text.remove_prefix(n + 1);
  }
}

void Printer::put_raw(std::string_view text) {
  while (!text.empty()) {
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(text.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

void Printer::open() {
  while (!sink_.is_open() && !sink_.open()) on_fault_(sink_);
}

void Printer::flush() {
  std::size_t done = 0;
  while (done < used_) {
    if (!sink_.is_open() && !sink_.open()) {
      on_fault_(sink_);
      continue;
    }
    long n = sink_.write(buffer_.data() + done, used_ - done);
    if (n <= 0) {
      // Reopened on the retry: a device back on line, a new command.
      sink_.close();
      // Keep only what is still owed, so that a handler that leaves by
      // throwing leaves the printer consistent.
      std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
      used_ -= done;
      done = 0;
      on_fault_(sink_);
      continue;
    }
    done += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  used_ = 0;
}

void Printer::finish() {
  flush();
  if (!sink_.close()) on_fault_(sink_);
}

void Printer::flush_quietly() noexcept {
  try {
    std::size_t done = 0;
    if (used_ > 0 && (sink_.is_open() || sink_.open())) {
      while (done < used_) {
        long n = sink_.write(buffer_.data() + done, used_ - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
      }
    }
    used_ = 0;
    sink_.close();
  } catch (...) {
    // The abort path must go on whatever the sink does.
  }
}

}  // namespace kv
