// Structural checker: reads closed files directly, read-only, and lists
// every violation instead of stopping at the first.
#include "db/check.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "db/format.h"
#include "db/io.h"

namespace kv {

namespace {

using Where = CheckViolation::Where;

// A file opened read-only for checking.
class ReadOnlyFile {
 public:
  // The descriptor is opened read-only and close-on-exec; size_ stays 0 when the open fails, and a
  // negative size from io_file_size is clamped to 0, so later limit computations never start from
  // a negative length.
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) size_ = std::max<std::int64_t>(0, io_file_size(fd_));
  }
  ~ReadOnlyFile() { io_close(fd_); }
  // Copying is deleted so that exactly one object owns the descriptor and closes it in the
  // destructor.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::int64_t size() const { return size_; }
  // Reads with zeros past the end; true when the file held all bytes.
  bool read(void* buffer, std::size_t n, std::int64_t offset) const {
    // Only a transfer of exactly n bytes counts as success; a short or failed read returns false
    // even though the buffer has been written.
    return io_read_at(fd_, buffer, n, offset) == static_cast<long>(n);
  }

 private:
  int fd_;
  std::int64_t size_ = 0;
};

// Pairs one file name with a caller-owned violation list; out is a reference, so the list must
// outlive the Report.
struct Report {
  std::string file;
  std::vector<CheckViolation>& out;
  void add(Where where, std::int32_t number, std::string message) {
    out.push_back({file, where, number, std::move(message)});
  }
};

std::string num(long long v) { return std::to_string(v); }

// One past the last record number the file really holds, at most
// next_number: a damaged header cannot make the checker walk records that
// are not there.
std::int32_t record_limit(const ReadOnlyFile& f, const RecordHeader& h) {
  // Counts the whole records that fit after the header. For example, with a 10-byte header,
  // record_length 20 and a 70-byte file: (70 - 10) / 20 + 1 = 4, so the limit is min(next_number,
  // 4). A file shorter than the header gives a negative numerator that truncates toward zero.
  std::int64_t held = (f.size() - REC_HEADER_SIZE) / h.record_length + 1;
  // The floor of 1 keeps index 0 valid in the vectors sized by this limit, so loops starting at
  // record 1 simply run zero times.
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(h.next_number, held)));
}

// Live records of a record file (index 0 unused); empty when unreadable.
std::vector<bool> live_records(const ReadOnlyFile& f, const RecordHeader& h) {
  std::vector<bool> live;
  // An invalid header yields an empty vector; callers that index it must check its size.
  if (h.record_length <= 0 || h.next_number < 1) return live;
  std::int32_t limit = record_limit(f, h);
  live.assign(static_cast<std::size_t>(limit), false);
  std::uint8_t first = 0;
  for (std::int32_t n = 1; n < limit; ++n)
    live[n] = f.read(&first, 1, record_offset(n, h.record_length)) && first != REC_DELETED_BYTE;
  return live;
}

// Validates the header fields, walks the free chain, and then requires every non-live record to
// have been reached by that chain.
void check_records(const ReadOnlyFile& f, const RecordHeader& h, Report& r) {
  if (h.record_length <= 0) {
    r.add(Where::Header, 0, "record_length " + num(h.record_length) + " not positive");
    return;
  }
  if (h.next_number < 1) {
    r.add(Where::Header, 0, "next_number " + num(h.next_number) + " below 1");
    return;
  }
  // A short file is reported, but checking continues over the records that record_limit says the
  // file actually holds.
  if (f.size() < record_offset(h.next_number, h.record_length))
    r.add(Where::Header, 0, "file of " + num(f.size()) + " bytes shorter than its " + num(h.next_number - 1) + " records");
  std::int32_t limit = record_limit(f, h);
  std::vector<bool> on_chain(static_cast<std::size_t>(limit), false);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(h.record_length));
  // from is 0 while the link still comes from free_head, so a bad first link is reported against
  // the header rather than against a record.
  std::int32_t n = h.free_head, from = 0;
  while (n != 0) {
    // A link of 0 ends the chain; any other value outside 1..limit-1 stops the walk.
    if (n < 1 || n >= limit) {
      r.add(from ? Where::Record : Where::Header, from, "free chain leads to record " + num(n) + " outside the file");
      break;
    }
    // on_chain marks each record as it is reached, so revisiting one means the chain is a cycle,
    // and the walk stops there instead of looping forever.
    if (on_chain[n]) {
      r.add(Where::Record, n, "free chain loops back to this record");
      break;
    }
    on_chain[n] = true;
    f.read(rec.data(), rec.size(), record_offset(n, h.record_length));
    // A chained record must start with the 32-bit value -1. Records shorter than 8 bytes cannot
    // hold both the mark and the link, so they always fail this check.
    if (rec.size() < 8 || load_i32(rec.data()) != -1) {
      r.add(Where::Record, n, "on the free chain without the deleted mark");
      break;
    }
    // Every byte after the first 8 must be zero; only the first nonzero byte is reported for each
    // record.
    for (std::size_t i = 8; i < rec.size(); ++i)
      if (rec[i] != 0) {
        r.add(Where::Record, n, "deleted record not cleared");
        break;
      }
    from = n;
    n = load_i32(rec.data() + REC_FREE_LINK);
  }
  // The chain was checked from its own side above; this pass catches deleted records that the
  // chain never reached.
  std::vector<bool> live = live_records(f, h);
  for (std::int32_t i = 1; i < limit; ++i)
    if (!live[i] && !on_chain[i]) r.add(Where::Record, i, "marked deleted but not on the free chain");
}

// Writes h only on success. Each failure is reported against the header, and a false return tells
// the caller to skip the remaining checks.
bool read_record_header(const ReadOnlyFile& f, RecordHeader& h, Report& r) {
  std::uint8_t bytes[REC_HEADER_SIZE];
  if (!f.ok()) {
    r.add(Where::Header, 0, "cannot be opened");
    return false;
  }
  if (!f.read(bytes, sizeof bytes, 0)) {
    r.add(Where::Header, 0, "shorter than the 10-byte header");
    return false;
  }
  h = load_record_header(bytes);
  return true;
}

// The live records of the record file the index checks compare with;
// `readable` is false when its header cannot be read.
struct LiveRecords {
  bool readable = false;
  std::vector<bool> live;
};
// Violations go to a discarded list because check_record_file reports them separately. readable is
// true whenever the header was read, even when its fields are invalid; live is then empty, so
// every indexed record counts as not live.
LiveRecords read_live_records(const std::string& record_path) {
  LiveRecords out;
  std::vector<CheckViolation> ignored;
  Report r{record_path, ignored};
  ReadOnlyFile f(record_path);
  RecordHeader h;
  if (read_record_header(f, h, r)) {
    out.readable = true;
    out.live = live_records(f, h);
  }
  return out;
}

// ---- index files -----------------------------------------------------------

class IndexChecker {
 public:
  // nodes_ is the smaller of next_node and the number of whole blocks in the file. For example,
  // next_node 10 with a 20480-byte file and 4096-byte blocks gives 5, so nodes 1..4 are checked.
  // Block 0 holds the header, so state_[0] is never used.
  IndexChecker(const ReadOnlyFile& f, const IndexHeader& h, Report& r)
      : f_(f),
        h_(h),
        r_(r),
        kl_(h.key_length),
        es_(entry_size(h.key_length)),
        nodes_(static_cast<std::int32_t>(std::min<std::int64_t>(h.next_node, f.size() / IDX_BLOCK_SIZE))),
        state_(static_cast<std::size_t>(nodes_), 0) {}

  // The free chain is walked first so that visit can flag nodes that are both free and in the
  // tree. Levels are compared only after the whole traversal, and the reachability and record
  // checks need both walks done.
  void run(const std::vector<bool>* live) {
    walk_free_chain();
    // A root of 0 means an empty tree, in which case both leaf pointers in the header must also be
    // 0.
    if (h_.root != 0) {
      visit(h_.root, 0, 0, nullptr, nullptr);
      check_levels();
    } else if (h_.first_leaf != 0 || h_.last_leaf != 0) {
      r_.add(Where::Header, 0, "empty tree with first_leaf " + num(h_.first_leaf) + " and last_leaf " + num(h_.last_leaf));
    }
    for (std::int32_t n = 1; n < nodes_; ++n)
      if (state_[n] == 0) r_.add(Where::Node, n, "neither reachable from the root nor on the free chain");
    check_records(live);
  }

 private:
  // Per-node state: visit overwrites Free with InTree after reporting the conflict, so each node
  // is reported as unreachable at most once.
  enum : std::uint8_t { Unseen = 0, InTree = 1, Free = 2 };
  // Holds a node's number together with its stored sibling links, so check_levels can compare them
  // with the actual left-to-right order.
  struct Node {
    std::int32_t number;
    std::int32_t prev, next;
  };

  // Node 0 is the header block, so valid node numbers start at 1.
  bool in_file(std::int32_t n) const { return n >= 1 && n < nodes_; }

  // Node n occupies block n. The read result is ignored because nodes_ only admits blocks that lie
  // wholly inside the file.
  void read_node(std::int32_t n, std::uint8_t* b) const {
    f_.read(b, IDX_BLOCK_SIZE, static_cast<std::int64_t>(n) * IDX_BLOCK_SIZE);
  }

  // A free node keeps its next link in the NODE_PARENT field, and every other byte of the block
  // must be zero.
  void walk_free_chain() {
    std::uint8_t b[IDX_BLOCK_SIZE];
    std::int32_t n = h_.free_node, from = 0;
    while (n != 0) {
      if (!in_file(n)) {
        r_.add(from ? Where::Node : Where::Header, from, "free chain leads to node " + num(n) + " outside the file");
        return;
      }
      if (state_[n] == Free) {
        r_.add(Where::Node, n, "free chain loops back to this node");
        return;
      }
      state_[n] = Free;
      read_node(n, b);
      for (int i = 0; i < IDX_BLOCK_SIZE; ++i)
        if (b[i] != 0 && (i < NODE_PARENT || i >= NODE_PARENT + 4)) {
          r_.add(Where::Node, n, "free node not cleared");
          break;
        }
      from = n;
      n = load_i32(b + NODE_PARENT);
    }
  }

  // Visits the subtree of node n; keys must lie within [low, high].
  void visit(std::int32_t n, std::int32_t expected_parent, int depth, const std::uint8_t* low, const std::uint8_t* high) {
    // Bounds the recursion depth; cycles themselves are caught by the InTree state below.
    if (depth > 64) {
      r_.add(Where::Node, n, "tree deeper than 64 levels");
      return;
    }
    // expected_parent is 0 only for the root, which the header points to.
    if (!in_file(n)) {
      r_.add(expected_parent ? Where::Node : Where::Header, expected_parent, "points to node " + num(n) + " outside the file");
      return;
    }
    // A node reached a second time is either shared by two parents or part of a cycle; returning
    // here stops its subtree from being walked again.
    if (state_[n] == InTree) {
      r_.add(Where::Node, n, "second reference to this node");
      return;
    }
    // The conflict is reported, but the node is still checked as a tree node.
    if (state_[n] == Free) r_.add(Where::Node, n, "in the tree and on the free chain");
    state_[n] = InTree;
    // The block is held in a vector, so a 4096-byte array is not kept on the stack at every
    // recursion level.
    std::vector<std::uint8_t> buffer(IDX_BLOCK_SIZE);
    std::uint8_t* b = buffer.data();
    read_node(n, b);
    NodeHeader nh = load_node_header(b);
    // Returning here leaves the node out of levels_ and leaves_, and its children are never
    // visited, so run later reports them as unreachable.
    if (nh.kind != NODE_LEAF && nh.kind != NODE_INTERNAL) {
      r_.add(Where::Node, n, "kind " + num(nh.kind) + " neither leaf nor internal");
      return;
    }
    if (nh.count < 1 || nh.count > h_.max_keys) {
      r_.add(Where::Node, n, "count " + num(nh.count) + " outside 1.." + num(h_.max_keys));
      return;
    }
    if (nh.parent != expected_parent)
      r_.add(Where::Node, n, "parent " + num(nh.parent) + " instead of " + num(expected_parent));
    // Children are visited left to right, so each level collects its nodes in key order.
    if (levels_.size() <= static_cast<std::size_t>(depth)) levels_.resize(static_cast<std::size_t>(depth) + 1);
    levels_[depth].push_back({n, nh.prev, nh.next});
    // Only the bytes past the count entries must be zero; the stale tail of a node that shrank
    // counts as a violation.
    for (int i = NODE_ENTRIES + nh.count * es_; i < IDX_BLOCK_SIZE; ++i)
      if (b[i] != 0) {
        r_.add(Where::Node, n, "bytes after the last entry not cleared");
        break;
      }
    // Entry i is a key of kl_ bytes followed by a 32-bit pointer: a record number in a leaf, a
    // child node number in an internal node.
    auto key = [&](int i) { return b + NODE_ENTRIES + i * es_; };
    auto ptr = [&](int i) { return load_i32(key(i) + kl_); };
    for (int i = 0; i < nh.count; ++i) {
      // Only a strict decrease is reported, so equal neighboring keys pass.
      if (i > 0 && compare_keys(key(i - 1), key(i), kl_) > 0)
        r_.add(Where::Node, n, "entry " + num(i) + " below the entry before it");
      // Bounds are inclusive and a null bound means unbounded. For an internal node with keys [K1,
      // K2], the children get [low, K1], [K1, K2] and [K2, high].
      if ((low && compare_keys(key(i), low, kl_) < 0) || (high && compare_keys(key(i), high, kl_) > 0))
        r_.add(Where::Node, n, "entry " + num(i) + " outside the bounds of its parent's separators");
    }
    if (nh.kind == NODE_LEAF) {
      // The first leaf reached fixes the expected depth, and every later leaf is compared with it.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      else if (leaf_depth_ != depth)
        r_.add(Where::Node, n, "leaf at depth " + num(depth) + ", other leaves at depth " + num(leaf_depth_));
      // The record of the separator before this leaf, then the entries.
      if (!leaves_.empty()) walk_.push_back({nh.left_pointer, n});
      else if (nh.left_pointer != 0) r_.add(Where::Node, n, "first leaf with left_pointer " + num(nh.left_pointer));
      leaves_.push_back(n);
      // Each leaf after the first first contributes its left_pointer record, then its entries, so
      // walk_ lists records in key order.
      for (int i = 0; i < nh.count; ++i) walk_.push_back({ptr(i), n});
      return;
    }
    // An internal node with count keys has count + 1 children: left_pointer first, then the
    // pointer stored in each entry.
    for (int j = 0; j <= nh.count; ++j) {
      std::int32_t c = j == 0 ? nh.left_pointer : ptr(j - 1);
      visit(c, n, depth + 1, j == 0 ? low : key(j - 1), j == nh.count ? high : key(j));
    }
  }

  // Within each level, a node's prev and next must name its actual neighbors, with 0 at both ends.
  // For example, the level [5, 9, 3] requires node 9 to have prev 5 and next 3.
  void check_levels() {
    for (const auto& level : levels_) {
      for (std::size_t i = 0; i < level.size(); ++i) {
        std::int32_t want_prev = i ? level[i - 1].number : 0;
        std::int32_t want_next = i + 1 < level.size() ? level[i + 1].number : 0;
        if (level[i].prev != want_prev)
          r_.add(Where::Node, level[i].number, "prev " + num(level[i].prev) + " instead of " + num(want_prev));
        if (level[i].next != want_next)
          r_.add(Where::Node, level[i].number, "next " + num(level[i].next) + " instead of " + num(want_next));
      }
    }
    // leaves_ is in left-to-right order, so its ends are the first and last leaves the header must
    // name.
    std::int32_t first = leaves_.empty() ? 0 : leaves_.front(), last = leaves_.empty() ? 0 : leaves_.back();
    if (h_.first_leaf != first) r_.add(Where::Header, 0, "first_leaf " + num(h_.first_leaf) + " instead of " + num(first));
    if (h_.last_leaf != last) r_.add(Where::Header, 0, "last_leaf " + num(h_.last_leaf) + " instead of " + num(last));
  }

  // Each record may appear only once in the walk. When live is given, each must also be live, and
  // each live record must appear. For example, with records 1 and 3 live and the walk {1, 2},
  // record 2 is reported as not live and record 3 as missing.
  void check_records(const std::vector<bool>* live) {
    std::set<std::int32_t> seen;
    for (const auto& [record, leaf] : walk_) {
      if (!seen.insert(record).second) r_.add(Where::Node, leaf, "record " + num(record) + " a second time in the leaf walk");
      // Numbers below 1 or past the end of live count as not live, which also covers an empty live
      // vector.
      if (live && (record < 1 || record >= static_cast<std::int32_t>(live->size()) || !(*live)[record]))
        r_.add(Where::Node, leaf, "record " + num(record) + " is not a live record");
    }
    if (!live) return;
    // Index 0 is skipped because record numbers start at 1.
    for (std::size_t i = 1; i < live->size(); ++i)
      if ((*live)[i] && !seen.count(static_cast<std::int32_t>(i)))
        r_.add(Where::Header, 0, "live record " + num(static_cast<long long>(i)) + " missing from the index");
  }

  // These are references, so the checker must not outlive the file, header and report it was built
  // with.
  const ReadOnlyFile& f_;
  const IndexHeader& h_;
  Report& r_;
  int kl_, es_;
  std::int32_t nodes_;  // node numbers below next_node that the file holds
  std::vector<std::uint8_t> state_;
  std::vector<std::vector<Node>> levels_;
  std::vector<std::int32_t> leaves_;
  std::vector<std::pair<std::int32_t, std::int32_t>> walk_;  // record, leaf
  // -1 means no leaf has been reached yet.
  int leaf_depth_ = -1;
};

}  // namespace

// Produces "file: header: message", or names the node or record number, as in "file: node 7:
// message".
std::string format_violation(const CheckViolation& v) {
  std::string where = v.where == Where::Header ? "header"
                      : v.where == Where::Node ? "node " + num(v.number)
                                               : "record " + num(v.number);
  return v.file + ": " + where + ": " + v.message;
}

// Any violation is added to out through the Report that refers to it.
std::vector<CheckViolation> check_record_file(const std::string& path) {
  std::vector<CheckViolation> out;
  Report r{path, out};
  ReadOnlyFile f(path);
  RecordHeader h;
  if (read_record_header(f, h, r)) check_records(f, h, r);
  return out;
}

namespace {

// check_index_file with the record file's live records read beforehand
// (nullptr: no record file to compare with).
std::vector<CheckViolation> check_index(const std::string& path, const std::string& record_path,
                                        const LiveRecords* records) {
  std::vector<CheckViolation> out;
  Report r{path, out};
  ReadOnlyFile f(path);
  if (!f.ok()) {
    r.add(Where::Header, 0, "cannot be opened");
    return out;
  }
  std::uint8_t bytes[IDX_HEADER_SIZE];
  // The file must hold the whole first block, not just the header bytes, because the header's
  // padding is checked below.
  if (f.size() < IDX_BLOCK_SIZE || !f.read(bytes, sizeof bytes, 0)) {
    r.add(Where::Header, 0, "shorter than one 4096-byte block");
    return out;
  }
  IndexHeader h = load_index_header(bytes);
  // Every later check depends on the key length, so an invalid value ends the check here.
  if (h.key_length < 1 || h.key_length > IDX_MAX_KEY_LENGTH) {
    r.add(Where::Header, 0, "key_length " + num(h.key_length) + " outside 1..155");
    return out;
  }
  // max_keys must equal the value derived from key_length, because the node count checks use it as
  // their upper bound.
  if (h.max_keys != max_keys_for(h.key_length)) {
    r.add(Where::Header, 0, "max_keys " + num(h.max_keys) + " instead of " + num(max_keys_for(h.key_length)));
    return out;
  }
  if (h.next_node < 1) {
    r.add(Where::Header, 0, "next_node " + num(h.next_node) + " below 1");
    return out;
  }
  // Unlike the field errors above, a short file does not stop the check; nodes_ limits the walk to
  // the blocks the file holds.
  if (f.size() < static_cast<std::int64_t>(h.next_node) * IDX_BLOCK_SIZE)
    r.add(Where::Header, 0, "file of " + num(f.size()) + " bytes shorter than its " + num(h.next_node) + " blocks");
  if (h.open_flag != 0) r.add(Where::Header, 0, "open_flag " + num(h.open_flag) + ": not closed properly");
  std::vector<std::uint8_t> block(IDX_BLOCK_SIZE);
  // Rereads block 0 so that everything after the header fields can be required to be zero.
  f.read(block.data(), block.size(), 0);
  for (int i = IDX_HEADER_SIZE; i < IDX_BLOCK_SIZE; ++i)
    if (block[i] != 0) {
      r.add(Where::Header, 0, "bytes after the header not zero");
      break;
    }
  // With no record file, live stays null and only the index's internal record checks run. An
  // unreadable record file is reported, and the tree is still checked.
  const std::vector<bool>* live = nullptr;
  if (records) {
    if (records->readable) live = &records->live;
    else r.add(Where::Header, 0, "record file " + record_path + " cannot be read");
  }
  // The checker is a temporary, so its references to f, h and r stay valid for the whole call.
  IndexChecker(f, h, r).run(live);
  return out;
}

}  // namespace

std::vector<CheckViolation> check_index_file(const std::string& path, const std::string& record_path) {
  // An empty record_path means there is no record file to compare the index with.
  if (record_path.empty()) return check_index(path, record_path, nullptr);
  LiveRecords records = read_live_records(record_path);
  return check_index(path, record_path, &records);
}

// Record-file violations come first, then each index's violations in the order of index_paths.
std::vector<CheckViolation> check_data_file(const std::string& record_path, const std::vector<std::string>& index_paths) {
  std::vector<CheckViolation> out = check_record_file(record_path);
  if (index_paths.empty()) return out;
  // Read once for all the index files.
  LiveRecords records = read_live_records(record_path);
  for (const auto& p : index_paths) {
    auto more = check_index(p, record_path, &records);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// ---- read-only access -----------------------------------------------------

RecordFileReader::~RecordFileReader() { io_close(fd_); }

// Any previously opened descriptor is closed first, so the same reader can be reopened. A false
// return means the file is unusable for reading records.
bool RecordFileReader::open(const std::string& path) {
  io_close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  std::uint8_t bytes[REC_HEADER_SIZE];
  if (io_read_at(fd_, bytes, sizeof bytes, 0) != static_cast<long>(sizeof bytes)) return false;
  header_ = load_record_header(bytes);
  if (header_.record_length <= 0 || header_.next_number < 1) return false;
  // Uses the same whole-record computation as record_limit, so read rejects records past the end
  // of the file.
  std::int64_t held = (std::max<std::int64_t>(0, io_file_size(fd_)) - REC_HEADER_SIZE) / header_.record_length + 1;
  limit_ = static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(header_.next_number, held)));
  return true;
}

// The buffer must hold record_length bytes, and only a complete read returns true.
bool RecordFileReader::read(std::int32_t n, void* buffer) const {
  if (fd_ < 0 || n < 1 || n >= limit_) return false;
  const auto size = static_cast<std::size_t>(header_.record_length);
  return io_read_at(fd_, buffer, size, record_offset(n, header_.record_length)) == static_cast<long>(size);
}

namespace {

// The in-order walk behind for_each_index_entry. A separator's record is
// known only at the leftmost leaf right of it, so the separator waits in
// `pending` until the walk reaches that leaf.
class EntryWalk {
 public:
  // seen_ has at least one slot, so a zero or negative next_node cannot produce an invalid vector
  // size.
  EntryWalk(const ReadOnlyFile& f, const IndexHeader& h, const std::function<bool(const IndexEntry&)>& visit)
      : f_(f),
        h_(h),
        visit_(visit),
        es_(entry_size(h.key_length)),
        nodes_(static_cast<std::int32_t>(std::min<std::int64_t>(h.next_node, f.size() / IDX_BLOCK_SIZE))),
        seen_(static_cast<std::size_t>(std::max<std::int32_t>(nodes_, 1)), false),
        pending_key_(static_cast<std::size_t>(h.key_length)) {}

  // false when the walk met a broken node; `stopped` tells a stop by visit.
  bool run() { return h_.root == 0 || node(h_.root, 0); }
  // Tells a stop requested by visit apart from a completed walk when run returns true.
  bool stopped() const { return stopped_; }

 private:
  // Applies the same structural checks as IndexChecker::visit, but gives up at the first failure;
  // seen_ stops cycles and shared nodes. A stop by visit returns true, so it is not mistaken for
  // damage.
  bool node(std::int32_t n, int depth) {
    if (depth > 64 || n < 1 || n >= nodes_ || seen_[n]) return false;
    seen_[n] = true;
    std::vector<std::uint8_t> b(IDX_BLOCK_SIZE);
    if (!f_.read(b.data(), b.size(), static_cast<std::int64_t>(n) * IDX_BLOCK_SIZE)) return false;
    NodeHeader nh = load_node_header(b.data());
    if ((nh.kind != NODE_LEAF && nh.kind != NODE_INTERNAL) || nh.count < 1 || nh.count > h_.max_keys) return false;
    auto key = [&](int i) { return b.data() + NODE_ENTRIES + i * es_; };
    auto ptr = [&](int i) { return load_i32(key(i) + h_.key_length); };
    if (nh.kind == NODE_LEAF) {
      // A waiting separator is emitted at the leftmost leaf to its right, using that leaf's
      // left_pointer as its record but the internal node and position where the key is stored.
      if (pending_) {
        pending_ = false;
        if (!emit(pending_key_.data(), nh.left_pointer, pending_node_, pending_position_)) return true;
      }
      for (int i = 0; i < nh.count; ++i)
        if (!emit(key(i), ptr(i), n, i)) return true;
      return true;
    }
    // For an internal node with keys [A, B], child 0 is walked first, then A becomes pending
    // before child 1 and B before child 2. The loop ends early once visit has stopped the walk.
    for (int j = 0; j <= nh.count && !stopped_; ++j) {
      if (j > 0) {
        // The key is copied into one shared slot so that emit can read it after the walk has
        // descended into other nodes.
        std::copy(key(j - 1), key(j - 1) + h_.key_length, pending_key_.begin());
        pending_ = true;
        pending_node_ = n;
        pending_position_ = j - 1;
      }
      // A broken child ends the whole walk with false.
      if (!node(j == 0 ? nh.left_pointer : ptr(j - 1), depth + 1)) return false;
    }
    return true;
  }

  // Once stopped, no further entries are passed to visit, and false tells every caller to unwind.
  bool emit(const std::uint8_t* key, std::int32_t record, std::int32_t node, int position) {
    if (stopped_) return false;
    stopped_ = !visit_(IndexEntry{key, record, node, position});
    return !stopped_;
  }

  const ReadOnlyFile& f_;
  const IndexHeader& h_;
  // A reference to the caller's function, which must outlive the walk.
  const std::function<bool(const IndexEntry&)>& visit_;
  int es_;
  std::int32_t nodes_;
  std::vector<bool> seen_;
  std::vector<std::uint8_t> pending_key_;
  bool pending_ = false;
  std::int32_t pending_node_ = 0;
  int pending_position_ = 0;
  bool stopped_ = false;
};

}  // namespace

// Only the header's length is checked here; its fields are returned unvalidated.
bool read_index_header(const std::string& path, IndexHeader& header) {
  ReadOnlyFile f(path);
  std::uint8_t bytes[IDX_HEADER_SIZE];
  if (!f.ok() || !f.read(bytes, sizeof bytes, 0)) return false;
  header = load_index_header(bytes);
  return true;
}

// Applies the header checks that EntryWalk needs before walking.
bool for_each_index_entry(const std::string& path, const std::function<bool(const IndexEntry&)>& visit) {
  ReadOnlyFile f(path);
  std::uint8_t bytes[IDX_HEADER_SIZE];
  if (!f.ok() || f.size() < IDX_BLOCK_SIZE || !f.read(bytes, sizeof bytes, 0)) return false;
  IndexHeader h = load_index_header(bytes);
  if (h.key_length < 1 || h.key_length > IDX_MAX_KEY_LENGTH || h.max_keys != max_keys_for(h.key_length)) return false;
  EntryWalk walk(f, h, visit);
  // Returns true when the walk completes or visit stops it, and false when the file cannot be read
  // or a broken node ends the walk.
  return walk.run() || walk.stopped();
}

}  // namespace kv
