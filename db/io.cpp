#include "db/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/engine.h"

namespace kv {

namespace {

bool write_faulted() {
  IoState& io = engine().io;
  ++io.writes;
  if (io.fail_at <= 0) return false;
  return io.writes == io.fail_at || (io.persistent && io.writes > io.fail_at);
}

// Removes any file of the name and creates it empty, open for reading
// and writing; -1 on failure.
int io_create(const std::string& path) {
  ::unlink(path.c_str());
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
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
  std::size_t done = 0;
  while (done < size) {
    ssize_t r = ::pread(fd, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::memset(p + done, 0, size - done);
      return done ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  if (done < size) std::memset(p + done, 0, size - done);
  return static_cast<long>(done);
}

long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset) {
  if (write_faulted()) return 0;
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t r = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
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

void io_fail_writes(long n, bool persistent) {
  IoState& io = engine().io;
  io.writes = 0;
  io.fail_at = n > 0 ? n : 0;
  io.persistent = persistent;
}

void io_clear_faults() { engine().io = IoState{}; }

long io_write_count() { return engine().io.writes; }

}  // namespace kv
