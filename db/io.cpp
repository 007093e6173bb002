#include "db/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/engine.h"

namespace kv {

namespace {

void note_failure(const char* operation, std::string path, int error) {
  engine().io.last_failure = IoFailure{operation, std::move(path), error};
}
void note_failure(const char* operation, int fd, int error) {
  const auto& paths = engine().io.paths;
  auto known = paths.find(fd);
  note_failure(operation, known == paths.end() ? std::string() : known->second, error);
}

// Opens with `flags`, keeping the path of the descriptor; -1 on failure.
int open_file(const char* operation, const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    note_failure(operation, path, errno);
    return -1;
  }
  engine().io.paths[fd] = path;
  return fd;
}

// Removes any file of the name and creates it empty, open for reading
// and writing; -1 on failure.
int io_create(const std::string& path) {
  ::unlink(path.c_str());
  return open_file("create", path, O_RDWR | O_CREAT | O_TRUNC);
}

void set_rule(IoFaultRule& rule, long n, bool persistent, IoFault fault) {
  rule = IoFaultRule{};
  rule.at = n > 0 ? n : 0;
  rule.persistent = persistent;
  rule.fault = fault;
}

}  // namespace

int io_open(const std::string& path) { return open_file("open", path, O_RDWR); }

void io_close(int fd) {
  if (fd < 0) return;
  ::close(fd);
  engine().io.paths.erase(fd);
}

bool io_create_file(const std::string& path, const void* bytes, std::size_t size) {
  int fd = io_create(path);
  if (fd < 0) return false;
  bool written = io_write_at(fd, bytes, size, 0) == static_cast<long>(size);
  io_close(fd);
  return written;
}

long io_read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  auto* p = static_cast<char*>(buffer);
  std::size_t want = size;
  IoFaultRule& rule = engine().io.reads;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail) {
      std::memset(p, 0, size);
      note_failure("read", fd, EIO);
      errno = EIO;
      return -1;
    }
    want = size / 2;  // the file seems to end halfway
  }
  std::size_t done = 0;
  while (done < want) {
    ssize_t r = ::pread(fd, p + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int error = errno;
      std::memset(p, 0, size);
      note_failure("read", fd, error);
      errno = error;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (done < size) {
    std::memset(p + done, 0, size - done);
    note_failure("read", fd, 0);
  }
  return static_cast<long>(done);
}

long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset) {
  std::size_t want = size;
  IoFaultRule& rule = engine().io.writes;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail) {
      note_failure("write", fd, ENOSPC);
      errno = ENOSPC;
      return 0;
    }
    want = size / 2;  // the write stops halfway
  }
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  int error = 0;
  while (done < want) {
    ssize_t r = ::pwrite(fd, p + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (done < size) note_failure("write", fd, error);
  return static_cast<long>(done);
}

std::int64_t io_file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void io_fail_reads(long n, bool persistent, IoFault fault) { set_rule(engine().io.reads, n, persistent, fault); }
void io_fail_writes(long n, bool persistent, IoFault fault) { set_rule(engine().io.writes, n, persistent, fault); }

void io_clear_faults() {
  IoState& io = engine().io;
  io.reads = IoFaultRule{};
  io.writes = IoFaultRule{};
}

const IoFailure& io_last_failure() { return engine().io.last_failure; }

std::string io_failure_text(const IoFailure& failure) {
  std::string text = std::string("cannot ") + failure.operation;
  if (!failure.path.empty()) text += " " + failure.path;
  text += ": ";
  if (failure.error != 0) return text + std::strerror(failure.error);
  return text + (std::strcmp(failure.operation, "read") == 0 ? "the file ends too early" : "the write stopped short");
}

long io_read_count() { return engine().io.reads.count; }
long io_write_count() { return engine().io.writes.count; }

}  // namespace kv
