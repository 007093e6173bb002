// Damaged files: a small history (a record file with two index files, the
// first of three levels) is built once; then, case by case, a copy of it is
// damaged at random (bytes flipped, a file cut short, header fields, node
// fields or record numbers set to impossible values), checked with the
// structural checker, opened and worked on through the access layer: read
// in record order, walked by both keys both ways, searched, changed, walked
// again, closed.
//
// Every case must end without a sanitizer report, crash or hang: walks are
// bounded, and a watchdog ends the process naming the case if one call
// does not return. A damaged value the format rules out must give either
// the results of the undamaged files or the fatal report (the test's
// system-error handler throws), and the checker must name it; other damage
// (flipped key or record bytes, links to wrong but existing nodes) may
// change the results but nothing else.
//
// Its seed is fixed; KV_SEED=<n> replaces it, KV_LONG=1 runs ten times as
// many cases, KV_CASE=<n> runs case n alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/check.h"
#include "db/format.h"
#include "db/index_file.h"
#include "db/record_file.h"
#include "random_model.h"
#include "support/temp_dir.h"
#include "support/test_seed.h"

namespace kv {
namespace {

// Record image: key 1 (155 bytes) at 0, key 2 (15 bytes) at 156, payload
// at 172; every field NUL-terminated.
constexpr int RECORD_LENGTH = 200;
constexpr int KEY1_LENGTH = 155;
constexpr int KEY2_OFF = 156, KEY2_LENGTH = 15;
constexpr int PAYLOAD_OFF = 172, PAYLOAD_LEN = 27;
constexpr int RECORDS = 900;   // enough for three levels of 155-byte keys
constexpr int DELETED = 80;    // records deleted again: free chains in all files
constexpr long WALK_SLACK = 64;
const char* const kData = "RC.D01";
const char* const kIndex1 = "RC.X11";
const char* const kIndex2 = "RC.X12";
const int kFiles[] = {0, -1};

DbDictionary corrupt_dictionary() {
  DbDictionary d;
  d.files[0].data_file_name = kData;
  d.files[0].record_length = RECORD_LENGTH;
  d.files[0].keys[0].key_file_name = kIndex1;
  d.files[0].keys[0].key_length = KEY1_LENGTH;
  d.files[0].keys[0].key_segments[0] = 0;
  d.files[0].keys[1].key_file_name = kIndex2;
  d.files[0].keys[1].key_length = KEY2_LENGTH;
  d.files[0].keys[1].key_segments[0] = KEY2_OFF;
  return d;
}

std::string make_record(std::mt19937& rng, int serial) {
  std::string r(RECORD_LENGTH, '\0');
  for (int i = 0; i < KEY1_LENGTH; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>(1 + rng() % 0xFE);
  r[0] = static_cast<char>('A' + rng() % 26);  // never 0xFF
  std::snprintf(&r[KEY2_OFF], KEY2_LENGTH + 1, "K%014u", static_cast<unsigned>(rng() % 40));
  std::snprintf(&r[PAYLOAD_OFF], PAYLOAD_LEN + 1, "payload %018d", serial);
  return r;
}

// ---- watchdog ------------------------------------------------------------------

char g_case_text[512];
const char* volatile g_phase = "";
void on_alarm(int) {
  const char head[] = "\ncorrupt_files_test: a call did not return (endless loop?) in the ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, g_phase, std::strlen(g_phase));
  ignored = write(2, " of ", 4);
  ignored = write(2, g_case_text, std::strlen(g_case_text));
  (void)ignored;
  _exit(3);
}

// ---- the work done on each damaged history ----------------------------------------

struct WalkTooLong : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the workload; everything observable goes into `log`.
class Workload {
 public:
  Workload(long max_steps, const std::vector<std::string>& keys1, const std::vector<std::string>& keys2)
      : max_steps_(max_steps), keys1_(keys1), keys2_(keys2) {}

  std::string run() {
    log_.clear();
    db_open("", kFiles);
    read_sequence();
    walk(1, true);
    walk(2, false);
    walk_keys(2);
    finds();
    change();
    walk(1, false);
    walk(2, true);
    db_close();
    return log_;
  }

 private:
  void note(const char* what, long a) { log_ += std::string(what) + std::to_string(a) + ";"; }
  void note_record(const std::string& r) {
    log_ += r;
    log_ += ";";
  }
  // A walk may go round a damaged leaf chain for a while: the engine
  // notices a loop after as many leaf moves as the file has nodes.
  void bound(long& steps, const char* what) {
    if (++steps > max_steps_) throw WalkTooLong(what);
  }

  void read_sequence() {
    std::string buf(RECORD_LENGTH, '\0');
    long steps = 0;
    while (db_read_seq(0, buf.data()) == 0) {
      bound(steps, "db_read_seq did not reach the end");
      note("s", db_current_record(0));
      note_record(buf);
    }
    note("e", db_error());
  }

  void walk(int k, bool forward) {
    std::string buf(RECORD_LENGTH, '\0');
    long steps = 0;
    int rc = forward ? db_first(0, k, buf.data()) : db_last(0, k, buf.data());
    while (rc == 0) {
      bound(steps, forward ? "db_next did not reach the end" : "db_prev did not reach the beginning");
      note("w", db_current_record(0));
      note_record(buf);
      rc = forward ? db_next(0, k, buf.data()) : db_prev(0, k, buf.data());
    }
    note("e", db_error());
  }

  void walk_keys(int k) {
    std::string key(static_cast<std::size_t>(k == 1 ? KEY1_LENGTH : KEY2_LENGTH), '\0');
    long steps = 0;
    int rc = db_first_key(0, k, key.data());
    while (rc == 0) {
      bound(steps, "db_next_key did not reach the end");
      note_record(key);
      rc = db_next_key(0, k, key.data());
    }
    note("e", db_error());
  }

  void finds() {
    std::string buf(RECORD_LENGTH, '\0');
    for (std::size_t i = 0; i < keys1_.size(); i += 7) {
      note("f", db_find(0, 1, keys1_[i].data(), buf.data()));
      note("c", db_current_record(0));
      // a key just above: a miss, then the record after it
      std::string above = test::key_just_above(keys1_[i]);
      note("m", db_find(0, 1, above.data(), buf.data()));
      note("n", db_next(0, 1, buf.data()));
      note("c", db_current_record(0));
    }
    for (std::size_t i = 0; i < keys2_.size(); i += 5) {
      note("g", db_find(0, 2, keys2_[i].data(), buf.data()));
      note("c", db_current_record(0));
    }
  }

  // Deletes, changes and adds through the access layer: node splits,
  // merges, allocation from both free chains.
  void change() {
    std::string buf(RECORD_LENGTH, '\0');
    for (std::size_t i = 3; i < keys1_.size(); i += 29) {
      if (db_find(0, 1, keys1_[i].data(), buf.data()) != 0) continue;
      if (i % 2) {
        std::snprintf(&buf[PAYLOAD_OFF], PAYLOAD_LEN + 1, "changed %018u", static_cast<unsigned>(i % 1000));
        note("x", db_change(0, buf.data()));
      } else {
        note("d", db_delete(0));
      }
    }
    std::mt19937 rng(99);
    for (int i = 0; i < 30; ++i) note("a", db_add(0, make_record(rng, 100000 + i).data()));
  }

  long max_steps_;
  const std::vector<std::string>& keys1_;
  const std::vector<std::string>& keys2_;
  std::string log_;
};

// ---- damage ------------------------------------------------------------------------

struct Damage {
  std::string description;
  bool strict = false;        // the format rules the value out
  bool checker_flags = false; // the structural checker must report it
};

class Damager {
 public:
  Damager(std::mt19937& rng, std::int32_t next_number) : rng_(rng), next_number_(next_number) {}

  // Damages one of the files in `files` (name -> bytes).
  Damage apply(std::map<std::string, std::string>& files) {
    int what = static_cast<int>(rng_() % 100);
    if (what < 18) return flip_bytes(files);
    if (what < 26) return truncate(files);
    if (what < 38) return index_header(files[pick_index()]);
    if (what < 46) return record_header(files[kData]);
    if (what < 90) return node_field(files[pick_index()]);
    return plausible_link(files[pick_index()]);
  }

 private:
  const char* pick_index() {
    last_index_ = rng_() % 3 ? kIndex1 : kIndex2;
    return last_index_;
  }
  std::uint32_t below(std::uint32_t n) { return n ? static_cast<std::uint32_t>(rng_() % n) : 0; }

  Damage flip_bytes(std::map<std::string, std::string>& files) {
    const char* name = rng_() % 2 ? pick_index() : kData;
    std::string& b = files[name];
    int n = 1 + static_cast<int>(rng_() % 8);
    Damage d{std::string(name) + ": flipped bytes at", false, false};
    for (int i = 0; i < n; ++i) {
      std::size_t at = below(static_cast<std::uint32_t>(b.size()));
      b[at] = static_cast<char>(b[at] ^ static_cast<char>(1 + rng_() % 255));
      d.description += " " + std::to_string(at);
    }
    return d;
  }

  Damage truncate(std::map<std::string, std::string>& files) {
    const char* name = rng_() % 2 ? pick_index() : kData;
    std::string& b = files[name];
    std::size_t keep = below(static_cast<std::uint32_t>(b.size()));
    if (rng_() % 2 && std::string(name) != kData) keep = keep / IDX_BLOCK_SIZE * IDX_BLOCK_SIZE;
    b.resize(keep);
    return {std::string(name) + ": cut to " + std::to_string(keep) + " bytes", true, true};
  }

  Damage index_header(std::string& b) {
    IndexHeader h = load_index_header(b.data());
    std::int32_t nodes = h.next_node;
    std::int32_t huge[] = {nodes, nodes + 9, INT32_MAX, -1, INT32_MIN};
    std::int32_t wild = huge[rng_() % 5];
    std::string field;
    switch (rng_() % 8) {
      case 0: field = "root"; h.root = wild; break;
      case 1: field = "first_leaf"; h.first_leaf = wild; break;
      case 2: field = "last_leaf"; h.last_leaf = wild; break;
      case 3: field = "free_node"; h.free_node = wild; break;
      case 4: {
        std::int32_t v[] = {0, 1, nodes - 1, nodes + 1, INT32_MAX, -1};
        field = "next_node";
        h.next_node = v[rng_() % 6];
        break;
      }
      case 5: {
        std::int16_t v[] = {0, 1, static_cast<std::int16_t>(h.key_length - 1), static_cast<std::int16_t>(h.key_length + 1),
                            156, 200, -1, INT16_MAX};
        field = "key_length";
        h.key_length = v[rng_() % 8];
        break;
      }
      case 6: {
        std::int16_t v[] = {0, 1, static_cast<std::int16_t>(h.max_keys - 1), static_cast<std::int16_t>(h.max_keys + 1),
                            -1, INT16_MAX};
        field = "max_keys";
        h.max_keys = v[rng_() % 6];
        break;
      }
      default: {
        std::int16_t v[] = {1, 2, -1};
        field = "open_flag";
        h.open_flag = v[rng_() % 3];
        break;
      }
    }
    store_index_header(b.data(), h);
    return {std::string(last_index_) + ": header " + field + " set to an impossible value", true, true};
  }

  Damage record_header(std::string& b) {
    RecordHeader h = load_record_header(b.data());
    std::string field;
    bool strict = true;
    switch (rng_() % 4) {
      case 0: {
        std::int32_t v[] = {-1, h.next_number, h.next_number + 100, INT32_MAX, INT32_MIN};
        field = "free_head " + std::to_string(h.free_head = v[rng_() % 5]);
        break;
      }
      case 1:
        // a live record: rec_alloc must not hand it out
        field = "free_head on live record 1";
        h.free_head = 1;
        break;
      case 2: {
        std::int32_t v[] = {h.next_number + 1, h.next_number + 1000, INT32_MAX, 0, -1, INT32_MIN};
        field = "next_number " + std::to_string(h.next_number = v[rng_() % 6]);
        break;
      }
      default: {
        std::int16_t v[] = {0, -1, RECORD_LENGTH - 1, RECORD_LENGTH + 1, INT16_MAX, 1};
        field = "record_length " + std::to_string(h.record_length = v[rng_() % 6]);
        break;
      }
    }
    store_record_header(b.data(), h);
    return {std::string(kData) + ": header " + field, strict, true};
  }

  // A fixed field of a node, or a pointer of one of its entries, set to a
  // value the format rules out.
  Damage node_field(std::string& b) {
    IndexHeader ih = load_index_header(b.data());
    std::int32_t n = 1 + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(ih.next_node - 1)));
    char* node = b.data() + static_cast<std::size_t>(n) * IDX_BLOCK_SIZE;
    NodeHeader h = load_node_header(node);
    bool free_node = is_free(b, n);
    std::int32_t nodes = ih.next_node;
    std::int32_t wild_links[] = {nodes, nodes + 5, INT32_MAX, -1, -nodes};
    std::int32_t wild = wild_links[rng_() % 5];
    std::string field;
    bool link = false;  // the only field a free node uses is its chain link
    switch (rng_() % 7) {
      case 0: {
        std::int16_t v[] = {2, -1, 0x100, INT16_MAX};
        field = "kind " + std::to_string(h.kind = v[rng_() % 4]);
        break;
      }
      case 1: {
        std::int16_t v[] = {-1, INT16_MIN, static_cast<std::int16_t>(ih.max_keys + 1), INT16_MAX};
        field = "count " + std::to_string(h.count = v[rng_() % 4]);
        break;
      }
      case 2:
        field = "parent " + std::to_string(h.parent = wild);
        link = true;
        break;
      case 3:
        field = "prev " + std::to_string(h.prev = wild);
        break;
      case 4:
        field = "next " + std::to_string(h.next = wild);
        break;
      case 5:
      case 6: {
        // left_pointer or an entry pointer: a child node, or in a leaf a
        // record number; 0 and numbers past the end name nothing.
        if (h.kind == NODE_LEAF && h.count > 0 && h.prev == 0 && rng_() % 2 == 0) {
          h.left_pointer = wild;  // the first leaf's left_pointer must stay 0
          field = "left_pointer of the first leaf " + std::to_string(wild);
          break;
        }
        std::int32_t v = rng_() % 3 ? wild : 0;
        if (h.kind == NODE_LEAF) {
          std::int32_t wild_records[] = {0, next_number_, next_number_ + 1000, INT32_MAX, -1};
          v = wild_records[rng_() % 5];
        }
        int count = std::max<int>(0, std::min<int>(h.count, ih.max_keys));
        int i = static_cast<int>(below(static_cast<std::uint32_t>(count + 1))) - 1;  // -1: left_pointer
        if (i < 0 && h.prev == 0 && h.kind == NODE_LEAF) i = count - 1;
        if (i < 0) {
          field = "left_pointer " + std::to_string(h.left_pointer = v);
        } else {
          store_i32(node + entry_pointer_offset(i, ih.key_length), v);
          field = "pointer of entry " + std::to_string(i) + " " + std::to_string(v);
        }
        break;
      }
    }
    store_node_header(node, h);
    bool matters = !free_node || link;
    return {std::string(last_index_) + ": node " + std::to_string(n) + (free_node ? " (free)" : "") + " " + field,
            true, matters};
  }

  // A link to a wrong node that exists: the results may change.
  Damage plausible_link(std::string& b) {
    IndexHeader ih = load_index_header(b.data());
    std::int32_t n = 1 + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(ih.next_node - 1)));
    char* node = b.data() + static_cast<std::size_t>(n) * IDX_BLOCK_SIZE;
    std::int32_t v = 1 + static_cast<std::int32_t>(below(static_cast<std::uint32_t>(ih.next_node - 1)));
    int offset = rng_() % 2 ? NODE_PREV : rng_() % 2 ? NODE_NEXT : rng_() % 2 ? NODE_PARENT : NODE_LEFT_POINTER;
    store_i32(node + offset, v);
    return {std::string(last_index_) + ": node " + std::to_string(n) + " field at " + std::to_string(offset) +
                " linked to node " + std::to_string(v),
            false, false};
  }

  static bool is_free(const std::string& b, std::int32_t n) {
    IndexHeader h = load_index_header(b.data());
    std::set<std::int32_t> seen;
    for (std::int32_t f = h.free_node; f > 0 && f < h.next_node && seen.insert(f).second;)
      f = load_i32(b.data() + static_cast<std::size_t>(f) * IDX_BLOCK_SIZE + NODE_PARENT);
    return seen.count(n) > 0;
  }

  std::mt19937& rng_;
  std::int32_t next_number_;  // of the record file
  const char* last_index_ = kIndex1;
};

// ---- the test ------------------------------------------------------------------------

class CorruptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    db_set_dictionary(corrupt_dictionary());
    db_set_system_error_handler([] { throw DbFatal(db_error()); });
    db_set_open_failure_output([](const std::string&) {});  // hundreds of refused files
    build_history();
  }
  void TearDown() override {
    alarm(0);
    db_set_system_error_handler({});
    db_set_open_failure_output({});
    reset();
  }
  static void reset() { db_reset_state(); }  // index and record files included

  void build_history() {
    std::mt19937 rng(4242);
    db_create("", 0);
    db_open("", kFiles);
    std::vector<std::string> records;
    for (int i = 0; i < RECORDS; ++i) {
      records.push_back(make_record(rng, i));
      ASSERT_EQ(db_add(0, records.back().data()), 0);
    }
    std::string buf(RECORD_LENGTH, '\0');
    for (int i = 0; i < DELETED; ++i) {
      std::size_t j = rng() % records.size();
      ASSERT_EQ(db_find(0, 1, records[j].data(), buf.data()), 0);
      ASSERT_EQ(db_delete(0), 0);
      records.erase(records.begin() + static_cast<long>(j));
    }
    db_close();
    for (const auto& r : records) {
      keys1_.push_back(r.substr(0, KEY1_LENGTH));
      keys2_.push_back(r.substr(KEY2_OFF, KEY2_LENGTH));
    }
    for (const char* name : {kData, kIndex1, kIndex2}) pristine_[name] = dir_.read(name);
    ASSERT_TRUE(check_data_file(kData, {kIndex1, kIndex2}).empty());
    IndexHeader h = load_index_header(pristine_[kIndex1].data());
    ASSERT_GT(h.root, 0);
    int depth = 0;
    for (std::int32_t n = h.root; n != 0; ++depth) {
      NodeHeader nh = load_node_header(pristine_[kIndex1].data() + static_cast<std::size_t>(n) * IDX_BLOCK_SIZE);
      n = nh.kind == NODE_INTERNAL ? nh.left_pointer : 0;
    }
    ASSERT_GE(depth, 3) << "the history should have three levels";
    ASSERT_NE(h.free_node, 0) << "the history should have free nodes";
    // The most steps a walk may take before it must have ended.
    max_steps_ = static_cast<long>(records.size()) + WALK_SLACK;
    for (const char* name : {kIndex1, kIndex2}) {
      IndexHeader ih = load_index_header(pristine_[name].data());
      max_steps_ += static_cast<long>(ih.next_node) * (ih.max_keys + 1);
    }
    next_number_ = load_record_header(pristine_[kData].data()).next_number;
  }

  void put_files(const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) dir_.write(name, bytes);
  }

  test::TempDir dir_;
  std::map<std::string, std::string> pristine_;
  std::vector<std::string> keys1_, keys2_;
  long max_steps_ = 0;  // the most steps of one walk
  std::int32_t next_number_ = 0;
};

TEST_F(CorruptFilesTest, DamagedHistoriesGiveResultsOrTheFatalReport) {
  ASSERT_FALSE(HasFatalFailure());
  Workload work(max_steps_, keys1_, keys2_);
  put_files(pristine_);
  const std::string expected = work.run();
  ASSERT_NE(expected.find("w"), std::string::npos);

  const test::TestSeed seed(31337u);
  std::mt19937 rng(seed.value());
  Damager damager(rng, next_number_);
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  int cases = test::long_run() ? 3000 : 300;
  // KV_CASE=<n> runs case n alone (the damage is drawn for all of them).
  const char* only = std::getenv("KV_CASE");
  int only_case = only ? std::atoi(only) : 0;
  std::vector<std::string> problems;  // every failed case, each a repro
  for (int c = 1; c <= cases; ++c) {
    auto files = pristine_;
    Damage d = damager.apply(files);
    std::string text = "case " + std::to_string(c) + ": " + d.description;
    if (only_case && c != only_case) continue;
    std::snprintf(g_case_text, sizeof g_case_text, "%s (seed %u)\n", text.c_str(), seed.value());
    alarm(20);
    put_files(files);

    g_phase = "structural checker";
    auto violations = check_data_file(kData, {kIndex1, kIndex2});
    g_phase = "workload";
    if (d.checker_flags && violations.empty()) problems.push_back(text + ": the checker found nothing");

    reset();
    std::string got;
    int fatal = 0;
    try {
      got = work.run();
    } catch (const DbFatal& e) {
      fatal = e.code;
      try {
        db_close();  // as the program's end does after the report
      } catch (const DbFatal&) {
        db_close();  // a second failure: the files are dropped
      }
    } catch (const WalkTooLong& e) {
      problems.push_back(text + ": " + e.what());
    }
    alarm(0);
    if (fatal && !db_error_is_fatal(fatal)) problems.push_back(text + ": DbFatal with code " + std::to_string(fatal));
    if (!fatal && d.strict && !got.empty() && got != expected) {
      auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
      problems.push_back(text + ": other results and no fatal report (logs differ from byte " + std::to_string(at) +
                         ")");
    }
    reset();
  }
  std::string all;
  for (std::size_t i = 0; i < problems.size() && i < 40; ++i) all += "\n  " + problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << cases << " damaged histories went wrong:" << all;
}

}  // namespace
}  // namespace kv
