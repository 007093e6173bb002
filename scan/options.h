// kvscan's command line.
//
//   kvscan [OPTION]... [L=]DIR...
//
// Options are parsed by the programs' shared command line (command_line.h)
// and may stand among the DIRs; "--" ends them. Each DIR becomes a drive:
// C: for the first, then D: and so on, skipping letters that an L=DIR
// names explicitly. A DIR that itself begins with a letter and '=' is given
// as ./C=dir.
#pragma once

#include <optional>
#include <ostream>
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

// Fills `options`. Returns the exit status when the command line has been
// answered in full: --help or --version on `out` (0), a malformed command
// line on `err` as one line with a pointer to --help (2), a well-formed
// but unusable one (drive letters, too many DIRs) as one line (1).
// Returns nothing when the scan is to run.
std::optional<int> parse_options(int argc, const char* const* argv, ScanOptions& options,
                                 std::ostream& out, std::ostream& err);

}  // namespace kv::scan
