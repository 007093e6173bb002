// The node cache's size and the way dirty nodes and records reach their
// files are not part of the files: a multi-run series applied with a cache
// of 5 buffers, of 100 buffers and of the programs' default size gives the
// same seven files, byte for byte, after every run. The bytes are also
// pinned by digests taken from the engine that wrote one node per write
// and one record per write, so a change in how writes are gathered cannot
// change a single byte.
//
// To print the digests after a deliberate change of the files (then review
// why they changed):
//
//   KV_PRINT_DIGESTS=1 build/test/tests/apply_tests --gtest_filter='ApplyIdentity*'
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/index_file.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* BASE = "SERIES.TXT";
const char* const SEVEN[] = {"SERIES.D01", "SERIES.D02", "SERIES.D03", "SERIES.X11",
                             "SERIES.X12", "SERIES.X21", "SERIES.X31"};
constexpr int RUNS = 4;

// One file of the listing; `dir` indexes the directory list.
struct ListedFile {
  int dir;
  std::string name, ext, size;
};

// Four runs of a made-up disk: 24 directories at three depths on two
// drives, about 60 files each. Each later run changes, deletes and adds a
// few percent of the files (names spread over the alphabet, so the
// by-file index X12 takes them all over its tree), drops one directory and
// brings back the one dropped before.
std::vector<std::string> series() {
  std::mt19937 rng(16);
  std::vector<std::string> dirs;
  for (char drive : {'C', 'D'})
    for (int a = 0; a < 4; ++a) {
      std::string top = std::string(1, drive) + ":\\TOP" + std::to_string(a);
      dirs.push_back(top);
      dirs.push_back(top + "\\MID" + std::to_string(a * 7 % 5));
      dirs.push_back(top + "\\MID" + std::to_string(a * 7 % 5) + "\\LEAF" + std::to_string(a));
    }
  std::sort(dirs.begin(), dirs.end());
  auto random_name = [&] {
    std::string n;
    for (int i = 0, len = 3 + static_cast<int>(rng() % 6); i < len; ++i) n += static_cast<char>('A' + rng() % 26);
    return n;
  };
  std::vector<ListedFile> files;
  for (int d = 0; d < static_cast<int>(dirs.size()); ++d)
    for (int i = 0; i < 60; ++i) files.push_back({d, random_name(), i % 3 ? "DAT" : "", std::to_string(rng() % 100000)});

  std::vector<std::string> runs;
  for (int run = 0; run < RUNS; ++run) {
    if (run > 0) {
      for (ListedFile& f : files) {
        auto roll = rng() % 100;
        if (roll < 4) f.size = std::to_string(rng() % 100000);  // changed
        else if (roll < 7) f.name = random_name();               // deleted, and one added
      }
    }
    const int drop = run == 0 ? -1 : static_cast<int>(rng() % dirs.size());
    auto sorted = files;
    std::sort(sorted.begin(), sorted.end(), [](const ListedFile& a, const ListedFile& b) {
      if (a.dir != b.dir) return a.dir < b.dir;
      if (a.name != b.name) return a.name < b.name;
      return a.ext < b.ext;
    });
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const ListedFile& f = sorted[i];
      if (f.dir == drop) continue;
      if (i == 0 || sorted[i - 1].dir != f.dir) lines.push_back(dir_line(dirs[static_cast<std::size_t>(f.dir)]));
      if (i > 0 && sorted[i - 1].dir == f.dir && sorted[i - 1].name == f.name && sorted[i - 1].ext == f.ext)
        continue;  // a name drawn twice in one directory
      lines.push_back(file_line(f.name, f.ext, f.size));
    }
    char date[16];
    std::snprintf(date, sizeof date, "%02d/01/2024", run + 1);
    runs.push_back(base_file(date, "10:00:00", lines));
  }
  return runs;
}

// XXH3-64 of each of the seven files after each run: [run][file].
using Digests = std::vector<std::vector<std::uint64_t>>;

// The series written by the engine that wrote each node and each record
// with a write of its own, through a cache of 100 buffers.
const Digests EXPECTED = {
    {0xb631a2e511f74000u, 0xf9ee5955582804c5u, 0x84645428893295efu, 0xcfb8d5e468795fceu, 0x68136eeb4c2f2bceu, 0xb0a2c23be826bd6eu, 0x57ec1d3543d8f599u},
    {0x0509fec86d5d33fcu, 0xf9ee5955582804c5u, 0x3482835eb409e917u, 0x2112f0339b4cefb3u, 0x7db3dc6ca8d69861u, 0xb0a2c23be826bd6eu, 0x640a6e262b8fa2acu},
    {0x671225cd42e72c2bu, 0xf9ee5955582804c5u, 0x9297203420a5145du, 0x1d7f90f2f657b2e0u, 0xf7cc8a01cd17f774u, 0xb0a2c23be826bd6eu, 0x335e60ddaf131391u},
    {0x5af860e8175e23b6u, 0xf9ee5955582804c5u, 0x5812a71ec8ec5552u, 0xd684d379d9e65f32u, 0x121796c5a0e47f78u, 0xb0a2c23be826bd6eu, 0xfd395a84f5c401b3u},
};

Digests apply_series(const TempDir& dir, const std::vector<std::string>& runs) {
  Digests digests;
  for (const std::string& run : runs) {
    dir.write(BASE, run);
    ApplyOutcome outcome = apply_headless(BASE);
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    std::vector<std::uint64_t> d;
    for (const char* name : SEVEN) {
      const std::string bytes = dir.read(name);
      d.push_back(XXH3_64bits(bytes.data(), bytes.size()));
    }
    digests.push_back(d);
  }
  return digests;
}

std::string show(const Digests& digests) {
  std::string text;
  for (const auto& run : digests) {
    text += "    {";
    for (std::size_t i = 0; i < run.size(); ++i) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%s0x%016" PRIx64 "u", i ? ", " : "", run[i]);
      text += hex;
    }
    text += "},\n";
  }
  return text;
}

struct CacheSize {
  const char* name;
  long free_memory;  // for the cache's set-up; -1: the machine's own reading
  int buffers;       // expected buffer count; 0: the default (more than 100)
};

TEST(ApplyIdentity, EveryCacheSizeWritesTheSameBytesAsOneWritePerNodeAndRecord) {
  const std::vector<std::string> runs = series();
  const CacheSize sizes[] = {
      {"5 buffers", 0, 5},
      {"100 buffers", CACHE_MEMORY_RESERVE + 101L * IDX_BLOCK_SIZE + 1, 100},
      {"default", -1, 0},
  };
  for (const CacheSize& size : sizes) {
    SCOPED_TRACE(size.name);
    TempDir dir;
    cache_set_free_memory_for_test(size.free_memory);
    const Digests digests = apply_series(dir, runs);
    const int buffers = cache_state().count;
    cache_set_free_memory_for_test(-1);
    if (size.buffers > 0) {
      EXPECT_EQ(buffers, size.buffers);
    } else {
      EXPECT_GT(buffers, 100);
    }
    if (std::getenv("KV_PRINT_DIGESTS")) std::printf("%s:\n%s", size.name, show(digests).c_str());
    EXPECT_EQ(digests, EXPECTED) << "digests of this cache size:\n" << show(digests);
  }
}

}  // namespace
}  // namespace kv::test
