// B-tree search, walking, insert and delete on the current index file.
//
// Every node passes through the node cache. The work node (IndexTable::work)
// holds the node an operation works on; neighbours, parents and children
// that an operation touches on the side live in the engine's side nodes
// (IndexTable::side), so nothing is allocated per key. Nodes that a descent only passes through
// are read in their cache buffers, not copied; an insert into a leaf with
// room, and a change of one link (a child's parent, a leaf's prev), change
// the node in its cache buffer. A reading operation that
// finds the work node still holding an unchanged copy of the node it wants
// (a walk within one leaf) takes it without copying; the cache sees the
// same accesses either way. Everything read from a node is checked before
// it is used: a damaged tree ends in the fatal DB_INDEX_CORRUPT.
#include <cstring>

#include "db/access.h"
#include "db/index_file.h"

namespace kv {

namespace {

constexpr int MAX_DEPTH = 64;  // far beyond any tree a 32-bit file can hold

[[noreturn]] void corrupt() { db_fatal(DB_INDEX_CORRUPT); }

// ---- raw node fields -------------------------------------------------------

inline int kind(const std::uint8_t* b) { return load_i16(b + NODE_KIND); }
inline std::int32_t parent(const std::uint8_t* b) { return load_i32(b + NODE_PARENT); }
inline std::int32_t prev(const std::uint8_t* b) { return load_i32(b + NODE_PREV); }
inline std::int32_t next(const std::uint8_t* b) { return load_i32(b + NODE_NEXT); }
inline int count(const std::uint8_t* b) { return load_i16(b + NODE_COUNT); }
inline std::int32_t left(const std::uint8_t* b) { return load_i32(b + NODE_LEFT_POINTER); }
inline void set_kind(std::uint8_t* b, int v) { store_i16(b + NODE_KIND, static_cast<std::int16_t>(v)); }
inline void set_parent(std::uint8_t* b, std::int32_t v) { store_i32(b + NODE_PARENT, v); }
inline void set_prev(std::uint8_t* b, std::int32_t v) { store_i32(b + NODE_PREV, v); }
inline void set_next(std::uint8_t* b, std::int32_t v) { store_i32(b + NODE_NEXT, v); }
inline void set_count(std::uint8_t* b, int v) { store_i16(b + NODE_COUNT, static_cast<std::int16_t>(v)); }
inline void set_left(std::uint8_t* b, std::int32_t v) { store_i32(b + NODE_LEFT_POINTER, v); }

struct SearchPos {
  std::int32_t node = 0;  // held in the work node
  int i = 0;              // entry slot
};

// Whether an operation only reads the tree or changes it.
enum class Access { Read, Change };

// One operation on one open index file.
class Tree {
 public:
  Tree(int slot, Access access)
      : t_(idx_table()),
        s_(t_.slots[slot]),
        w_(t_.work),
        side_(t_.side),
        kl_(s_.header.key_length),
        mk_(s_.header.max_keys),
        es_(entry_size(kl_)),
        reading_(access == Access::Read),
        budget_(static_cast<std::int64_t>(s_.header.next_node) * (mk_ + 1) + 16) {
    idx_set_current(slot);
    if (!reading_) t_.work_clean = false;  // the work node is about to change
  }

  IndexSlot& slot() { return s_; }
  SideNodes& side() { return side_; }
  IndexHeader& header() { return s_.header; }
  std::uint8_t* work() { return w_; }

  // ---- entries ----
  std::uint8_t* key(std::uint8_t* b, int i) const { return b + NODE_ENTRIES + i * es_; }
  const std::uint8_t* key(const std::uint8_t* b, int i) const { return b + NODE_ENTRIES + i * es_; }
  std::int32_t ptr(const std::uint8_t* b, int i) const { return load_i32(b + NODE_ENTRIES + i * es_ + kl_); }
  void set_ptr(std::uint8_t* b, int i, std::int32_t v) const { store_i32(b + NODE_ENTRIES + i * es_ + kl_, v); }
  // Pointer j of a node: 0 the left_pointer, i + 1 the pointer of entry i.
  std::int32_t child(const std::uint8_t* b, int j) const { return j == 0 ? left(b) : ptr(b, j - 1); }
  void clear_entries(std::uint8_t* b, int from, int to) const {
    if (to > from) std::memset(key(b, from), 0, static_cast<std::size_t>((to - from) * es_));
  }
  void move_entries(std::uint8_t* dst_b, int dst, std::uint8_t* src_b, int src, int n) const {
    if (n > 0) std::memmove(key(dst_b, dst), key(src_b, src), static_cast<std::size_t>(n * es_));
  }
  int compare(const void* a, const void* b) const { return compare_keys(a, b, kl_); }

  // ---- node I/O ----
  // Node n, checked, in its cache buffer: valid until the next node access.
  const std::uint8_t* node(std::int32_t n) {
    const std::uint8_t* b = cache_node(n);
    int c = count(b), k = kind(b);
    auto link_ok = [&](std::int32_t v) { return v >= 0 && v < s_.header.next_node && v != n; };
    if ((k != NODE_LEAF && k != NODE_INTERNAL) || c < 0 || c > mk_ || !link_ok(parent(b)) ||
        !link_ok(prev(b)) || !link_ok(next(b)))
      corrupt();
    return b;
  }
  void read(std::int32_t n, std::uint8_t* b) { std::memcpy(b, node(n), IDX_BLOCK_SIZE); }
  // Node n, checked, in its cache buffer to be changed there: for a change
  // of one link, where copying the node out and back would move 8 KB to
  // change 4 bytes. Valid until the next node access.
  std::uint8_t* change(std::int32_t n) {
    node(n);
    return cache_change_node(n);
  }
  // Whether node n, a neighbour of an overflowing node under parent `up`,
  // has room to take entries; if so it is copied into b.
  bool takes_entries(std::int32_t n, std::int32_t up, std::uint8_t* b) {
    if (room_in(n, up) < 0) return false;
    read(n, b);
    return true;
  }
  void read_work(std::int32_t n) { take_work(n, node(n)); }
  // Makes node n, just accessed in its cache buffer b, the work node. The
  // copy is skipped when the work node already is an unchanged copy of it:
  // taken by a reading operation, with no node loaded or written since.
  void take_work(std::int32_t n, const std::uint8_t* b) {
    bool same = reading_ && t_.work_clean && t_.work_number == n && t_.work_slot == t_.current &&
                t_.work_loads == t_.cache.loads;
    if (!same) {
      t_.work_clean = false;
      std::memcpy(w_, b, IDX_BLOCK_SIZE);
    }
    set_work_number(n);
    t_.work_clean = reading_;
    t_.work_loads = t_.cache.loads;
  }
  void set_work_number(std::int32_t n) {
    t_.work_number = n;
    t_.work_slot = t_.current;
  }
  void write(std::int32_t n, const std::uint8_t* b) { cache_write_node(n, b); }
  void write_work() { write(t_.work_number, w_); }
  std::int32_t work_number() const { return t_.work_number; }

  // Index j of the pointer in parent buffer b that names node n.
  int child_index(const std::uint8_t* b, std::int32_t n) const {
    if (kind(b) != NODE_INTERNAL) corrupt();
    for (int j = 0; j <= count(b); ++j)
      if (child(b, j) == n) return j;
    corrupt();
  }

  // Follows the first (or last) pointers from node n down to a leaf, which
  // it copies into b (the work node: makes it the work node); returns the
  // leaf's number.
  std::int32_t descend_edge(std::int32_t n, std::uint8_t* b, bool rightmost) {
    for (int depth = 0;; ++depth) {
      if (depth > MAX_DEPTH) corrupt();
      const std::uint8_t* c = node(n);
      if (kind(c) == NODE_LEAF) {
        if (b == w_) take_work(n, c);
        else std::memcpy(b, c, IDX_BLOCK_SIZE);
        return n;
      }
      n = child(c, rightmost ? count(c) : 0);
    }
  }
  std::int32_t descend_edge_work(std::int32_t n, bool rightmost) { return descend_edge(n, w_, rightmost); }

  // ---- search positions ----
  void spend_step() {
    if (--budget_ < 0) corrupt();
  }

  // First entry slot of node b whose key is not below `k`; `hit` when it
  // is equal.
  int scan(const std::uint8_t* b, const void* k, bool& hit) const {
    int lo = 0, hi = count(b);
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (compare(key(b, mid), k) < 0) lo = mid + 1;
      else hi = mid;
    }
    hit = lo < count(b) && compare(key(b, lo), k) == 0;
    return lo;
  }

  // Next search position in key order; false when there is none.
  bool step_forward(SearchPos& sp) {
    spend_step();
    if (kind(w_) == NODE_LEAF) {
      ++sp.i;
      for (int depth = 0; sp.i >= count(w_); ++depth) {
        if (depth > MAX_DEPTH) corrupt();
        if (parent(w_) == 0 || next(w_) == 0) return false;
        std::int32_t left_node = sp.node;
        read_work(parent(w_));
        sp.node = t_.work_number;
        sp.i = child_index(w_, left_node);
      }
      return true;
    }
    sp.node = descend_edge_work(ptr(w_, sp.i), false);
    if (count(w_) < 1) corrupt();
    sp.i = 0;
    return true;
  }

  // Previous search position in key order; false when there is none.
  bool step_back(SearchPos& sp) {
    spend_step();
    if (kind(w_) == NODE_LEAF) {
      for (int depth = 0; sp.i == 0; ++depth) {
        if (depth > MAX_DEPTH) corrupt();
        if (parent(w_) == 0 || prev(w_) == 0) return false;
        std::int32_t left_node = sp.node;
        read_work(parent(w_));
        sp.node = t_.work_number;
        sp.i = child_index(w_, left_node);
      }
      --sp.i;
      return true;
    }
    sp.node = descend_edge_work(child(w_, sp.i), true);
    if (count(w_) < 1) corrupt();
    sp.i = count(w_) - 1;
    return true;
  }

  std::uint8_t* key_at(const SearchPos& sp) { return key(w_, sp.i); }

  // Record number at a search position; at a separator it is the
  // left_pointer of the leftmost leaf right of it. The work node is read
  // back afterwards.
  std::int32_t record_at(const SearchPos& sp) {
    if (kind(w_) == NODE_LEAF) return checked_record(ptr(w_, sp.i));
    descend_edge(ptr(w_, sp.i), side_.split_node, false);
    std::int32_t r = left(side_.split_node);
    read_work(sp.node);
    return checked_record(r);
  }
  // Record numbers start at 1; 0 is only the "before the first key" mark.
  static std::int32_t checked_record(std::int32_t r) {
    if (r < 1) corrupt();
    return r;
  }

  // Descends from the root to the first node that holds a key equal to k
  // (`hit`; sp names that entry) or else to the leaf slot where k would go.
  // Returns that node's cache buffer, valid until the next node access;
  // nothing is copied.
  const std::uint8_t* find_node(const void* k, SearchPos& sp, bool& hit) {
    std::int32_t n = s_.header.root;
    for (int depth = 0;; ++depth) {
      if (depth > MAX_DEPTH) corrupt();
      const std::uint8_t* b = node(n);
      int i = scan(b, k, hit);
      if (hit || kind(b) == NODE_LEAF) {
        sp = {n, i};
        return b;
      }
      n = child(b, i);
    }
  }

  // Descends to the first key equal to k (found) or to the leaf slot where
  // k would go (not found); the work node holds the node of sp.
  bool descend(const void* k, SearchPos& sp) {
    bool hit = false;
    const std::uint8_t* b = find_node(k, sp, hit);
    take_work(sp.node, b);
    return hit && first_equal(k, sp);
  }

  // From a search position on a key equal to k, held in the work node, to
  // the first equal key in key order. Returns true.
  bool first_equal(const void* k, SearchPos& sp) {
    while (compare(key_at(sp), k) == 0) {
      if (!step_back(sp)) return true;
    }
    step_forward(sp);
    return true;
  }

  // The position a search position names; the work node ends on its leaf.
  Position to_position(const SearchPos& sp) {
    if (kind(w_) == NODE_LEAF) return {sp.node, sp.i + 1};
    return {descend_edge_work(ptr(w_, sp.i), false), 0};
  }

  // Record number at position pos, whose leaf is in the work node; 0 only
  // before the first key.
  std::int32_t record_at(const Position& pos) const {
    if (pos.p == 0 && pos.node == s_.header.first_leaf) return left(w_) == 0 ? 0 : checked_record(-1);
    return checked_record(pos.p == 0 ? left(w_) : ptr(w_, pos.p - 1));
  }

  // Reads the leaf of the current position into the work node.
  void read_current_leaf() {
    read_work(s_.current.node);
    if (kind(w_) != NODE_LEAF || s_.current.p > count(w_)) corrupt();
  }

  // A leaf move along the chain; consecutive moves in one direction can
  // never outnumber the nodes of the file unless the chain loops.
  void note_leaf_move(int direction) {
    if (s_.walk_direction != direction) {
      s_.walk_direction = direction;
      s_.walk_leaf_moves = 0;
    }
    if (++s_.walk_leaf_moves >= s_.header.next_node) corrupt();
  }
  void reset_walk() { s_.walk_leaf_moves = 0; }

  // ---- changes ----
  // Inserts (k, record) at slot sp.i of leaf sp.node, which has room, in
  // its cache buffer; the current position becomes the new entry. The
  // work node holds no node afterwards.
  void insert_in_place(const SearchPos& sp, const void* k, std::int32_t record) {
    std::uint8_t* b = cache_change_node(sp.node);
    int c = count(b);
    if (sp.i > c || c >= mk_) corrupt();
    move_entries(b, sp.i + 1, b, sp.i, c - sp.i);
    std::memcpy(key(b, sp.i), k, static_cast<std::size_t>(kl_));
    set_ptr(b, sp.i, record);
    set_count(b, c + 1);
    s_.current = {sp.node, sp.i + 1};
    t_.work_number = 0;
  }
  void set_child_parent(std::int32_t child, std::int32_t new_parent) { set_parent(change(child), new_parent); }
  void move_position(std::int32_t from, int from_min, int shift, std::int32_t to) {
    Position& pos = s_.current;
    if (pos.node == from && pos.p >= from_min) pos = {to, pos.p + shift};
  }

  // Evens out the entries of neighbours L and R under one parent. The
  // caller writes L and R; the parent is written here.
  void redistribute(std::uint8_t* L, std::int32_t ln, std::uint8_t* R, std::int32_t rn) {
    int lc = count(L), rc = count(R), total = lc + rc;
    int new_l = total / 2, new_r = total - new_l;
    if (lc == new_l) return;
    std::int32_t pn = parent(L);
    read(pn, side_.parent_node);
    int j = child_index(side_.parent_node, ln);
    if (j >= count(side_.parent_node)) corrupt();
    std::uint8_t* sep = key(side_.parent_node, j);
    bool internal = kind(L) == NODE_INTERNAL;
    if (lc < new_l) {
      int k = new_l - lc;
      std::memcpy(key(L, lc), sep, static_cast<std::size_t>(kl_));
      set_ptr(L, lc, left(R));
      move_entries(L, lc + 1, R, 0, k - 1);
      std::memcpy(sep, key(R, k - 1), static_cast<std::size_t>(kl_));
      set_left(R, ptr(R, k - 1));
      move_entries(R, 0, R, k, rc - k);
      clear_entries(R, rc - k, rc);
      if (internal) {
        for (int c = lc + 1; c <= lc + k; ++c) set_child_parent(child(L, c), ln);
      } else {
        Position& pos = s_.current;
        if (pos.node == rn) pos = pos.p < k ? Position{ln, lc + 1 + pos.p} : Position{rn, pos.p - k};
      }
    } else {
      int k = lc - new_l;
      move_entries(R, k, R, 0, rc);
      std::memcpy(key(R, k - 1), sep, static_cast<std::size_t>(kl_));
      set_ptr(R, k - 1, left(R));
      std::memcpy(sep, key(L, new_l), static_cast<std::size_t>(kl_));
      set_left(R, ptr(L, new_l));
      move_entries(R, 0, L, new_l + 1, k - 1);
      clear_entries(L, new_l, lc);
      if (internal) {
        for (int c = 0; c < k; ++c) set_child_parent(child(R, c), rn);
      } else {
        Position& pos = s_.current;
        if (pos.node == rn) pos.p += k;
        else if (pos.node == ln && pos.p > new_l) pos = {rn, pos.p - (new_l + 1)};
      }
    }
    set_count(L, new_l);
    set_count(R, new_r);
    write(pn, side_.parent_node);
  }

  // Entries of node n when it is a neighbour with room of an overflowing
  // node under parent `up`; -1 when it cannot take entries. Nothing is
  // copied.
  int room_in(std::int32_t n, std::int32_t up) {
    const std::uint8_t* c = node(n);
    return count(c) < mk_ && parent(c) == up ? count(c) : -1;
  }

  // ---- an insert into a full leaf whose neighbour has room ----
  // The same outcome as putting the entry into a copy of the leaf (one
  // entry over full) and evening it out with the neighbour, but the leaf,
  // the parent and the neighbour change in their cache buffers, one after
  // the other; no buffer is used after another node is fetched. The
  // sequence "the leaf with the entry at `place`" is never built: entry i
  // of it is read where it lies.
  const std::uint8_t* entry_of(const std::uint8_t* leaf, int place, const std::uint8_t* entry, int i) const {
    return i < place ? key(leaf, i) : i == place ? entry : key(leaf, i - 1);
  }
  void copy_entries_of(std::uint8_t* dst, const std::uint8_t* leaf, int place, const std::uint8_t* entry, int from,
                       int n) const {
    for (int i = from; i < from + n; ++i, dst += es_)
      std::memcpy(dst, entry_of(leaf, place, entry, i), static_cast<std::size_t>(es_));
  }
  // Zeroes the entries from slot `from` to the end of the block, as
  // evening out a copy one entry over full leaves them.
  void clear_to_block_end(std::uint8_t* b, int from) const {
    std::memset(key(b, from), 0, static_cast<std::size_t>(b + IDX_BLOCK_SIZE - key(b, from)));
  }

  // Puts `separator` in place of the separator right of child
  // `left_child` in parent pn, in its cache buffer; the one it replaces
  // is copied to `replaced`.
  void replace_separator(std::int32_t pn, std::int32_t left_child, const std::uint8_t* separator,
                         std::uint8_t* replaced) {
    std::uint8_t* P = change(pn);
    int j = child_index(P, left_child);
    if (j >= count(P)) corrupt();
    std::memcpy(replaced, key(P, j), static_cast<std::size_t>(kl_));
    std::memcpy(key(P, j), separator, static_cast<std::size_t>(kl_));
  }

  // The full leaf wn in its cache buffer, to change there.
  std::uint8_t* change_full_leaf(std::int32_t wn, int place) {
    std::uint8_t* W = change(wn);
    if (count(W) != mk_ || kind(W) != NODE_LEAF || parent(W) == 0 || place > mk_) corrupt();
    return W;
  }
  // Neighbour n (c entries, under parent pn) in its cache buffer, to change there.
  std::uint8_t* change_neighbour(std::int32_t n, int c, std::int32_t pn) {
    std::uint8_t* b = change(n);
    if (count(b) != c || parent(b) != pn) corrupt();
    return b;
  }

  // Leaf `wn` (full) takes `entry` at `place` and hands its first k
  // entries of the result to its left neighbour ln (lc entries).
  void insert_evening_out_left(std::int32_t wn, int place, const std::uint8_t* entry, std::int32_t ln, int lc) {
    const int total = lc + mk_ + 1, new_l = total / 2, new_r = total - new_l, k = new_l - lc;
    if (k < 1 || k > mk_) corrupt();
    std::uint8_t* moved = side_.left_neighbour;  // the first k entries of the result
    std::uint8_t* W = change_full_leaf(wn, place);
    const std::int32_t pn = parent(W), old_left = left(W);
    copy_entries_of(moved, W, place, entry, 0, k);
    if (place >= k) {
      move_entries(W, 0, W, k, place - k);
      std::memcpy(key(W, place - k), entry, static_cast<std::size_t>(es_));
      move_entries(W, place - k + 1, W, place, mk_ - place);
    } else {
      move_entries(W, 0, W, k - 1, mk_ - k + 1);
    }
    const std::uint8_t* separator = moved + (k - 1) * es_;
    set_left(W, load_i32(separator + kl_));
    set_count(W, new_r);
    clear_to_block_end(W, new_r);
    std::uint8_t old_separator[IDX_MAX_KEY_LENGTH];
    replace_separator(pn, ln, separator, old_separator);
    std::uint8_t* L = change_neighbour(ln, lc, pn);
    std::memcpy(key(L, lc), old_separator, static_cast<std::size_t>(kl_));
    set_ptr(L, lc, old_left);
    if (k > 1) std::memcpy(key(L, lc + 1), moved, static_cast<std::size_t>((k - 1) * es_));
    set_count(L, new_l);
    const int p = place + 1;  // the new entry's position in the leaf one entry over full
    s_.current = p < k ? Position{ln, lc + 1 + p} : Position{wn, p - k};
    t_.work_number = 0;
  }

  // Leaf `wn` (full) takes `entry` at `place` and hands its last entries
  // of the result to its right neighbour rn (rc entries).
  void insert_evening_out_right(std::int32_t wn, int place, const std::uint8_t* entry, std::int32_t rn, int rc) {
    const int total = mk_ + 1 + rc, new_l = total / 2, new_r = total - new_l, k = mk_ + 1 - new_l;
    if (k < 1 || new_l < 1) corrupt();
    std::uint8_t* moved = side_.right_neighbour;  // entries new_l to the end of the result
    std::uint8_t* W = change_full_leaf(wn, place);
    const std::int32_t pn = parent(W);
    copy_entries_of(moved, W, place, entry, new_l, k);
    if (place < new_l) {
      move_entries(W, place + 1, W, place, new_l - 1 - place);
      std::memcpy(key(W, place), entry, static_cast<std::size_t>(es_));
    }
    set_count(W, new_l);
    clear_to_block_end(W, new_l);
    std::uint8_t old_separator[IDX_MAX_KEY_LENGTH];
    replace_separator(pn, wn, moved, old_separator);
    std::uint8_t* R = change_neighbour(rn, rc, pn);
    move_entries(R, k, R, 0, rc);
    std::memcpy(key(R, k - 1), old_separator, static_cast<std::size_t>(kl_));
    set_ptr(R, k - 1, left(R));
    set_left(R, load_i32(moved + kl_));
    if (k > 1) std::memcpy(key(R, 0), moved + es_, static_cast<std::size_t>((k - 1) * es_));
    set_count(R, new_r);
    const int p = place + 1;
    s_.current = p > new_l ? Position{rn, p - (new_l + 1)} : Position{wn, p};
    t_.work_number = 0;
  }

  // Joins R into its left neighbour L under one parent, frees R, and
  // writes L, R and the parent.
  void merge(std::uint8_t* L, std::int32_t ln, std::uint8_t* R, std::int32_t rn) {
    std::int32_t pn = parent(L);
    read(pn, side_.parent_node);
    int j = child_index(side_.parent_node, ln);
    int lc = count(L), rc = count(R), pc = count(side_.parent_node);
    if (j >= pc || lc + rc + 1 > mk_) corrupt();
    std::memcpy(key(L, lc), key(side_.parent_node, j), static_cast<std::size_t>(kl_));
    set_ptr(L, lc, left(R));
    move_entries(L, lc + 1, R, 0, rc);
    clear_entries(side_.parent_node, j, j + 1);
    set_count(L, lc + rc + 1);
    if (kind(L) == NODE_INTERNAL) {
      for (int c = lc + 1; c <= lc + rc + 1; ++c) set_child_parent(child(L, c), ln);
    }
    move_position(rn, 0, lc + 1, ln);
    std::int32_t after = next(R);
    std::memset(R, 0, IDX_BLOCK_SIZE);
    set_parent(R, s_.header.free_node);
    s_.header.free_node = rn;
    if (s_.header.last_leaf == rn) s_.header.last_leaf = ln;
    set_next(L, after);
    if (after != 0) set_prev(change(after), ln);
    set_count(side_.parent_node, --pc);
    if (pc == 0) {
      set_parent(L, 0);
    } else {
      move_entries(side_.parent_node, j, side_.parent_node, j + 1, pc - j);
      clear_entries(side_.parent_node, pc, pc + 1);
    }
    write(ln, L);
    write(rn, R);
    write(pn, side_.parent_node);
  }

 private:
  IndexTable& t_;
  IndexSlot& s_;
  std::uint8_t* w_;
  SideNodes& side_;
  int kl_, mk_, es_;
  bool reading_;         // changes nothing: the work node stays a clean copy
  std::int64_t budget_;  // steps one operation may take before the tree counts as looping
};

bool open_slot(int slot) { return idx_header(slot) != nullptr; }

// Copies the key at the current position; the work node holds its leaf.
void copy_current_key(Tree& t, void* destination) {
  IndexSlot& s = t.slot();
  std::uint8_t* w = t.work();
  int kl = s.header.key_length;
  if (s.current.p > 0) {
    std::memcpy(destination, t.key(w, s.current.p - 1), static_cast<std::size_t>(kl));
    return;
  }
  // Position 0: the key is the separator just before this leaf, higher up.
  std::int32_t node = s.current.node;
  for (int depth = 0; depth <= MAX_DEPTH; ++depth) {
    if (parent(w) == 0) return;  // before the first key: there is none
    t.read_work(parent(w));
    int j = t.child_index(w, node);
    if (j > 0) {
      std::memcpy(destination, t.key(w, j - 1), static_cast<std::size_t>(kl));
      return;
    }
    node = t.work_number();
  }
  corrupt();
}

}  // namespace

// ---- search and walking ----------------------------------------------------

std::int32_t idx_find(int slot, const void* key) {
  if (!open_slot(slot)) return 0;
  Tree t(slot, Access::Read);
  IndexSlot& s = t.slot();
  if (s.header.root == 0) return 0;
  SearchPos sp;
  bool found = t.descend(key, sp);
  Position pos = t.to_position(sp);
  t.reset_walk();
  if (pos.p == count(t.work()) + 1) {
    s.current = {next(t.work()), 0};
    return 0;
  }
  s.current = pos;
  return found ? t.record_at(pos) : 0;
}

std::int32_t idx_first(int slot) {
  if (!open_slot(slot)) return 0;
  Tree t(slot, Access::Read);
  IndexSlot& s = t.slot();
  if (s.header.first_leaf == 0) return 0;
  t.read_work(s.header.first_leaf);
  if (kind(t.work()) != NODE_LEAF || count(t.work()) < 1) corrupt();
  s.current = {s.header.first_leaf, 1};
  t.reset_walk();
  return t.record_at(s.current);
}

std::int32_t idx_last(int slot) {
  if (!open_slot(slot)) return 0;
  Tree t(slot, Access::Read);
  IndexSlot& s = t.slot();
  if (s.header.last_leaf == 0) return 0;
  t.read_work(s.header.last_leaf);
  int c = count(t.work());
  if (kind(t.work()) != NODE_LEAF || c < 1) corrupt();
  s.current = {s.header.last_leaf, c};
  t.reset_walk();
  return t.record_at(s.current);
}

std::int32_t idx_next(int slot) {
  if (!open_slot(slot)) return 0;
  IndexSlot& s = idx_table().slots[slot];
  if (s.current.node == 0) return idx_first(slot);
  Tree t(slot, Access::Read);
  t.read_current_leaf();
  std::uint8_t* w = t.work();
  if (s.current.p == count(w)) {
    std::int32_t after = next(w);
    if (after == 0) return 0;
    t.note_leaf_move(1);
    t.read_work(after);
    if (kind(w) != NODE_LEAF) corrupt();
    s.current = {after, 0};
  } else {
    ++s.current.p;
  }
  return t.record_at(s.current);
}

std::int32_t idx_prev(int slot) {
  if (!open_slot(slot)) return 0;
  IndexSlot& s = idx_table().slots[slot];
  if (s.current.node == 0) return idx_last(slot);
  Tree t(slot, Access::Read);
  t.read_current_leaf();
  std::uint8_t* w = t.work();
  if (s.current.p == 0) {
    std::int32_t before = prev(w);
    if (before == 0) return 0;
    t.note_leaf_move(-1);
    t.read_work(before);
    if (kind(w) != NODE_LEAF) corrupt();
    s.current = {before, count(w)};
  } else {
    --s.current.p;
  }
  return t.record_at(s.current);
}

void idx_current_key(int slot, void* destination) {
  if (!open_slot(slot)) return;
  Tree t(slot, Access::Read);
  IndexSlot& s = t.slot();
  if (s.current.node == 0) return;
  // The move that set the position normally left its leaf in the work node.
  const IndexTable& table = idx_table();
  if (table.work_number != s.current.node || table.work_slot != slot) t.read_current_leaf();
  copy_current_key(t, destination);
}

void idx_reread_key(int slot, void* destination) {
  if (!open_slot(slot)) return;
  Tree t(slot, Access::Read);
  if (t.slot().current.node == 0) return;
  t.read_current_leaf();
  copy_current_key(t, destination);
}

std::int32_t idx_current_record(int slot) {
  if (!open_slot(slot)) return 0;
  Tree t(slot, Access::Read);
  if (t.slot().current.node == 0) return 0;
  t.read_current_leaf();
  return t.record_at(t.slot().current);
}

// ---- insert and delete -----------------------------------------------------

int idx_insert(int slot, const void* key, std::int32_t record, bool unique) {
  if (!open_slot(slot)) return -1;
  Tree t(slot, Access::Change);
  IndexHeader& h = t.header();
  IndexSlot& s = t.slot();
  std::uint8_t* w = t.work();
  SideNodes& side = t.side();
  const int kl = h.key_length, mk = h.max_keys;
  std::uint8_t entry_key[IDX_MAX_KEY_LENGTH];
  std::memcpy(entry_key, key, static_cast<std::size_t>(kl));
  std::int32_t entry_ptr = record;
  std::int32_t left_part = 0;  // the node left of the entry, after a split
  std::int32_t new_root = 0;
  t.reset_walk();

  if (h.root != 0) {
    SearchPos sp;
    bool found = false;
    const std::uint8_t* b = t.find_node(key, sp, found);
    if (!found && count(b) < mk) {
      // The leaf has room: the entry goes straight into its cache buffer.
      t.insert_in_place(sp, entry_key, entry_ptr);
      return 0;
    }
    if (!found && count(b) == mk && parent(b) != 0) {
      // A full leaf whose neighbour under the same parent has room.
      const std::int32_t up = parent(b), pv = prev(b), nx = next(b);
      std::uint8_t entry[IDX_MAX_KEY_LENGTH + 4];
      std::memcpy(entry, entry_key, static_cast<std::size_t>(kl));
      store_i32(entry + kl, entry_ptr);
      if (int lc = pv != 0 ? t.room_in(pv, up) : -1; lc >= 0) {
        t.insert_evening_out_left(sp.node, sp.i, entry, pv, lc);
        return 0;
      }
      if (int rc = nx != 0 ? t.room_in(nx, up) : -1; rc >= 0) {
        t.insert_evening_out_right(sp.node, sp.i, entry, nx, rc);
        return 0;
      }
      b = t.node(sp.node);  // looking at the neighbours may have moved it
    }
    t.take_work(sp.node, b);
    if (found) t.first_equal(key, sp);
    if (found && unique) return -1;
    int place = sp.i;
    if (found && kind(w) == NODE_INTERNAL) {
      // Behind the separator: in front of the leftmost key right of it.
      t.descend_edge_work(t.ptr(w, sp.i), false);
      place = 0;
    }
    for (int depth = 0;; ++depth) {
      if (depth > MAX_DEPTH) corrupt();
      std::int32_t wn = t.work_number();
      int c = count(w);
      if (place > c) corrupt();
      t.move_entries(w, place + 1, w, place, c - place);
      std::memcpy(t.key(w, place), entry_key, static_cast<std::size_t>(kl));
      t.set_ptr(w, place, entry_ptr);
      if (kind(w) == NODE_LEAF) s.current = {wn, place + 1};
      set_count(w, ++c);
      if (c <= mk) {
        t.write_work();
        return 0;
      }
      // Overflow: hand entries to a neighbour under the same parent first.
      // A neighbour is looked at in its cache buffer and copied only when
      // it takes entries.
      if (std::int32_t pv = prev(w); pv != 0) {
        if (t.takes_entries(pv, parent(w), side.left_neighbour)) {
          t.redistribute(side.left_neighbour, pv, w, wn);
          t.write(pv, side.left_neighbour);
          t.write_work();
          return 0;
        }
      }
      if (std::int32_t nx = next(w); nx != 0) {
        if (t.takes_entries(nx, parent(w), side.right_neighbour)) {
          t.redistribute(w, wn, side.right_neighbour, nx);
          t.write(nx, side.right_neighbour);
          t.write_work();
          return 0;
        }
      }
      // Split: the middle entry moves up, the upper half goes to node n.
      std::int32_t n = node_alloc();
      std::uint8_t* sn = side.split_node;
      std::memset(sn, 0, IDX_BLOCK_SIZE);
      int half = (mk + 1) / 2;
      std::memcpy(entry_key, t.key(w, half), static_cast<std::size_t>(kl));
      set_left(sn, t.ptr(w, half));
      t.move_entries(sn, 0, w, half + 1, mk - half);
      set_count(sn, mk - half);
      set_count(w, half);
      set_kind(sn, kind(w));
      set_next(sn, next(w));
      set_prev(sn, wn);
      set_next(w, n);
      t.clear_entries(w, half, mk + 1);
      if (h.last_leaf == wn) h.last_leaf = n;
      t.move_position(wn, half + 1, -(half + 1), n);
      entry_ptr = n;
      left_part = wn;
      std::int32_t up = parent(w);
      if (up != 0) {
        set_parent(sn, up);
      } else {
        new_root = node_alloc();
        set_parent(w, new_root);
        set_parent(sn, new_root);
      }
      t.write(n, sn);
      if (std::int32_t after = next(sn); after != 0) set_prev(t.change(after), n);
      if (kind(sn) == NODE_INTERNAL) {
        for (int j = 0; j <= count(sn); ++j) t.set_child_parent(t.child(sn, j), n);
      }
      t.write_work();
      if (up == 0) break;
      t.read_work(up);
      place = t.child_index(w, wn);
    }
  }

  // A new root: above the two halves of a split root, or the first key.
  bool first_key = new_root == 0;
  if (first_key) new_root = node_alloc();
  std::memset(w, 0, NODE_BUFFER_SIZE);
  set_kind(w, first_key ? NODE_LEAF : NODE_INTERNAL);
  set_count(w, 1);
  set_left(w, left_part);
  std::memcpy(t.key(w, 0), entry_key, static_cast<std::size_t>(kl));
  t.set_ptr(w, 0, entry_ptr);
  t.set_work_number(new_root);
  t.write_work();
  h.root = new_root;
  if (first_key) {
    h.first_leaf = h.last_leaf = new_root;
    s.current = {new_root, 1};
  }
  return 0;
}

void idx_redistribute(int slot, std::int32_t left_node, std::int32_t right_node) {
  if (!open_slot(slot)) return;
  Tree t(slot, Access::Change);
  std::uint8_t* l = t.side().left_neighbour;
  std::uint8_t* r = t.side().right_neighbour;
  t.read(left_node, l);
  t.read(right_node, r);
  if (parent(l) != parent(r) || parent(l) == 0 || kind(l) != kind(r)) corrupt();
  t.redistribute(l, left_node, r, right_node);
  t.write(left_node, l);
  t.write(right_node, r);
}

int idx_delete(int slot, const void* key, std::int32_t record) {
  if (!open_slot(slot)) return -1;
  Tree t(slot, Access::Change);
  IndexHeader& h = t.header();
  IndexSlot& s = t.slot();
  std::uint8_t* w = t.work();
  SideNodes& side = t.side();
  const int mk = h.max_keys;
  if (h.root == 0) return 0;
  t.reset_walk();
  SearchPos sp;
  if (!t.descend(key, sp)) return 0;
  while (t.record_at(sp) != record) {
    if (!t.step_forward(sp) || t.compare(t.key_at(sp), key) != 0) return 0;
  }
  if (kind(w) == NODE_INTERNAL) {
    // A separator goes: its successor, entry 0 of the leftmost leaf right
    // of it, takes its place, and that record moves into the leaf's
    // left_pointer.
    std::int32_t leaf = t.descend_edge(t.ptr(w, sp.i), side.split_node, false);
    if (count(side.split_node) < 1) corrupt();
    std::memcpy(t.key(w, sp.i), t.key(side.split_node, 0), static_cast<std::size_t>(h.key_length));
    t.write_work();
    std::memcpy(w, side.split_node, IDX_BLOCK_SIZE);
    t.set_work_number(leaf);
    set_left(w, t.ptr(w, 0));
    sp = {leaf, 0};
  }
  int c = count(w);
  s.current = {sp.node, sp.i};
  t.move_entries(w, sp.i, w, sp.i + 1, c - 1 - sp.i);
  t.clear_entries(w, c - 1, c);
  set_count(w, --c);

  for (int depth = 0; count(w) <= mk / 2 && t.work_number() != h.root; ++depth) {
    if (depth > MAX_DEPTH) corrupt();
    std::int32_t wn = t.work_number(), up = parent(w);
    std::int32_t nx = next(w), pv = prev(w);
    bool next_sibling = false;
    if (nx != 0) {
      t.read(nx, side.right_neighbour);
      next_sibling = parent(side.right_neighbour) == up;
      if (next_sibling && count(side.right_neighbour) + count(w) < mk) {
        t.merge(w, wn, side.right_neighbour, nx);
        t.read_work(up);
        continue;
      }
    }
    if (pv != 0) {
      t.read(pv, side.left_neighbour);
      if (parent(side.left_neighbour) == up) {
        if (count(side.left_neighbour) + count(w) >= mk) {
          t.redistribute(side.left_neighbour, pv, w, wn);
          t.write_work();
          t.write(pv, side.left_neighbour);
          return 0;
        }
        t.merge(side.left_neighbour, pv, w, wn);
        t.read_work(up);
        continue;
      }
    }
    if (!next_sibling) corrupt();
    t.redistribute(w, wn, side.right_neighbour, nx);
    t.write(nx, side.right_neighbour);
    t.write_work();
    return 0;
  }
  if (count(w) == 0) {
    // Only the root gets here empty: its only child (none for a leaf)
    // becomes the root, and the node goes onto the free chain.
    std::int32_t wn = t.work_number();
    h.root = left(w);
    set_kind(w, NODE_LEAF);
    set_left(w, 0);
    set_parent(w, h.free_node);
    h.free_node = wn;
    if (s.current.node == wn) s.current = {};
  }
  if (h.root == 0) h.first_leaf = h.last_leaf = 0;
  t.write_work();
  return 0;
}

}  // namespace kv
