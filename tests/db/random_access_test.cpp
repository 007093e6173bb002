// Randomized test of the access layer against a model: a record file with
// two keys (the first unique, the second with many equal keys), random
// db_add / db_change / db_delete, reads by both keys in both directions,
// finds of stored, neighbouring and absent keys, db_read_seq, and every few
// hundred steps db_close, the structural checker, db_open and a full
// comparison. The model predicts record numbers (free chain last in, first
// out), the current record, each index's position and DbError.
//
// Seeds are fixed; KV_SEED=<n> replaces them, KV_LONG=1 runs longer.
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/check.h"
#include "db/index_file.h"
#include "db/record_file.h"
#include "engine_fixture.h"
#include "random_model.h"
#include "support/test_seed.h"

namespace kv {
namespace {

using test::IndexModel;

// Record image: A (key 1) at 0, B at 101 and C at 106 (key 2 = B + C), a
// payload at 113; every field NUL-terminated.
constexpr int RECORD_LENGTH = 130;
// A covers bytes 0–99 with a NUL at 100, B covers 101–104 with a NUL at 105, C covers 106–111 with
// a NUL at 112, and the payload covers 113–128 with a NUL at 129, the last byte.
constexpr int A_OFF = 0, A_LEN = 100;
constexpr int B_OFF = 101, B_LEN = 4;
constexpr int C_OFF = 106, C_LEN = 6;
constexpr int PAYLOAD_OFF = 113, PAYLOAD_LEN = 16;
constexpr int KEY1_LENGTH = A_LEN;
constexpr int KEY2_LENGTH = B_LEN + C_LEN;
const int kFiles[] = {0, -1};
// Stored in DbError before each call (no code the engine sets): a
// successful call must leave it, a failed one must replace it.
constexpr int kUntouched = 99;

// Key 2 is defined by two segments, B then C, which matches Record::key2. That lets the model
// order the same bytes the index holds.
DbDictionary test_dictionary() {
  DbDictionary d;
  d.files[0].data_file_name = "RA.D01";
  d.files[0].record_length = RECORD_LENGTH;
  d.files[0].keys[0].key_file_name = "RA.X11";
  d.files[0].keys[0].key_length = KEY1_LENGTH;
  d.files[0].keys[0].key_segments[0] = A_OFF;
  d.files[0].keys[1].key_file_name = "RA.X12";
  d.files[0].keys[1].key_length = KEY2_LENGTH;
  d.files[0].keys[1].key_segments[0] = B_OFF;
  d.files[0].keys[1].key_segments[1] = C_OFF;
  return d;
}

struct Record {
  std::string image;  // RECORD_LENGTH bytes
  std::string key1() const { return image.substr(A_OFF, A_LEN); }
  std::string key2() const { return image.substr(B_OFF, B_LEN) + image.substr(C_OFF, C_LEN); }
};

// Drives the engine and a model side by side. live_ maps record numbers to images, free_ stacks
// freed numbers, k1_ and k2_ follow each index's order and position, and current_ is the record
// the engine must report.
class RandomAccess {
 public:
  // Each family is 92 characters from 32 to 231. New A keys share long prefixes and differ only in
  // their last eight digits.
  explicit RandomAccess(std::uint32_t seed) : rng_(seed) {
    for (int i = 0; i < 4; ++i) {
      std::string f;
      for (int j = 0; j < A_LEN - 8; ++j) f += static_cast<char>(32 + rng_() % 200);  // no NUL, no 0xFF
      families_.push_back(f);
    }
  }

  void run(std::size_t steps) {
    db_create("", 0);
    ASSERT_EQ(db_open("", kFiles), 0);
    for (step_ = 1; step_ <= steps; ++step_) {
      SCOPED_TRACE("step " + std::to_string(step_) + ", " + std::to_string(live_.size()) + " records");
      // While fewer than a third of the steps' worth of records are live, adds get 0.45; after
      // that they get 0.25. With 0.25, adds cover [0, 0.25), changes up to 0.37, deletes up to
      // 0.52, db_read_seq up to 0.55, and moves the rest.
      std::size_t target = steps / 3;
      double p_add = live_.size() < target ? 0.45 : 0.25;
      double r = std::uniform_real_distribution<double>(0, 1)(rng_);
      if (r < p_add)
        add();
      else if (r < p_add + 0.12)
        change();
      else if (r < p_add + 0.27)
        erase();
      else if (r < p_add + 0.30)
        read_seq();
      else
        move();
      // An ASSERT in a helper only returns from that helper, so the loop itself must stop.
      if (::testing::Test::HasFatalFailure()) return;
      if (step_ % 250 == 0) {
        reopen();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    reopen();
    db_close();
  }

 private:
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng_() % 10);
    return s;
  }
  // Family plus eight digits gives exactly A_LEN bytes, so key 1 has no NUL.
  std::string new_a() { return families_[rng_() % families_.size()] + digits(8); }
  // Returns a stored key to provoke duplicates, falling back to a new one when nothing is live.
  std::string existing_a() { return live_.empty() ? new_a() : pick_live().key1(); }
  const Record& pick_live() {
    auto it = live_.begin();
    std::advance(it, static_cast<long>(rng_() % live_.size()));
    return it->second;
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  Record make(const std::string& a) {
    // Four B values and three C values allow only 12 distinct second keys, so groups of equal keys
    // form quickly. Some of the bytes are at or above 0x80.
    static const char* const bs[] = {"AAAA", "BBBB", "\x80\x81\x82\x83", "zzzz"};
    static const char* const cs[] = {"000000", "000001", "\xC0\xC0\xC0\xC0\xC0\xC0"};
    Record r;
    r.image.assign(RECORD_LENGTH, '\0');
    r.image.replace(A_OFF, A_LEN, a);
    r.image.replace(B_OFF, B_LEN, bs[rng_() % 4]);
    r.image.replace(C_OFF, C_LEN, cs[rng_() % 3]);
    r.image.replace(PAYLOAD_OFF, PAYLOAD_LEN, digits(PAYLOAD_LEN));
    return r;
  }

  // The record number the record file hands out next.
  std::int32_t next_alloc() const { return free_.empty() ? next_number_ : free_.back(); }
  // Consumes the number next_alloc reported: the last freed one first, else a new one.
  void take() {
    if (!free_.empty())
      free_.pop_back();
    else
      ++next_number_;
  }

  // After a key-2 insert into a group of equal keys, db_find on key 2
  // shows whether the new entry went first or second; the model follows
  // (the find makes the group's first record current).
  void place_key2(const std::string& key2, std::int32_t n) {
    // A new group has only n, at place 0. Otherwise db_find returns the group's first record,
    // which shows whether n went before or after the old first. The model then inserts n at that
    // place and moves current_ to the find's record.
    const auto* g = k2_.group(key2);
    if (!g) {
      k2_.insert(key2, n, 0);
      return;
    }
    std::int32_t old_first = (*g)[0];
    std::string buf(RECORD_LENGTH, '\0');
    ASSERT_EQ(db_find(0, 2, key2.data(), buf.data()), 0) << "db_find on key 2 after an insert";
    std::int32_t found = db_current_record(0);
    ASSERT_TRUE(found == n || found == old_first) << "first of equal keys is " << found << ", expected " << n
                                                  << " or " << old_first;
    k2_.insert(key2, n, found == n ? 0 : 1);
    k2_.find(key2);
    current_ = found;
    ASSERT_EQ(buf, live_.at(found).image);
  }

  void add() {
    Record rec = make(chance(0.12) ? existing_a() : new_a());
    std::int32_t n = next_alloc();
    op_ = "db_add record " + std::to_string(n);
    set_db_error(kUntouched);
    int rc = db_add(0, rec.image.data());
    // The model decides duplicates, so a new_a that collides by chance is also expected to fail.
    if (k1_.group(rec.key1())) {
      ASSERT_EQ(rc, -1) << op_ << " with a stored first key";
      ASSERT_EQ(db_error(), DB_DUPLICATE) << op_;
      // The failed add still used up a number and put it on the free chain. If n came from free_,
      // it goes back unchanged; if not, next_number_ grows and n becomes the next reuse.
      take();
      free_.push_back(n);  // the failed add gave its number back
      ASSERT_EQ(db_current_record(0), current_) << op_;
      return;
    }
    ASSERT_EQ(rc, 0) << op_;
    ASSERT_EQ(db_error(), kUntouched) << op_ << " succeeded";
    ASSERT_EQ(db_current_record(0), current_) << op_ << " must leave the current record";
    take();
    live_[n] = rec;
    k1_.insert(rec.key1(), n, 0);
    place_key2(rec.key2(), n);
    // Checks 30% of adds by a find on key 1, which also moves the current record to n.
    if (!::testing::Test::HasFatalFailure() && chance(0.3)) {
      // The record went where the free chain said.
      std::string buf(RECORD_LENGTH, '\0');
      ASSERT_EQ(db_find(0, 1, rec.key1().data(), buf.data()), 0) << op_;
      ASSERT_EQ(db_current_record(0), n) << op_ << ": record number";
      ASSERT_EQ(buf, rec.image) << op_;
      k1_.find(rec.key1());
      current_ = n;
    }
  }

  // After db_read_seq passes the end, current_ can hold a number with no live record.
  bool current_is_live() const { return current_ != 0 && live_.count(current_); }

  void change() {
    if (current_ != 0 && !current_is_live()) return move();  // past the end after db_read_seq
    op_ = "db_change of record " + std::to_string(current_);
    set_db_error(kUntouched);
    if (current_ == 0) {
      Record rec = make(new_a());
      ASSERT_EQ(db_change(0, rec.image.data()), -1) << op_;
      ASSERT_EQ(db_error(), DB_NO_PRIOR) << op_;
      return;
    }
    const Record old = live_.at(current_);
    std::int32_t n = current_;
    double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    // 70% keep key 1, 20% take a new one (also forced when fewer than two records are live), and
    // 10% take a live record's key. That key is no collision when it is this record's own.
    std::string a = r < 0.7 ? old.key1() : r < 0.9 || live_.size() < 2 ? new_a() : pick_live().key1();
    Record rec = make(a);
    bool collides = a != old.key1() && k1_.group(a) != nullptr;
    int rc = db_change(0, rec.image.data());
    // The old keys come out of both indexes in any case.
    k1_.erase(old.key1(), n, false);
    k2_.erase(old.key2(), n, false);
    // After a refused change the engine holds the old keys again. Key 2's place in its group is
    // asked anew, and both positions become unknown.
    if (collides) {
      ASSERT_EQ(rc, -1) << op_ << " to a first key of another record";
      ASSERT_EQ(db_error(), DB_DUPLICATE) << op_;
      ASSERT_EQ(db_current_record(0), n) << op_;
      // The old keys are back; the record is unchanged.
      k1_.insert(old.key1(), n, 0);
      k1_.set_unknown();
      place_key2(old.key2(), n);
      k2_.set_unknown();
      return;
    }
    ASSERT_EQ(rc, 0) << op_;
    ASSERT_EQ(db_error(), kUntouched) << op_ << " succeeded";
    ASSERT_EQ(db_current_record(0), n) << op_;
    live_[n] = rec;
    k1_.insert(rec.key1(), n, 0);
    place_key2(rec.key2(), n);
  }

  // A successful delete clears the current record and pushes its number onto free_, so the next
  // add reuses it.
  void erase() {
    if (current_ != 0 && !current_is_live()) return move();
    op_ = "db_delete of record " + std::to_string(current_);
    set_db_error(kUntouched);
    if (current_ == 0) {
      ASSERT_EQ(db_delete(0), -1) << op_;
      ASSERT_EQ(db_error(), DB_NO_PRIOR) << op_;
      return;
    }
    ASSERT_EQ(db_delete(0), 0) << op_;
    ASSERT_EQ(db_error(), kUntouched) << op_ << " succeeded";
    ASSERT_EQ(db_current_record(0), 0) << op_;
    const Record old = live_.at(current_);
    k1_.erase(old.key1(), current_, false);
    k2_.erase(old.key2(), current_, false);
    // Whether a key was a separator decides where each position lands; the
    // next move on either key repositions first.
    k1_.set_unknown();
    k2_.set_unknown();
    live_.erase(current_);
    free_.push_back(current_);
    current_ = 0;
  }

  // Each call expects the next live number after current_. Past the last number handed out,
  // current_ still moves there and the call must fail with DB_END_OF_FILE. For example, with live
  // {2, 5}, next_number_ 6 and current 2, the calls give 5, then fail at 6. DB_DUPLICATE is preset
  // because a success here must reset db_error to 0.
  void read_seq() {
    int calls = 1 + static_cast<int>(rng_() % 6);
    for (int i = 0; i < calls; ++i) {
      std::int32_t expected = 0;
      for (std::int32_t n = current_ + 1;; ++n) {
        if (n >= next_number_) {
          current_ = n;
          break;
        }
        if (live_.count(n)) {
          expected = current_ = n;
          break;
        }
      }
      op_ = "db_read_seq";
      std::string buf(RECORD_LENGTH, '\0');
      set_db_error(DB_DUPLICATE);
      int rc = db_read_seq(0, buf.data());
      if (expected == 0) {
        ASSERT_EQ(rc, -1) << op_;
        ASSERT_EQ(db_error(), DB_END_OF_FILE) << op_;
      } else {
        ASSERT_EQ(rc, 0) << op_;
        ASSERT_EQ(db_error(), 0) << op_ << " succeeded";
        ASSERT_EQ(buf, live_.at(expected).image) << op_ << " record " << expected;
      }
      ASSERT_EQ(db_current_record(0), current_) << op_;
    }
  }

  // One read or key move on a random key, checked against the model.
  void move() {
    int k = chance(0.5) ? 1 : 2;
    IndexModel& m = k == 1 ? k1_ : k2_;
    int key_length = k == 1 ? KEY1_LENGTH : KEY2_LENGTH;
    // Kinds 0–3 read records by first, last, next and prev, kinds 4–7 are the key-only forms, 8 is
    // db_find and 9 is db_find_key.
    int kind = static_cast<int>(rng_() % 10);
    // An unknown position cannot predict next or prev, so those kinds become db_first or db_last.
    if (m.pos() == IndexModel::Pos::Unknown && (kind == 2 || kind == 3 || kind == 6 || kind == 7))
      kind = static_cast<int>(rng_() % 2);  // reposition first
    bool read = kind < 4 || kind == 8;        // record-reading operations
    std::string buf(read ? RECORD_LENGTH : key_length, '\0');
    std::string search;
    std::int32_t expected = 0;
    int rc = 0, failure = 0;
    set_db_error(kUntouched);
    switch (kind) {
      case 0:
      case 4:
        op_ = kind == 0 ? "db_first" : "db_first_key";
        expected = m.first();
        failure = DB_END_OF_FILE;
        rc = kind == 0 ? db_first(0, k, buf.data()) : db_first_key(0, k, buf.data());
        break;
      case 1:
      case 5:
        op_ = kind == 1 ? "db_last" : "db_last_key";
        expected = m.last();
        failure = DB_BEGIN_OF_FILE;
        rc = kind == 1 ? db_last(0, k, buf.data()) : db_last_key(0, k, buf.data());
        break;
      case 2:
      case 6:
        op_ = kind == 2 ? "db_next" : "db_next_key";
        expected = m.next();
        failure = DB_END_OF_FILE;
        rc = kind == 2 ? db_next(0, k, buf.data()) : db_next_key(0, k, buf.data());
        break;
      case 3:
      case 7:
        op_ = kind == 3 ? "db_prev" : "db_prev_key";
        expected = m.prev();
        failure = DB_BEGIN_OF_FILE;
        rc = kind == 3 ? db_prev(0, k, buf.data()) : db_prev_key(0, k, buf.data());
        break;
      default: {
        // With no keys or at 20%, the search uses a new key; otherwise it uses a stored one. 30%
        // of searches are nudged just below or above, so finds of neighbouring and absent keys are
        // also checked against m.find.
        search = m.empty() || chance(0.2)  ? (k == 1 ? new_a() : make(new_a()).key2())
                 : k == 1                   ? pick_live().key1()
                                            : pick_live().key2();
        if (chance(0.3)) search = chance(0.5) ? test::key_just_below(search) : test::key_just_above(search);
        op_ = (kind == 8 ? "db_find" : "db_find_key");
        expected = m.find(search);
        failure = DB_NOT_FOUND;
        rc = kind == 8 ? db_find(0, k, search.data(), buf.data()) : db_find_key(0, k, search.data());
        read = kind == 8;
        break;
      }
    }
    op_ += " on key " + std::to_string(k);
    // An expected 0 means the model predicts failure: -1, the kind's error, and the current record
    // untouched.
    if (expected == 0) {
      ASSERT_EQ(rc, -1) << op_;
      ASSERT_EQ(db_error(), failure) << op_;
      ASSERT_EQ(db_current_record(0), current_) << op_ << " failed and must leave the current record";
      return;
    }
    ASSERT_EQ(rc, 0) << op_ << " (expected record " << expected << ")";
    ASSERT_EQ(db_error(), kUntouched) << op_ << " succeeded";
    // Reads move the current record. Key-only moves keep it but must return the model's current
    // key; db_find_key returns no key, so nothing is compared for it.
    if (read) {
      current_ = expected;
      ASSERT_EQ(db_current_record(0), expected) << op_;
      ASSERT_EQ(buf, live_.at(expected).image) << op_;
    } else {
      ASSERT_EQ(db_current_record(0), current_) << op_ << " must leave the current record";
      if (kind != 9) {
        ASSERT_EQ(buf, m.current_key()) << op_;
      }
    }
  }

  void reopen() {
    SCOPED_TRACE("close, check and reopen after step " + std::to_string(step_));
    db_close();
    for (const auto& v : check_data_file("RA.D01", {"RA.X11", "RA.X12"})) ADD_FAILURE() << format_violation(v);
    // Stops before reopening a file the checker found broken.
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(db_open("", kFiles), 0);
    ASSERT_EQ(db_current_record(0), current_) << "db_open and db_close keep the current record";
    k1_.set_none();
    k2_.set_none();
    // Walks each key forward by records with db_next, comparing numbers and images, then backward
    // by keys with db_prev_key.
    for (int k = 1; k <= 2; ++k) {
      IndexModel& m = k == 1 ? k1_ : k2_;
      auto entries = m.entries();
      std::string buf(RECORD_LENGTH, '\0');
      // Forward by records, backward by keys.
      int rc = db_first(0, k, buf.data());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(rc, 0) << "walk of key " << k << " at entry " << i;
        ASSERT_EQ(db_current_record(0), entries[i].second) << "walk of key " << k << " at entry " << i;
        ASSERT_EQ(buf, live_.at(entries[i].second).image);
        rc = db_next(0, k, buf.data());
      }
      ASSERT_EQ(rc, -1);
      ASSERT_EQ(db_error(), DB_END_OF_FILE);
      std::string key(static_cast<std::size_t>(k == 1 ? KEY1_LENGTH : KEY2_LENGTH), '\0');
      rc = db_last_key(0, k, key.data());
      for (std::size_t i = entries.size(); i-- > 0;) {
        ASSERT_EQ(rc, 0) << "backward key walk of key " << k << " at entry " << i;
        ASSERT_EQ(key, entries[i].first) << "backward key walk of key " << k << " at entry " << i;
        rc = db_prev_key(0, k, key.data());
      }
      ASSERT_EQ(rc, -1);
      ASSERT_EQ(db_error(), DB_BEGIN_OF_FILE);
      // The forward walk left the last entry's record current, and the backward walk ended before
      // the first entry. current_ and the model are moved to match.
      if (!entries.empty()) {
        current_ = entries.back().second;
        m.last();
        while (m.prev() != 0) {
        }
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> families_;
  // Ordered by record number; db_read_seq's model scans it in that order.
  std::map<std::int32_t, Record> live_;
  std::vector<std::int32_t> free_;
  // One past the highest record number handed out so far.
  std::int32_t next_number_ = 1;
  // 0 means there is no current record.
  std::int32_t current_ = 0;
  IndexModel k1_, k2_;
  std::size_t step_ = 0;
  std::string op_;
};

// The engine is reset before and after the run (engine_fixture.h).
class RandomAccessTest : public test::EngineTest {
 protected:
  // The dictionary is set here, before run calls db_create and db_open.
  RandomAccessTest() { db_set_dictionary(test_dictionary()); }
};

TEST_F(RandomAccessTest, MatchesModel) {
  const test::TestSeed seed(5150u);
  // At 250 steps per reopen, 3000 steps give 12 checked reopens before the final one.
  RandomAccess(seed.value()).run(test::long_run() ? 30000 : 3000);
}

}  // namespace
}  // namespace kv
