#include "scan/hash_pool.h"

#include <cstring>

#include "scan/checksum.h"

namespace kv::scan {

namespace {

// Large enough for few system calls, small enough to stay in the cache
// while the checksum runs over it.
constexpr std::size_t READ_BUFFER = 256 * 1024;

}  // namespace

HashPool::HashPool(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
  {
    // Files not yet begun are dropped (a run that stops early); the ones
    // being read are finished before the threads end.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void HashPool::submit(ScannedDirectory& dir) {
  std::size_t count = 0;
  for (const ScannedFile& f : dir.files) count += f.kind == FileKind::Regular;
  if (count == 0) return;
  dir.pending.store(count);
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < dir.files.size(); ++i)
      if (dir.files[i].kind == FileKind::Regular) tasks_.push_back({&dir, i});
  }
  work_ready_.notify_all();
}

void HashPool::run(const Task& task, std::vector<char>& buffer) {
  ScannedDirectory& dir = *task.dir;
  ScannedFile& file = dir.files[task.file];
  const ContentCheck result = check_content(dir.fd, file.real_name.c_str(), file.size, buffer);
  switch (result.outcome) {
    case ContentCheck::Outcome::Read:
      file.size = result.size;
      file.check = result.check;
      break;
    case ContentCheck::Outcome::Vanished:
      file.kind = FileKind::Vanished;
      break;
    case ContentCheck::Outcome::Failed:
      file.kind = FileKind::Unreadable;
      file.word = word_for_error(result.error);
      file.reason = std::strerror(result.error);
      break;
  }
  if (dir.pending.fetch_sub(1) == 1) {
    std::lock_guard lock(mutex_);  // so a waiter cannot miss the wake-up
    file_done_.notify_all();
  }
}

void HashPool::work() {
  std::vector<char> buffer(READ_BUFFER);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping
    const Task task = tasks_.front();
    tasks_.pop_front();
    lock.unlock();
    run(task, buffer);
    lock.lock();
  }
}

void HashPool::wait(ScannedDirectory& dir) {
  thread_local std::vector<char> buffer(READ_BUFFER);
  std::unique_lock lock(mutex_);
  while (dir.pending.load() != 0) {
    if (!tasks_.empty()) {
      // Help rather than sit idle.
      const Task task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      run(task, buffer);
      lock.lock();
      continue;
    }
    file_done_.wait(lock, [&] { return dir.pending.load() == 0 || !tasks_.empty(); });
  }
}

}  // namespace kv::scan
