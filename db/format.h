// The on-disk formats of the history engine, byte by byte, in one place.
//
// Both kinds of file are little-endian. Every multi-byte number is read
// and written through the load/store helpers below, never by casting a
// struct over the bytes, so the layout is the same on every host.
//
// RECORD FILE (NAME.D01, .D02, .D03): a 10-byte header, then the records.
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     free_head    (signed) first record of the free chain; 0 = empty
//   4       4     next_number  (signed) number the next appended record gets;
//                              1 in a new file; every number handed out is below it
//   8       2     record_length (signed) bytes per record, fixed at creation
//   10      ...   records: record n (n >= 1) at 10 + (n - 1) * record_length
//
//   A new file is the header alone: {0, 1, record_length}, 10 bytes.
//   A live record holds the caller's image unchanged; it never begins with
//   byte 0xFF. A deleted record (on the free chain) holds:
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     0xFF 0xFF 0xFF 0xFF (-1): the deleted mark
//   4       4     next record of the free chain; 0 ends it
//   8       ...   zeros up to record_length
//
//   The header on disk is written at close only; while the file is open the
//   in-memory copy is authoritative.
//
// INDEX FILE (NAME.X11, .X12, .X21, .X31): 4096-byte blocks. Block 0 is the
// header (26 bytes, the rest of the block zero); block n >= 1 is node n at
// byte offset n * 4096.
//
//   Header:
//   OFFSET  SIZE  DESCRIPTION
//   0       4     root        node number of the root; 0 = empty tree
//   4       2     key_length  bytes per key, 1 to 155
//   6       2     max_keys    entries per node = 4076 / (key_length + 4)
//   8       4     free_node   first node of the free-node chain; 0 = none
//   12      4     next_node   node number the file grows with next; 1 in a new file
//   16      2     open_flag   1 while a program has the file open, 0 after close
//   18      4     first_leaf  leftmost leaf; 0 when the tree is empty
//   22      4     last_leaf   rightmost leaf; 0 when the tree is empty
//
//   Node:
//   OFFSET  SIZE  DESCRIPTION
//   0       2     kind        0 leaf, 1 internal
//   2       4     parent      parent node, 0 for the root; in a free node the
//                             next node of the free-node chain (0 ends it)
//   6       4     prev        left neighbour on the same level, 0 = none
//   10      4     next        right neighbour on the same level, 0 = none
//   14      2     count       (signed) number of entries, 0 to max_keys
//   16      4     left_pointer internal: child left of entry 0;
//                             leaf: record number at position 0 (the record of
//                             the separator just before this leaf; 0 in the
//                             first leaf)
//   20      ...   entries, count * (key_length + 4): key bytes, then a 4-byte
//                 pointer (internal: child node right of the key; leaf:
//                 record number). Unused entry space is zero.
//
//   Every key is stored once: in a leaf entry, or as a separator in an
//   internal node whose record number sits in the left_pointer of the
//   leftmost leaf right of it. prev/next chain every level across parents.
//   Keys compare bytewise over key_length bytes as signed 8-bit values.
//   Freed nodes are pushed on the free-node chain and reused last in, first
//   out; neither kind of file ever shrinks.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kv {

// ---- little-endian helpers -------------------------------------------------

inline std::uint16_t load_u16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::int16_t load_i16(const void* p) { return static_cast<std::int16_t>(load_u16(p)); }
inline std::uint32_t load_u32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::int32_t load_i32(const void* p) { return static_cast<std::int32_t>(load_u32(p)); }
inline void store_u16(void* p, std::uint16_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_i16(void* p, std::int16_t v) { store_u16(p, static_cast<std::uint16_t>(v)); }
inline void store_u32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  b[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void store_i32(void* p, std::int32_t v) { store_u32(p, static_cast<std::uint32_t>(v)); }

// ---- record file -----------------------------------------------------------

constexpr int REC_HEADER_SIZE = 10;
constexpr int REC_FREE_HEAD = 0;
constexpr int REC_NEXT_NUMBER = 4;
constexpr int REC_RECORD_LENGTH = 8;
constexpr std::uint8_t REC_DELETED_BYTE = 0xFF;  // first byte of a deleted record
constexpr int REC_FREE_LINK = 4;                 // offset of the chain link in a deleted record

struct RecordHeader {
  std::int32_t free_head = 0;
  std::int32_t next_number = 1;
  std::int16_t record_length = 0;
};
inline RecordHeader load_record_header(const void* bytes) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  return {load_i32(b + REC_FREE_HEAD), load_i32(b + REC_NEXT_NUMBER), load_i16(b + REC_RECORD_LENGTH)};
}
inline void store_record_header(void* bytes, const RecordHeader& h) {
  auto* b = static_cast<std::uint8_t*>(bytes);
  store_i32(b + REC_FREE_HEAD, h.free_head);
  store_i32(b + REC_NEXT_NUMBER, h.next_number);
  store_i16(b + REC_RECORD_LENGTH, h.record_length);
}
// Byte offset of record n (n >= 1).
inline std::int64_t record_offset(std::int32_t n, int record_length) {
  return REC_HEADER_SIZE + static_cast<std::int64_t>(n - 1) * record_length;
}

// ---- index file ------------------------------------------------------------

constexpr int IDX_BLOCK_SIZE = 4096;
constexpr int IDX_HEADER_SIZE = 26;
constexpr int IDX_ROOT = 0;
constexpr int IDX_KEY_LENGTH = 4;
constexpr int IDX_MAX_KEYS = 6;
constexpr int IDX_FREE_NODE = 8;
constexpr int IDX_NEXT_NODE = 12;
constexpr int IDX_OPEN_FLAG = 16;
constexpr int IDX_FIRST_LEAF = 18;
constexpr int IDX_LAST_LEAF = 22;
constexpr int IDX_MAX_KEY_LENGTH = 155;

constexpr int NODE_KIND = 0;
constexpr int NODE_PARENT = 2;
constexpr int NODE_PREV = 6;
constexpr int NODE_NEXT = 10;
constexpr int NODE_COUNT = 14;
constexpr int NODE_LEFT_POINTER = 16;
constexpr int NODE_ENTRIES = 20;
constexpr int NODE_ENTRY_SPACE = IDX_BLOCK_SIZE - NODE_ENTRIES;  // 4076
constexpr int NODE_LEAF = 0;
constexpr int NODE_INTERNAL = 1;

// Bytes per entry: the key, then its 4-byte pointer.
constexpr int entry_size(int key_length) { return key_length + 4; }
// Entries per node for a key length: 25 for 155, 214 for 15.
constexpr int max_keys_for(int key_length) { return NODE_ENTRY_SPACE / entry_size(key_length); }
// Offset of entry i (from 0) in a node, and of its pointer.
constexpr int entry_offset(int i, int key_length) { return NODE_ENTRIES + i * entry_size(key_length); }
constexpr int entry_pointer_offset(int i, int key_length) { return entry_offset(i, key_length) + key_length; }

struct IndexHeader {
  std::int32_t root = 0;
  std::int16_t key_length = 0;
  std::int16_t max_keys = 0;
  std::int32_t free_node = 0;
  std::int32_t next_node = 1;
  std::int16_t open_flag = 0;
  std::int32_t first_leaf = 0;
  std::int32_t last_leaf = 0;
};
inline IndexHeader load_index_header(const void* bytes) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  IndexHeader h;
  h.root = load_i32(b + IDX_ROOT);
  h.key_length = load_i16(b + IDX_KEY_LENGTH);
  h.max_keys = load_i16(b + IDX_MAX_KEYS);
  h.free_node = load_i32(b + IDX_FREE_NODE);
  h.next_node = load_i32(b + IDX_NEXT_NODE);
  h.open_flag = load_i16(b + IDX_OPEN_FLAG);
  h.first_leaf = load_i32(b + IDX_FIRST_LEAF);
  h.last_leaf = load_i32(b + IDX_LAST_LEAF);
  return h;
}
inline void store_index_header(void* bytes, const IndexHeader& h) {
  auto* b = static_cast<std::uint8_t*>(bytes);
  store_i32(b + IDX_ROOT, h.root);
  store_i16(b + IDX_KEY_LENGTH, h.key_length);
  store_i16(b + IDX_MAX_KEYS, h.max_keys);
  store_i32(b + IDX_FREE_NODE, h.free_node);
  store_i32(b + IDX_NEXT_NODE, h.next_node);
  store_i16(b + IDX_OPEN_FLAG, h.open_flag);
  store_i32(b + IDX_FIRST_LEAF, h.first_leaf);
  store_i32(b + IDX_LAST_LEAF, h.last_leaf);
}

// The fixed fields of a node, decoded (entries stay in the node bytes).
struct NodeHeader {
  std::int16_t kind = NODE_LEAF;
  std::int32_t parent = 0;
  std::int32_t prev = 0;
  std::int32_t next = 0;
  std::int16_t count = 0;
  std::int32_t left_pointer = 0;
};
inline NodeHeader load_node_header(const void* bytes) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  return {load_i16(b + NODE_KIND), load_i32(b + NODE_PARENT), load_i32(b + NODE_PREV),
          load_i32(b + NODE_NEXT), load_i16(b + NODE_COUNT), load_i32(b + NODE_LEFT_POINTER)};
}
inline void store_node_header(void* bytes, const NodeHeader& h) {
  auto* b = static_cast<std::uint8_t*>(bytes);
  store_i16(b + NODE_KIND, h.kind);
  store_i32(b + NODE_PARENT, h.parent);
  store_i32(b + NODE_PREV, h.prev);
  store_i32(b + NODE_NEXT, h.next);
  store_i16(b + NODE_COUNT, h.count);
  store_i32(b + NODE_LEFT_POINTER, h.left_pointer);
}

// Key order: bytewise over `length` bytes, each byte a signed 8-bit number
// (0x80..0xFF sort below 0x00..0x7F). <0, 0, >0 like memcmp.
//
// Equal stretches are skipped 8 bytes at a time; the first differing byte
// is then compared as a signed number (memcmp alone would order the bytes
// unsigned).
inline int compare_keys(const void* a, const void* b, int length) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, sizeof u);
    std::memcpy(&v, y + i, sizeof v);
    if (u != v) {
      // The first differing byte in memory order.
      std::uint64_t d = u ^ v;
      if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(d) / 8;
      else i += std::countl_zero(d) / 8;
      return static_cast<std::int8_t>(x[i]) < static_cast<std::int8_t>(y[i]) ? -1 : 1;
    }
  }
  for (; i < length; ++i) {
    if (x[i] != y[i]) return static_cast<std::int8_t>(x[i]) < static_cast<std::int8_t>(y[i]) ? -1 : 1;
  }
  return 0;
}

}  // namespace kv
