// kvcheck: checks a closed history, or a record file and its indexes
// (maint/check_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "maint/check_command.h"
#include "screen/command_line.h"

int main(int argc, char** argv) {
  const kv::ParsedCommandLine parsed =
      kv::parse_command_line(argc, argv, kv::kvcheck_command_line(), std::cout, std::cerr);
  if (parsed.exit_status) return *parsed.exit_status;
  const std::vector<std::string> operands(parsed.arguments.begin() + 1, parsed.arguments.end());
  return kv::run_kvcheck(operands, std::cout, std::cerr);
}
