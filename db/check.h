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
//
// Beside the checks, read-only access to closed files for the tools that
// compare records with their indexes or rebuild a history from them
// (maint/): a record file read record by record, and an index's entries
// walked in key order. Neither writes, takes an engine slot, or trusts a
// number it reads before checking it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/format.h"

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

// Reads the header of a closed index file; false when it cannot be read.
bool read_index_header(const std::string& path, IndexHeader& header);

// A closed record file opened read-only.
class RecordFileReader {
 public:
  RecordFileReader() = default;
  ~RecordFileReader();
  RecordFileReader(const RecordFileReader&) = delete;
  RecordFileReader& operator=(const RecordFileReader&) = delete;

  // Opens the file and reads its header. false when the file cannot be
  // opened, is shorter than its header, or the header has a record_length
  // below 1 or a next_number below 1 (check_record_file says more).
  bool open(const std::string& path);
  const RecordHeader& header() const { return header_; }
  // One past the last record number the file holds: next_number, or less
  // when the file ends before the records its header counts.
  std::int32_t limit() const { return limit_; }
  // Reads record n (1 <= n < limit()) into buffer (record_length bytes).
  // false for n out of range or a read that fails or ends early.
  bool read(std::int32_t n, void* buffer) const;

 private:
  int fd_ = -1;
  RecordHeader header_;
  std::int32_t limit_ = 1;
};

// One entry of an index in key order: its key (key_length bytes), the
// record number filed under it, and where it sits: the node and the
// position in it (a separator of an internal node, or a leaf entry).
struct IndexEntry {
  const std::uint8_t* key = nullptr;
  std::int32_t record = 0;
  std::int32_t node = 0;
  int position = 0;
};

// Walks the entries of a closed index file in key order, calling visit
// for each; visit returns false to stop. A separator's record number is
// the left_pointer of the leftmost leaf right of it. Returns false when
// the file cannot be read or the walk meets a node that breaks the format
// (a node number outside the file, a second visit, a bad kind or count,
// more than 64 levels): the entries before it have been visited. Meant
// for an index that check_index_file finds clean; it never loops or reads
// out of bounds on one that is not.
bool for_each_index_entry(const std::string& path, const std::function<bool(const IndexEntry&)>& visit);

}  // namespace kv
