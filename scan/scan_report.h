// What kvscan tells the person on standard error: one line for each entry
// it could not list, a progress line while it runs (only at a terminal,
// redrawn at most four times a second), and a one-line summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kv::scan {

struct ScanCounts {
  std::uint64_t directories = 0;  // directory lines
  std::uint64_t files = 0;        // file lines (words included)
  std::uint64_t root_files = 0;   // file lines of a drive's root directory
  std::uint64_t bytes = 0;        // sizes of the files listed
  std::uint64_t skipped = 0;      // vanished while scanned
  std::uint64_t unreadable = 0;   // files and directories listed with a word
  std::uint64_t too_deep = 0;     // directories left out, path too long
  std::uint64_t entries() const { return directories + files; }
};

// "1.5 GB", "312 kB", "17 bytes".
std::string human_bytes(std::uint64_t bytes);

class ScanReport {
 public:
  ScanReport(std::ostream& err, bool progress);

  // A line about one entry ("kvscan: " is put before it).
  void problem(std::string_view text);
  // Redraws the progress line if it is time to.
  void progress(const ScanCounts& counts);
  // "kvscan: N entries (D directories, F files), B, S skipped, U unreadable,
  // T too deep, X.X s".
  void summary(const ScanCounts& counts);
  double elapsed_seconds() const;

 private:
  void clear_progress();

  std::ostream& err_;
  bool show_progress_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_progress_;
};

}  // namespace kv::scan
