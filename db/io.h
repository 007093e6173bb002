// Raw file I/O of the engine: the one place where record and index files
// meet the operating system. Positioned reads and writes (pread/pwrite), so
// every record or node access is a single system call.
//
// The fault layer. Tests make reads and writes misbehave here, to see how
// the engine meets a full disk, a failing disk or a file that ends too
// early. A rule per kind of operation (read, write) names the n-th
// operation of that kind from the moment the rule is set (1 = the next
// one) and, when persistent, every one after it; operations are counted
// across all files. What a hit operation does:
//   IoFault::Fail   transfers nothing: a read fails with EIO, a write
//                   reports 0 bytes written with ENOSPC, as a full disk does;
//   IoFault::Short  transfers the first half of the bytes: a read meets the
//                   end of the file there, a write stops there.
// Every read and every write passes the rule of its kind first, so further
// kinds of fault join the same place.
//
// Failures. Every operation that fails or transfers fewer bytes than asked
// (a read at the end of a file included) is kept as the latest failure:
// what was done, to which file (known for descriptors opened here) and
// errno, so that the engine can tell why it gave up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kv {

// Opens an existing file for reading and writing; -1 on failure.
int io_open(const std::string& path);
void io_close(int fd);
// Removes any file of the name (errors ignored), creates it holding the
// `size` bytes (one counted write) and closes it; false when it cannot be
// created or the write falls short.
bool io_create_file(const std::string& path, const void* bytes, std::size_t size);
// Reads `size` bytes at `offset`. Returns the number of bytes the file
// delivered: `size`, or fewer when the file ends first (the rest of the
// buffer is then zero-filled). -1 when the read fails (errno tells why; the
// buffer is zero-filled), also after some bytes had arrived.
long io_read_at(int fd, void* buffer, std::size_t size, std::int64_t offset);
// Writes `size` bytes at `offset`; returns the bytes transferred (fewer
// when the write stopped short, 0 when nothing was written, including an
// injected fault).
long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset);
// Size of an open file in bytes, -1 on error.
std::int64_t io_file_size(int fd);

enum class IoFault { Fail, Short };

// The fault rule of one kind of operation.
struct IoFaultRule {
  long count = 0;  // operations of the kind since the rule was set
  long at = 0;     // the operation the fault hits first; 0 = no fault
  bool persistent = false;
  IoFault fault = IoFault::Fail;
  // Counts one operation; true when the fault hits it.
  bool hits() {
    ++count;
    return at > 0 && (count == at || (persistent && count > at));
  }
};

// An operation that failed or fell short.
struct IoFailure {
  const char* operation = "";  // "open", "create", "read" or "write"
  std::string path;            // "" for a descriptor not opened here
  int error = 0;               // errno; 0 when a read met the end of the file
                               // or a write stopped short without one
};

// The io layer's state (part of the engine's state, db/engine.h).
struct IoState {
  IoFaultRule reads;
  IoFaultRule writes;
  std::map<int, std::string> paths;  // the file of each descriptor opened here
  IoFailure last_failure;
};

// The latest operation that failed or fell short, and the same as one
// line: "cannot open RUN1.D01: Permission denied", "cannot read RUN1.X11:
// the file ends too early".
const IoFailure& io_last_failure();
std::string io_failure_text(const IoFailure& failure);

// Sets the rule of reads or of writes (and restarts its count): the n-th
// operation from now and, when persistent, every later one suffers
// `fault`. n <= 0 clears the rule.
void io_fail_reads(long n, bool persistent = true, IoFault fault = IoFault::Fail);
void io_fail_writes(long n, bool persistent = true, IoFault fault = IoFault::Fail);
// Clears both rules and their counts.
void io_clear_faults();
// Operations of the kind since start, io_clear_faults() or the last rule
// for that kind.
long io_read_count();
long io_write_count();

}  // namespace kv
