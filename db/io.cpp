/*
 * Wraps the system calls the engine makes on files, passing each read and write through a fault
 * rule kept in the engine's IoState, and each call that changes the disk through a change counter
 * that can stop all later changes, as a kill would. Descriptors opened here are mapped to their
 * paths, so failures can name the file and undo records can find it. While tracking is on, every
 * write, truncation and directory change first records what it overwrites; io_sync drops a file's
 * data records, io_sync_directory drops that directory's name records, and io_power_loss replays
 * whatever is left, newest first. Writes are shown to the journal before they happen, and a
 * refusal stops them.
 */
#include "db/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/early_writeback.h"
#include "db/engine.h"
#include "db/journal.h"

namespace kv {

namespace {

// All state lives in the engine, so the rules, the counts, the descriptor map and the undo records
// are shared by every function here.
IoState& io_state() { return engine().io; }

// Pieces given to one pwritev (the kernel takes at most IOV_MAX, 1024).
constexpr int IOV_MAX_PIECES = 256;

void note_failure(const char* operation, std::string path, int error) {
  io_state().last_failure = IoFailure{operation, std::move(path), error};
}
// A descriptor not opened through open_file has no entry and is reported with an empty path.
void note_failure(const char* operation, int fd, int error) {
  const auto& paths = io_state().paths;
  auto known = paths.find(fd);
  note_failure(operation, known == paths.end() ? std::string() : known->second, error);
}
// Returns false, so callers can end with `return refused(...)`; errno is set after the recording,
// so the caller sees `error`.
bool refused(const char* operation, std::string path, int error) {
  note_failure(operation, std::move(path), error);
  errno = error;
  return false;
}

// Counts a change; false when a crash has stopped the process's writes.
bool change_reaches_disk() {
  IoState& io = io_state();
  ++io.changes;
  // With crash_at 3, changes 1 and 2 reach the disk, and change 3 and every later one do not;
  // crash_at 0 never stops anything.
  return io.crash_at <= 0 || io.changes < io.crash_at;
}

// Opens with `flags`, keeping the path of the descriptor; -1 on failure.
int open_file(const char* operation, const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is kept across note_failure, which builds strings, so the caller sees the open's own
    // error.
    int error = errno;
    note_failure(operation, path, error);
    errno = error;
    return -1;
  }
  // The entry stays until io_close erases it; it names the file in failures and lets
  // track_data_change find the file's path.
  io_state().paths[fd] = path;
  return fd;
}

void set_rule(IoFaultRule& rule, long n, bool persistent, IoFault fault) {
  rule = IoFaultRule{};
  // A negative n clears the rule just as 0 does.
  rule.at = n > 0 ? n : 0;
  rule.persistent = persistent;
  rule.fault = fault;
}

// ---- power loss: what each change not yet synced overwrote -------------------

std::string directory_of(const std::string& path) {
  // "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool identity_of_directory(const std::string& path, std::uint64_t& dev, std::uint64_t& ino) {
  struct stat st;
  // On failure, dev and ino are left as they were.
  if (::stat(directory_of(path).c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool read_whole(const std::string& path, std::vector<char>& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return true;
}

void write_whole(const std::string& path, const std::vector<char>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // The saved content goes back at offset 0 after O_TRUNC; empty bytes leave an empty file.
  if (!bytes.empty()) (void)!::pwrite(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
}

void track_directory_change(IoUndo::Kind kind, const std::string& path, const std::string& from = {}) {
  if (!io_state().tracking) return;
  IoUndo u;
  u.kind = kind;
  u.path = path;
  u.from = from;
  identity_of_directory(path, u.dev, u.ino);
  // Removing a file that cannot be read records nothing, because a power loss would have nothing
  // to restore.
  if (kind == IoUndo::Removed && !read_whole(path, u.bytes)) return;  // nothing to bring back
  // replaced is true only when a file of the new name existed and could be read; its bytes are
  // rewritten after the move back.
  if (kind == IoUndo::Renamed) u.replaced = read_whole(path, u.bytes);
  io_state().undo.push_back(std::move(u));
}

// Keeps what a write or truncation of fd overwrites, until it is synced.
void track_data_change(int fd, std::int64_t offset, std::size_t size) {
  IoState& io = io_state();
  if (!io.tracking) return;
  auto p = io.paths.find(fd);
  struct stat st;
  if (p == io.paths.end() || ::fstat(fd, &st) != 0) return;
  IoUndo u;
  u.kind = IoUndo::Data;
  u.path = p->second;
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  u.offset = offset;
  u.old_size = st.st_size;
  // Only the part inside the current file is saved; restoring old_size cuts away anything the
  // write adds beyond it. For example, with a 100-byte file and 50 bytes written at 80, n =
  // min(50, 20) = 20, so bytes 80..99 are saved.
  if (offset < st.st_size) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), st.st_size - offset));
    u.bytes.resize(n);
    ssize_t got = ::pread(fd, u.bytes.data(), n, offset);
    // A failing pread keeps no bytes, but the size is still restored.
    u.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  io.undo.push_back(std::move(u));
}

// Matches by device and inode, so the file's records under any name go; records of other kinds
// wait for a directory sync.
void forget_data_changes(std::uint64_t dev, std::uint64_t ino) {
  std::erase_if(io_state().undo,
                [&](const IoUndo& u) { return u.kind == IoUndo::Data && u.dev == dev && u.ino == ino; });
}

// Removes any file of the name and creates it empty, open for reading
// and writing; -1 on failure.
int io_create(const std::string& path) {
  // io_remove counts its own change, so a creation counts two.
  if (!io_remove(path)) return -1;
  // After a crash the caller gets a working descriptor whose writes go nowhere, and the file is
  // left as it was.
  if (!change_reaches_disk()) return open_file("create", "/dev/null", O_RDWR);
  int fd = open_file("create", path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd >= 0) track_directory_change(IoUndo::Created, path);
  return fd;
}

}  // namespace

int io_open(const std::string& path) {
  int fd = open_file("open", path, O_RDWR);
  // Only read-write opens are reported to the journal.
  if (fd >= 0) journal_opened(fd);
  return fd;
}

int io_open_read_only(const std::string& path) { return open_file("open", path, O_RDONLY); }

void io_close(int fd) {
  if (fd < 0) return;
  // The journal and writeback are told while fd still names the file; the map entry goes after
  // close, so a reused descriptor number gets its new path.
  journal_closed(fd);
  writeback_forget(fd);
  ::close(fd);
  io_state().paths.erase(fd);
}

bool io_create_file(const std::string& path, const void* bytes, std::size_t size) {
  // The journal is asked before the old file is removed; a refusal is recorded with the errno the
  // journal left.
  if (!journal_before_create(path)) return refused("create", path, errno);
  int fd = io_create(path);
  if (fd < 0) return false;
  // The journal sees the new descriptor before the one write; the file is closed whether or not
  // that succeeded.
  bool written = journal_created(path, fd) && io_write_at(fd, bytes, size, 0) == static_cast<long>(size);
  io_close(fd);
  return written;
}

int io_create_new(const std::string& path) {
  // Unlike io_create, nothing is removed first: O_EXCL gives EEXIST for an existing name, and
  // O_NOFOLLOW refuses a symbolic link as the last component.
  if (!change_reaches_disk()) return open_file("create", "/dev/null", O_RDWR);
  int fd = open_file("create", path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd >= 0) track_directory_change(IoUndo::Created, path);
  return fd;
}

long io_read_some(int fd, void* buffer, std::size_t size) {
  IoFaultRule& rule = io_state().reads;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail) {
      note_failure("read", fd, EIO);
      errno = EIO;
      return -1;
    }
    // A Short fault halves the request, so a 4096-byte read asks the kernel for 2048.
    size /= 2;
  }
  for (;;) {
    const ssize_t r = ::read(fd, buffer, size);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) note_failure("read", fd, errno);
    return static_cast<long>(r);
  }
}

long io_read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  auto* p = static_cast<char*>(buffer);
  std::size_t want = size;
  IoFaultRule& rule = io_state().reads;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail) {
      std::memset(p, 0, size);
      note_failure("read", fd, EIO);
      errno = EIO;
      return -1;
    }
    // With size 100, only 50 bytes are read; the other 50 are zero-filled below and noted as a
    // failure with error 0.
    want = size / 2;  // the file seems to end halfway
  }
  std::size_t done = 0;
  while (done < want) {
    ssize_t r = ::pread(fd, p + done, want - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int error = errno;
      // The whole buffer is cleared, bytes already read included.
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
    // Error 0 makes io_failure_text report that the file ends too early.
    note_failure("read", fd, 0);
  }
  return static_cast<long>(done);
}

long io_write_at(int fd, const void* buffer, std::size_t size, std::int64_t offset) {
  const IoPiece piece{buffer, size};
  return io_write_pieces_at(fd, &piece, 1, offset);
}

long io_write_pieces_at(int fd, const IoPiece* pieces, std::size_t count, std::int64_t offset) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
  std::size_t want = size;
  IoFaultRule& rule = io_state().writes;
  if (rule.hits()) {
    if (rule.fault == IoFault::Fail ||
        (rule.fault == IoFault::Full && offset + static_cast<std::int64_t>(size) > io_file_size(fd))) {
      note_failure("write", fd, ENOSPC);
      errno = ENOSPC;
      return 0;
    }
    // Later, done < size notes a failure with error 0.
    if (rule.fault == IoFault::Short) want = size / 2;  // the write stops halfway
  }
  // The journal keeps what the write overwrites first; its own failure
  // (noted by the io call that failed) stops the write.
  if (!journal_before_write(fd, offset, want)) return 0;
  // After a crash the whole of want is reported written, although the journal was still consulted
  // first.
  if (!change_reaches_disk()) return static_cast<long>(want);
  // The undo record is taken before any byte changes.
  track_data_change(fd, offset, want);
  std::size_t done = 0;
  int error = 0;
  std::size_t first = 0, skip = 0;  // the piece where `done` lies, and how far into it
  while (done < want) {
    iovec vec[IOV_MAX_PIECES];
    int n = 0;
    std::size_t room = want - done;
    // Builds up to IOV_MAX_PIECES vectors from (first, skip), capped by room so a halved want is
    // never exceeded; empty pieces are skipped.
    for (std::size_t i = first; i < count && n < IOV_MAX_PIECES && room > 0; ++i) {
      std::size_t from = i == first ? skip : 0;
      std::size_t len = std::min(pieces[i].size - from, room);
      if (len == 0) continue;
      vec[n++] = iovec{const_cast<char*>(static_cast<const char*>(pieces[i].bytes)) + from, len};
      room -= len;
    }
    ssize_t r = ::pwritev(fd, vec, n, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    // A write of zero bytes ends the loop with error left at 0.
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
    // Advances (first, skip) by r bytes: with pieces of 10 and 20 bytes and r = 15, the first
    // piece is used up and skip becomes 5 in the second.
    for (auto left = static_cast<std::size_t>(r); left > 0 && first < count;) {
      std::size_t in_piece = pieces[first].size - skip;
      if (left < in_piece) {
        skip += left;
        left = 0;
      } else {
        left -= in_piece;
        ++first;
        skip = 0;
      }
    }
  }
  // Compared with size, not want, so a Short fault is always noted.
  if (done < size) note_failure("write", fd, error);
  return static_cast<long>(done);
}

std::int64_t io_file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool io_truncate(int fd, std::int64_t size) {
  if (!change_reaches_disk()) return true;
  // Saves the tail from `size` to the old end; when the file grows, the length is 0 and only
  // old_size is kept, so a power loss cuts the file back.
  track_data_change(fd, size, static_cast<std::size_t>(std::max<std::int64_t>(0, io_file_size(fd) - size)));
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  int error = errno;
  note_failure("truncate", fd, error);
  errno = error;
  return false;
}

bool io_sync(int fd) {
  // A sync counts as a change; after a crash it reports success without syncing.
  if (!change_reaches_disk()) return true;
  int r = 0;
  // When syncs are pretended, r stays 0, so the undo record is trimmed as if the disk had synced.
  if (!io_state().pretend_syncs) {
    do r = ::fdatasync(fd);
    while (r != 0 && errno == EINTR);
  }
  if (r != 0) {
    int error = errno;
    note_failure("sync", fd, error);
    errno = error;
    return false;
  }
  struct stat st;
  if (io_state().tracking && ::fstat(fd, &st) == 0) forget_data_changes(st.st_dev, st.st_ino);
  return true;
}

void AppendWriteback::written(int fd, std::int64_t end) {
  // Rounds end down to the alignment: with end at 19 MiB plus 5 bytes and from_ 0, `to` is 18 MiB,
  // which reaches the 16 MiB stretch, so [0, 18 MiB) is handed to the disk.
  const std::int64_t to = end / WRITEBACK_ALIGN * WRITEBACK_ALIGN;
  if (to - from_ < WRITEBACK_STRETCH) return;
  // A change is counted only once a stretch is reached, and from_ advances even when no request is
  // issued.
  if (change_reaches_disk() && !io_state().pretend_syncs)
    ::sync_file_range(fd, static_cast<off_t>(from_), static_cast<off_t>(to - from_), SYNC_FILE_RANGE_WRITE);
  from_ = to;
}

bool io_sync_file(const std::string& path) {
  int fd = open_file("open", path, O_RDONLY);
  if (fd < 0) return false;
  bool synced = io_sync(fd);
  // io_sync's errno is kept across io_close.
  int error = errno;
  io_close(fd);
  errno = error;
  return synced;
}

bool io_sync_directory(const std::string& path) {
  if (!change_reaches_disk()) return true;
  // The directory holding path is synced, not path itself.
  const std::string directory = directory_of(path);
  int fd;
  do fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return refused("open", directory, errno);
  int r = 0;
  if (!io_state().pretend_syncs) {
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
  }
  // errno is saved before fstat and close can change it.
  int error = errno;
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (r != 0) return refused("sync", directory, error);
  // Drops the name records of this directory; data records stay until io_sync.
  if (io_state().tracking && known)
    std::erase_if(io_state().undo,
                  [&](const IoUndo& u) { return u.kind != IoUndo::Data && u.dev == st.st_dev && u.ino == st.st_ino; });
  return true;
}

bool io_remove(const std::string& path) {
  if (!change_reaches_disk()) return true;
  // Recorded before the unlink, while the content can still be read; a missing file counts as
  // removed.
  track_directory_change(IoUndo::Removed, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return refused("remove", path, errno);
  return true;
}

bool io_make_directory(const std::string& path) {
  if (!change_reaches_disk()) return true;
  if (::mkdir(path.c_str(), 0777) != 0) return refused("make", path, errno);
  // Recorded only after mkdir succeeds.
  track_directory_change(IoUndo::DirectoryMade, path);
  return true;
}

bool io_remove_directory(const std::string& path) {
  if (!change_reaches_disk()) return true;
  // A missing directory counts as removed and leaves no record.
  if (::rmdir(path.c_str()) != 0) return errno == ENOENT || refused("remove", path, errno);
  track_directory_change(IoUndo::DirectoryRemoved, path);
  return true;
}

bool io_rename(const std::string& from, const std::string& to) {
  if (!change_reaches_disk()) return true;
  // Recorded before the rename, while the file it replaces can still be read; a Renamed record is
  // always pushed, so a failure pops exactly that one.
  track_directory_change(IoUndo::Renamed, to, from);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    if (io_state().tracking) io_state().undo.pop_back();
    return refused("rename", from, error);
  }
  return true;
}

void io_fail_reads(long n, bool persistent, IoFault fault) { set_rule(io_state().reads, n, persistent, fault); }
void io_fail_writes(long n, bool persistent, IoFault fault) { set_rule(io_state().writes, n, persistent, fault); }

void io_crash_at(long n) {
  // Restarts the count, so n is counted from this call.
  io_state().changes = 0;
  io_state().crash_at = n > 0 ? n : 0;
}

void io_track_power_loss(bool on) {
  io_state().tracking = on;
  // Switching either way discards the records kept so far.
  io_state().undo.clear();
}

void io_power_loss() {
  std::vector<IoUndo>& undo = io_state().undo;
  // Newest first, so later changes are undone before earlier ones, for example a file's writes
  // before its creation.
  for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
    switch (u->kind) {
      case IoUndo::Data: {
        int fd = ::open(u->path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) break;
        // Old bytes go back, then the old size drops anything the change appended.
        if (!u->bytes.empty()) (void)!::pwrite(fd, u->bytes.data(), u->bytes.size(), u->offset);
        (void)!::ftruncate(fd, u->old_size);
        ::close(fd);
        break;
      }
      case IoUndo::Created: ::unlink(u->path.c_str()); break;
      case IoUndo::Removed: write_whole(u->path, u->bytes); break;
      case IoUndo::Renamed:
        ::rename(u->path.c_str(), u->from.c_str());
        if (u->replaced) write_whole(u->path, u->bytes);
        break;
      case IoUndo::DirectoryMade: ::rmdir(u->path.c_str()); break;
      case IoUndo::DirectoryRemoved: ::mkdir(u->path.c_str(), 0777); break;
    }
  }
  undo.clear();
}

void io_pretend_syncs(bool on) { io_state().pretend_syncs = on; }

bool io_hooks_active() {
  const IoState& io = io_state();
  // The read rule alone does not count.
  return io.writes.at > 0 || io.crash_at > 0 || io.tracking || io.pretend_syncs;
}

void io_clear_faults() {
  IoState& io = io_state();
  io.reads = IoFaultRule{};
  io.writes = IoFaultRule{};
  io.changes = 0;
  io.crash_at = 0;
  io.tracking = false;
  io.undo.clear();
  // Also clears the lock failure; pretend_syncs is kept.
  io.lock_failure = 0;
}

const IoFailure& io_last_failure() { return io_state().last_failure; }

std::string io_failure_text(const IoFailure& failure) {
  std::string text = std::string("cannot ") + failure.operation;
  if (!failure.path.empty()) text += " " + failure.path;
  text += ": ";
  if (failure.error != 0) return text + std::strerror(failure.error);
  // With no errno, a read means the file ended early, and any other operation stopped short.
  return text + (std::strcmp(failure.operation, "read") == 0 ? "the file ends too early" : "the write stopped short");
}

long io_read_count() { return io_state().reads.count; }
long io_write_count() { return io_state().writes.count; }
long io_change_count() { return io_state().changes; }
// True from the crash_at-th change onward.
bool io_crashed() { return io_state().crash_at > 0 && io_state().changes >= io_state().crash_at; }

}  // namespace kv
