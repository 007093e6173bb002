// Index files, the shared node cache and node allocation.
#include "db/index_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "db/early_writeback.h"
#include "db/engine.h"
#include "db/journal.h"

namespace kv {

namespace {

unsigned map_home(const NodeCache& c, int owner, std::int32_t node) {
  std::uint32_t h = static_cast<std::uint32_t>(node) * 0x9E3779B1u ^ static_cast<std::uint32_t>(owner) * 0x85EBCA77u;
  return (h * 0x9E3779B1u) >> (32 - c.map_bits);
}
unsigned map_mask(const NodeCache& c) { return static_cast<unsigned>(c.map.size()) - 1; }

CacheEntry* map_find(NodeCache& c, int owner, std::int32_t node) {
  const unsigned mask = map_mask(c);
  for (unsigned i = map_home(c, owner, node); c.map[i] != 0; i = (i + 1) & mask) {
    CacheEntry& e = c.entries[c.map[i] - 1];
    if (e.node == node && e.owner == owner) return &e;
  }
  return nullptr;
}

void map_insert(NodeCache& c, int b) {
  const CacheEntry& e = c.entries[static_cast<std::size_t>(b)];
  const unsigned mask = map_mask(c);
  unsigned i = map_home(c, e.owner, e.node);
  while (c.map[i] != 0) i = (i + 1) & mask;
  c.map[i] = static_cast<std::uint32_t>(b + 1);
}

// Removes buffer b (listed under the node it holds) and closes the gap, so
// that every remaining buffer stays reachable from its home slot.
void map_erase(NodeCache& c, int b) {
  const CacheEntry& e = c.entries[static_cast<std::size_t>(b)];
  const unsigned mask = map_mask(c);
  unsigned i = map_home(c, e.owner, e.node);
  while (c.map[i] != static_cast<std::uint32_t>(b + 1)) {
    if (c.map[i] == 0) return;
    i = (i + 1) & mask;
  }
  c.map[i] = 0;
  for (unsigned k = (i + 1) & mask; c.map[k] != 0; k = (k + 1) & mask) {
    const CacheEntry& o = c.entries[c.map[k] - 1];
    unsigned home = map_home(c, o.owner, o.node);
    // It stays at k when its home lies cyclically in (i, k].
    bool stays = i < k ? (home > i && home <= k) : (home > i || home <= k);
    if (stays) continue;
    c.map[i] = c.map[k];
    c.map[k] = 0;
    i = k;
  }
}

// ---- ages: the victim order (see NodeCache) ---------------------------------

// Marks buffer b used now (age 0): out of the list, into the recent ones.
void touch(NodeCache& c, CacheEntry& e) {
  if (e.last_use == c.epoch) return;  // already among the recent ones
  e.last_use = c.epoch;
  const auto b = static_cast<std::size_t>(&e - c.entries.data());
  const int before = c.older[b], after = c.younger[b];
  (before >= 0 ? c.younger[static_cast<std::size_t>(before)] : c.oldest) = after;
  (after >= 0 ? c.older[static_cast<std::size_t>(after)] : c.youngest) = before;
  c.recent.push_back(static_cast<int>(b));
}

// A miss: every buffer ages by one. The recent ones, equally old now and
// younger than all others, join the young end of the list by number.
void age_all(NodeCache& c) {
  ++c.epoch;
  std::sort(c.recent.begin(), c.recent.end());
  for (int b : c.recent) {
    const auto i = static_cast<std::size_t>(b);
    c.older[i] = c.youngest;
    c.younger[i] = -1;
    (c.youngest >= 0 ? c.younger[static_cast<std::size_t>(c.youngest)] : c.oldest) = b;
    c.youngest = b;
  }
  c.recent.clear();
}

IndexSlot* open_slot(IndexTable& table, int slot) {
  if (slot < 0 || slot >= IDX_MAX_OPEN || !table.slots[slot].is_open()) return nullptr;
  return &table.slots[slot];
}
IndexSlot* open_slot(int slot) { return open_slot(idx_table(), slot); }

IndexSlot& current_slot(IndexTable& table) {
  IndexSlot* s = open_slot(table, table.current);
  if (!s) db_fatal(DB_INDEX_CORRUPT);  // a node operation without an open index
  return *s;
}

bool header_plausible(const IndexHeader& h, std::int64_t file_size) {
  if (h.key_length < 1 || h.key_length > IDX_MAX_KEY_LENGTH) return false;
  if (h.max_keys != max_keys_for(h.key_length)) return false;
  if (h.next_node < 1 || file_size < static_cast<std::int64_t>(h.next_node) * IDX_BLOCK_SIZE) return false;
  auto inside = [&](std::int32_t n) { return n >= 0 && n < h.next_node; };
  if (!inside(h.root) || !inside(h.free_node) || !inside(h.first_leaf) || !inside(h.last_leaf)) return false;
  return (h.root == 0) == (h.first_leaf == 0) && (h.root == 0) == (h.last_leaf == 0);
}

bool write_header(const IndexSlot& s) {
  std::uint8_t bytes[IDX_HEADER_SIZE];
  store_index_header(bytes, s.header);
  return io_write_at(s.fd, bytes, sizeof bytes, 0) == IDX_HEADER_SIZE;
}

// Copies the original bytes of every dirty node into the journal, so that
// one journal sync covers all the write-backs to come.
void protect_dirty_nodes(const NodeCache& c) {
  for (int b = 0; b < c.count; ++b) {
    const CacheEntry& e = c.entries[static_cast<std::size_t>(b)];
    if (e.dirty && !journal_protect(e.owner, static_cast<std::int64_t>(e.node) * IDX_BLOCK_SIZE, IDX_BLOCK_SIZE))
      db_fatal_io(DB_DISK_ERROR);
  }
}

// Node `node` of the index file at fd was just written back. When it was in
// the file at the open, the file is being changed in place, and its pages
// go to the disk early (db/early_writeback.h).
void write_back_early(int fd, std::int32_t node) {
  if (io_hooks_active()) return;
  for (const IndexSlot& s : idx_table().slots)
    if (s.fd == fd) {
      if (node < s.nodes_at_open) writeback_soon(fd);
      return;
    }
}

// Writes back the dirty buffers listed in `batch`, in file order: sorted by
// file and node, each run of consecutive nodes of one file in one write.
// The journal holds every overwritten node's original bytes durably first.
void write_back(NodeCache& c, std::vector<CacheEntry*>& batch) {
  std::sort(batch.begin(), batch.end(), [](const CacheEntry* a, const CacheEntry* b) {
    return a->owner != b->owner ? a->owner < b->owner : a->node < b->node;
  });
  for (const CacheEntry* e : batch)
    if (!journal_covers(e->owner, static_cast<std::int64_t>(e->node) * IDX_BLOCK_SIZE, IDX_BLOCK_SIZE)) {
      protect_dirty_nodes(c);
      break;
    }
  std::vector<IoPiece> pieces;
  for (std::size_t i = 0; i < batch.size();) {
    std::size_t j = i + 1;
    while (j < batch.size() && batch[j]->owner == batch[i]->owner && batch[j]->node == batch[j - 1]->node + 1) ++j;
    pieces.clear();
    for (std::size_t k = i; k < j; ++k) pieces.push_back({batch[k]->buffer, IDX_BLOCK_SIZE});
    const auto bytes = static_cast<long>((j - i) * IDX_BLOCK_SIZE);
    ++c.write_calls;
    if (io_write_pieces_at(batch[i]->owner, pieces.data(), pieces.size(),
                           static_cast<std::int64_t>(batch[i]->node) * IDX_BLOCK_SIZE) != bytes)
      db_fatal_io(DB_DISK_ERROR);
    write_back_early(batch[i]->owner, batch[i]->node);
    for (std::size_t k = i; k < j; ++k) {
      batch[k]->dirty = false;
      ++c.disk_writes;
    }
    i = j;
  }
  batch.clear();
}

void write_back_one(NodeCache& c, CacheEntry& e) {
  const std::int64_t offset = static_cast<std::int64_t>(e.node) * IDX_BLOCK_SIZE;
  if (!journal_covers(e.owner, offset, IDX_BLOCK_SIZE)) protect_dirty_nodes(c);
  ++c.disk_writes;
  ++c.write_calls;
  if (io_write_at(e.owner, e.buffer, IDX_BLOCK_SIZE, offset) != IDX_BLOCK_SIZE) db_fatal_io(DB_DISK_ERROR);
  write_back_early(e.owner, e.node);
  e.dirty = false;
}

// Every dirty buffer reaches its file.
void write_back_all(NodeCache& c) {
  std::vector<CacheEntry*> batch;
  for (int b = 0; b < c.count; ++b)
    if (c.entries[static_cast<std::size_t>(b)].dirty) batch.push_back(&c.entries[static_cast<std::size_t>(b)]);
  write_back(c, batch);
}

// Closes a slot's file and frees the slot (nothing written).
void forget_slot(IndexTable& table, int slot) {
  IndexSlot& s = table.slots[slot];
  io_close(s.fd);
  s = IndexSlot{};
  if (table.current == slot) table.current = -1;
  table.work_number = 0;
  table.work_clean = false;
}

long measured_free_memory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
    std::fclose(f);
    if (kb >= 0) return kb > LONG_MAX / 1024 ? LONG_MAX : kb * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return pages > LONG_MAX / size ? LONG_MAX : pages * size;
  return 0;
}

void cache_set_up(NodeCache& c) {
  long amount = c.free_memory_for_test >= 0 ? c.free_memory_for_test : measured_free_memory();
  if (amount > CACHE_MEMORY_THRESHOLD) {
    long n = (amount - CACHE_MEMORY_RESERVE) / IDX_BLOCK_SIZE - 1;
    c.count = static_cast<int>(n > c.limit ? c.limit : n);
  }
  const auto count = static_cast<std::size_t>(c.count);
  try {
    c.entries.assign(count, CacheEntry{});
    c.older.assign(count, -1);
    c.younger.assign(count, -1);
    c.recent.clear();
    c.recent.reserve(count);
    c.map_bits = 1;
    while ((std::size_t{1} << c.map_bits) < 2 * count) ++c.map_bits;
    c.map.assign(std::size_t{1} << c.map_bits, 0u);
    if (!c.block.map(count * IDX_BLOCK_SIZE)) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    db_fatal(DB_NO_MEMORY);
  }
  c.last_fetched = nullptr;
  c.epoch = 0;
  c.oldest = c.youngest = -1;
  for (std::size_t i = 0; i < count; ++i) {
    c.entries[i].buffer = c.block.get() + i * IDX_BLOCK_SIZE;
    c.recent.push_back(static_cast<int>(i));  // all of age 0
  }
  c.set_up = true;
}

void cache_drop(IndexTable& table) {
  NodeCache& c = table.cache;
  c.block.release();
  c.entries.clear();
  c.older.clear();
  c.younger.clear();
  c.recent.clear();
  c.oldest = c.youngest = -1;
  c.map.clear();
  c.last_fetched = nullptr;
  c.set_up = false;
  table.work_clean = false;
}

void cache_release(IndexTable& table) {
  write_back_all(table.cache);
  cache_drop(table);
}

// The oldest buffer after aging (the first of equals), written back first
// when dirty.
CacheEntry& cache_victim(NodeCache& c) {
  ++c.misses;
  age_all(c);
  CacheEntry& victim = c.entries[static_cast<std::size_t>(c.oldest)];
  if (victim.dirty) write_back_one(c, victim);
  return victim;
}

// Node n of the current index in the cache; on a miss it takes the victim
// buffer and, when `load`, reads the node from the file into it. n must be
// a node of the file.
CacheEntry& cache_fetch(std::int32_t n, bool load) {
  IndexTable& t = idx_table();
  IndexSlot& s = current_slot(t);
  NodeCache& c = t.cache;
  if (!c.set_up || n < 1 || n >= s.header.next_node) db_fatal(DB_INDEX_CORRUPT);
  // Walks ask for the same node again and again: try the last one first.
  CacheEntry* e = c.last_fetched;
  if (!e || e->node != n || e->owner != s.fd) e = map_find(c, s.fd, n);
  if (!e) {
    e = &cache_victim(c);
    int b = static_cast<int>(e - c.entries.data());
    if (e->node != 0) map_erase(c, b);
    if (load) {
      ++c.disk_reads;
      ++c.loads;
      long got = io_read_at(s.fd, e->buffer, IDX_BLOCK_SIZE, static_cast<std::int64_t>(n) * IDX_BLOCK_SIZE);
      // A node allocated since the open may not have reached the file yet:
      // it reads as the fresh all-zero node. Every other node must arrive
      // whole; the buffer of one that did not is left empty.
      if (got < 0 || (got != IDX_BLOCK_SIZE && n < s.nodes_at_open)) {
        e->node = 0;
        e->owner = -1;
        e->dirty = false;
        touch(c, *e);
        db_fatal_io(got < 0 ? DB_DISK_ERROR : DB_INDEX_CORRUPT);
      }
    }
    e->node = n;
    e->owner = s.fd;
    map_insert(c, b);
  }
  touch(c, *e);
  c.last_fetched = e;
  return *e;
}

}  // namespace

IndexTable& idx_table() { return engine().indexes; }

bool CacheBlock::map(std::size_t bytes) {
  release();
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  const bool huge = bytes >= HUGE_PAGE;
  // A huge page only backs an aligned stretch: map one more and trim.
  const std::size_t length = huge ? bytes + HUGE_PAGE : bytes;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* start = static_cast<std::uint8_t*>(p);
  if (huge) {
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    std::uint8_t* aligned = start + ((HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE);
    if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    std::uint8_t* end = start + length;
    if (end > aligned + bytes) ::munmap(aligned + bytes, static_cast<std::size_t>(end - (aligned + bytes)));
    start = aligned;
    ::madvise(start, bytes, MADV_HUGEPAGE);  // advice only: ordinary pages serve as well
  }
  at_ = start;
  size_ = bytes;
  return true;
}

void CacheBlock::release() {
  if (at_) ::munmap(at_, size_);
  at_ = nullptr;
  size_ = 0;
}

void idx_reset_state() {
  IndexTable& table = idx_table();
  for (auto& s : table.slots) {
    io_close(s.fd);
    s = IndexSlot{};
  }
  cache_drop(table);
  table.cache.count = CACHE_START_BUFFERS;
  table.cache.limit = CACHE_MAX_BUFFERS;
  table.cache.misses = table.cache.disk_reads = table.cache.disk_writes = table.cache.write_calls = 0;
  table.current = -1;
  table.last_open_failure = IdxOpenFailure::None;
  table.work_number = 0;
  table.work_slot = -1;
  table.work_clean = false;
}

void cache_set_free_memory_for_test(long bytes) { idx_table().cache.free_memory_for_test = bytes; }
const NodeCache& cache_state() { return idx_table().cache; }

int cache_buffer_age(int b) {
  const NodeCache& c = idx_table().cache;
  if (b < 0 || b >= static_cast<int>(c.entries.size())) return 0;
  const std::uint64_t age = c.epoch - c.entries[static_cast<std::size_t>(b)].last_use;
  return age > SHRT_MAX ? SHRT_MAX : static_cast<int>(age);
}

void cache_set_limit(int buffers) {
  idx_table().cache.limit = std::clamp(buffers, CACHE_LIMIT_FLOOR, CACHE_LIMIT_CEILING);
}

int cache_buffers_for(const char* setting, long available, CacheUse use) {
  constexpr long MEGABYTE = 1L << 20;
  constexpr long BUFFERS_PER_MEGABYTE = MEGABYTE / IDX_BLOCK_SIZE;
  if (setting && *setting) {
    char* end = nullptr;
    errno = 0;
    const long megabytes = std::strtol(setting, &end, 10);
    if (errno == 0 && *end == '\0' && megabytes >= 1 && megabytes <= 1024)
      return static_cast<int>(megabytes * BUFFERS_PER_MEGABYTE);
  }
  if (use == CacheUse::Ordinary) return CACHE_MAX_BUFFERS;
  long bytes = std::min(CACHE_DEFAULT_MEGABYTES * MEGABYTE, std::max(0L, available) / 8);
  return static_cast<int>(std::max<long>(bytes / IDX_BLOCK_SIZE, CACHE_MAX_BUFFERS));
}

long cache_available_memory() { return measured_free_memory(); }

void idx_create(const std::string& path, int key_length) {
  std::uint8_t block[IDX_BLOCK_SIZE] = {};
  IndexHeader h;
  h.key_length = static_cast<std::int16_t>(key_length);
  h.max_keys = static_cast<std::int16_t>(max_keys_for(key_length));
  h.next_node = 1;
  store_index_header(block, h);
  if (!io_create_file(path, block, sizeof block)) db_fatal_io(DB_DISK_ERROR);
}

int idx_open(const std::string& path, const IdxOpenOptions& options) {
  IndexTable& table = idx_table();
  if (!table.cache.set_up) cache_set_up(table.cache);
  auto refuse = [&](IdxOpenFailure why) {
    table.last_open_failure = why;
    return -1;
  };
  int slot = 0;
  while (slot < IDX_MAX_OPEN && table.slots[slot].is_open()) ++slot;
  if (slot == IDX_MAX_OPEN) return refuse(IdxOpenFailure::NoSlot);
  int fd = options.read_only ? io_open_read_only(path) : io_open(path);
  if (fd < 0) return refuse(IdxOpenFailure::CannotOpen);
  std::uint8_t bytes[IDX_HEADER_SIZE];
  long got = io_read_at(fd, bytes, sizeof bytes, 0);
  IndexHeader h = load_index_header(bytes);
  IdxOpenFailure why = got < 0 ? IdxOpenFailure::CannotRead
                       : got != IDX_HEADER_SIZE ? IdxOpenFailure::BadHeader
                       : h.open_flag != 0 && !options.leftover_flag_ok ? IdxOpenFailure::OpenFlagSet
                       : !header_plausible(h, io_file_size(fd)) ? IdxOpenFailure::BadHeader
                       : IdxOpenFailure::None;
  if (why != IdxOpenFailure::None) {
    io_close(fd);
    return refuse(why);
  }
  table.last_open_failure = IdxOpenFailure::None;
  IndexSlot& s = table.slots[slot];
  s = IndexSlot{};
  s.fd = fd;
  s.read_only = options.read_only;
  s.header = h;
  s.nodes_at_open = h.next_node;
  if (!options.read_only && options.mark_open) idx_mark_open(slot);
  return slot;
}

void idx_mark_open(int slot) {
  IndexSlot* s = open_slot(slot);
  if (!s || s->read_only) return;
  s->header.open_flag = 1;
  if (!write_header(*s)) db_fatal_io(DB_DISK_ERROR);
}

int idx_close(int slot) {
  IndexSlot* s = open_slot(slot);
  if (!s) return -1;
  IndexTable& table = idx_table();
  if (table.cache.set_up) cache_release(table);
  s->header.open_flag = 0;
  bool written = s->read_only || write_header(*s);
  forget_slot(table, slot);
  if (!written) db_fatal_io(DB_DISK_ERROR);
  return 0;
}

void idx_drop(int slot) {
  IndexSlot* s = open_slot(slot);
  if (!s) return;
  IndexTable& table = idx_table();
  NodeCache& c = table.cache;
  if (c.set_up) {
    for (int b = 0; b < c.count; ++b) {
      CacheEntry& e = c.entries[static_cast<std::size_t>(b)];
      if (e.node == 0 || e.owner != s->fd) continue;
      map_erase(c, b);
      e.node = 0;
      e.owner = -1;
      e.dirty = false;
      touch(c, e);
    }
    c.last_fetched = nullptr;
  }
  forget_slot(table, slot);
}

void idx_flush_all() {
  IndexTable& table = idx_table();
  NodeCache& c = table.cache;
  if (c.set_up) write_back_all(c);
  for (const IndexSlot& s : table.slots)
    if (s.is_open() && !s.read_only && !write_header(s)) db_fatal_io(DB_DISK_ERROR);
}

const IndexHeader* idx_header(int slot) {
  IndexSlot* s = open_slot(slot);
  return s ? &s->header : nullptr;
}

Position idx_position(int slot) {
  IndexSlot* s = open_slot(slot);
  return s ? s->current : Position{};
}

void idx_set_current(int slot) { idx_table().current = slot; }

void cache_read_node(std::int32_t n, void* destination) {
  std::memcpy(destination, cache_fetch(n, true).buffer, IDX_BLOCK_SIZE);
}

namespace {

// A clean buffer that holds its node holds it as the file does: before it
// first changes, the journal keeps those bytes as the node's original,
// instead of reading them back when the node is first written.
void offer_original(const CacheEntry& e) {
  if (!journal_offer_original(e.owner, static_cast<std::int64_t>(e.node) * IDX_BLOCK_SIZE, e.buffer, IDX_BLOCK_SIZE))
    db_fatal_io(DB_DISK_ERROR);
}

}  // namespace

void cache_write_node(std::int32_t n, const void* source) {
  NodeCache& c = idx_table().cache;
  const long misses = c.misses;
  CacheEntry& e = cache_fetch(n, false);
  // A miss took a buffer without reading the node into it.
  if (c.misses == misses && !e.dirty) offer_original(e);
  std::memcpy(e.buffer, source, IDX_BLOCK_SIZE);
  e.dirty = true;
  idx_table().work_clean = false;  // the work node may be an older copy of this node
}

const std::uint8_t* cache_node(std::int32_t n) { return cache_fetch(n, true).buffer; }

std::uint8_t* cache_change_node(std::int32_t n) {
  CacheEntry& e = cache_fetch(n, true);
  if (!e.dirty) offer_original(e);
  e.dirty = true;
  idx_table().work_clean = false;  // the work node may be an older copy of this node
  return e.buffer;
}

std::int32_t node_alloc() {
  IndexSlot& s = current_slot(idx_table());
  std::int32_t n = s.header.free_node;
  if (n == 0) return s.header.next_node++;
  std::int32_t link = load_i32(cache_fetch(n, true).buffer + NODE_PARENT);
  if (link < 0 || link >= s.header.next_node || link == n) db_fatal(DB_INDEX_CORRUPT);
  s.header.free_node = link;
  return n;
}

}  // namespace kv
