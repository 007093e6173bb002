#include "db/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "db/engine.h"

namespace kv {

namespace {

int open_lock_file(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Locks byte 0 of the file. 0, or the errno of the refusal.
int set_lock(int fd, LockMode mode) {
  if (int forced = engine().io.lock_failure; forced != 0) return forced;
  struct flock lock{};
  lock.l_type = mode == LockMode::Exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int r;
  do r = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

bool busy_error(int error) { return error == EAGAIN || error == EACCES; }

// The process id an exclusive holder wrote, when the conflicting lock is
// exclusive and that process is alive; 0 otherwise.
long exclusive_holder(int fd, LockMode wanted) {
  struct flock probe{};
  probe.l_type = wanted == LockMode::Exclusive ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_WRLCK) return 0;
  char text[24] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  auto [end, ec] = std::from_chars(text, text + n, pid);
  if (ec != std::errc{} || end == text || pid <= 0) return 0;
  // Between the holder taking the lock and writing its id the file may
  // still name an earlier holder: name only a process that is alive.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return 0;
  return pid;
}

LockStatus refusal(int fd, LockMode mode, int error) {
  LockStatus s;
  s.error = error;
  if (busy_error(error)) {
    s.outcome = LockStatus::Busy;
    s.holder_pid = exclusive_holder(fd, mode);
  } else {
    s.outcome = LockStatus::Unsupported;
  }
  return s;
}

void write_pid(int fd) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text - 1, static_cast<long>(::getpid()));
  if (ec != std::errc{}) return;
  *end++ = '\n';
  // The id only helps a refused program's message: a failure to write it
  // changes nothing about the lock.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text, static_cast<std::size_t>(end - text), 0);
}

}  // namespace

void lock_fail_for_test(int error) { engine().io.lock_failure = error; }

HistoryLock::~HistoryLock() { release(); }

HistoryLock::HistoryLock(HistoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      writable_(other.writable_),
      mode_(other.mode_),
      path_(std::move(other.path_)) {}

HistoryLock& HistoryLock::operator=(HistoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    writable_ = other.writable_;
    mode_ = other.mode_;
    path_ = std::move(other.path_);
  }
  return *this;
}

LockStatus HistoryLock::take(const std::string& path, LockMode mode) {
  release();
  LockStatus s;
  // Someone may remove the file between our open and our lock: then the
  // path names a new file (or none), and we start again with it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool writable = true;
    int fd = open_lock_file(path, O_RDWR | O_CREAT);
    int error = errno;
    if (fd < 0 && mode == LockMode::Shared && (error == EACCES || error == EROFS)) {
      writable = false;
      fd = open_lock_file(path, O_RDONLY);
      // A lock file that is not there: the reason is why it cannot be made.
      if (fd < 0 && errno != ENOENT) error = errno;
    }
    if (fd < 0) {
      s.outcome = LockStatus::CannotOpen;
      s.error = error;
      return s;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      s.outcome = LockStatus::CannotOpen;
      s.error = EINVAL;
      return s;
    }
    if (int refused = set_lock(fd, mode); refused != 0) {
      s = refusal(fd, mode, refused);
      ::close(fd);
      return s;
    }
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    writable_ = writable;
    mode_ = mode;
    path_ = path;
    if (mode == LockMode::Exclusive) write_pid(fd_);
    return s;
  }
  s.outcome = LockStatus::Busy;
  s.error = EAGAIN;
  return s;
}

LockStatus HistoryLock::change(LockMode mode) {
  LockStatus s;
  if (fd_ < 0 || (mode == LockMode::Exclusive && !writable_)) {
    s.outcome = LockStatus::CannotOpen;
    s.error = EBADF;
    return s;
  }
  if (mode == mode_) return s;
  if (int error = set_lock(fd_, mode); error != 0) return refusal(fd_, mode, error);
  mode_ = mode;
  if (mode == LockMode::Exclusive) write_pid(fd_);
  return s;
}

void HistoryLock::release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file description drops its lock.
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace kv
