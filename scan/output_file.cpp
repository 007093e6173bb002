/*
 * Implements OutputFile. create() or attach() chooses the descriptor, and write() gathers data in
 * a buffer of up to 1 MiB that flush() drains through the chosen write function. finish() drains
 * and syncs, and commit() renames a created file into place. fail() keeps only the first error and
 * removes the temporary file, so after any failure every later write, finish or commit returns
 * false.
 */
#include "scan/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kv::scan {

namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 20;

// Examples: "a.lst" gives ".", "/a.lst" gives "/", and "out/a.lst" gives "out".
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a newly created file gets under the process's umask.
mode_t new_file_mode() {
  // The umask can only be read by setting it, so the old mask is put back at once; with mask 022
  // the result is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

WriteFunction plain_write(WriteFunction given) {
  if (given) return given;
  return [](int fd, const void* data, size_t size) { return ::write(fd, data, size); };
}

}  // namespace

bool OutputFile::create(const std::string& path, WriteFunction write_fn) {
  write_ = plain_write(std::move(write_fn));
  path_ = path;
  const std::string dir = directory_of(path);
  // For "out/a.lst" the template is "out/.a.lst.XXXXXX", and a file in the root directory gets
  // "/.a.XXXXXX" without a doubled slash. mkostemp rewrites the X's in place, hence the writable
  // copy below.
  const std::string temp = (dir == "/" ? "" : dir) + "/." + base_of(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    fail("cannot write in the directory " + dir, errno);
    return false;
  }
  owns_fd_ = true;
  temp_path_ = name.data();
  // mkostemp makes the file private; a listing gets the usual permissions.
  fchmod(fd_, new_file_mode());
  buffer_.reserve(BUFFER_SIZE);
  return true;
}

void OutputFile::attach(int fd, WriteFunction write_fn) {
  write_ = plain_write(std::move(write_fn));
  fd_ = fd;
  owns_fd_ = false;
  path_ = "standard output";
  buffer_.reserve(BUFFER_SIZE);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& what, int error_number) {
  if (error_.empty()) error_ = what + ": " + std::strerror(error_number);
  discard();
}

void OutputFile::discard() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  // A descriptor given to attach() is neither closed nor forgotten.
  if (owns_fd_) fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool OutputFile::flush() {
  if (failed()) return false;
  const char* data = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t written = write_(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    // A write reporting zero bytes would loop forever, so it is treated as a full disk (ENOSPC).
    if (written <= 0) {
      fail("cannot write " + path_, written < 0 ? errno : ENOSPC);
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::write(std::string_view data) {
  if (failed()) return false;
  if (buffer_.size() + data.size() > BUFFER_SIZE && !flush()) return false;
  // Data at least as large as the buffer goes out in one pass instead of being appended.
  if (data.size() >= BUFFER_SIZE) {
    buffer_.assign(data);
    return flush();
  }
  buffer_.append(data);
  return true;
}

bool OutputFile::finish() {
  // commit() calls finish() again after a caller's own finish(); this flag makes the repeat only
  // report the outcome.
  if (finished_) return !failed();
  if (!flush()) return false;
  finished_ = true;
  if (!owns_fd_) return true;
  if (fsync(fd_) != 0) {
    fail("cannot write " + path_, errno);
    return false;
  }
  if (::close(fd_) != 0) {
    // fd_ is cleared before fail(), so discard() does not close the descriptor a second time.
    fd_ = -1;
    fail("cannot write " + path_, errno);
    return false;
  }
  fd_ = -1;
  return true;
}

bool OutputFile::commit() {
  if (!finish()) return false;
  if (!owns_fd_) return true;
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    fail("cannot put " + path_ + " in place", errno);
    return false;
  }
  // Cleared so that discard(), and with it the destructor, no longer unlinks what is now the final
  // file.
  temp_path_.clear();
  // The rename is durable once the directory is synced.
  const int dir = ::open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace kv::scan
