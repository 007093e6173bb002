// Early writeback of files changed in place, from a second thread.
//
// A run that changes an existing history rewrites nodes all over its index
// files. Written back from the node cache, they wait in the page cache, and
// the commit's syncs then wait for all of them at once. A thread that asks
// the kernel to start writing (sync_file_range, SYNC_FILE_RANGE_WRITE) what
// was written since its last pass, at most every EARLY_WRITEBACK_PAUSE_MS,
// lets the disk take them while the run goes on, and the asking costs the
// run no time of its own.
//
// Only a hint: nothing waits for it, and its errors are ignored (the sync
// reports them). A page written again after it was handed to the disk is
// written twice, so callers hand over only files changed in place: a file
// that grows from nothing writes its newest pages again and again. Files
// written front to back (the journal, appended records) have their own
// hint, AppendWriteback (db/io.h), from the engine's thread: handing them
// to this thread as well gained nothing.
//
// The engine's thread calls these two. The writeback thread starts on the
// first writeback_soon and touches nothing but the descriptors handed to it.
#pragma once

namespace kv {

constexpr int EARLY_WRITEBACK_PAUSE_MS = 20;

// The file open at fd was written: its dirty pages go to the disk soon.
void writeback_soon(int fd);
// Before fd is closed: when this returns, the thread has forgotten fd and
// is not using it.
void writeback_forget(int fd);

// For tests: the calls of writeback_soon, and the descriptors the thread
// has handed to the kernel since the process started.
struct EarlyWritebackStats {
  long requests = 0;
  long handed = 0;
};
EarlyWritebackStats early_writeback_stats();

}  // namespace kv
