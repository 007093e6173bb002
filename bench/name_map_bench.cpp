// Look-ups in a long-name map of a million names: the name of one file,
// and the real path of a directory eight levels deep (one look-up per
// level), as kvbrowse's event window and kvreport ask them. Also opening
// the map, which checks its checksum once.
//
// The map is written once by kvscan's writer:
//   KV_BENCH_NAMES  number of names (default 1000000)
//   KV_BENCH_DIR    where the map lives (default /tmp/kvnamemap-bench-N)
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "model/name_map.h"
#include "scan/name_map_writer.h"

namespace {

using namespace kv;

constexpr const char* STAMP = "20240314091500";

long names_wanted() {
  const char* n = std::getenv("KV_BENCH_NAMES");
  return n ? std::atol(n) : 1000000L;
}

// Directory i: eight levels below the drive root.
std::string directory_key(long i) {
  std::string key = "C:\\";
  for (int level = 0; level < 8; ++level) {
    if (level > 0) key += '\\';
    key += 'D';
    key += std::to_string((i >> (2 * level)) % 4);
    key += 'L';
    key += std::to_string(level);
    key += "ABCD";
  }
  return key + std::to_string(i % 1000);
}

std::string file_key(long i) { return directory_key(i / 100) + "\\F" + std::to_string(i) + ".TXT"; }

const std::string& map_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("KV_BENCH_DIR");
    const std::string where =
        dir ? dir : "/tmp/kvnamemap-bench-" + std::to_string(names_wanted());
    mkdir(where.c_str(), 0755);
    const std::string file = where + "/BENCH.LFN";
    NameMap existing;
    if (existing.open(file, "BENCH") == NameMap::Status::Opened &&
        existing.entries() >= static_cast<std::size_t>(names_wanted()))
      return file;
    scan::NameMapWriter writer;
    writer.add("C:\\", "/home/bench");
    for (long i = 0; i < names_wanted(); ++i)
      writer.add(file_key(i), "a real file name number " + std::to_string(i) + ".txt");
    for (long d = 0; d < names_wanted() / 100; ++d) writer.add(directory_key(d), "directory " + std::to_string(d));
    NameMap none;
    scan::OutputFile out;
    if (!out.create(file, {}) || !writer.write(none, STAMP, "BENCH", out) || !out.commit()) std::abort();
    return file;
  }();
  return path;
}

void BM_OpenAndCheck(benchmark::State& state) {
  const std::string& path = map_path();
  for (auto _ : state) {
    NameMap map;
    if (map.open(path, "BENCH") != NameMap::Status::Opened) state.SkipWithError("cannot open");
    benchmark::DoNotOptimize(map.entries());
  }
}
BENCHMARK(BM_OpenAndCheck)->Unit(benchmark::kMillisecond);

void BM_FileName(benchmark::State& state) {
  NameMap map;
  if (map.open(map_path(), "BENCH") != NameMap::Status::Opened) state.SkipWithError("cannot open");
  std::mt19937 random(42);  // fixed test seed
  std::uniform_int_distribution<long> pick(0, names_wanted() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(map.name_of(file_key(pick(random)), STAMP));
}
BENCHMARK(BM_FileName);

void BM_DirectoryPath(benchmark::State& state) {
  NameMap map;
  if (map.open(map_path(), "BENCH") != NameMap::Status::Opened) state.SkipWithError("cannot open");
  std::mt19937 random(42);
  std::uniform_int_distribution<long> pick(0, names_wanted() / 100 - 1);
  for (auto _ : state) benchmark::DoNotOptimize(map.real_directory(directory_key(pick(random)), STAMP));
}
BENCHMARK(BM_DirectoryPath);

}  // namespace

BENCHMARK_MAIN();
