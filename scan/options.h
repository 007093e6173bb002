// kvscan's command line.
//
//   kvscan [options] [L=]DIR...
//
// Each DIR becomes a drive: C: for the first, then D: and so on, skipping
// letters that an L=DIR names explicitly. A DIR that itself begins with a
// letter and '=' is given as ./C=dir.
#pragma once

#include <string>
#include <vector>

namespace kv::scan {

inline constexpr int MAX_DRIVES = 24;  // C: to Z:

struct DriveRoot {
  char letter = 'C';
  std::string dir;  // as typed
};

struct ScanOptions {
  std::vector<DriveRoot> drives;   // in drive letter order
  std::string output;              // empty: standard output
  bool quick = false;
  bool one_file_system = false;
  std::vector<std::string> excludes;
  int max_path = 130;
};

enum class ParseResult {
  Run,
  Help,     // print usage_text(), status 0
  Version,  // print the version, status 0
  Usage,    // a malformed command line: message and usage hint, status 2
  Refused,  // well-formed but unusable (letters, too many DIRs): status 1
};

// Fills `options`; on Usage and Refused `message` says why.
ParseResult parse_options(int argc, const char* const* argv, ScanOptions& options,
                          std::string& message);

std::string usage_text();

}  // namespace kv::scan
