/*
 * Computes the 32-bit check values. text_check and quick_check hash one byte string in a single
 * call. check_content opens a file relative to a directory descriptor and streams its first bytes
 * through a per-thread XXH3 state, using positional reads. Every result passes through fold, which
 * xors the two halves of the 64-bit hash. hash_prefix does the reading and reports a short file or
 * a read error, and check_content turns those into a Read, Vanished or Failed outcome, retrying
 * once with the size fstat reports when the file shrank.
 */
#include "scan/checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kv::scan {

namespace {

// Xors the high 32 bits into the low ones and keeps the low 32; e.g. 0x0000000100000002 folds to
// 0x00000003.
std::uint32_t fold(XXH64_hash_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

// Deleter for the unique_ptr that owns a streaming state, so the thread_local state in
// check_content is freed with XXH3_freeState when its thread ends.
struct StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// Reads up to `size` bytes from the start; false when the file ended
// early (it shrank) or a read failed (`error` set).
bool hash_prefix(int fd, std::uint64_t size, std::vector<char>& buffer, XXH3_state_t& state,
                 std::uint64_t& got, int& error) {
  // Resetting first lets one state serve every file and every retry on the same thread.
  XXH3_64bits_reset(&state);
  got = 0;
  while (got < size) {
    // Each read asks for at most one buffer or the bytes still missing; e.g. a 600 KiB prefix with
    // a 256 KiB buffer reads 256, 256 and then 88 KiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - got));
    // pread at offset `got` ignores the descriptor's position, so a retry from the start needs no
    // seek.
    const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(got));
    // An interrupted read is repeated at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    // End of file before `size` bytes means the file shrank; `error` is left untouched, so the
    // caller can tell this case from a failed read.
    if (n == 0) return false;
    XXH3_64bits_update(&state, buffer.data(), static_cast<std::size_t>(n));
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::uint32_t text_check(std::string_view text) { return fold(XXH3_64bits(text.data(), text.size())); }

std::uint32_t quick_check(std::uint64_t size, const struct timespec& mtime, ino_t inode) {
  // Fixed little-endian bytes, so the value does not depend on padding.
  unsigned char bytes[32];
  const std::uint64_t fields[4] = {size, static_cast<std::uint64_t>(mtime.tv_sec),
                                   static_cast<std::uint64_t>(mtime.tv_nsec),
                                   static_cast<std::uint64_t>(inode)};
  for (int f = 0; f < 4; ++f)
    for (int b = 0; b < 8; ++b) bytes[f * 8 + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
  return fold(XXH3_64bits(bytes, sizeof bytes));
}

ContentCheck check_content(int dir_fd, const char* name, std::uint64_t expected_size,
                           std::vector<char>& buffer) {
  ContentCheck result;
  // O_NOFOLLOW makes a link put in the file's place fail the open, and O_NONBLOCK keeps a FIFO
  // from blocking it.
  const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // These errors are taken to mean the entry is no longer a plain file at that name, so it is
    // reported as Vanished rather than Failed.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO) {
      result.outcome = ContentCheck::Outcome::Vanished;
    } else {
      result.outcome = ContentCheck::Outcome::Failed;
      result.error = errno;
    }
    return result;
  }
  // One streaming state per thread, created on that thread's first call and reused afterwards.
  thread_local std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  // Sequential read-ahead is advised only when the file needs more than one buffer.
  if (expected_size > buffer.size()) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint64_t size = expected_size;
  int error = 0;
  // One more attempt when the file shrinks under the reading.
  for (int attempt = 0;; ++attempt) {
    std::uint64_t got = 0;
    if (hash_prefix(fd, size, buffer, *state, got, error)) {
      result.size = got;
      result.check = fold(XXH3_64bits_digest(state.get()));
      break;
    }
    struct stat st {};
    // fstat runs only after a short read without error; if it fails, its errno becomes the error.
    if (error == 0 && fstat(fd, &st) != 0) error = errno;
    // Stops when a read or fstat failed, when the second attempt also fell short, or when the
    // descriptor is no longer a regular file.
    if (error != 0 || attempt == 1 || !S_ISREG(st.st_mode)) {
      // EAGAIN comes from a non-blocking read with nothing ready, as from a FIFO; it and a short
      // read without error both count as Vanished.
      if (error == EAGAIN || error == 0) {
        result.outcome = ContentCheck::Outcome::Vanished;  // no longer a plain file
      } else {
        result.outcome = ContentCheck::Outcome::Failed;
        result.error = error;
      }
      break;
    }
    size = static_cast<std::uint64_t>(st.st_size);
  }
  // Reached on every path after a successful open, so the descriptor is always closed.
  close(fd);
  return result;
}

}  // namespace kv::scan
