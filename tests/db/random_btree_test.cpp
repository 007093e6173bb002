// Randomized test of the B-tree index against a model (random_model.h).
//
// Three index files (key lengths 15, 55 and 155) are open at once and share
// the node cache; random inserts and deletes on them grow each tree to at
// least three levels, churn it and shrink it again. After every step the
// return value and the current position are checked against the model,
// followed by a few random moves (next, prev, first, last, find of stored
// keys, of the keys just below and above them and of absent keys). The
// whole key order is walked both ways every few steps, and every few hundred
// steps all files are closed, checked by the structural checker, reopened
// and compared again.
//
// Seeds are fixed; KV_SEED=<n> replaces them, KV_LONG=1 runs longer.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/check.h"
#include "db/format.h"
#include "db/index_file.h"
#include "db/record_file.h"
#include "engine_fixture.h"
#include "random_model.h"
#include "support/test_seed.h"

namespace kv {
namespace {

using test::IndexModel;

std::string printable(const std::string& key) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

struct TreePlan {
  int key_length;
  std::size_t target;      // grow to this many keys
  std::size_t shrink_to;   // then shrink to this many
};

struct Config {
  const char* name;
  std::uint32_t seed;
  bool unique;
  int cache_buffers;  // 0: the real measurement
  int reopen_every;   // steps
  std::vector<TreePlan> trees;
};

void PrintTo(const Config& c, std::ostream* os) { *os << c.name << " (seed " << c.seed << ")"; }

enum Phase { GROW, CHURN, SHRINK, REFILL, DONE };

struct Tree {
  TreePlan plan;
  std::string path;
  int slot = -1;
  IndexModel model;
  std::vector<std::string> families;  // shared key prefixes
  std::vector<std::string> hot;       // keys inserted again and again (duplicates)
  Phase phase = GROW;
  std::size_t phase_steps = 0;
  std::size_t since_full = 0;
  int depth = 0;
};

class RandomBtree {
 public:
  RandomBtree(const Config& c, std::uint32_t seed, const test::TempDir& dir) : config_(c), rng_(seed), dir_(dir) {}

  // Runs the whole sequence; stops at the first failed check.
  void run() {
    for (const auto& s : config_.trees) {
      Tree t;
      t.plan = s;
      if (test::long_run()) {
        t.plan.target *= 3;
        t.plan.shrink_to *= 3;
      }
      t.path = "T" + std::to_string(s.key_length) + ".X11";
      for (int i = 0; i < 6; ++i) t.families.push_back(random_bytes(static_cast<std::size_t>(s.key_length / 2)));
      for (int i = 0; i < 3; ++i) t.hot.push_back(new_key(t));
      idx_create(t.path, s.key_length);
      trees_.push_back(std::move(t));
    }
    if (config_.cache_buffers > 0) cache_set_free_memory_for_test(test::memory_for_buffers(config_.cache_buffers));
    for (auto& t : trees_) {
      t.slot = idx_open(t.path);
      ASSERT_GE(t.slot, 0);
    }
    if (config_.cache_buffers > 0) {
      ASSERT_EQ(cache_state().count, config_.cache_buffers);
    }

    std::size_t total_target = 0;
    for (auto& t : trees_) total_target += t.plan.target;
    while (true) {
      // Pick a tree that is not done, in proportion to its size.
      std::vector<double> weights;
      bool any = false;
      for (auto& t : trees_) {
        weights.push_back(t.phase == DONE ? 0.0 : static_cast<double>(t.plan.target));
        any = any || t.phase != DONE;
      }
      if (!any) break;
      Tree& t = trees_[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_)];
      ++step_;
      SCOPED_TRACE("step " + std::to_string(step_) + " on key length " + std::to_string(t.plan.key_length) +
                   ", " + std::to_string(t.model.size()) + " keys");
      step(t);
      if (::testing::Test::HasFatalFailure()) return;
      if (step_ % static_cast<std::size_t>(config_.reopen_every) == 0) {
        reopen_all();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    reopen_all();
    for (auto& t : trees_) {
      EXPECT_GE(t.depth, 3) << "key length " << t.plan.key_length << " never reached three levels";
      idx_close(t.slot);
    }
    cache_set_free_memory_for_test(-1);
  }

 private:
  std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng_() & 0xFF);
    return s;
  }

  // A family prefix followed by bytes from a small alphabet that includes
  // NUL and bytes that are negative as signed values.
  std::string new_key(const Tree& t) {
    static const unsigned char alphabet[] = {0x00, 0x01, 0x41, 0x7E, 0x7F, 0x80, 0x81, 0xFF};
    std::string k = t.families[rng_() % t.families.size()];
    while (k.size() < static_cast<std::size_t>(t.plan.key_length))
      k += static_cast<char>(alphabet[rng_() % sizeof alphabet]);
    return k;
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  double insert_probability(Tree& t) {
    switch (t.phase) {
      case GROW:
        if (t.model.size() >= t.plan.target) {
          t.depth = tree_depth(t);
          next_phase(t, CHURN);
        }
        return 0.8;
      case CHURN:
        if (t.phase_steps >= std::min<std::size_t>(t.plan.target / 4, 3000)) next_phase(t, SHRINK);
        return 0.5;
      case SHRINK:
        if (t.model.size() <= t.plan.shrink_to) next_phase(t, REFILL);
        return 0.2;
      case REFILL:
        if (t.phase_steps >= 40) next_phase(t, DONE);
        return 0.9;
      default:
        return 0.5;
    }
  }
  void next_phase(Tree& t, Phase p) {
    t.phase = p;
    t.phase_steps = 0;
  }

  void step(Tree& t) {
    ++t.phase_steps;
    double p = insert_probability(t);
    double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < p || t.model.empty()) {
      if (r < 0.03 && !t.model.empty())
        delete_absent(t);
      else
        insert(t);
    } else {
      erase(t);
    }
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(position_matches(t)) << op();
    int moves = static_cast<int>(rng_() % 4);
    for (int i = 0; i < moves; ++i) {
      move(t);
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::size_t full_every = std::max<std::size_t>(1, t.model.size() / 4);
    if (++t.since_full >= full_every) full_compare(t);
  }

  void insert(Tree& t) {
    std::string key;
    if (!t.model.empty() && chance(config_.unique ? 0.05 : 0.3))
      key = chance(0.4) ? t.hot[rng_() % t.hot.size()] : t.model.random_key(rng_);
    else if (!config_.unique && chance(0.1))
      key = t.hot[rng_() % t.hot.size()];
    else
      key = new_key(t);
    std::int32_t rec = ++record_counter_;
    const auto* group = t.model.group(key);
    std::size_t equal = group ? group->size() : 0;
    note(config_.unique ? "idx_insert unique" : "idx_insert", key, rec);
    int rc = idx_insert(t.slot, key.data(), rec, config_.unique);
    if (config_.unique && equal > 0) {
      ASSERT_EQ(rc, -1) << op() << ": a unique insert of a stored key must be refused";
      return;  // nothing changes, the position included
    }
    ASSERT_EQ(rc, 0) << op();
    ASSERT_EQ(idx_current_record(t.slot), rec) << op() << ": the position must be on the new entry";
    if (equal == 0) {
      t.model.insert(key, rec, 0);
      return;
    }
    // Among equal keys the new entry is the first, or the second when the
    // first equal key is a separator; idx_find tells which.
    std::vector<char> k(static_cast<std::size_t>(t.plan.key_length));
    idx_reread_key(t.slot, k.data());
    ASSERT_EQ(std::string(k.data(), k.size()), key) << op();
    std::int32_t old_first = (*group)[0];
    std::int32_t found = idx_find(t.slot, key.data());
    ASSERT_TRUE(found == rec || found == old_first)
        << op() << ": idx_find returned " << found << ", expected " << rec << " or " << old_first;
    t.model.insert(key, rec, found == rec ? 0 : 1);
    t.model.find(key);
  }

  void erase(Tree& t) {
    const std::string key = t.model.random_key(rng_);
    const auto& group = *t.model.group(key);
    std::int32_t rec = group[rng_() % group.size()];
    note("idx_delete", key, rec);
    // Locate the entry first: a position at p = 0 means it is a separator.
    std::int32_t r = idx_find(t.slot, key.data());
    ASSERT_EQ(r, group[0]) << op() << ": idx_find before the delete";
    for (std::size_t i = 1; r != rec; ++i) {
      ASSERT_LT(i, group.size()) << op() << ": the pair is not among the equal keys";
      r = idx_next(t.slot);
      ASSERT_EQ(r, group[i]) << op() << ": equal keys out of order";
    }
    bool separator = idx_position(t.slot).p == 0;
    ASSERT_EQ(idx_delete(t.slot, key.data(), rec), 0) << op();
    t.model.erase(key, rec, separator);
    if (t.model.empty()) {
      const IndexHeader* h = idx_header(t.slot);
      ASSERT_EQ(h->root, 0) << op();
      ASSERT_EQ(h->first_leaf, 0) << op();
      ASSERT_EQ(h->last_leaf, 0) << op();
    }
  }

  // A pair that is not stored: a stored key with a foreign record number, or
  // a key next to a stored one. Nothing may change, the position included.
  void delete_absent(Tree& t) {
    std::string key = t.model.random_key(rng_);
    std::int32_t rec = record_counter_ + 1000;
    if (chance(0.5)) {
      key = chance(0.5) ? test::key_just_below(key) : test::key_just_above(key);
      if (t.model.group(key)) rec = (*t.model.group(key))[0] + 1000000;
    }
    note("idx_delete of an absent pair", key, rec);
    ASSERT_EQ(idx_delete(t.slot, key.data(), rec), 0) << op();
  }

  ::testing::AssertionResult position_matches(Tree& t) {
    Position p = idx_position(t.slot);
    const IndexHeader* h = idx_header(t.slot);
    switch (t.model.pos()) {
      case IndexModel::Pos::None:
        if (p.node != 0) return ::testing::AssertionFailure() << "expected no position, got node " << p.node;
        break;
      case IndexModel::Pos::BeforeFirst:
        if (p.node != h->first_leaf || p.p != 0)
          return ::testing::AssertionFailure() << "expected (first leaf " << h->first_leaf << ", 0), got (" << p.node
                                               << ", " << p.p << ")";
        if (std::int32_t r = idx_current_record(t.slot); r != 0)
          return ::testing::AssertionFailure() << "record before the first key is " << r;
        break;
      case IndexModel::Pos::At: {
        std::int32_t r = idx_current_record(t.slot);
        if (r != t.model.current_record())
          return ::testing::AssertionFailure() << "current record " << r << ", expected " << t.model.current_record()
                                               << " (position " << p.node << ", " << p.p << ")";
        std::vector<char> k(static_cast<std::size_t>(t.plan.key_length));
        idx_reread_key(t.slot, k.data());
        if (std::string(k.data(), k.size()) != t.model.current_key())
          return ::testing::AssertionFailure() << "current key " << printable(std::string(k.data(), k.size()))
                                               << ", expected " << printable(t.model.current_key());
        break;
      }
      case IndexModel::Pos::Dangling:
        if (h->root != 0) return ::testing::AssertionFailure() << "the tree should be empty";
        break;
      case IndexModel::Pos::Unknown:
        break;
    }
    return ::testing::AssertionSuccess();
  }

  // One random move, checked against the model, with the key copied right
  // after it.
  void move(Tree& t) {
    int kind = static_cast<int>(rng_() % 8);
    if (t.model.empty()) kind = static_cast<int>(rng_() % 2) ? 0 : 7;
    std::int32_t expected = 0, got = 0;
    std::string key;
    switch (kind) {
      case 0:
        note("idx_next");
        expected = t.model.next();
        got = idx_next(t.slot);
        break;
      case 1:
        note("idx_prev");
        expected = t.model.prev();
        got = idx_prev(t.slot);
        break;
      case 2:
        note("idx_first");
        expected = t.model.first();
        got = idx_first(t.slot);
        break;
      case 3:
        note("idx_last");
        expected = t.model.last();
        got = idx_last(t.slot);
        break;
      default:
        if (kind == 7 || t.model.empty()) {
          key = new_key(t);
        } else {
          key = chance(0.3) && !config_.unique ? t.hot[rng_() % t.hot.size()] : t.model.random_key(rng_);
          if (kind == 5) key = test::key_just_below(key);
          if (kind == 6) key = test::key_just_above(key);
        }
        note("idx_find", key, 0);
        expected = t.model.find(key);
        got = idx_find(t.slot, key.data());
        break;
    }
    ASSERT_EQ(got, expected) << op();
    if (t.model.pos() == IndexModel::Pos::At) {
      std::vector<char> k(static_cast<std::size_t>(t.plan.key_length));
      idx_current_key(t.slot, k.data());
      ASSERT_TRUE(std::memcmp(k.data(), t.model.current_key().data(), k.size()) == 0)
          << "idx_current_key after " << op() << ": " << printable(std::string(k.data(), k.size()))
          << ", expected " << printable(t.model.current_key());
    }
    ASSERT_TRUE(position_matches(t)) << "after " << op();
  }

  // Walks the whole index forwards and backwards, the model in step.
  void full_compare(Tree& t) {
    t.since_full = 0;
    std::vector<char> k(static_cast<std::size_t>(t.plan.key_length));
    auto key_matches = [&] { return std::memcmp(k.data(), t.model.current_key().data(), k.size()) == 0; };
    std::size_t n = t.model.size(), i = 0;
    for (std::int32_t r = idx_first(t.slot), m = t.model.first(); m != 0; r = idx_next(t.slot), m = t.model.next(), ++i) {
      ASSERT_EQ(r, m) << "forward walk, entry " << i << " of " << n;
      idx_current_key(t.slot, k.data());
      ASSERT_TRUE(key_matches()) << "forward walk, key " << i << ": " << printable(std::string(k.data(), k.size()))
                                 << ", expected " << printable(t.model.current_key());
    }
    ASSERT_EQ(i, n);
    ASSERT_EQ(idx_next(t.slot), 0) << "forward walk past the last of " << n << " entries";
    i = n;
    for (std::int32_t r = idx_last(t.slot), m = t.model.last(); m != 0; r = idx_prev(t.slot), m = t.model.prev()) {
      --i;
      ASSERT_EQ(r, m) << "backward walk, entry " << i;
      idx_current_key(t.slot, k.data());
      ASSERT_TRUE(key_matches()) << "backward walk, key " << i << ": " << printable(std::string(k.data(), k.size()))
                                 << ", expected " << printable(t.model.current_key());
    }
    ASSERT_EQ(i, 0u);
    ASSERT_TRUE(position_matches(t)) << "after the backward walk";
  }

  void reopen_all() {
    SCOPED_TRACE("close, check and reopen after step " + std::to_string(step_));
    for (auto& t : trees_) ASSERT_EQ(idx_close(t.slot), 0);
    for (auto& t : trees_) {
      for (const auto& v : check_index_file(t.path)) ADD_FAILURE() << format_violation(v);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    // Opening and closing a closed file changes no byte of it.
    Tree& probe = trees_[rng_() % trees_.size()];
    std::string before = dir_.read(probe.path);
    int s = idx_open(probe.path);
    ASSERT_GE(s, 0);
    ASSERT_EQ(idx_close(s), 0);
    ASSERT_TRUE(dir_.read(probe.path) == before) << probe.path << " changed by an open and close";
    for (auto& t : trees_) {
      t.slot = idx_open(t.path);
      ASSERT_GE(t.slot, 0) << t.path;
      t.model.set_none();
      ASSERT_TRUE(position_matches(t)) << "after reopening";
    }
    for (auto& t : trees_) {
      full_compare(t);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  int tree_depth(const Tree& t) {
    idx_set_current(t.slot);
    std::vector<std::uint8_t> node(IDX_BLOCK_SIZE);
    int depth = 0;
    for (std::int32_t n = idx_header(t.slot)->root; n != 0 && depth < 64;) {
      cache_read_node(n, node.data());
      ++depth;
      NodeHeader h = load_node_header(node.data());
      n = h.kind == NODE_INTERNAL ? h.left_pointer : 0;
    }
    return depth;
  }

  Config config_;
  std::mt19937 rng_;
  const test::TempDir& dir_;
  std::vector<Tree> trees_;
  std::size_t step_ = 0;
  std::int32_t record_counter_ = 0;
  // The last operation, for the failure messages.
  void note(const char* name, const std::string& key = {}, std::int32_t rec = 0) {
    op_name_ = name;
    op_key_ = key;
    op_rec_ = rec;
  }
  std::string op() const {
    std::string s = op_name_;
    if (!op_key_.empty()) s += " key " + printable(op_key_);
    if (op_rec_) s += " record " + std::to_string(op_rec_);
    return s;
  }
  const char* op_name_ = "";
  std::string op_key_;
  std::int32_t op_rec_ = 0;
};

// The engine is reset before and after each run (engine_fixture.h).
class RandomBtreeTest : public test::EngineTest, public ::testing::WithParamInterface<Config> {};

TEST_P(RandomBtreeTest, MatchesModel) {
  const Config& c = GetParam();
  const test::TestSeed seed(c.seed);
  RandomBtree(c, seed.value(), dir).run();
}

// Three levels need a few hundred keys of 155 bytes (25 per node), a few
// thousand of 55 bytes (69) and some tens of thousands of 15 bytes (214).
const Config kConfigs[] = {
    {"UniqueKeys", 20240611u, true, 0, 400, {{155, 1500, 0}, {55, 6000, 0}}},
    {"EqualKeysSmallCache", 77031u, false, 3, 300, {{155, 1200, 0}, {55, 6000, 0}}},
    {"ShortKeys", 99173u, true, 8, 6000, {{15, 45000, 40000}}},
};

INSTANTIATE_TEST_SUITE_P(Index, RandomBtreeTest, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kv
