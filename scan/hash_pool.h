// Reading file content for the check values on every core, while the
// walk goes on.
//
// The walk hands each directory over (submit) and keeps it in its queue
// of directories to write; the workers read and check the directory's
// regular files in the order submitted; wait() returns once a directory's
// files are all done, and meanwhile lets the waiting thread check files
// too. The directory's descriptor stays open until the directory itself
// is destroyed.
// Results go into the ScannedFile entries (check, size, or the kind
// Vanished / Unreadable with a word and reason); nothing is printed here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "scan/tree_walk.h"

namespace kv::scan {

class HashPool {
 public:
  // `workers` threads (at least one).
  explicit HashPool(unsigned workers);
  // Drops the files not yet begun and waits for those being read; the
  // directories submitted must outlive the pool.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Queues the Regular files of `dir` (which must stay alive until wait()
  // has returned for it). A directory with none is done at once.
  void submit(ScannedDirectory& dir);
  // Until every file of `dir` is done.
  void wait(ScannedDirectory& dir);

 private:
  struct Task {
    ScannedDirectory* dir;
    std::size_t file;
  };
  void work();
  // Checks one file; the lock is not held.
  void run(const Task& task, std::vector<char>& buffer);

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable file_done_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kv::scan
