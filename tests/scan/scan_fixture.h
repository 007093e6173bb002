// kvscan in-process over fixture trees built in a temporary directory.
//
//   TempDir dir;                       // also the current directory
//   make_file("tree/a/Long Name.txt", "content");
//   ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"});
//   ASSERT_EQ(scan.status, 0) << scan.err;
//   auto lines = entry_lines("RUN.TXT");
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "model/base_file.h"
#include "scan/kvscan.h"
#include "support/temp_dir.h"

namespace kv::test {

// Files and directories of a fixture tree; names are raw bytes, parents
// are created as needed.
void make_file(const std::string& path, const std::string& content = "");
void make_dir(const std::string& path);

struct ScanOutcome {
  int status = -1;
  std::string err;  // standard error
  std::string out;  // --help and --version
  std::string listing_out;  // the listing written to standard output
};

// The run stamps of successive runs: one minute apart, so kvapply takes
// each as a newer run.
std::time_t run_clock(int run);

// kvscan with `args` (after the program name); `run` picks the run's
// clock; `write` replaces write(2) for the listing and the map.
ScanOutcome run_kvscan(const std::vector<std::string>& args, int run = 0,
                       scan::WriteFunction write = {});

// The directory and file lines of a listing (header, blank and remark
// lines left out), each without its newline.
std::vector<std::string> entry_lines(const std::string& listing);

// One line of a listing as the base file reader holds it (a trailing
// newline dropped).
BaseLine base_line_of(std::string text);

// Runs `body` with the privileges of an ordinary user (nobody) when the
// tests run as root, so that permissions are enforced; otherwise as is.
// Returns what `body` returns (in a child process when root, so the
// body must report through its return value or files).
int as_ordinary_user(const std::function<int()>& body);

}  // namespace kv::test
