// kvbrowse's paging keys on a large history: Home, End, PgDn and PgUp with
// every record selected, the first page after start, and a fill whose
// selection matches nothing (the walk over every key of the index), again
// and again, and first after start (the node cache empty).
//
// The history is opened as kvbrowse opens it (a history session with edit
// access, so the node cache is the program's own size), and built once by
// kvapply (in-process, headless) from a generated base file and kept for
// later runs:
//   KV_BENCH_RECORDS  number of files (default 1000000), 1000 per directory
//   KV_BENCH_DIR      where the history lives (default /tmp/kvbrowse-bench-N)
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "apply/kvapply.h"
#include "browse/browser.h"
#include "model/abort_messages.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "model/session.h"
#include "screen/skeleton.h"
#include "screen/system_error_box.h"
#include "screen/window.h"

namespace {

using namespace kv;

class NoStarter : public ProgramStarter {
 public:
  bool start(const std::string&, const std::string&) override { return false; }
};

long records_wanted() {
  const char* n = std::getenv("KV_BENCH_RECORDS");
  return n ? std::atol(n) : 1000000L;
}

std::string padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

void write_base_file(const std::string& name, long files) {
  std::ofstream out(name);
  out << padded("THE TALLIMORE  STARTED AT 12:00:00 ON   01/10/2023", 66) << ".\n";
  out << "D       C:\\\n";
  char text[64];
  for (long i = 0; i < files; ++i) {
    if (i % 1000 == 0) {
      std::snprintf(text, sizeof text, "D       C:\\DIR%05ld\n", i / 1000);
      out << text;
    }
    std::snprintf(text, sizeof text, "F%07ld", i % 1000);
    std::string line = "  F     " + padded(text, 10) + "TXT   " + padded("1000", 11) +
                       "01/01/92  12:00a   0000  0000\n";
    out << line;
  }
}

void build_history(long files) {
  write_base_file("RUN.TXT", files);
  HeadlessConsole console;
  NoStarter starter;
  std::ostringstream out;
  const char* argv[] = {"KVAPPLY", "RUN.TXT", nullptr};
  try {
    apply_main(console, starter, out, 2, argv);
  } catch (const ProgramEnd& end) {
    if (end.status != 0) {
      std::cerr << "kvapply ended with status " << end.status << "\n";
      std::exit(1);
    }
  }
  end_run();
}

ScriptedConsole console;
NoStarter starter;
std::ostringstream out;

std::unique_ptr<HistorySession> history;
ProgramRun* run = nullptr;

// The session kvbrowse opens: recognised, locked, opened for editing.
void open_history() {
  history = std::make_unique<HistorySession>(HistoryAccess::Edit, "kvbrowse");
  if (recognise_or_refuse(*history, *run) != BASE_RECOGNISED || history->presence() != HistoryPresence::All) {
    std::cerr << "no history\n";
    std::exit(1);
  }
  history->open();
}

void open_browser() {
  const char* argv[] = {"KVBROWSE", "RUN.TXT", nullptr};
  run = &begin_run(console, starter, out, 2, argv);
  open_frame("Scan Paths And Files In History", 15, {}, 0);
  open_history();
  browser_reset(path_width(), false);
  install_system_error_box();
}

void close_history() {
  history->close();
  history.reset();
}

void select_everything() { reset_criteria(browser().criteria, browser().path_width, BROWSE_PATH_LINE); }

void BM_Home(benchmark::State& state) {
  select_everything();
  for (auto _ : state) {
    browser().page.at_top = false;
    browse_top();
  }
}

void BM_End(benchmark::State& state) {
  select_everything();
  for (auto _ : state) {
    browser().page.at_end = false;
    browse_end();
  }
}

void BM_PageDown(benchmark::State& state) {
  select_everything();
  browser().page.at_top = false;
  browse_top();
  for (auto _ : state) {
    browse_page_down();
    if (browser().page.at_end) {
      state.PauseTiming();
      browser().page.at_top = false;
      browse_top();
      state.ResumeTiming();
    }
  }
}

void BM_PageUp(benchmark::State& state) {
  select_everything();
  browser().page.at_end = false;
  browse_end();
  for (auto _ : state) {
    browse_page_up();
    if (browser().page.at_top) {
      state.PauseTiming();
      browser().page.at_end = false;
      browse_end();
      state.ResumeTiming();
    }
  }
}

// The first page after start: the history opened again (its node cache set
// up empty; the files in the operating system's cache) and Home read.
void BM_OpenThenHome(benchmark::State& state) {
  select_everything();
  for (auto _ : state) {
    close_history();
    open_history();
    browser().page.at_top = false;
    browse_top();
  }
}

void BM_FillMatchingNothing(benchmark::State& state) {
  select_everything();
  set_field(browser().criteria.name_pattern, 8, "NONE");
  for (auto _ : state) {
    browser().page.at_top = false;
    browse_top();
  }
  select_everything();
}

// The first fill after start: the history opened again, untimed, so the
// walk finds the node cache empty and reads every node from the files.
void BM_FirstFillMatchingNothing(benchmark::State& state) {
  select_everything();
  set_field(browser().criteria.name_pattern, 8, "NONE");
  for (auto _ : state) {
    state.PauseTiming();
    close_history();
    open_history();
    state.ResumeTiming();
    browser().page.at_top = false;
    browse_top();
  }
  select_everything();
}

}  // namespace

BENCHMARK(BM_Home)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_End)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenThenHome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMatchingNothing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstFillMatchingNothing)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  const long files = records_wanted();
  const char* dir_env = std::getenv("KV_BENCH_DIR");
  const std::string dir = dir_env ? dir_env : "/tmp/kvbrowse-bench-" + std::to_string(files);
  mkdir(dir.c_str(), 0755);
  if (chdir(dir.c_str()) != 0) {
    std::cerr << "cannot use " << dir << "\n";
    return 1;
  }
  struct stat st{};
  if (stat("RUN.X12", &st) != 0) {
    std::cerr << "building a history of " << files << " files in " << dir << " ...\n";
    build_history(files);
  }
  open_browser();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  close_history();
  end_run();
  return 0;
}
