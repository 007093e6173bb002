// kvcheck: checks the structure of a closed record file and its index
// files and lists every violation found.
//   kvcheck RECORD-FILE [INDEX-FILE...]
// Exit status: 0 clean, 1 violations found, 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "db/check.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvcheck RECORD-FILE [INDEX-FILE...]\n");
    return 2;
  }
  std::vector<std::string> indexes(argv + 2, argv + argc);
  auto violations = kv::check_data_file(argv[1], indexes);
  for (const auto& v : violations) std::printf("%s\n", kv::format_violation(v).c_str());
  if (violations.empty()) std::printf("%s: no violations\n", argv[1]);
  return violations.empty() ? 0 : 1;
}
