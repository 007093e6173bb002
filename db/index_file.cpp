// Index files, the shared node cache and node allocation.
#include "db/index_file.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "db/access.h"
#include "db/io.h"

namespace kv {

namespace {

IndexTable table;
long free_memory_for_test = -1;
std::uint8_t* cache_block = nullptr;  // the buffers, one allocation

// Side index over the cache buffers: (owner, node) -> buffer, so that a
// lookup does not scan all buffers. Open addressing with linear probing;
// at most CACHE_MAX_BUFFERS of its slots are used. It only finds buffers:
// ages, victims and write-back work on the buffers alone.
constexpr int MAP_BITS = 8;
constexpr unsigned MAP_SIZE = 1u << MAP_BITS;
constexpr unsigned MAP_MASK = MAP_SIZE - 1;
static_assert(MAP_SIZE >= 2 * CACHE_MAX_BUFFERS, "the side index needs room to probe");
std::uint8_t buffer_map[MAP_SIZE];  // buffer number + 1; 0 = empty
CacheEntry* last_fetched = nullptr;  // buffer of the latest lookup

unsigned map_home(int owner, std::int32_t node) {
  std::uint32_t h = static_cast<std::uint32_t>(node) * 0x9E3779B1u ^ static_cast<std::uint32_t>(owner) * 0x85EBCA77u;
  return (h * 0x9E3779B1u) >> (32 - MAP_BITS);
}

void map_clear() {
  std::memset(buffer_map, 0, sizeof buffer_map);
  last_fetched = nullptr;
}

CacheEntry* map_find(int owner, std::int32_t node) {
  for (unsigned i = map_home(owner, node); buffer_map[i] != 0; i = (i + 1) & MAP_MASK) {
    CacheEntry& e = table.cache.entries[buffer_map[i] - 1];
    if (e.node == node && e.owner == owner) return &e;
  }
  return nullptr;
}

void map_insert(int b) {
  const CacheEntry& e = table.cache.entries[b];
  unsigned i = map_home(e.owner, e.node);
  while (buffer_map[i] != 0) i = (i + 1) & MAP_MASK;
  buffer_map[i] = static_cast<std::uint8_t>(b + 1);
}

// Removes buffer b (listed under the node it holds) and closes the gap, so
// that every remaining buffer stays reachable from its home slot.
void map_erase(int b) {
  const CacheEntry& e = table.cache.entries[b];
  unsigned i = map_home(e.owner, e.node);
  while (buffer_map[i] != b + 1) {
    if (buffer_map[i] == 0) return;
    i = (i + 1) & MAP_MASK;
  }
  buffer_map[i] = 0;
  for (unsigned k = (i + 1) & MAP_MASK; buffer_map[k] != 0; k = (k + 1) & MAP_MASK) {
    const CacheEntry& o = table.cache.entries[buffer_map[k] - 1];
    unsigned home = map_home(o.owner, o.node);
    // It stays at k when its home lies cyclically in (i, k].
    bool stays = i < k ? (home > i && home <= k) : (home > i || home <= k);
    if (stays) continue;
    buffer_map[i] = buffer_map[k];
    buffer_map[k] = 0;
    i = k;
  }
}

IndexSlot* open_slot(int slot) {
  if (slot < 0 || slot >= IDX_MAX_OPEN || !table.slots[slot].is_open()) return nullptr;
  return &table.slots[slot];
}

IndexSlot& current_slot() {
  IndexSlot* s = open_slot(table.current);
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

void write_back(CacheEntry& e) {
  ++table.cache.disk_writes;
  if (io_write_at(e.owner, e.buffer, IDX_BLOCK_SIZE, static_cast<std::int64_t>(e.node) * IDX_BLOCK_SIZE) !=
      IDX_BLOCK_SIZE)
    db_fatal(DB_DISK_ERROR);
  e.dirty = false;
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

void cache_set_up() {
  NodeCache& c = table.cache;
  long amount = free_memory_for_test >= 0 ? free_memory_for_test : measured_free_memory();
  if (amount > CACHE_MEMORY_THRESHOLD) {
    long n = (amount - CACHE_MEMORY_RESERVE) / IDX_BLOCK_SIZE - 1;
    c.count = static_cast<int>(n > CACHE_MAX_BUFFERS ? CACHE_MAX_BUFFERS : n);
  }
  for (auto& e : c.entries) e = CacheEntry{};
  map_clear();
  cache_block = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(c.count) * IDX_BLOCK_SIZE];
  if (!cache_block) db_fatal(DB_NO_MEMORY);
  for (int i = 0; i < c.count; ++i) c.entries[i].buffer = cache_block + static_cast<std::size_t>(i) * IDX_BLOCK_SIZE;
  c.set_up = true;
}

void cache_drop() {
  delete[] cache_block;
  cache_block = nullptr;
  for (auto& e : table.cache.entries) e = CacheEntry{};
  map_clear();
  table.cache.set_up = false;
  table.work_clean = false;
}

void cache_release() {
  NodeCache& c = table.cache;
  for (int i = 0; i < c.count; ++i)
    if (c.entries[i].dirty) write_back(c.entries[i]);
  cache_drop();
}


CacheEntry& cache_victim() {
  NodeCache& c = table.cache;
  ++c.misses;
  // The oldest after aging; the first of equals. The running maximum stays
  // in a register so that the loop does not wait on a load per buffer.
  int victim = 0, oldest = -1;
  for (int i = 0; i < c.count; ++i) {
    CacheEntry& e = c.entries[i];
    int age = e.age < SHRT_MAX ? e.age + 1 : SHRT_MAX;
    e.age = static_cast<std::int16_t>(age);
    if (age > oldest) {
      oldest = age;
      victim = i;
    }
  }
  if (c.entries[victim].dirty) write_back(c.entries[victim]);
  return c.entries[victim];
}

// Node n of the current index in the cache; on a miss it takes the victim
// buffer and, when `load`, reads the node from the file into it. n must be
// a node of the file.
CacheEntry& cache_fetch(std::int32_t n, bool load) {
  IndexSlot& s = current_slot();
  if (!table.cache.set_up || n < 1 || n >= s.header.next_node) db_fatal(DB_INDEX_CORRUPT);
  // Walks ask for the same node again and again: try the last one first.
  CacheEntry* e = last_fetched;
  if (!e || e->node != n || e->owner != s.fd) e = map_find(s.fd, n);
  if (!e) {
    e = &cache_victim();
    int b = static_cast<int>(e - table.cache.entries);
    if (e->node != 0) map_erase(b);
    e->node = n;
    e->owner = s.fd;
    map_insert(b);
    if (load) {
      ++table.cache.disk_reads;
      ++table.cache.loads;
      io_read_at(s.fd, e->buffer, IDX_BLOCK_SIZE, static_cast<std::int64_t>(n) * IDX_BLOCK_SIZE);
    }
  }
  e->age = 0;
  last_fetched = e;
  return *e;
}

}  // namespace

IndexTable& idx_table() { return table; }

void idx_reset_state() {
  for (auto& s : table.slots) {
    io_close(s.fd);
    s = IndexSlot{};
  }
  cache_drop();
  table.cache.count = CACHE_START_BUFFERS;
  table.cache.misses = table.cache.disk_reads = table.cache.disk_writes = 0;
  table.current = -1;
  table.work_number = 0;
  table.work_slot = -1;
  table.work_clean = false;
}

void cache_set_free_memory_for_test(long bytes) { free_memory_for_test = bytes; }
const NodeCache& cache_state() { return table.cache; }

void idx_create(const std::string& path, int key_length) {
  std::uint8_t block[IDX_BLOCK_SIZE] = {};
  IndexHeader h;
  h.key_length = static_cast<std::int16_t>(key_length);
  h.max_keys = static_cast<std::int16_t>(max_keys_for(key_length));
  h.next_node = 1;
  store_index_header(block, h);
  if (!io_create_file(path, block, sizeof block)) db_fatal(DB_DISK_ERROR);
}

int idx_open(const std::string& path) {
  if (!table.cache.set_up) cache_set_up();
  int slot = 0;
  while (slot < IDX_MAX_OPEN && table.slots[slot].is_open()) ++slot;
  if (slot == IDX_MAX_OPEN) return -1;
  int fd = io_open(path);
  if (fd < 0) return -1;
  std::uint8_t bytes[IDX_HEADER_SIZE];
  bool readable = io_read_at(fd, bytes, sizeof bytes, 0) == IDX_HEADER_SIZE;
  IndexHeader h = load_index_header(bytes);
  if (!readable || h.open_flag != 0 || !header_plausible(h, io_file_size(fd))) {
    io_close(fd);
    return -1;
  }
  IndexSlot& s = table.slots[slot];
  s = IndexSlot{};
  s.fd = fd;
  s.header = h;
  s.header.open_flag = 1;
  if (!write_header(s)) db_fatal(DB_DISK_ERROR);
  return slot;
}

int idx_close(int slot) {
  IndexSlot* s = open_slot(slot);
  if (!s) return -1;
  if (table.cache.set_up) cache_release();
  s->header.open_flag = 0;
  bool written = write_header(*s);
  io_close(s->fd);
  *s = IndexSlot{};
  if (table.current == slot) table.current = -1;
  table.work_number = 0;
  table.work_clean = false;
  if (!written) db_fatal(DB_DISK_ERROR);
  return 0;
}

const IndexHeader* idx_header(int slot) {
  IndexSlot* s = open_slot(slot);
  return s ? &s->header : nullptr;
}

Position idx_position(int slot) {
  IndexSlot* s = open_slot(slot);
  return s ? s->current : Position{};
}

void idx_set_current(int slot) { table.current = slot; }

void cache_read_node(std::int32_t n, void* destination) {
  std::memcpy(destination, cache_fetch(n, true).buffer, IDX_BLOCK_SIZE);
}

void cache_write_node(std::int32_t n, const void* source) {
  CacheEntry& e = cache_fetch(n, false);
  std::memcpy(e.buffer, source, IDX_BLOCK_SIZE);
  e.dirty = true;
  table.work_clean = false;  // the work node may be an older copy of this node
}

const std::uint8_t* cache_node(std::int32_t n) { return cache_fetch(n, true).buffer; }

std::int32_t node_alloc() {
  IndexSlot& s = current_slot();
  std::int32_t n = s.header.free_node;
  if (n == 0) return s.header.next_node++;
  std::int32_t link = load_i32(cache_fetch(n, true).buffer + NODE_PARENT);
  if (link < 0 || link >= s.header.next_node || link == n) db_fatal(DB_INDEX_CORRUPT);
  s.header.free_node = link;
  return n;
}

}  // namespace kv
