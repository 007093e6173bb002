// The engine's state is one value: two engines driven in turns, one step
// each, write and read what one engine does alone. A variable left outside
// the Engine (the work node, the cache's side index, the current index)
// would let one engine's step disturb the other's.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/engine.h"
#include "engine_fixture.h"

namespace kv::test {
namespace {

constexpr int RECORD_LENGTH = 24;
constexpr int KEYS = 900;  // two index levels with 55-byte keys

// One data file of 24-byte records: an 8-digit number at 0 and, at 9, the
// same number's digits reversed (the two keys see the records in different
// orders). Key 1: number + padding (55 bytes, unique); key 2: reversed (8).
DbDictionary dictionary() {
  DbDictionary d;
  d.files[0].data_file_name = "T.D01";
  d.files[0].record_length = RECORD_LENGTH;
  d.files[0].keys[0] = {"T.X11", 55, {0, 18, -1, -1, -1, -1, -1}};
  d.files[0].keys[1] = {"T.X12", 8, {9, -1, -1, -1, -1, -1, -1}};
  return d;
}

std::string record(int v) {
  std::string r(RECORD_LENGTH, '\0');
  std::snprintf(r.data(), 9, "%08d", v);
  std::string reversed(r.rbegin() + RECORD_LENGTH - 8, r.rend());
  r.replace(9, 8, reversed);
  // Key 1 continues at 18 with up to 5 bytes of padding and the record's end.
  r.replace(18, 5, "-----");
  return r;
}

// A history in one engine: adds KEYS records in a shuffled order, walks
// them in key order, then deletes two thirds of them again, one step at a
// time. What the walk reads is kept.
class History {
 public:
  explicit History(std::string prefix) : prefix_(std::move(prefix)) {
    for (int v = 0; v < KEYS; ++v) order_.push_back(v);
    std::shuffle(order_.begin(), order_.end(), std::mt19937(20240611));
  }
  void open() {
    db_set_dictionary(dictionary());
    cache_set_free_memory_for_test(memory_for_buffers(3));  // evictions all the time
    db_create(prefix_, 0);
    const int files[] = {0, -1};
    db_open(prefix_, files);
  }
  static int steps() { return 2 * KEYS + KEYS * 2 / 3; }
  void step(int i) {
    std::string r(RECORD_LENGTH, '\0');
    if (i < KEYS) {
      ASSERT_EQ(db_add(0, record(order_[i]).data()), 0) << prefix_ << " add " << i;
    } else if (i < 2 * KEYS) {
      int result = i == KEYS ? db_first(0, 1, r.data()) : db_next(0, 1, r.data());
      ASSERT_EQ(result, 0) << prefix_ << " walk " << i;
      walked_ += r;
    } else {
      std::string want = record(order_[i - 2 * KEYS]);
      char key[DB_MAX_KEY_LENGTH + 1];
      db_build_key(0, 2, want.data(), key);
      ASSERT_EQ(db_find(0, 2, key, r.data()), 0) << prefix_ << " find " << i;
      ASSERT_EQ(r, want);
      ASSERT_EQ(db_delete(0), 0) << prefix_ << " delete " << i;
    }
  }
  void close() { db_close(); }
  // The files' bytes and the records the walk read.
  std::string result(const TempDir& dir) const {
    return dir.read(prefix_ + "T.D01") + dir.read(prefix_ + "T.X11") + dir.read(prefix_ + "T.X12") + walked_;
  }

 private:
  std::string prefix_;
  std::vector<int> order_;
  std::string walked_;
};

// Puts the process's own engine back however the test ends.
struct InstalledEngine {
  explicit InstalledEngine(Engine& e) { engine_install(&e); }
  ~InstalledEngine() { engine_install(nullptr); }
  void use(Engine& e) { engine_install(&e); }
};

using EngineStateTest = EngineTest;

TEST_F(EngineStateTest, TwoEnginesInTurnsWriteWhatOneWritesAlone) {
  History alone("R-");
  alone.open();
  for (int i = 0; i < History::steps(); ++i) ASSERT_NO_FATAL_FAILURE(alone.step(i));
  alone.close();

  auto a = std::make_unique<Engine>(), b = std::make_unique<Engine>();
  History in_a("A-"), in_b("B-");
  {
    InstalledEngine installed(*a);
    in_a.open();
    installed.use(*b);
    in_b.open();
    for (int i = 0; i < History::steps(); ++i) {
      installed.use(*a);
      ASSERT_NO_FATAL_FAILURE(in_a.step(i));
      installed.use(*b);
      ASSERT_NO_FATAL_FAILURE(in_b.step(i));
    }
    in_b.close();
    installed.use(*a);
    in_a.close();
  }
  std::string want = alone.result(dir);
  EXPECT_TRUE(in_a.result(dir) == want);
  EXPECT_TRUE(in_b.result(dir) == want);
  EXPECT_FALSE(db_is_open());  // the process's engine again
}

}  // namespace
}  // namespace kv::test
