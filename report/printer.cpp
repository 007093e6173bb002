#include "report/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kv {

namespace {

std::string errno_text(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// A signal ends the sleep early, which is wanted: the break flag is then
// looked at sooner.
void sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
  ::nanosleep(&t, nullptr);
}

// Waits at most ms for `events` on fd; with no events, only for an error
// or hang-up (a pipe whose reader has gone). Returns the events seen.
short poll_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0 ? p.revents : 0;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

class FileSink : public PrinterSink {
 public:
  FileSink(std::string path, bool create, bool follow_links)
      : path_(std::move(path)), create_(create), follow_links_(follow_links) {}
  ~FileSink() override { close(); }

  SinkStatus open() override {
    if (fd_ >= 0) return SinkStatus::done;
    // Non-blocking: a FIFO without a reader refuses at once (ENXIO) instead
    // of holding the open, and a busy device refuses a write instead of
    // holding it.
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    if (create_) flags |= O_CREAT;
    if (!follow_links_) flags |= O_NOFOLLOW;
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ >= 0) return SinkStatus::done;
    const int err = errno;
    if (err == ENXIO || err == EINTR) {
      error_ = "nothing reads from " + path_;
      return SinkStatus::waiting;
    }
    error_ = err == ELOOP && !follow_links_
                 ? "cannot open " + path_ + ": it is a symbolic link, which is not followed"
                 : errno_text("cannot open " + path_, err);
    return SinkStatus::failed;
  }
  bool is_open() const override { return fd_ >= 0; }
  long write(const char* data, std::size_t n) override {
    ssize_t r = ::write(fd_, data, n);
    if (r > 0) return static_cast<long>(r);
    if (r < 0 && would_block(errno)) {
      error_ = path_ + " takes no more of the report";
      return 0;
    }
    error_ = r == 0 ? "write to " + path_ + " accepted nothing"
                    : errno_text("write to " + path_, errno);
    return -1;
  }
  void wait(int timeout_ms) override {
    if (fd_ < 0) {
      sleep_ms(timeout_ms);  // a reader cannot be waited for; look again later
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    // A device that claims room at once and then takes nothing again must
    // not turn the wait into a busy loop.
    if (poll_fd(fd_, POLLOUT, timeout_ms) != 0 &&
        std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1)) {
      sleep_ms(std::min(timeout_ms, 10));
    }
  }
  SinkStatus end() override {
    if (fd_ < 0) return SinkStatus::done;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
      // A device or network file may report a delayed write error here.
      error_ = errno_text("close of " + path_, errno);
      return SinkStatus::failed;
    }
    return SinkStatus::done;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string error() const override { return error_; }

 private:
  std::string path_;
  bool create_;
  bool follow_links_;
  int fd_ = -1;
  std::string error_;
};

class PipeSink : public PrinterSink {
 public:
  PipeSink(std::string_view command_line, bool quiet)
      : words_(split_command_line(command_line)), quiet_(quiet) {}
  ~PipeSink() override { close(); }

  SinkStatus open() override {
    if (fd_ >= 0) return SinkStatus::done;
    if (words_.empty()) {
      error_ = "KVPRINTER names no command after '|'";
      return SinkStatus::failed;
    }
    // A retry runs the command anew: one given up before must not print
    // its part of the report as well.
    end_previous_command();
    // A command that ends early must show as a failed write (EPIPE), not
    // kill the report.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = errno_text("pipe", errno);
      return SinkStatus::failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    if (quiet_) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The command gets SIGPIPE back, and a process group of its own so
    // that it can be ended with everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (auto& w : words_) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      error_ = errno_text("cannot run " + words_[0], rc);
      return SinkStatus::failed;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    pid_ = pid;
    fd_ = fds[1];
    ending_ = false;
    last_unread_ = -1;
    return SinkStatus::done;
  }
  bool is_open() const override { return fd_ >= 0; }
  long write(const char* data, std::size_t n) override {
    ssize_t r = ::write(fd_, data, n);
    if (r > 0) return static_cast<long>(r);
    if (r < 0 && would_block(errno)) {
      error_ = "the command " + words_[0] + " takes no more of the report";
      return 0;
    }
    error_ = r < 0 && errno == EPIPE
                 ? "the command " + words_[0] + " stopped reading before the end of the report"
                 : errno_text("write to " + words_[0], r < 0 ? errno : EIO);
    return -1;
  }
  void wait(int timeout_ms) override {
    if (fd_ < 0) {
      sleep_ms(timeout_ms);  // the command's end
    } else if (ending_) {
      poll_fd(fd_, 0, timeout_ms);  // the reader going away
    } else {
      poll_fd(fd_, POLLOUT, timeout_ms);
    }
  }
  SinkStatus end() override {
    if (fd_ >= 0) {
      // The whole report is in the pipe or read. What the command has not
      // read when it goes is a fault whatever its exit status.
      ending_ = true;
      const int unread = unread_bytes();
      if (unread > 0) {
        const std::string what = std::to_string(unread) + " bytes of the report";
        if ((poll_fd(fd_, 0, 0) & POLLERR) != 0) {
          error_ = "the command " + words_[0] + " stopped reading with the last " + what + " unread";
          return SinkStatus::failed;
        }
        error_ = "the command " + words_[0] + " has not read the last " + what;
        const bool moved = last_unread_ < 0 || unread < last_unread_;
        last_unread_ = unread;
        return moved ? SinkStatus::working : SinkStatus::waiting;
      }
      ::close(fd_);
      fd_ = -1;
    }
    if (pid_ <= 0) return SinkStatus::done;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) {
      error_ = "the command " + words_[0] + " has not ended";
      return SinkStatus::working;
    }
    pid_ = -1;
    if (r < 0) return SinkStatus::done;  // reaped elsewhere; nothing to judge
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return SinkStatus::done;
    error_ = WIFEXITED(status)
                 ? "the command " + words_[0] + " ended with status " +
                       std::to_string(WEXITSTATUS(status))
                 : "the command " + words_[0] + " was ended by signal " +
                       std::to_string(WTERMSIG(status));
    return SinkStatus::failed;
  }
  void close() override {
    if (fd_ >= 0) {
      // A moment for a command that is still reading what it was given.
      // One that does not take it, or has stopped reading, will never get
      // the report: it is ended. One that took everything it was given
      // finishes with that.
      int unread = unread_bytes();
      bool reader_gone = (poll_fd(fd_, 0, 0) & POLLERR) != 0;
      for (int step = 0; unread > 0 && !reader_gone && step < 20; ++step) {
        reader_gone = (poll_fd(fd_, 0, 10) & POLLERR) != 0;
        unread = unread_bytes();
      }
      ::close(fd_);
      fd_ = -1;
      if (unread > 0 || reader_gone) signal_command(SIGTERM);
    }
    ending_ = false;
    reap_if_ended();
  }
  std::string error() const override { return error_; }
  bool starts_over_on_retry() const override { return true; }

 private:
  // Bytes in the pipe that the command has not read.
  int unread_bytes() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
  }
  void signal_command(int sig) const {
    if (pid_ > 0) ::kill(-pid_, sig);
  }
  bool reap_if_ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return false;
    pid_ = -1;
    return true;
  }
  // Ends a command given up before: SIGTERM, then SIGKILL, each given half
  // a second; one that outlives both is left to the system.
  void end_previous_command() {
    for (int sig : {SIGTERM, SIGKILL}) {
      if (reap_if_ended()) return;
      signal_command(sig);
      for (int step = 0; step < 50 && !reap_if_ended(); ++step) sleep_ms(10);
    }
    pid_ = -1;
  }

  std::vector<std::string> words_;
  bool quiet_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool ending_ = false;  // the last byte was written; the pipe drains
  int last_unread_ = -1;
  std::string error_;
};

}  // namespace

// The report's bytes as sent so far, in an unnamed temporary file, for a
// sink that starts over on a retry.
class Printer::Spool {
 public:
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool create(std::string& error) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string name = dir + "/kvreport-XXXXXX";
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) error = errno_text("no temporary file in " + dir, errno);
    return fd_ >= 0;
  }
  std::uint64_t size() const { return size_; }
  bool append(const char* data, std::size_t n, std::string& error) {
    while (n > 0) {
      const ssize_t r = ::pwrite(fd_, data, n, static_cast<off_t>(size_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        error = errno_text("temporary file", r < 0 ? errno : ENOSPC);
        return false;
      }
      size_ += static_cast<std::uint64_t>(r);
      data += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  long read_at(std::uint64_t offset, char* out, std::size_t n, std::string& error) const {
    for (;;) {
      const ssize_t r = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) error = errno_text("temporary file", r < 0 ? errno : EIO);
      return static_cast<long>(r);
    }
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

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
  // A device that is not there is a printer that is not there, never a
  // regular file made in /dev.
  const bool device = path.rfind("/dev/", 0) == 0;
  return std::make_unique<FileSink>(path, !device, true);
}

std::unique_ptr<PrinterSink> make_default_file_sink(const std::string& path) {
  return std::make_unique<FileSink>(path, true, false);
}

std::unique_ptr<PrinterSink> make_pipe_sink(const std::string& command_line, bool quiet) {
  return std::make_unique<PipeSink>(command_line, quiet);
}

std::unique_ptr<PrinterSink> make_printer_sink(const char* kvprinter,
                                               const std::string& history, bool quiet) {
  if (kvprinter == nullptr || *kvprinter == '\0') return make_default_file_sink(history + ".PRN");
  if (kvprinter[0] == '|') return make_pipe_sink(kvprinter + 1, quiet);
  return make_file_sink(kvprinter);
}

std::string printer_destination(const char* kvprinter, const std::string& history) {
  if (kvprinter == nullptr || *kvprinter == '\0') return history + ".PRN";
  return kvprinter;
}

Printer::Printer(PrinterSink& sink, FaultHandler on_fault, std::size_t buffer_size)
    : sink_(sink), on_fault_(std::move(on_fault)), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

Printer::~Printer() = default;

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

bool Printer::try_open() {
  switch (sink_.open()) {
    case SinkStatus::done:
      progressed();
      return true;
    case SinkStatus::waiting:
    case SinkStatus::working:
      stalled();
      return false;
    case SinkStatus::failed:
      fault(sink_.error());
      return false;
  }
  return false;
}

void Printer::open() {
  while (!sink_.is_open() && !try_open()) {
  }
}

bool Printer::owed_bytes(const char*& data, std::size_t& n, std::string& error) {
  if (written_ >= base_) {
    data = buffer_.data() + (written_ - base_);
    n = static_cast<std::size_t>(base_ + used_ - written_);
    return true;
  }
  if (spool_chunk_.empty()) spool_chunk_.resize(DEFAULT_BUFFER);
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(spool_chunk_.size(), base_ - written_));
  const long r = spool_ ? spool_->read_at(written_, spool_chunk_.data(), want, error) : -1;
  if (r <= 0) {
    if (error.empty()) error = "the copy of the report kept for a retry is missing";
    return false;
  }
  data = spool_chunk_.data();
  n = static_cast<std::size_t>(r);
  return true;
}

void Printer::keep_in_spool() {
  if (!sink_.starts_over_on_retry()) return;
  for (;;) {
    std::string error;
    if (!spool_) {
      auto spool = std::make_unique<Spool>();
      if (spool->create(error)) spool_ = std::move(spool);
    }
    if (spool_) {
      // The spool holds [0, size); the buffer starts at base_ <= size.
      const auto from = static_cast<std::size_t>(spool_->size() - base_);
      if (from >= used_ || spool_->append(buffer_.data() + from, used_ - from, error)) return;
    }
    on_fault_(PrinterFault{"cannot keep a copy of the report for a retry: " + error, true});
  }
}

void Printer::flush() {
  keep_in_spool();
  while (written_ < base_ + used_) {
    if (!sink_.is_open() && !try_open()) continue;
    const char* data = nullptr;
    std::size_t n = 0;
    std::string error;
    if (!owed_bytes(data, n, error)) {
      fault(error);
      continue;
    }
    if (waits_.before_write) waits_.before_write();
    const long r = sink_.write(data, n);
    if (r > 0) {
      written_ += static_cast<std::uint64_t>(r);
      progressed();
    } else if (r == 0) {
      stalled();
    } else {
      fault(sink_.error());
    }
  }
  base_ += used_;
  used_ = 0;
}

void Printer::stalled() {
  const auto now = std::chrono::steady_clock::now();
  if (!stall_start_) stall_start_ = now;
  if (now - *stall_start_ >= std::chrono::milliseconds(waits_.offline_after_ms)) {
    const int seconds = (waits_.offline_after_ms + 999) / 1000;
    fault(sink_.error() + "; nothing moved for " + std::to_string(seconds) +
          (seconds == 1 ? " second" : " seconds"));
    return;
  }
  sink_.wait(waits_.poll_ms);
  if (waits_.while_waiting) waits_.while_waiting();
}

void Printer::fault(const std::string& reason) {
  sink_.close();
  // Keep only what is still owed, so that a handler that leaves by
  // throwing leaves the printer consistent.
  if (written_ > base_) {
    const auto sent = static_cast<std::size_t>(written_ - base_);
    std::memmove(buffer_.data(), buffer_.data() + sent, used_ - sent);
    used_ -= sent;
    base_ = written_;
  }
  const bool starts_over = sink_.starts_over_on_retry();
  if (starts_over) written_ = 0;  // the reopened sink gets the report from its first byte
  stall_start_.reset();
  on_fault_(PrinterFault{reason, starts_over});
  stall_start_.reset();  // the time the handler took is not the printer's
}

void Printer::finish() {
  for (;;) {
    flush();
    switch (sink_.end()) {
      case SinkStatus::done:
        progressed();
        return;
      case SinkStatus::waiting:
        stalled();
        break;
      case SinkStatus::working:
        progressed();
        sink_.wait(waits_.poll_ms);
        if (waits_.while_waiting) waits_.while_waiting();
        break;
      case SinkStatus::failed: {
        const bool again = sink_.starts_over_on_retry();
        fault(sink_.error());
        if (!again) return;
        break;
      }
    }
  }
}

void Printer::flush_quietly() noexcept {
  try {
    // A sink that starts over is not started anew only to be given up.
    const bool reopen = !sink_.starts_over_on_retry();
    if (written_ < base_ + used_ &&
        (sink_.is_open() || (reopen && sink_.open() == SinkStatus::done))) {
      while (written_ < base_ + used_) {
        const char* data = nullptr;
        std::size_t n = 0;
        std::string error;
        if (!owed_bytes(data, n, error)) break;
        const long r = sink_.write(data, n);
        if (r <= 0) break;
        written_ += static_cast<std::uint64_t>(r);
      }
    }
    base_ += used_;
    used_ = 0;
    sink_.close();
  } catch (...) {
    // The abort path must go on whatever the sink does.
  }
}

}  // namespace kv
