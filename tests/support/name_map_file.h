// A long-name map for a test history, written by kvscan's own writer.
//
//   write_name_map("RUN", {{"C:\\", "/home/ann"}, {"C:\\PHO12345", "photos"}});
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// Writes NAME.LFN in the current directory for the history `history`:
// each pair is an aliased path and its real name, first seen at `stamp`.
void write_name_map(const std::string& history,
                    const std::vector<std::pair<std::string, std::string>>& names,
                    const std::string& stamp = "20230110120000");

}  // namespace kv::test
