// Shared fixture and helpers of the engine tests: a scratch directory,
// engine state reset before and after each test, the default fatal
// handler (DbFatal is thrown), and small builders for keys and nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/format.h"
#include "db/index_file.h"
#include "db/io.h"
#include "db/record_file.h"
#include "support/temp_dir.h"

namespace kv::test {

inline void reset_engine() {
  db_reset_state();
  io_clear_faults();
  cache_set_free_memory_for_test(-1);
  db_set_system_error_handler(nullptr);
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { reset_engine(); }
  ~EngineTest() override { reset_engine(); }
  std::string bytes(const std::string& name) const { return dir.read(name); }
  TempDir dir;
};

// Free memory that gives the node cache `buffers` buffers (3 to 100) at
// its next set-up.
inline long memory_for_buffers(int buffers) {
  return CACHE_MEMORY_RESERVE + (buffers + 1) * static_cast<long>(IDX_BLOCK_SIZE) + 1;
}

// Runs `f` and returns the fatal code it raised (0 when none).
template <class F>
int fatal_code(F&& f) {
  try {
    f();
  } catch (const DbFatal& e) {
    EXPECT_EQ(e.code, db_error());
    return e.code;
  }
  return 0;
}

// A key of `length` bytes: the number in six digits, then spaces.
inline std::string num_key(int v, int length) {
  std::string k(static_cast<std::size_t>(length), ' ');
  std::string digits = std::to_string(v);
  digits.insert(0, 6 - std::min<std::size_t>(6, digits.size()), '0');
  k.replace(0, std::min(digits.size(), k.size()), digits.substr(0, k.size()));
  return k;
}

// The fixed fields and entries of node n in a closed index file's bytes.
struct NodeImage {
  NodeHeader h;
  std::vector<std::string> keys;
  std::vector<std::int32_t> pointers;
};
inline NodeImage node_in(const std::string& file, std::int32_t n, int key_length) {
  NodeImage img;
  const char* b = file.data() + static_cast<std::size_t>(n) * IDX_BLOCK_SIZE;
  img.h = load_node_header(b);
  for (int i = 0; i < img.h.count && i < max_keys_for(key_length); ++i) {
    img.keys.emplace_back(b + entry_offset(i, key_length), static_cast<std::size_t>(key_length));
    img.pointers.push_back(load_i32(b + entry_pointer_offset(i, key_length)));
  }
  return img;
}
inline IndexHeader header_in(const std::string& file) { return load_index_header(file.data()); }

// Writes a node into the cache of the current index.
inline void put_node(std::int32_t n, const NodeHeader& h, const std::vector<std::pair<std::string, std::int32_t>>& entries) {
  std::uint8_t b[IDX_BLOCK_SIZE] = {};
  NodeHeader hh = h;
  hh.count = static_cast<std::int16_t>(entries.size());
  store_node_header(b, hh);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    int kl = static_cast<int>(entries[i].first.size());
    std::memcpy(b + entry_offset(static_cast<int>(i), kl), entries[i].first.data(), entries[i].first.size());
    store_i32(b + entry_pointer_offset(static_cast<int>(i), kl), entries[i].second);
  }
  cache_write_node(n, b);
}

}  // namespace kv::test
