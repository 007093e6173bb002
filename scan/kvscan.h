// kvscan: writes one run's listing of Linux trees in the base file format
// kvapply reads, and keeps the real names behind its 8.3 aliases in the
// long-name map beside it. Options in scan/options.h.
//
// A run: check the command line, every DIR and the map (a damaged map, or
// one of another history, stops the run before anything is written); walk
// each drive in letter order (scan/tree_walk.h) while other threads read
// file content (scan/hash_pool.h); write the listing and then the map,
// each under a temporary name that is renamed into place when complete,
// the map first, so a listing in place always has its names in the map.
//
// Exit status: 0 done; 1 bad input, a write failure (nothing written), or
// entries that could not be read or listed (the listing is written and the
// summary says what it misses); 2 usage.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <iostream>

#include "scan/output_file.h"

namespace kv::scan {

struct ScanEnvironment {
  int stdout_fd = 1;
  std::ostream* out = &std::cout;   // --help and --version
  std::ostream* err = &std::cerr;
  bool progress = false;            // standard error is a terminal
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  WriteFunction write;              // empty: write(2)
  unsigned hash_threads = 0;        // 0: one per core
  // Raised by a signal handler: the run stops and writes nothing.
  const std::atomic<bool>* stop = nullptr;
};

int kvscan_main(int argc, const char* const* argv, ScanEnvironment& env);

}  // namespace kv::scan
