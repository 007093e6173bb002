// One index of 155-byte keys against SQLite as the baseline.
//
// In one run: insert 1,000,000 random 155-byte keys (unique) into one index
// file, walk them forwards and backwards, find 100,000 of them; then the
// same with SQLite: a WITHOUT ROWID table keyed on the same 155 bytes,
// journal_mode=OFF, synchronous=OFF, the inserts in one transaction. Each
// operation runs SQLite first and then our index, whose line carries the
// counter vs_sqlite = our time / SQLite's time; a summary with every ratio
// follows the table. Files live in a fresh temporary directory.
//
// KV_BENCH_KEYS and KV_BENCH_FINDS change the counts (quick runs).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/index_file.h"

namespace {

// Every key is this many bytes, for both engines, and record() reports it in the summary line.
constexpr int KEY_LENGTH = 155;

// An unset or empty variable gives the fallback; otherwise strtol reads the leading decimal
// digits.
long env_count(const char* name, long fallback) {
  const char* s = std::getenv(name);
  return s && *s ? std::strtol(s, nullptr, 10) : fallback;
}

// The shared input for all benchmarks: count keys laid end to end in one buffer, the indexes of
// the keys to find, and the temporary directory that holds both engines' files.
struct Data {
  long count = env_count("KV_BENCH_KEYS", 1000000);
  long finds = env_count("KV_BENCH_FINDS", 100000);
  std::vector<char> keys;       // count keys of KEY_LENGTH bytes
  std::vector<long> find_keys;  // indexes into keys
  std::string dir;

  Data() {
    std::mt19937_64 rng(1234567);
    keys.resize(static_cast<std::size_t>(count) * KEY_LENGTH);
    // Each byte is the low 8 bits of one 64-bit draw; the fixed seed makes every run produce the
    // same keys and the same find list.
    for (auto& c : keys) c = static_cast<char>(rng() & 0xFF);
    std::uniform_int_distribution<long> pick(0, count - 1);
    // The picks are drawn independently, so one key can be looked up more than once.
    for (long i = 0; i < finds; ++i) find_keys.push_back(pick(rng));
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; if it fails,
    // the process ends before any benchmark runs.
    std::string templ = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = templ;
  }
  // This runs at static destruction after main returns. It removes the index and the SQLite file,
  // and the error_code keeps a failed removal from throwing.
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Key i starts at byte i * KEY_LENGTH; for example, key 2 starts at byte 310.
  const char* key(long i) const { return keys.data() + i * KEY_LENGTH; }
};

// A function-local static, built on first use. main calls this before the benchmarks, so
// generating the keys is never inside a timed span.
Data& data() {
  static Data d;
  return d;
}

// Seconds per operation and engine, for the summary: elapsed, and the
// process's CPU time (user + system), which a busy machine disturbs less.
struct Seconds {
  double wall = 0, cpu = 0;
};
// Keyed by operation, then engine; for example, times()["find"]["sqlite"].
std::map<std::string, std::map<std::string, Seconds>>& times() {
  static std::map<std::string, std::map<std::string, Seconds>> t;
  return t;
}
// timed() writes this and record() copies it, so each record() call must follow the timed() call
// of the same step.
Seconds last_timed;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Adds the user and system parts; for example, 2 s 600000 µs user plus 0 s 500000 µs system
  // gives 3.1 s.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class F>
double timed(F&& f) {
  double cpu = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  f();
  last_timed.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  last_timed.cpu = cpu_seconds() - cpu;
  return last_timed.wall;
}

// Stores both times for the summary and hands the wall time to the framework, since UseManualTime
// is set. items is the find count for "find" and the key count otherwise.
void record(benchmark::State& state, const std::string& op, const std::string& engine, double seconds) {
  times()[op][engine] = last_timed;
  state.SetIterationTime(seconds);
  state.counters["items"] = benchmark::Counter(static_cast<double>(op == "find" ? data().finds : data().count),
                                               benchmark::Counter::kDefaults);
  if (engine == "ours") {
    auto& t = times()[op];
    // The ratio exists only if SQLite's run of the same operation was recorded first with a
    // nonzero time; for example, 1.2 s against 0.8 s gives 1.5.
    if (t.count("sqlite") && t["sqlite"].wall > 0) state.counters["vs_sqlite"] = seconds / t["sqlite"].wall;
    const auto& c = kv::cache_state();
    state.counters["cache_buffers"] = c.count;
  }
}

// ---- our index --------------------------------------------------------------

struct Ours {
  std::string path;
  int slot = -1;
  // Cache counters taken at snapshot(); io_counters() reports what happened since then.
  long misses = 0, reads = 0, writes = 0;
  void snapshot() {
    misses = kv::cache_state().misses;
    reads = kv::cache_state().disk_reads;
    writes = kv::cache_state().disk_writes;
  }
  void io_counters(benchmark::State& state) {
    state.counters["cache_misses"] = static_cast<double>(kv::cache_state().misses - misses);
    state.counters["disk_reads"] = static_cast<double>(kv::cache_state().disk_reads - reads);
    state.counters["disk_writes"] = static_cast<double>(kv::cache_state().disk_writes - writes);
  }
  // Reuses a slot that is still open, otherwise opens the file BM_OursInsert built, so the walk
  // and find benchmarks depend on the insert having run.
  void open() {
    if (slot < 0) slot = kv::idx_open(path);
  }
};
Ours& ours() {
  static Ours o;
  return o;
}

void BM_OursInsert(benchmark::State& state) {
  Data& d = data();
  Ours& o = ours();
  for (auto _ : state) {
    o.path = d.dir + "/BENCH.X11";
    // Each iteration starts from a newly created index file.
    kv::idx_create(o.path, KEY_LENGTH);
    o.slot = kv::idx_open(o.path);
    o.snapshot();
    long refused = 0;
    double s = timed([&] {
      for (long i = 0; i < d.count; ++i)
        refused += kv::idx_insert(o.slot, d.key(i), static_cast<std::int32_t>(i + 1), true) != 0;
      // Closing inside the lambda puts the write-out in the insert time, just as COMMIT is inside
      // SQLite's insert time.
      kv::idx_close(o.slot);  // every dirty node reaches the file
    });
    o.io_counters(state);
    // The slot is closed, so the next open() reads the index back from its file.
    o.slot = -1;
    if (refused) state.SkipWithError("inserts refused");
    record(state, "insert", "ours", s);
  }
}

void BM_OursWalk(benchmark::State& state, bool forward) {
  Data& d = data();
  Ours& o = ours();
  o.open();
  for (auto _ : state) {
    o.snapshot();
    long seen = 0;
    double s = timed([&] {
      std::int32_t r = forward ? kv::idx_first(o.slot) : kv::idx_last(o.slot);
      while (r != 0) {
        ++seen;
        r = forward ? kv::idx_next(o.slot) : kv::idx_prev(o.slot);
      }
    });
    o.io_counters(state);
    // A walk must visit exactly count keys; any other total marks the benchmark as failed.
    if (seen != d.count) state.SkipWithError("walk saw the wrong number of keys");
    record(state, forward ? "walk forward" : "walk backward", "ours", s);
  }
}

void BM_OursFind(benchmark::State& state) {
  Data& d = data();
  Ours& o = ours();
  o.open();
  for (auto _ : state) {
    o.snapshot();
    long missing = 0;
    double s = timed([&] {
      for (long i : d.find_keys) missing += kv::idx_find(o.slot, d.key(i)) != static_cast<std::int32_t>(i + 1);
    });
    o.io_counters(state);
    if (missing) state.SkipWithError("finds missed");
    record(state, "find", "ours", s);
  }
  // Find is the last benchmark on the index, so it closes the index here.
  kv::idx_close(o.slot);
  o.slot = -1;
}

// ---- SQLite ------------------------------------------------------------------

struct Lite {
  sqlite3* db = nullptr;
  ~Lite() {
    if (db) sqlite3_close(db);
  }
  // Any SQL failure prints the statement and the error, then ends the process.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
      std::exit(1);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
      std::exit(1);
    }
    return st;
  }
};
Lite& lite() {
  static Lite l;
  return l;
}

void BM_SqliteInsert(benchmark::State& state) {
  Data& d = data();
  Lite& l = lite();
  for (auto _ : state) {
    std::string path = d.dir + "/bench.sqlite";
    // The old file is deleted and the previous connection closed, so each iteration inserts into
    // an empty table.
    std::filesystem::remove(path);
    if (l.db) sqlite3_close(l.db);
    if (sqlite3_open(path.c_str(), &l.db) != SQLITE_OK) {
      state.SkipWithError("sqlite open");
      return;
    }
    l.exec("PRAGMA journal_mode=OFF");
    l.exec("PRAGMA synchronous=OFF");
    // WITHOUT ROWID stores rows in key order on the blob, which is the layout the index uses.
    l.exec("CREATE TABLE t(k BLOB PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    sqlite3_stmt* ins = l.prepare("INSERT INTO t(k, r) VALUES (?, ?)");
    long failed = 0;
    double s = timed([&] {
      l.exec("BEGIN");
      for (long i = 0; i < d.count; ++i) {
        // SQLITE_STATIC means SQLite does not copy the key; the bytes in data() outlive the
        // statement.
        sqlite3_bind_blob(ins, 1, d.key(i), KEY_LENGTH, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 2, i + 1);
        failed += sqlite3_step(ins) != SQLITE_DONE;
        // The reset makes the prepared statement ready for the next key's bindings.
        sqlite3_reset(ins);
      }
      l.exec("COMMIT");
    });
    sqlite3_finalize(ins);
    if (failed) state.SkipWithError("sqlite inserts failed");
    record(state, "insert", "sqlite", s);
  }
}

void BM_SqliteWalk(benchmark::State& state, bool forward) {
  Data& d = data();
  Lite& l = lite();
  for (auto _ : state) {
    // The statement is prepared outside timed(), so only stepping through the rows is counted.
    sqlite3_stmt* st = l.prepare(forward ? "SELECT r FROM t ORDER BY k" : "SELECT r FROM t ORDER BY k DESC");
    long seen = 0;
    std::int64_t sum = 0;
    double s = timed([&] {
      while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int64(st, 0);
        ++seen;
      }
    });
    sqlite3_finalize(st);
    // Summing the r column and passing the sum here makes each row's value really read.
    benchmark::DoNotOptimize(sum);
    if (seen != d.count) state.SkipWithError("sqlite walk saw the wrong number of rows");
    record(state, forward ? "walk forward" : "walk backward", "sqlite", s);
  }
}

void BM_SqliteFind(benchmark::State& state) {
  Data& d = data();
  Lite& l = lite();
  for (auto _ : state) {
    sqlite3_stmt* st = l.prepare("SELECT r FROM t WHERE k = ?");
    long missing = 0;
    double s = timed([&] {
      for (long i : d.find_keys) {
        sqlite3_bind_blob(st, 1, d.key(i), KEY_LENGTH, SQLITE_STATIC);
        // A key counts as missing when no row comes back or the row's r is not i + 1.
        missing += sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int64(st, 0) != i + 1;
        sqlite3_reset(st);
      }
    });
    sqlite3_finalize(st);
    if (missing) state.SkipWithError("sqlite finds missed");
    record(state, "find", "sqlite", s);
  }
}

// BENCHMARK registers functions that take only the state, so each walk direction gets its own
// wrapper.
void BM_OursWalkForward(benchmark::State& s) { BM_OursWalk(s, true); }
void BM_OursWalkBackward(benchmark::State& s) { BM_OursWalk(s, false); }
void BM_SqliteWalkForward(benchmark::State& s) { BM_SqliteWalk(s, true); }
void BM_SqliteWalkBackward(benchmark::State& s) { BM_SqliteWalk(s, false); }

// Each operation once, SQLite first, in an order where each step works on
// what the one before built.
#define KV_ONCE(f) BENCHMARK(f)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
// Registration order is run order: each insert must come before its walks and finds, and each
// SQLite step before ours so that vs_sqlite has a time to divide by.
KV_ONCE(BM_SqliteInsert);
KV_ONCE(BM_OursInsert);
KV_ONCE(BM_SqliteWalkForward);
KV_ONCE(BM_OursWalkForward);
KV_ONCE(BM_SqliteWalkBackward);
KV_ONCE(BM_OursWalkBackward);
KV_ONCE(BM_SqliteFind);
KV_ONCE(BM_OursFind);

// Prints one line per operation, skipping any operation that lacks a time from either engine (for
// example, when a filter left one out).
void print_summary() {
  if (times().empty()) return;
  std::printf("\nours / SQLite (%ld keys of %d bytes, %ld finds; goal: at most 1.0)\n", data().count, KEY_LENGTH,
              data().finds);
  for (const char* op : {"insert", "walk forward", "walk backward", "find"}) {
    auto it = times().find(op);
    if (it == times().end() || !it->second.count("ours") || !it->second.count("sqlite")) continue;
    Seconds o = it->second["ours"], q = it->second["sqlite"];
    std::printf("  %-14s ours %8.3f s   SQLite %8.3f s   ratio %5.2f   (CPU: %8.3f s / %8.3f s, ratio %5.2f)\n", op,
                o.wall, q.wall, q.wall > 0 ? o.wall / q.wall : 0.0, o.cpu, q.cpu, q.cpu > 0 ? o.cpu / q.cpu : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A fatal engine error prints its number and text, then ends the process.
  kv::db_set_system_error_handler([] {
    std::fprintf(stderr, "engine: fatal error %d: %s\n", kv::db_error(), kv::db_error_message(kv::db_error()));
    std::exit(1);
  });
  // Builds the keys and the temporary directory before any benchmark starts.
  data();
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}
