#include "db/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/engine.h"

namespace kv {

namespace {

// Removes any file of the name and creates it empty, open for reading
// and writing; -1 on failure.
int io_create(const std::string& path) {
  ::unlink(path.c_str());
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

void set_rule(IoFaultRule& rule, long n, bool persistent, IoFault fault) {
  rule = IoFaultRule{};
  rule.at = n > 0 ? n : 0;
  rule.persistent = persistent;
  rule.fault = fault;
}

}  // namespace

int io_open(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

void io_close(int fd) {
  if (fd >= 0) ::close(fd);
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
      errno = error;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (done < size) std::memset(p + done, 0, size - done);
  return static_cast<long>(done);
}

long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset) {
  std::size_t want = size;
  IoFaultRule& rule = engine().io.writes;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail) {
      errno = ENOSPC;
      return 0;
    }
    want = size / 2;  // the write stops halfway
  }
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < want) {
    ssize_t r = ::pwrite(fd, p + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

std::int64_t io_file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

void io_fail_reads(long n, bool persistent, IoFault fault) { set_rule(engine().io.reads, n, persistent, fault); }
void io_fail_writes(long n, bool persistent, IoFault fault) { set_rule(engine().io.writes, n, persistent, fault); }

void io_clear_faults() { engine().io = IoState{}; }

long io_read_count() { return engine().io.reads.count; }
long io_write_count() { return engine().io.writes.count; }

}  // namespace kv
