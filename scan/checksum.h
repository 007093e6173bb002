// Check values: the 32 bits behind a file line's CRC1 and CRC2.
//
// The checksum is XXH3-64 (libxxhash), folded to 32 bits (high half xor
// low half). It was chosen over zlib's crc32 by measured speed: on this
// project's machine XXH3 hashes about 5.9 GB/s on one core, zlib's crc32
// 1.3 GB/s, so reading a file from the page cache, not hashing it, sets
// the pace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

namespace kv::scan {

// The check value of a text (a symbolic link's target, say).
std::uint32_t text_check(std::string_view text);

// --quick: from metadata only, so it changes when size, modification time
// (to the nanosecond) or inode change, and stays put otherwise.
std::uint32_t quick_check(std::uint64_t size, const struct timespec& mtime, ino_t inode);

struct ContentCheck {
  enum class Outcome { Read, Vanished, Failed } outcome = Outcome::Read;
  int error = 0;            // Failed: errno
  std::uint64_t size = 0;   // Read: bytes checked
  std::uint32_t check = 0;  // Read
};

// Reads file `name` of directory `dir_fd` and checks its first
// `expected_size` bytes (its size when it was examined; bytes appended
// since belong to the next run). The file is opened without following a
// link and without blocking, so a FIFO or link put in its place is never
// waited on or followed: such a file, or one that is gone, is Vanished.
// A file that shrinks while read is read again from its new size.
// `buffer` is the caller's reading buffer (large reads, reused).
ContentCheck check_content(int dir_fd, const char* name, std::uint64_t expected_size,
                           std::vector<char>& buffer);

}  // namespace kv::scan
