// Raw file I/O of the engine: the one place where record and index files
// meet the operating system. Positioned reads and writes (pread/pwrite), so
// every record or node access is a single system call.
//
// Tests can make writes fail here, to see the engine's disk-full handling:
// io_fail_writes(n) makes the n-th write from now (1 = the next one) and,
// when `persistent`, every write after it transfer nothing, as a full disk
// does. Writes are counted across all files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Opens an existing file for reading and writing; -1 on failure.
int io_open(const std::string& path);
void io_close(int fd);
// Removes any file of the name (errors ignored), creates it holding the
// `size` bytes (one counted write) and closes it; false when it cannot be
// created or the write falls short.
bool io_create_file(const std::string& path, const void* bytes, std::size_t size);
// Reads up to `size` bytes at `offset`; bytes past the end of the file are
// zero-filled. Returns the number of bytes the file delivered, -1 on error.
long io_read_at(int fd, void* buffer, std::size_t size, std::int64_t offset);
// Writes `size` bytes at `offset`; returns the bytes transferred (0 when
// nothing was written, including an injected fault).
long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset);
// Size of an open file in bytes, -1 on error.
std::int64_t io_file_size(int fd);

// The fault layer's state (part of the engine's state, db/engine.h).
struct IoState {
  long writes = 0;
  long fail_at = 0;  // 0: no fault; else the write count that fails
  bool persistent = false;
};

// Fault injection (tests). n <= 0 clears the fault.
void io_fail_writes(long n, bool persistent = true);
void io_clear_faults();
// Writes attempted since start, io_clear_faults() or io_fail_writes().
long io_write_count();

}  // namespace kv
