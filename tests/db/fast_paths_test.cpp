// The engine's shortcuts against the plain definitions they replace: the
// word-at-a-time key comparison against a byte loop over signed bytes, key
// building by memchr/memcpy against a byte loop, the
// cache's side index against a buffer table kept by the plain LRU rules,
// and the reuse of the work node in walks against nodes that change under
// it (written through the cache, or reloaded from a changed file).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace kv::test {
namespace {

// ---- key comparison ----------------------------------------------------------

int plain_compare(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<std::int8_t>(a[i]), y = static_cast<std::int8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(KeyCompare, AgreesWithSignedBytewiseOrderOnEdgeBytesAtEveryPlace) {
  const unsigned char edge[] = {0x00, 0x01, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x20};
  std::vector<int> lengths = {1, 7, 8, 9, 15, 16, 17, 55, 155};
  long compared = 0;
  for (int length : lengths) {
    std::vector<int> places;
    for (int p = 0; p < length; ++p)
      if (p < 10 || p > length - 10 || p == length / 2 || p % 8 == 0 || p % 8 == 7) places.push_back(p);
    for (unsigned char fill : {static_cast<unsigned char>(0x41), static_cast<unsigned char>(0x80),
                               static_cast<unsigned char>(0xFF)}) {
      std::string base(static_cast<std::size_t>(length), static_cast<char>(fill));
      for (int p : places) {
        for (unsigned char u : edge) {
          for (unsigned char v : edge) {
            std::string a = base, b = base;
            a[static_cast<std::size_t>(p)] = static_cast<char>(u);
            b[static_cast<std::size_t>(p)] = static_cast<char>(v);
            // A later difference must not change the outcome of an earlier one.
            if (p + 1 < length) b[static_cast<std::size_t>(length - 1)] = static_cast<char>(fill ^ 0x80);
            int want = plain_compare(a, b);
            ASSERT_EQ(sign(compare_keys(a.data(), b.data(), length)), want)
                << "length " << length << " place " << p << " bytes " << int(u) << " " << int(v);
            ASSERT_EQ(sign(compare_keys(b.data(), a.data(), length)), -want);
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

TEST(KeyCompare, SignedOrderExamples) {
  struct Case {
    std::string a, b;
    int want;
  };
  std::string k15(15, 'a');
  std::string k155(155, 'a');
  std::string hi155 = k155, lo155 = k155;
  hi155[154] = 0x7F;
  lo155[154] = static_cast<char>(0x80);
  std::string first = k15, middle = k15;
  first[0] = static_cast<char>(0xFF);
  middle[7] = static_cast<char>(0x00);
  const Case cases[] = {
      {hi155, lo155, 1},    // 0x7F sorts above 0x80 in the last byte
      {lo155, k155, -1},    // 0x80 below 'a'
      {k155, k155, 0},      //
      {first, k15, -1},     // 0xFF (-1) below 'a' in the first byte
      {middle, k15, -1},    // 0x00 below 'a' in a middle byte
      {k15, middle, 1},     //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_keys(c.a.data(), c.b.data(), static_cast<int>(c.a.size()))), c.want);
    EXPECT_EQ(plain_compare(c.a, c.b), c.want);
  }
}

TEST(KeyCompare, AgreesWithSignedBytewiseOrderOnRandomNearKeys) {
  std::mt19937 rng(20261212);
  for (int length : {15, 55, 155}) {
    for (int round = 0; round < 20000; ++round) {
      std::string a(static_cast<std::size_t>(length), '\0');
      for (auto& c : a) c = static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 3 : 0x7E + rng() % 3);
      std::string b = a;
      int changes = static_cast<int>(rng() % 3);
      for (int i = 0; i < changes; ++i) b[rng() % b.size()] = static_cast<char>(rng());
      ASSERT_EQ(sign(compare_keys(a.data(), b.data(), length)), plain_compare(a, b)) << length << " " << round;
    }
  }
}

// ---- key building ------------------------------------------------------------

// The plain definition: each segment's bytes from its offset up to a NUL,
// the record's end or a full key buffer, joined; the rest of the buffer 0.
std::string plain_key(const DbFileDef& file, const DbKeyDef& def, const std::string& image) {
  std::string key;
  for (int s = 0; s < DB_MAX_SEGMENTS && def.key_segments[s] >= 0; ++s)
    for (int i = def.key_segments[s];
         i < file.record_length && image[static_cast<std::size_t>(i)] != '\0' && key.size() < DB_MAX_KEY_LENGTH; ++i)
      key += image[static_cast<std::size_t>(i)];
  return key;
}

class KeyBuildTest : public EngineTest {};

TEST_F(KeyBuildTest, SegmentsStopAtTheirNulTheRecordEndOrAFullKey) {
  struct Case {
    const char* what;
    int record_length;
    std::vector<int> segments;
  };
  const Case cases[] = {
      {"one field ended by a NUL", 40, {0}},
      {"two fields, NULs inside", 40, {10, 0}},
      {"field running to the record end", 40, {30}},
      {"offset at the record end", 40, {40, 5}},
      {"offset past the record end", 40, {55, 0}},
      {"longer than a key", 400, {0, 100}},
      {"exactly a key, then more", 400, {200, 0, 50}},
      {"six segments", 400, {0, 60, 120, 180, 240, 390}},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbDictionary d;
    d.files[0].record_length = c.record_length;
    DbKeyDef& def = d.files[0].keys[0];
    def.key_length = DB_MAX_KEY_LENGTH;
    for (int s = 0; s < DB_MAX_SEGMENTS; ++s)
      def.key_segments[s] = s < static_cast<int>(c.segments.size()) ? c.segments[static_cast<std::size_t>(s)] : -1;
    db_set_dictionary(d);
    for (int round = 0; round < 200; ++round) {
      std::string image(static_cast<std::size_t>(c.record_length), '\0');
      // Mostly printable with NULs here and there; sometimes none at all.
      int nul_every = round % 3 == 0 ? 0 : 5 + static_cast<int>(rng() % 120);
      for (auto& ch : image) ch = static_cast<char>(nul_every && rng() % nul_every == 0 ? 0 : 0x21 + rng() % 0x5E);
      if (round == 0) image.assign(image.size(), 'x');
      char key[DB_MAX_KEY_LENGTH + 1];
      std::memset(key, 0x55, sizeof key);
      std::string want = plain_key(d.files[0], def, image);
      ASSERT_EQ(db_build_key(0, 1, image.data(), key), static_cast<int>(want.size())) << round;
      ASSERT_EQ(std::string(key, want.size()), want) << round;
      for (std::size_t i = want.size(); i < sizeof key; ++i) ASSERT_EQ(key[i], '\0') << round << " byte " << i;
    }
  }
}

// ---- the node cache against the plain LRU rules ------------------------------

// The buffer table as the rules define it: a lookup scans buffers 0 to
// count - 1; a miss ages every buffer, takes the oldest (lowest among
// equals) and writes it back first when dirty.
struct PlainCache {
  struct Entry {
    std::int32_t node = 0;
    int owner = -1;
    int age = 0;
    bool dirty = false;
  };
  std::vector<Entry> entries;
  long reads = 0, writes = 0;
  explicit PlainCache(int count) : entries(static_cast<std::size_t>(count)) {}
  Entry& fetch(int owner, std::int32_t n, bool load) {
    for (Entry& e : entries)
      if (e.node == n && e.owner == owner) {
        e.age = 0;
        return e;
      }
    Entry* victim = &entries[0];
    for (Entry& e : entries) {
      if (e.age < 32767) ++e.age;
      if (e.age > victim->age) victim = &e;
    }
    if (victim->dirty) ++writes;
    *victim = Entry{n, owner, 0, false};
    if (load) ++reads;
    return *victim;
  }
};

class CacheModelTest : public EngineTest {};

TEST_F(CacheModelTest, BuffersAgesVictimsAndFileBytesFollowThePlainRules) {
  const std::uint32_t seed = 4242;
  // 300: a cache whose limit a program raised past the old 100 buffers.
  for (int buffers : {5, 37, 100, 300}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers) + " seed " + std::to_string(seed));
    cache_set_limit(std::max(buffers, CACHE_MAX_BUFFERS));
    cache_set_free_memory_for_test(memory_for_buffers(buffers));
    const int files = 3, nodes = 400;
    int slot[files];
    for (int f = 0; f < files; ++f) {
      std::string name = "c" + std::to_string(f) + ".idx";
      idx_create(name, 15);
      slot[f] = idx_open(name);
      ASSERT_GE(slot[f], 0);
      idx_set_current(slot[f]);
      for (int n = 1; n <= nodes; ++n) node_alloc();  // no cache access: the free chain is empty
    }
    ASSERT_EQ(cache_state().count, buffers);
    PlainCache model(buffers);
    std::map<std::pair<int, int>, char> content;  // last byte written to a node; none: zeros
    std::mt19937 rng(seed + static_cast<std::uint32_t>(buffers));
    std::string block(IDX_BLOCK_SIZE, '\0');
    for (int step = 0; step < 20000; ++step) {
      int f = static_cast<int>(rng() % files);
      // Mostly a working set a little larger than the cache, now and then anywhere.
      int span = rng() % 8 == 0 ? nodes : buffers + buffers / 4;
      auto n = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(span));
      idx_set_current(slot[f]);
      int fd = idx_table().slots[slot[f]].fd;
      if (rng() % 3 == 0) {
        char c = static_cast<char>('A' + rng() % 26);
        block.assign(IDX_BLOCK_SIZE, c);
        cache_write_node(n, block.data());
        PlainCache::Entry& e = model.fetch(fd, n, false);
        e.dirty = true;
        content[{f, n}] = c;
      } else {
        if (rng() % 2 == 0) {
          cache_read_node(n, block.data());
        } else {
          const std::uint8_t* b = cache_node(n);
          block.assign(reinterpret_cast<const char*>(b), IDX_BLOCK_SIZE);
        }
        model.fetch(fd, n, true);
        auto it = content.find({f, n});
        char want = it == content.end() ? '\0' : it->second;
        ASSERT_EQ(block, std::string(IDX_BLOCK_SIZE, want)) << "step " << step << " node " << n;
      }
      const NodeCache& c = cache_state();
      for (int i = 0; i < buffers; ++i) {
        const PlainCache::Entry& m = model.entries[static_cast<std::size_t>(i)];
        ASSERT_EQ(c.entries[i].node, m.node) << "step " << step << " buffer " << i;
        ASSERT_EQ(c.entries[i].owner, m.owner) << "step " << step << " buffer " << i;
        ASSERT_EQ(cache_buffer_age(i), m.age) << "step " << step << " buffer " << i;
        ASSERT_EQ(c.entries[i].dirty, m.dirty) << "step " << step << " buffer " << i;
      }
      ASSERT_EQ(c.disk_reads, model.reads) << "step " << step;
      ASSERT_EQ(c.disk_writes, model.writes) << "step " << step;
    }
    for (int f = 0; f < files; ++f) idx_close(slot[f]);
    // Every node's last bytes reached its own file.
    for (int f = 0; f < files; ++f) {
      std::string bytes_on_disk = bytes("c" + std::to_string(f) + ".idx");
      for (const auto& [place, c] : content) {
        if (place.first != f) continue;
        auto at = static_cast<std::size_t>(place.second) * IDX_BLOCK_SIZE;
        ASSERT_GE(bytes_on_disk.size(), at + IDX_BLOCK_SIZE);
        EXPECT_EQ(bytes_on_disk.substr(at, IDX_BLOCK_SIZE), std::string(IDX_BLOCK_SIZE, c))
            << "file " << f << " node " << place.second;
      }
    }
    reset_engine();
  }
}

// ---- the work node in walks ----------------------------------------------------

class WorkNodeTest : public EngineTest {
 protected:
  static constexpr int KL = 15;
  // An index of `n` keys num_key(0 .. n-1) with records 1 .. n.
  int build(const std::string& name, int n) {
    idx_create(name, KL);
    int s = idx_open(name);
    for (int i = 0; i < n; ++i) EXPECT_EQ(idx_insert(s, num_key(i, KL).data(), i + 1, true), 0);
    return s;
  }
  static std::string current_key(int s) {
    std::string k(KL, '\0');
    idx_current_key(s, k.data());
    return k;
  }
};

TEST_F(WorkNodeTest, WalkSeesALeafRewrittenThroughTheCache) {
  int s = build("w.idx", 10);  // one leaf
  ASSERT_EQ(idx_first(s), 1);
  ASSERT_EQ(idx_next(s), 2);
  EXPECT_EQ(current_key(s), num_key(1, KL));
  // Rewrite the leaf in the cache: entry 2 gets another key and record.
  std::int32_t leaf = idx_position(s).node;
  std::string b(IDX_BLOCK_SIZE, '\0');
  idx_set_current(s);
  cache_read_node(leaf, b.data());
  std::string changed = num_key(777, KL);
  std::memcpy(b.data() + entry_offset(2, KL), changed.data(), KL);
  store_i32(b.data() + entry_pointer_offset(2, KL), 99);
  cache_write_node(leaf, b.data());
  EXPECT_EQ(idx_next(s), 99);
  EXPECT_EQ(current_key(s), changed);
  EXPECT_EQ(idx_prev(s), 2);
  EXPECT_EQ(current_key(s), num_key(1, KL));
}

// An insert into a leaf with room changes the leaf where the cache holds
// it; a walk that had that leaf in the work node must not see the old copy.
TEST_F(WorkNodeTest, AnInsertAfterAWalkOnTheSameLeafIsWhatTheWalkSeesNext) {
  struct Case {
    int value;      // the inserted key: num_key(value); the leaf holds the even keys 0 .. 18
    int before;     // record of the key before it; 0 for none
    int after;      // record of the key after it; 0 for none
  };
  for (Case c : {Case{1, 1, 2}, Case{9, 5, 6}, Case{19, 10, 0}}) {
    SCOPED_TRACE(c.value);
    idx_create("w.idx", KL);
    int s = idx_open("w.idx");
    for (int i = 0; i < 10; ++i) ASSERT_EQ(idx_insert(s, num_key(2 * i, KL).data(), i + 1, true), 0);
    ASSERT_EQ(idx_first(s), 1);  // the work node holds the leaf
    ASSERT_EQ(idx_next(s), 2);
    ASSERT_EQ(idx_insert(s, num_key(c.value, KL).data(), 100, true), 0);
    EXPECT_EQ(current_key(s), num_key(c.value, KL));
    EXPECT_EQ(idx_current_record(s), 100);
    EXPECT_EQ(idx_next(s), c.after);
    ASSERT_EQ(idx_find(s, num_key(c.value, KL).data()), 100);
    EXPECT_EQ(idx_prev(s), c.before);
    ASSERT_EQ(idx_close(s), 0);
  }
}

TEST_F(WorkNodeTest, WalkSeesALeafReloadedFromAChangedFile) {
  cache_set_free_memory_for_test(memory_for_buffers(3));
  int s = build("w.idx", 10);
  int other = build("o.idx", 10);
  ASSERT_EQ(cache_state().count, 3);
  idx_close(other);  // writes everything back; the cache starts empty again
  int t = idx_open("o.idx");
  ASSERT_EQ(idx_first(s), 1);
  std::int32_t leaf = idx_position(s).node;
  ASSERT_EQ(leaf, 1);
  EXPECT_EQ(current_key(s), num_key(0, KL));
  ASSERT_EQ(cache_state().entries[0].node, leaf);
  // Three misses on the other file push the leaf out of the cache.
  idx_set_current(t);
  node_alloc();
  node_alloc();
  node_alloc();  // the other file has nodes 2 .. 4 now, never written
  std::string scratch(IDX_BLOCK_SIZE, '\0');
  for (std::int32_t n = 2; n <= 4; ++n) cache_read_node(n, scratch.data());
  for (int i = 0; i < 3; ++i) ASSERT_NE(cache_state().entries[i].owner, idx_table().slots[s].fd);
  // Change record 2's pointer in the file itself; the leaf comes back from it.
  int fd = ::open("w.idx", O_WRONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t pointer[4];
  store_i32(pointer, 55);
  ASSERT_EQ(::pwrite(fd, pointer, 4, static_cast<off_t>(leaf) * IDX_BLOCK_SIZE + entry_pointer_offset(1, KL)), 4);
  ::close(fd);
  EXPECT_EQ(idx_next(s), 55);
  EXPECT_EQ(current_key(s), num_key(1, KL));
}

TEST_F(WorkNodeTest, InterleavedWalksOverTwoIndexesWithASmallCache) {
  cache_set_free_memory_for_test(memory_for_buffers(7));
  const int n = 3000;
  int a = build("a.idx", n);
  int b = build("b.idx", n);
  ASSERT_EQ(cache_state().count, 7);
  // a forwards, b backwards, a find on b now and then: each step must show
  // exactly the key and record the walk is on.
  ASSERT_EQ(idx_first(a), 1);
  ASSERT_EQ(idx_last(b), n);
  for (int i = 1; i < n; ++i) {
    ASSERT_EQ(idx_next(a), i + 1);
    ASSERT_EQ(current_key(a), num_key(i, KL));
    if (i % 97 == 0) {
      int probe = (i * 7) % n;
      ASSERT_EQ(idx_find(b, num_key(probe, KL).data()), probe + 1);
      ASSERT_EQ(current_key(b), num_key(probe, KL));
      ASSERT_EQ(idx_find(b, num_key(n - i, KL).data()), n - i + 1);  // back where the walk on b was
    }
    ASSERT_EQ(idx_prev(b), n - i);
    ASSERT_EQ(current_key(b), num_key(n - i - 1, KL));
    std::string reread(KL, '\0');
    idx_reread_key(a, reread.data());
    ASSERT_EQ(reread, num_key(i, KL));
    ASSERT_EQ(idx_current_record(b), n - i);
  }
  EXPECT_EQ(idx_next(a), 0);
  EXPECT_EQ(idx_prev(b), 0);
}

}  // namespace
}  // namespace kv::test
