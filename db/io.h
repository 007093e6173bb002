// Raw file I/O of the engine: the one place where record and index files
// meet the operating system. Positioned reads and writes (pread/pwrite), so
// every record or node access is a single system call.
//
// When a rollback journal is attached (db/journal.h), every write to one of
// its files is shown to it first, and a write it cannot protect does not
// happen.
//
// The fault layer. Tests make reads and writes misbehave here, to see how
// the engine meets a full disk, a failing disk, a file that ends too early,
// a kill or a power loss. A rule per kind of operation (read, write) names
// the n-th operation of that kind from the moment the rule is set (1 = the
// next one) and, when persistent, every one after it; operations are
// counted across all files. What a hit operation does:
//   IoFault::Fail   transfers nothing: a read fails with EIO, a write
//                   reports 0 bytes written with ENOSPC, as a full disk does;
//   IoFault::Short  transfers the first half of the bytes: a read meets the
//                   end of the file there, a write stops there;
//   IoFault::Full   (writes) a write that would make its file longer fails
//                   with ENOSPC; a write inside the file still succeeds, as
//                   on a real full disk.
// Every read and every write passes the rule of its kind first, so further
// kinds of fault join the same place.
//
// "Changes" are every call that changes a disk: writes, truncations,
// syncs, creations, removals and renames (of files and directories),
// counted across all files.
//   io_crash_at(n)      from the n-th change on nothing reaches the disk, as
//                       after a kill: each change reports success and does
//                       nothing. Reads still see the disk.
//   io_track_power_loss(true), then io_power_loss(): undoes every change
//                       not made durable by a sync: file data not synced
//                       with io_sync, creations, removals and renames not
//                       followed by io_sync_directory.
//   io_pretend_syncs(true): syncs count and end the power-loss record as
//                       usual but do not wait for the disk (tests, where
//                       the record stands for the disk).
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
#include <vector>

namespace kv {

// Opens an existing file for reading and writing; -1 on failure.
int io_open(const std::string& path);
// Opens an existing file for reading only; -1 on failure.
int io_open_read_only(const std::string& path);
void io_close(int fd);
// Removes any file of the name (errors ignored), creates it holding the
// `size` bytes (one counted write) and closes it; false when it cannot be
// created or the write falls short.
bool io_create_file(const std::string& path, const void* bytes, std::size_t size);
// Creates a file that must not exist yet (no symbolic link followed), open
// for reading and writing; -1 on failure (EEXIST when it exists).
int io_create_new(const std::string& path);
// Reads `size` bytes at `offset`. Returns the number of bytes the file
// delivered: `size`, or fewer when the file ends first (the rest of the
// buffer is then zero-filled). -1 when the read fails (errno tells why; the
// buffer is zero-filled), also after some bytes had arrived.
long io_read_at(int fd, void* buffer, std::size_t size, std::int64_t offset);
// Reads up to `size` bytes from the descriptor's position, as read(2) does
// (a pipe or a file read in order): the bytes read, 0 at the end, -1 when
// the read fails (errno tells why). The fault layer's read rule applies.
long io_read_some(int fd, void* buffer, std::size_t size);
// Writes `size` bytes at `offset`; returns the bytes transferred (fewer
// when the write stopped short, 0 when nothing was written, including an
// injected fault or a refusal of the journal).
long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset);
// One piece of a gathered write.
struct IoPiece {
  const void* bytes;
  std::size_t size;
};
// Writes `count` pieces one after another from `offset` with as few
// system calls as the kernel allows (pwritev): for the fault layer, the
// journal and the change count it is one write of the pieces' bytes
// joined, and it returns what io_write_at would for them.
long io_write_pieces_at(int fd, const IoPiece* pieces, std::size_t count, std::int64_t offset);
// Size of an open file in bytes, -1 on error.
std::int64_t io_file_size(int fd);
// Cuts (or extends with zeros) an open file to `size` bytes.
bool io_truncate(int fd, std::int64_t size);
// Makes an open file's data (and size) durable: fdatasync.
bool io_sync(int fd);
// Early writeback of a file written front to back (journal entries,
// appended records): once WRITEBACK_STRETCH bytes have been written past
// the last stretch, the disk is asked to start writing them
// (sync_file_range), without waiting. The disk then takes them while the
// program goes on, and the sync that makes them durable later has little
// left to wait for. A stretch ends on a WRITEBACK_ALIGN boundary, so the
// pages still being appended to are not among it: writing them out early
// would only make the next append wait. Only a hint: it makes nothing
// durable, its failures are ignored, and it does nothing where syncs are
// pretended or changes do not reach the disk.
constexpr std::int64_t WRITEBACK_STRETCH = 16 << 20;
constexpr std::int64_t WRITEBACK_ALIGN = 2 << 20;
class AppendWriteback {
 public:
  // Bytes of the file at fd up to `end` have been written.
  void written(int fd, std::int64_t end);

 private:
  std::int64_t from_ = 0;  // the first byte not handed to the disk yet
};
// The same for the file at `path`.
bool io_sync_file(const std::string& path);
// Makes the creations, removals and renames in the directory holding
// `path` durable: fsync of the directory.
bool io_sync_directory(const std::string& path);
// Removes the file; a file that does not exist counts as removed.
bool io_remove(const std::string& path);
// Renames a file or directory, replacing a file of the new name.
bool io_rename(const std::string& from, const std::string& to);
// Makes a directory (mode 0777 less the umask); false when it cannot
// (EEXIST when something of the name exists).
bool io_make_directory(const std::string& path);
// Removes an empty directory; one that does not exist counts as removed.
// false when it cannot (ENOTEMPTY when it holds anything).
bool io_remove_directory(const std::string& path);

enum class IoFault { Fail, Short, Full };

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
  const char* operation = "";  // "open", "create", "read", "write", "sync",
                               // "truncate", "remove", "rename" or "make"
  std::string path;            // "" for a descriptor not opened here
  int error = 0;               // errno; 0 when a read met the end of the file
                               // or a write stopped short without one
};

// What a power loss undoes: one change not yet made durable.
struct IoUndo {
  enum Kind { Data, Created, Removed, Renamed, DirectoryMade, DirectoryRemoved } kind = Data;
  std::string path;         // the file (Renamed: its new name)
  std::string from;         // Renamed: its old name
  std::uint64_t dev = 0;    // Data: the file; else its directory
  std::uint64_t ino = 0;
  std::int64_t offset = 0;  // Data: where the bytes were
  std::vector<char> bytes;  // Data: what they were; Removed/Renamed: the old file
  std::int64_t old_size = 0;  // Data: the size before the change
  bool replaced = false;      // Renamed: a file of the new name was replaced
};

// The io layer's state (part of the engine's state, db/engine.h).
struct IoState {
  IoFaultRule reads;
  IoFaultRule writes;
  std::map<int, std::string> paths;  // the file of each descriptor opened here
  IoFailure last_failure;
  long changes = 0;
  long crash_at = 0;        // 0: no crash; else the change from which nothing is written
  bool tracking = false;    // power loss: keep what unsynced changes overwrote
  bool pretend_syncs = false;
  std::vector<IoUndo> undo;
  int lock_failure = 0;  // errno every lock attempt fails with (db/lock.h); 0 none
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
void io_crash_at(long n);
void io_track_power_loss(bool on);
void io_power_loss();
void io_pretend_syncs(bool on);
// Clears both rules, the crash, the power-loss record and their counts
// (not io_pretend_syncs).
void io_clear_faults();
// Operations of the kind since start, io_clear_faults() or the last rule
// for that kind; changes since start, io_clear_faults() or io_crash_at.
long io_read_count();
long io_write_count();
long io_change_count();
// True once a crash injected with io_crash_at has happened.
bool io_crashed();
// True while a write fault rule, a crash, a power-loss record or pretended
// syncs are set: the files on disk then stand for what a test looks at,
// and nothing but the engine's own writes and syncs may reach them.
bool io_hooks_active();

}  // namespace kv
