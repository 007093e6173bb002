// kvcheck: checks the structure of a closed record file and its index
// files and lists every violation found.
//   kvcheck [OPTION]... RECORD-FILE [INDEX-FILE...]
// Exit status: 0 clean, 1 violations found, 2 usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "db/check.h"
#include "screen/command_line.h"

namespace {

// Describes kvcheck to the shared parser, which draws its help text, operands and exit statuses
// from this record.
kv::CommandLineInfo kvcheck_command_line() {
  kv::CommandLineInfo line;
  line.name = "kvcheck";
  line.synopsis = "RECORD-FILE [INDEX-FILE...]";
  line.purpose =
      "Checks the structure of a closed history's record file and of its index files, and lists "
      "every fault found with its file and node or record number.";
  line.operands = {
      {"RECORD-FILE", "a record file of a history, such as RUN1.D01"},
      {"INDEX-FILE", "an index file over that record file, such as RUN1.X11 or RUN1.X12"},
  };
  line.exit_statuses = {
      {"0", "no fault found"},
      {"1", "faults found (each on a line of standard output)"},
      {"2", "no RECORD-FILE given, or a bad option"},
  };
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const kv::CommandLineInfo info = kvcheck_command_line();
  // The parser answers options such as help itself and sets exit_status when the run should end
  // there, with that status.
  const kv::ParsedCommandLine parsed = kv::parse_command_line(argc, argv, info, std::cout, std::cerr);
  if (parsed.exit_status) return *parsed.exit_status;
  const std::vector<std::string>& args = parsed.arguments;
  // arguments[0] is the program name, so fewer than two means no RECORD-FILE; the status is the 2
  // of the listed exit statuses.
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kvcheck RECORD-FILE [INDEX-FILE...]\n");
    return kv::STATUS_BAD_OPTION;
  }
  // Every operand after the record file is an index file; with none, only the record file is
  // checked.
  std::vector<std::string> indexes(args.begin() + 2, args.end());
  auto violations = kv::check_data_file(args[1], indexes);
  for (const auto& v : violations) std::printf("%s\n", kv::format_violation(v).c_str());
  if (violations.empty()) std::printf("%s: no violations\n", args[1].c_str());
  // Status 1 as soon as any violation was printed, else 0.
  return violations.empty() ? 0 : 1;
}
