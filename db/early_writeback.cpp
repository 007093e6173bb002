#include "db/early_writeback.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kv {

namespace {

class EarlyWriteback {
 public:
  // false when no thread can be started: the files are then synced as usual.
  bool start() {
    if (!started_ && !failed_) {
      try {
        std::thread(&EarlyWriteback::run, this).detach();
        started_ = true;
      } catch (const std::system_error&) {
        failed_ = true;
      }
    }
    return started_;
  }
  bool started() const { return started_; }
  EarlyWritebackStats stats() {
    std::lock_guard lock(mutex_);
    return stats_;
  }

  void soon(int fd) {
    std::lock_guard lock(mutex_);
    ++stats_.requests;
    if (std::find(pending_.begin(), pending_.end(), fd) != pending_.end()) return;
    pending_.push_back(fd);
    changed_.notify_all();
  }

  void forget(int fd) {
    std::unique_lock lock(mutex_);
    std::erase(pending_, fd);
    changed_.wait(lock, [&] { return !in_pass_; });
  }

 private:
  void run() {
    std::vector<int> fds;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_.empty(); });
        fds.swap(pending_);
        in_pass_ = true;
      }
      for (int fd : fds) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      {
        std::lock_guard lock(mutex_);
        stats_.handed += static_cast<long>(fds.size());
        in_pass_ = false;
      }
      fds.clear();
      changed_.notify_all();
      // Writes that arrive meanwhile gather for the next pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(EARLY_WRITEBACK_PAUSE_MS));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> pending_;  // written since the last pass
  bool in_pass_ = false;      // the thread is handing descriptors to the kernel
  EarlyWritebackStats stats_;
  // The engine's thread only.
  bool started_ = false;
  bool failed_ = false;
};

// Never destroyed: the detached thread may still be waiting on it at exit.
EarlyWriteback& early_writeback() {
  static auto* w = new EarlyWriteback;
  return *w;
}

}  // namespace

void writeback_soon(int fd) {
  if (early_writeback().start()) early_writeback().soon(fd);
}

void writeback_forget(int fd) {
  if (early_writeback().started()) early_writeback().forget(fd);
}

EarlyWritebackStats early_writeback_stats() { return early_writeback().stats(); }

}  // namespace kv
