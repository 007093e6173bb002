// Index files: one B-tree of fixed-length keys per file, each key paired
// with a 32-bit record number of a record file. Byte layout: db/format.h.
//
// Up to 10 index files are open at once, each in a slot 0 to 9 holding its
// descriptor, its header (authoritative while open; written to the file
// only by idx_open, which sets open_flag 1, and idx_close, which clears it)
// and its current position.
//
// NodeCache: every node (blocks 1 up) is read and written through one
// write-back cache of 4096-byte buffers shared by all open index files.
// Its buffer count is fixed when it is set up, at the first idx_open after
// start or after an idx_close: with more than 49152 bytes of free memory it
// is (free - 32768) / 4096 - 1, at most the cache's limit (100 unless
// cache_set_limit says otherwise; a program that adds records in bulk sets
// it from the machine's memory, see cache_buffers_for); otherwise it keeps
// its previous value (5 at start). On each miss every buffer in use ages by 1 and the oldest
// buffer (lowest index among equals) is the victim; a hit only resets the
// used buffer's age. Ages are kept as the miss at which each buffer was
// last used, and the buffers in victim order, (that miss, buffer index),
// in a list: a hit costs the same with 5 buffers or with thousands, and a
// miss sorts only the buffers used since the miss before.
//
// Write-back: a dirty victim is written back before its buffer is reused.
// Closing any index file (and idx_flush_all) writes back every dirty buffer
// in file order, sorted by file and node, each run of consecutive nodes in
// one pwritev, and closing releases the cache, so index files are closed
// all together. The bytes each file ends with do not depend on the buffer
// count or on the order of write-backs.
//
// The tree operations work on the "current index" (the slot passed to the
// operation) and on one shared work node; they are not reentrant.
//
// A position is (leaf node, p) with p from 0 to the leaf's count: p >= 1
// names entry p - 1; p = 0 names the key just before the leaf's first
// entry, a separator higher up whose record number is the leaf's
// left_pointer. (first leaf, 0) stands before the first key. Node 0 means
// no position.
//
// Damaged files: a header with impossible values is refused by idx_open.
// A node that breaks the format when read (kind not 0/1, count outside
// 0..max_keys, a link or child outside the file, a parent that does not
// point back, a descent or walk that does not end) is the fatal
// DB_INDEX_CORRUPT, never a crash or an endless loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/format.h"

namespace kv {

constexpr int IDX_MAX_OPEN = 10;
constexpr int CACHE_MAX_BUFFERS = 100;     // the limit unless cache_set_limit changes it
constexpr int CACHE_LIMIT_FLOOR = 3;         // the fewest a limit may say
constexpr int CACHE_LIMIT_CEILING = 262144;  // 1 GB of buffers: the most a limit may say
constexpr int CACHE_START_BUFFERS = 5;
constexpr long CACHE_MEMORY_THRESHOLD = 49152;  // more than this: recompute count
constexpr long CACHE_MEMORY_RESERVE = 32768;    // left free for everything else

struct Position {
  std::int32_t node = 0;  // leaf node number; 0 = no position
  int p = 0;              // 0 .. count of that leaf
  bool operator==(const Position&) const = default;
};

struct IndexSlot {
  int fd = -1;  // -1: slot free
  bool read_only = false;  // opened for reading: nothing is ever written
  IndexHeader header;
  // next_node when the file was opened: the file holds every node below
  // it; nodes allocated since reach the file when written back.
  std::int32_t nodes_at_open = 0;
  Position current;
  // Consecutive leaf moves in one direction since the last positioning;
  // more than the file has nodes means the leaf chain loops (corrupt).
  std::int32_t walk_leaf_moves = 0;
  int walk_direction = 0;
  bool is_open() const { return fd >= 0; }
};

struct CacheEntry {
  std::uint8_t* buffer = nullptr;  // IDX_BLOCK_SIZE bytes of NodeCache::block while set up
  std::int32_t node = 0;           // node held; 0 = empty
  int owner = -1;                  // descriptor of the index file
  std::uint64_t last_use = 0;      // the miss (NodeCache::epoch) of its last use
  bool dirty = false;
};

// The memory of the cache's buffers: one anonymous mapping, aligned to
// and advised for huge pages when it is that large, so that a descent
// through a big cache does not miss the address-translation cache on
// every node.
class CacheBlock {
 public:
  CacheBlock() = default;
  // `bytes` of zeroed memory; false when the system has none.
  bool map(std::size_t bytes);
  void release();
  std::uint8_t* get() const { return at_; }
  CacheBlock(const CacheBlock&) = delete;
  CacheBlock& operator=(const CacheBlock&) = delete;
  ~CacheBlock() { release(); }

 private:
  std::uint8_t* at_ = nullptr;
  std::size_t size_ = 0;
};

struct NodeCache {
  std::vector<CacheEntry> entries;  // `count` of them while set up
  int count = CACHE_START_BUFFERS;  // buffers in use
  int limit = CACHE_MAX_BUFFERS;    // the most buffers a set-up takes
  bool set_up = false;
  long misses = 0;       // statistics for tests and benchmarks
  long disk_reads = 0;
  long disk_writes = 0;  // nodes written back
  long write_calls = 0;  // system calls that wrote them
  std::uint64_t loads = 0;  // nodes read from files since start; never reset
  std::uint64_t epoch = 0;  // misses since the set-up: a buffer's age is epoch - last_use
  // Victim order. Buffers last used before the current miss (last_use <
  // epoch) are in a doubly linked list in order of (last_use, buffer
  // number), the oldest first: older[b] and younger[b] are buffer b's
  // neighbours in it (-1 none). Buffers used since (last_use == epoch) are
  // listed in `recent` as they came; the next miss sorts them by number
  // onto the young end of the list, after which the list's oldest buffer
  // is the victim.
  std::vector<int> older, younger, recent;
  int oldest = -1, youngest = -1;
  // The buffers, one mapping while set up (see CacheBlock).
  CacheBlock block;
  // Side index that finds a buffer by (owner, node) without scanning them
  // all: open addressing with linear probing, at least twice as many
  // slots as buffers. It only finds buffers; ages, victims and write-back
  // work on the buffers alone.
  std::vector<std::uint32_t> map;    // buffer number + 1; 0 = empty
  unsigned map_bits = 0;
  CacheEntry* last_fetched = nullptr;  // buffer of the latest lookup
  // The free-memory reading the next set-up uses instead of measuring
  // (tests); negative: measure.
  long free_memory_for_test = -1;
};

// A node buffer of the tree operations: one block with room for one entry
// too many, which a node holds for a moment while it overflows.
constexpr int NODE_BUFFER_SIZE = IDX_BLOCK_SIZE + IDX_MAX_KEY_LENGTH + 4;
using NodeBuffer = std::uint8_t[NODE_BUFFER_SIZE];

// Nodes that a tree operation touches beside its work node, so that
// nothing is allocated per key.
struct SideNodes {
  alignas(8) NodeBuffer left_neighbour;   // the prev neighbour
  alignas(8) NodeBuffer right_neighbour;  // the next neighbour
  alignas(8) NodeBuffer parent_node;      // the parent in redistribution and merge
  alignas(8) NodeBuffer split_node;       // the new node of a split; descents on the side
};

// Why the last idx_open returned -1.
enum class IdxOpenFailure { None, NoSlot, CannotOpen, CannotRead, OpenFlagSet, BadHeader };

// All index-file state of the engine (db/engine.h).
struct IndexTable {
  IndexSlot slots[IDX_MAX_OPEN];
  IdxOpenFailure last_open_failure = IdxOpenFailure::None;
  NodeCache cache;
  int current = -1;  // the current index (slot)
  alignas(8) NodeBuffer work;    // the work node
  std::int32_t work_number = 0;  // node held by the work node (0 none)
  int work_slot = -1;            // ... of this index
  // The work node is an unchanged copy of that node's cache buffer, taken
  // by a reading operation when cache.loads was work_loads. As long as no
  // node has been loaded since (so no buffer changed hands) and none has
  // been written, a reading operation may use the work node as it is.
  bool work_clean = false;
  std::uint64_t work_loads = 0;
  SideNodes side;
};
IndexTable& idx_table();
// Closes every descriptor without writing anything, releases the cache
// and resets the buffer count to 5 and the limit to 100 (tests; last
// resort after a failure while closing).
void idx_reset_state();

// ---- files -----------------------------------------------------------------

// Writes a new, empty index file of one 4096-byte block: key_length at 4,
// max_keys at 6, next_node 1 at 12, all else 0. Replaces any file of the
// name; takes no slot. Fails: fatal DB_DISK_ERROR.
void idx_create(const std::string& path, int key_length);

// How idx_open treats the file.
struct IdxOpenOptions {
  bool read_only = false;       // opened for reading; nothing is ever written
  bool leftover_flag_ok = false;  // an open_flag already set is accepted (the
                                  // caller knows no live process has the file)
  bool mark_open = true;        // write open_flag 1 now (else idx_mark_open)
};

// Sets up the cache if needed, opens the file in the lowest free slot,
// refuses it (-1, file untouched, DbError untouched) when no slot is free,
// it cannot be opened, reading its header fails, its open_flag is not 0
// (unless leftover_flag_ok), or its header is impossible (shorter than 26
// bytes, key_length not 1..155, max_keys not 4076 / (key_length + 4), node
// numbers outside the file, file shorter than next_node blocks); see
// last_open_failure. Otherwise, unless read-only or told not to, writes
// open_flag 1 to the file, and returns the slot with no current position.
// Header write fails: fatal DB_DISK_ERROR.
int idx_open(const std::string& path, const IdxOpenOptions& options = {});
// Writes open_flag 1 to the file of an open, writable slot. Header write
// fails: fatal DB_DISK_ERROR.
void idx_mark_open(int slot);

// Releases the cache (all dirty nodes of all files reach their files),
// writes the header with open_flag 0 (nothing for a read-only slot),
// closes the file, frees the slot. -1 for a slot out of range or not open.
int idx_close(int slot);
// Closes the file without writing anything and frees the slot; the cache
// forgets the slot's nodes, written or not.
void idx_drop(int slot);
// Writes back every dirty node of every open index (the cache stays set
// up) and the header of every open, writable index as it stands. A write
// fails: fatal DB_DISK_ERROR.
void idx_flush_all();

const IndexHeader* idx_header(int slot);  // nullptr for a bad slot
Position idx_position(int slot);          // {0, 0} for a bad slot

// ---- node cache and allocation (on the current index) ------------------------

// Makes `slot` the current index (tree operations do this themselves).
void idx_set_current(int slot);
// Copies node n of the current index into a 4096-byte destination, from
// the cache or, on a miss, from the file. n outside 1..next_node-1:
// fatal DB_INDEX_CORRUPT. On a miss, a read that fails is the fatal
// DB_DISK_ERROR, and a file that ends before the end of a node it held at
// open the fatal DB_INDEX_CORRUPT; nothing of such a node stays in the
// cache. (A node allocated since the open and not yet written back reads
// as the fresh all-zero node.)
void cache_read_node(std::int32_t n, void* destination);
// Stores 4096 bytes as node n of the current index in the cache (dirty);
// nothing is written to the file now.
void cache_write_node(std::int32_t n, const void* source);
// The cache buffer of node n of the current index, found or loaded exactly
// as cache_read_node does (same ages, victim and write-back), without the
// copy. Valid until the next cache operation; the caller only reads it.
const std::uint8_t* cache_node(std::int32_t n);
// The same buffer for a change made in place: found or loaded as
// cache_node does, and marked dirty as cache_write_node would mark it (on
// a hit the two see the same ages). Valid until the next cache operation.
std::uint8_t* cache_change_node(std::int32_t n);
// A node number for a new node: the head of the free-node chain, else
// next_node (which grows by 1). The caller writes the whole node.
std::int32_t node_alloc();

const NodeCache& cache_state();
// The age of buffer b: misses since its last use (as the ages above).
int cache_buffer_age(int b);
// The most buffers the next set-ups take (CACHE_LIMIT_FLOOR to
// CACHE_LIMIT_CEILING; other values are brought into that range).
// idx_reset_state puts it back to CACHE_MAX_BUFFERS.
void cache_set_limit(int buffers);
// How a program uses the cache, for the size it takes by default:
//   Bulk      it walks the history and adds many records (kvapply): the
//             inserts land all over the indexes, and every node kept saves
//             a read and a write later;
//   Ordinary  it pages through the history or walks it once (kvbrowse,
//             kvreport, kvexport): a walk visits each node once, so a
//             larger cache keeps nothing it reads again and only costs a
//             page fault for each buffer the first walk fills.
enum class CacheUse { Bulk, Ordinary };
// The limit a program gives its cache: `setting` (the KV_CACHE_MB
// environment variable: megabytes, 1 to 1024) when it holds a whole number
// in range; else, for Bulk use, CACHE_DEFAULT_MEGABYTES but no more than
// an eighth of `available` bytes; never fewer than CACHE_MAX_BUFFERS
// buffers, the size Ordinary use takes.
constexpr int CACHE_DEFAULT_MEGABYTES = 56;
int cache_buffers_for(const char* setting, long available, CacheUse use);
// The memory the machine has available now (MemAvailable), in bytes.
long cache_available_memory();
// Test hook: the free-memory reading the next cache set-up uses (bytes);
// a negative value restores the real measurement.
void cache_set_free_memory_for_test(long bytes);

// ---- search and walking ----------------------------------------------------
// Keys are read as exactly key_length bytes. Record numbers: 0 = none.

// First record, in key order, whose key equals `key`; 0 if none. Sets the
// current position (unless the tree is empty): on the first equal key, or
// after a miss on the first greater key (none when all keys are smaller).
std::int32_t idx_find(int slot, const void* key);
// Move the current position; return the record number there, or 0 when
// there is nothing to move to. idx_next at the last key stays there;
// idx_prev at the first key moves to (first leaf, 0) and returns 0. Without
// a position idx_next starts at the first key, idx_prev at the last.
std::int32_t idx_first(int slot);
std::int32_t idx_last(int slot);
std::int32_t idx_next(int slot);
std::int32_t idx_prev(int slot);
// Copies the key at the current position (key_length bytes, no
// terminator). Must directly follow the move that set the position.
void idx_current_key(int slot, void* destination);
// The same after rereading the current node; nothing without a position.
void idx_reread_key(int slot, void* destination);
// Record number at the current position; 0 without a position.
std::int32_t idx_current_record(int slot);

// ---- insert and delete -----------------------------------------------------

// Inserts (key, record). Returns 0; -1 when `unique` and an equal key
// exists (nothing changes), or for a slot out of range or not open. The
// current position becomes the new entry.
int idx_insert(int slot, const void* key, std::int32_t record, bool unique);
// Removes the pair (key, record). Returns 0, also when the pair is not in
// the tree (nothing changes); -1 for a bad slot. The current position is
// left on the key before the removed one, or on its successor when the
// removed key was a separator.
int idx_delete(int slot, const void* key, std::int32_t record);

// Evens out the entries of two neighbour nodes under one parent (left
// gets total / 2), moving the separator through the parent and the
// current position along with its entry; insert and delete use it, and it
// is callable on its own for tests. Writes both nodes and the parent.
void idx_redistribute(int slot, std::int32_t left, std::int32_t right);

}  // namespace kv
