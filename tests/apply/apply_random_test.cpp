// Random runs against a model of what a run must log. The model knows
// nothing of walks and repositions: it keeps the current state of every
// directory and file and decides each run's events from the whole listing
// at once. kvapply must log exactly those records (field by field, in X11
// order), print the counters, and write one disk space record per drive.
// The listings also carry CR LF endings, blank and junk lines and short
// file lines, which must not change what is logged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "apply/kvapply.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

const char* BASE = "RND.TXT";

// Directories in no particular order; some share a prefix, so that the
// listing's order (paths filled with spaces) differs from plain order.
const std::vector<std::string> DIRS = {"C:\\",    "C:\\A",     "C:\\A\\B", "C:\\AB",
                                       "C:\\A B", "D:\\",      "D:\\X",    "D:\\X\\Y",
                                       "E:\\Q"};
const std::vector<std::string> NAMES = {"A", "B", "CFG", "ZZ"};
const std::vector<std::string> EXTS = {"", "C", "TXT"};

std::string pad(const std::string& s, std::size_t n) {
  std::string out = s;
  out.resize(n, ' ');
  return out;
}

// A group's key in the listing's and X11's order.
using Key = std::tuple<std::string, std::string, std::string>;
Key key_of(const std::string& path, const std::string& name, const std::string& ext) {
  return {pad(path, 130), pad(name, 8), pad(ext, 3)};
}

struct Data {  // the five data fields as stored
  std::string date = "00000000", time = "000000", size = std::string(10, ' '),
              crc1 = "    ", crc2 = "    ";
};

struct Entry {
  std::string path, name, ext;  // name empty: the directory itself
  Data data;                    // files only
  std::string line;             // the listing line
};

struct State {
  char kind;
  char event;
  Data data;
};

std::string describe_event(const std::string& stamp, const Key& k, const State& s) {
  auto trimmed = [](std::string v) {
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
  };
  return stamp + std::get<1>(k) + "|" + std::get<2>(k) + "|" + s.data.date + "|" + s.data.time +
         "|" + s.data.size + "|" + s.data.crc1 + "|" + s.data.crc2 + "|" + s.kind + "|" +
         s.event + "|" + trimmed(std::get<0>(k));
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // One listing: a random subset of directories and files, in order.
  std::vector<Entry> listing() {
    std::map<Key, Entry> entries;
    for (const std::string& dir : DIRS) {
      if (!chance(80)) continue;
      entries[key_of(dir, "", "")] = Entry{dir, "", "", {}, dir_line(dir)};
      for (const std::string& name : NAMES)
        for (const std::string& ext : EXTS) {
          if (!chance(35)) continue;
          entries[key_of(dir, name, ext)] = file_entry(dir, name, ext);
        }
    }
    std::vector<Entry> out;
    for (auto& [k, e] : entries) out.push_back(e);
    return out;
  }

 private:
  Entry file_entry(const std::string& dir, const std::string& name, const std::string& ext) {
    Entry e{dir, name, ext, {}, ""};
    if (chance(10)) {
      const std::string word = chance(50) ? "LOCKED" : "<SHARED>";
      e.line = word_line(name, ext, word);
      e.data = Data{"        ", "      ", pad(word, 10), "    ", "    "};
      return e;
    }
    const char* sizes[] = {"1", "22", "4096", "123456789"};
    e.data.size = pad(sizes[pick(4)], 10);
    e.data.date = pick(2) ? "01/01/92" : "02/02/92";
    e.data.time = pick(2) ? "12:00a" : "01:30p";
    e.data.crc1 = pick(2) ? "AAAA" : "AAAB";
    e.data.crc2 = pick(2) ? "0000" : "0001";
    e.line = file_line(name, ext, e.data.size, e.data.date, e.data.time, e.data.crc1, e.data.crc2);
    // A short line: the scanner left out the check values (read as spaces).
    if (chance(10)) {
      e.line.resize(51);
      e.data.crc1 = e.data.crc2 = "    ";
    }
    return e;
  }
  std::mt19937 rng_;
};

// The listing as a base file, with noise the readers must skip.
std::string base_text(Generator& g, const std::string& date, const std::string& time,
                      const std::vector<Entry>& entries) {
  const std::string eol = g.chance(50) ? "\r\n" : "\n";
  std::string text = header_line(date, time) + eol;
  for (const Entry& e : entries) {
    if (g.chance(5)) text += eol;
    if (g.chance(5)) text += "    12 file(s) in 3 directories" + eol;
    text += e.line + eol;
  }
  return text;
}

TEST(ApplyRandom, EveryRunLogsWhatTheModelExpects) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    Generator g(seed);
    std::map<Key, State> state;  // current state of every group ever logged
    std::size_t records = 1;     // the control record
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      char date[11], stamp_date[9];
      std::snprintf(date, sizeof date, "05/%02d/1993", run + 1);
      std::snprintf(stamp_date, sizeof stamp_date, "199305%02d", run + 1);
      const std::string stamp = std::string(stamp_date) + "|101500|";
      const std::vector<Entry> entries = g.listing();
      dir.write(BASE, base_text(g, date, "10:15:00", entries));

      // The model's events, in X11 order (one run: path, name, extension).
      std::map<Key, State> logged;
      std::map<Key, bool> listed;
      std::map<char, std::int64_t> space;
      ApplyTotals totals;
      for (const Entry& e : entries) {
        const Key k = key_of(e.path, e.name, e.ext);
        listed[k] = true;
        const bool directory = e.name.empty();
        if (!directory && e.data.size[0] != '0')
          space[e.path[0]] += std::strtoll(e.data.size.substr(0, e.data.size.find(' ')).c_str(),
                                           nullptr, 10);
        else
          space[e.path[0]] += 0;
        if (!directory && e.path.size() <= 3) continue;  // root files are not logged
        auto it = state.find(k);
        if (it == state.end() || it->second.event == 'D') {
          logged[k] = State{directory ? 'P' : 'F', 'A', directory ? Data{} : e.data};
          ++totals.additions;
        } else if (!directory &&
                   std::tie(it->second.data.size, it->second.data.date, it->second.data.time,
                            it->second.data.crc1, it->second.data.crc2) !=
                       std::tie(e.data.size, e.data.date, e.data.time, e.data.crc1,
                                e.data.crc2)) {
          logged[k] = State{'F', 'C', e.data};
          ++totals.changes;
        }
      }
      for (const auto& [k, s] : state)
        if (!listed.count(k) && s.event != 'D') {
          logged[k] = State{s.kind, 'D', s.data};
          ++totals.deletions;
        }
      std::vector<std::string> expected;
      for (const auto& [k, s] : logged) {
        expected.push_back(describe_event(stamp, k, s));
        state[k] = s;
      }
      records += logged.size();
      totals.total_on_file = static_cast<std::int64_t>(records);

      const ApplyOutcome outcome = apply_headless(BASE);
      ASSERT_EQ(outcome.status, 0) << outcome.log;
      ASSERT_EQ(described_records(BASE, stamp), expected);
      EXPECT_EQ(outcome.out, totals_text(totals));

      std::vector<std::string> space_expected;
      for (const auto& [drive, total] : space) {
        char text[12];
        std::snprintf(text, sizeof text, "%11lld", static_cast<long long>(total));
        space_expected.push_back(stamp + std::string(1, drive) + "|" + text);
      }
      EXPECT_EQ(described_disk_space(BASE, stamp), space_expected);
    }
  }
}

}  // namespace
}  // namespace kv::test
