// Where kvscan writes a listing or a name map: a file that appears whole
// or not at all, or standard output.
//
// A file is written under a temporary name in its own directory
// (".NAME.XXXXXX"), completed and synced by finish(), and renamed over NAME
// by commit(); until then NAME keeps its old content. Finishing every file
// of a run before committing any means a full disk leaves them all as
// they were. A failed write (a full disk, say) or an
// object destroyed without commit() removes the temporary file, so nothing
// half-written is ever left under either name. Standard output is written
// as it comes; a failed write there is reported the same way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace kv::scan {

// The write(2) used for every write (empty: write(2) itself); tests put a
// failing one in its place.
using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;

class OutputFile {
 public:
  // Creates the temporary file beside `path`; false with error() set
  // when the directory cannot be written.
  bool create(const std::string& path, WriteFunction write_fn);
  // Standard output (or any open descriptor the caller keeps).
  void attach(int fd, WriteFunction write_fn);

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered; false once any write has failed (the first error is kept).
  bool write(std::string_view data);
  // Writes what is buffered and syncs the file (a descriptor given to
  // attach() is only flushed). False with error() set on any failure,
  // after which the temporary file is gone.
  bool finish();
  // finish(), then renames the file into place.
  bool commit();
  // Removes the temporary file (no-op after commit or for a descriptor).
  void discard();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  bool flush();
  void fail(const std::string& what, int error_number);

  WriteFunction write_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool finished_ = false;
  std::string path_;       // final name ("standard output" for a descriptor)
  std::string temp_path_;  // while not committed
  std::string buffer_;
  std::string error_;
};

}  // namespace kv::scan
