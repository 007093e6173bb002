// Structural checker for closed history files. It reads the files directly
// (not through the node cache or any open slot) and reports every
// violation it finds, with the file and the node or record number, instead
// of stopping at the first. It never modifies a file.
//
// Index file checks: header values (key_length, max_keys, node numbers
// inside the file, open_flag 0); every node's kind and count within
// bounds (non-root nodes at least 1 entry); parent links; one depth for all
// leaves; prev/next chains on every level, across parents, matching the
// left-to-right order; keys ascending within each node and inside the
// bounds the parent's separators give; first_leaf/last_leaf; the
// first leaf's left_pointer 0; every record number exactly once in the leaf
// walk (and, with a record file, exactly the live records); every node
// either reachable from the root or on the free-node chain, never both,
// and the free chain without cycles.
//
// Record file checks: header values, file length, the free chain without
// cycles, every chain member inside the file and carrying the deleted mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct CheckViolation {
  enum class Where { Header, Node, Record };
  std::string file;
  Where where = Where::Header;
  std::int32_t number = 0;  // node or record number; 0 for the header
  std::string message;
};

// "FILE: node 12: count 30 above max_keys 25" (or "record 7", "header").
std::string format_violation(const CheckViolation& v);

// Checks a closed record file.
std::vector<CheckViolation> check_record_file(const std::string& path);

// Checks a closed index file. When record_path is not empty, the record
// numbers of the leaf walk must be exactly the live records of that
// (closed) record file, and the record file is not checked itself.
std::vector<CheckViolation> check_index_file(const std::string& path,
                                             const std::string& record_path = "");

// Checks a record file and all of its index files.
std::vector<CheckViolation> check_data_file(const std::string& record_path,
                                            const std::vector<std::string>& index_paths);

}  // namespace kv
