/*
 * Writes a test history's long-name map through kvscan's own NameMapWriter and OutputFile; if
 * creating, writing or committing fails, it throws with the output file's error text.
 */
#include "support/name_map_file.h"

#include <stdexcept>

#include "model/name_map.h"
#include "scan/name_map_writer.h"

namespace kv::test {

void write_name_map(const std::string& history,
                    const std::vector<std::pair<std::string, std::string>>& names,
                    const std::string& stamp) {
  scan::NameMapWriter writer;
  for (const auto& [key, name] : names) writer.add(key, name);
  scan::OutputFile out;
  const NameMap none;
  // The three steps short-circuit, so the first one that fails stops the rest.
  if (!out.create(name_map_file_name(history), {}) || !writer.write(none, stamp, history, out) ||
      !out.commit())
    throw std::runtime_error("cannot write the name map: " + out.error());
}

}  // namespace kv::test
