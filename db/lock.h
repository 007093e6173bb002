// Locks between processes: one lock file (NAME.LCK beside a history) whose
// first byte carries an operating-system lock for the life of a HistoryLock.
//
// The lock is an open-file-description record lock (fcntl F_OFD_SETLK),
// so it belongs to this object's own descriptor: the engine opening and
// closing other descriptors never drops it, a second HistoryLock in the
// same process conflicts as another process would, and the kernel releases
// it when the process dies, however it dies.
//
//   Exclusive  one holder, no shared holders. The holder writes its process
//              id as decimal text and a line break into the file, so that
//              a refused program can name it.
//   Shared     any number of holders, no exclusive one. A shared holder
//              writes nothing (it may hold the file read-only).
//
// Taking never waits: a lock another process holds is refused as Busy at
// once. A filesystem that cannot lock is refused as Unsupported, never
// run unlocked. The lock file is created when missing (mode 0666 less the
// umask), opened without following a symbolic link, and must be a regular
// file. It stays when the lock is let go (a reader without write access
// to the directory needs it there). A lock counts only while the locked
// file is still the one the path names: a process that locked a file
// removed meanwhile tries again with the new one.
#pragma once

#include <string>

namespace kv {

enum class LockMode { Shared, Exclusive };

struct LockStatus {
  enum Outcome {
    Taken,
    Busy,         // another holder conflicts; holder_pid names it when known
    Unsupported,  // the filesystem refuses locks (error says how)
    CannotOpen,   // the lock file cannot be opened or created (error), or is
                  // not a regular file (error ELOOP for a link, EINVAL else)
  };
  Outcome outcome = Taken;
  int error = 0;        // errno of the failure
  long holder_pid = 0;  // > 0: the live exclusive holder's process id
  bool taken() const { return outcome == Taken; }
};

class HistoryLock {
 public:
  HistoryLock() = default;
  ~HistoryLock();
  HistoryLock(HistoryLock&& other) noexcept;
  HistoryLock& operator=(HistoryLock&& other) noexcept;
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;

  // Takes the lock on the file at `path` in `mode`, first releasing any
  // lock this object holds. A shared lock is taken on a read-only
  // descriptor when the file cannot be opened for writing.
  LockStatus take(const std::string& path, LockMode mode);
  // Changes the mode of the lock held, atomically (no moment without a
  // lock): Busy when another holder conflicts, and then the old mode is
  // kept. Exclusive needs the file open for writing (else CannotOpen,
  // EBADF).
  LockStatus change(LockMode mode);
  // Releases the lock and closes the file; nothing when none is held.
  void release();

  bool held() const { return fd_ >= 0; }
  LockMode mode() const { return mode_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
  LockMode mode_ = LockMode::Shared;
  std::string path_;
};

// Test hook: every later take or change fails as on a filesystem without
// locks, with this errno (0 restores real locking).
void lock_fail_for_test(int error);

}  // namespace kv
