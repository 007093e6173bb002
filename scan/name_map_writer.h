// Writing the long-name map (layout in model/name_map.h): the lines of the
// map as it was, plus a line for each name this run saw that the map did
// not yet hold under its key. Nothing is ever dropped, so the history's
// deleted files keep their real names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/name_map.h"
#include "scan/output_file.h"

namespace kv::scan {

class NameMapWriter {
 public:
  // A name seen in this run: `key` an aliased path, `real_name` raw bytes.
  void add(std::string key, std::string real_name);
  std::size_t size() const { return names_.size(); }

  // Writes the merged map into `out` (not committed). `old` may be closed
  // (no map yet). `stamp` is this run's yyyymmddhhmmss. False when a write
  // failed (out.error() says why).
  bool write(const NameMap& old, std::string_view stamp, std::string_view history_name,
             OutputFile& out);

 private:
  struct Name {
    std::string key;
    std::string escaped;
  };
  std::vector<Name> names_;
};

}  // namespace kv::scan
