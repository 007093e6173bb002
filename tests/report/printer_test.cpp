#include "report/printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report_fixtures.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

std::string pattern_bytes(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

TEST(PrinterCommandLine, SplitsAtBlanksWithoutAShell) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"lp", {"lp"}},
      {"  lp   -d  office ", {"lp", "-d", "office"}},
      {"cat\t>x ; rm -rf /", {"cat", ">x", ";", "rm", "-rf", "/"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(split_command_line(line), words) << line;
}

TEST(Printer, BuffersAndWritesInLargePieces) {
  test::MemorySink sink;
  Printer printer(sink, nullptr, 1000);
  std::string data = pattern_bytes(10'500);
  for (char c : data) printer.put(c);
  EXPECT_EQ(sink.writes, 10);  // full buffers only, nothing per character
  printer.finish();
  EXPECT_EQ(sink.bytes, data);
  EXPECT_EQ(printer.bytes_written(), data.size());
  EXPECT_EQ(sink.closes, 1);
}

// A line feed goes out as CR LF wherever it stands, inside printed text
// too; every other character, a form feed or a lone CR included, as it is.
// (what is put, bytes sent, buffer size)
TEST(Printer, LineFeedIsCrLf) {
  struct Case {
    std::vector<std::string> puts;  // "\n" alone: line_feed(); "\f" alone: form_feed()
    std::string bytes;
    std::size_t buffer;
  };
  const Case cases[] = {
      {{"A", "\n", "\f"}, "A\r\n\f", Printer::DEFAULT_BUFFER},
      {{"one\ntwo\n"}, "one\r\ntwo\r\n", Printer::DEFAULT_BUFFER},
      {{"\n\nx"}, "\r\n\r\nx", Printer::DEFAULT_BUFFER},
      {{"a\rb\fc"}, "a\rb\fc", Printer::DEFAULT_BUFFER},
      {{"ab\ncd\n", "\n"}, "ab\r\ncd\r\n\r\n", 3},  // CR and LF split over two writes
  };
  for (const Case& k : cases) {
    test::MemorySink sink;
    Printer printer(sink, nullptr, k.buffer);
    for (const std::string& p : k.puts) {
      if (p == "\n") {
        printer.line_feed();
      } else if (p == "\f") {
        printer.form_feed();
      } else {
        printer.put(p);
      }
    }
    printer.put('\n');
    printer.flush();
    EXPECT_EQ(sink.bytes, k.bytes + "\r\n");
  }
}

// (opens that fail, writes that fail, largest write accepted)
TEST(Printer, RetryResumesAtTheFirstByteNotWritten) {
  struct Case { int fail_opens; int fail_writes; std::size_t chunk; };
  const Case cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 4, 3}, {3, 2, 1000}, {0, 7, 1}};
  std::string data = pattern_bytes(20'000);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.fail_opens) + " " + std::to_string(k.fail_writes) + " " +
                 std::to_string(k.chunk));
    test::MemorySink sink;
    sink.fail_opens = k.fail_opens;
    sink.fail_writes = k.fail_writes;
    sink.max_chunk = k.chunk;
    int faults = 0;
    Printer printer(sink, [&](const PrinterFault&) { ++faults; }, 4096);
    printer.open();
    printer.put(data);
    printer.finish();
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(faults, k.fail_opens + k.fail_writes);
  }
}

struct Abort {};

TEST(Printer, AHandlerThatLeavesKeepsWhatIsOwed) {
  test::MemorySink sink;
  sink.max_chunk = 100;
  Printer printer(sink, [&](const PrinterFault&) { throw Abort{}; }, 1000);
  printer.put(pattern_bytes(1000));
  sink.fail_writes = 0;
  printer.flush();
  sink.fail_writes = 1;
  printer.put(pattern_bytes(1000));
  EXPECT_THROW(printer.put('x'), Abort);  // buffer full: flush meets the fault
  EXPECT_EQ(printer.bytes_written(), 1000u);
  EXPECT_EQ(printer.bytes_buffered(), 1000u);
  printer.flush_quietly();
  EXPECT_EQ(sink.bytes, pattern_bytes(1000) + pattern_bytes(1000));
}

TEST(Printer, AFailedEndIsReportedOnce) {
  test::MemorySink sink;
  sink.fail_ends = 1000;  // every end fails: one fault all the same
  int faults = 0;
  Printer printer(sink, [&](const PrinterFault&) { ++faults; });
  printer.put("x");
  printer.finish();
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(sink.bytes, "x");
}

// While the sink takes nothing the printer waits in steps, polling between
// them; past the offline limit that is a fault, after which a file or
// device resumes at the first byte it has not taken. Before every write
// the screen is shown. (stalled opens, stalled writes, offline limit,
// faults expected)
TEST(Printer, WaitsWhileTheSinkTakesNothing) {
  struct Case { int stall_opens; int stall_writes; int offline_after_ms; int faults; };
  const Case cases[] = {
      {3, 0, 3'600'000, 0}, {0, 5, 3'600'000, 0}, {2, 2, 3'600'000, 0},
      {1, 0, 0, 1}, {0, 2, 0, 2}, {1, 1, 0, 2},
  };
  const std::string data = pattern_bytes(5'000);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.stall_opens) + " " + std::to_string(k.stall_writes) + " " +
                 std::to_string(k.offline_after_ms));
    test::MemorySink sink;
    sink.stall_opens = k.stall_opens;
    sink.stall_writes = k.stall_writes;
    sink.max_chunk = 1'500;
    std::vector<PrinterFault> faults;
    Printer printer(sink, [&](const PrinterFault& f) { faults.push_back(f); }, 2'000);
    int polls = 0, shows = 0;
    PrinterWaits waits;
    waits.before_write = [&] {
      EXPECT_EQ(sink.writes, shows);  // shown before each write, not after
      ++shows;
    };
    waits.while_waiting = [&] { ++polls; };
    waits.offline_after_ms = k.offline_after_ms;
    printer.set_waits(waits);
    printer.open();
    for (char c : data) printer.put(c);
    printer.finish();
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(static_cast<int>(faults.size()), k.faults);
    for (const PrinterFault& f : faults) {
      EXPECT_NE(f.reason.find("memory sink fault"), std::string::npos) << f.reason;
      EXPECT_FALSE(f.starts_over);
    }
    const int waited = k.stall_opens + k.stall_writes - k.faults;
    EXPECT_EQ(polls, waited);
    EXPECT_EQ(sink.waits, waited);
    EXPECT_EQ(shows, sink.writes);
  }
}

// A poll that leaves (Esc, a signal) leaves the printer holding what it
// still owes.
TEST(Printer, AWaitThatLeavesKeepsWhatIsOwed) {
  test::MemorySink sink;
  sink.stall_writes = 1'000'000;
  Printer printer(sink, nullptr, 100);
  PrinterWaits waits;
  int polls = 0;
  waits.while_waiting = [&] {
    if (++polls == 3) throw Abort{};
  };
  printer.set_waits(waits);
  printer.put(pattern_bytes(100));
  EXPECT_THROW(printer.put('x'), Abort);
  EXPECT_EQ(printer.bytes_buffered(), 100u);
  sink.stall_writes = 0;
  printer.flush_quietly();
  EXPECT_EQ(sink.bytes, pattern_bytes(100));
}

// A sink that starts over (a command) gets the whole report again after
// every fault, however much of it went before; any other sink resumes at
// its first byte not taken. (starts over, failing write, failing ends)
TEST(Printer, ASinkThatStartsOverGetsTheWholeReportAgain) {
  struct Case { bool starts_over; int fail_write; int fail_ends; };
  const Case cases[] = {
      {true, 1, 0}, {true, 7, 0}, {true, 30, 0}, {true, 0, 1}, {true, 12, 2},
      {false, 7, 0}, {false, 30, 0},
  };
  const std::string data = pattern_bytes(20'000);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.starts_over) + " " + std::to_string(k.fail_write) + " " +
                 std::to_string(k.fail_ends));
    test::MemorySink sink;
    sink.starts_over = k.starts_over;
    sink.fail_write_number = k.fail_write;
    sink.fail_ends = k.fail_ends;
    sink.max_chunk = 700;
    std::vector<PrinterFault> faults;
    Printer printer(sink, [&](const PrinterFault& f) { faults.push_back(f); }, 1'000);
    printer.open();
    printer.put(data);
    printer.finish();
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(static_cast<int>(faults.size()), (k.fail_write > 0 ? 1 : 0) + k.fail_ends);
    for (const PrinterFault& f : faults) EXPECT_EQ(f.starts_over, k.starts_over);
  }
}

TEST(PrinterSinks, FileIsAppendedTo) {
  test::TempDir dir;
  dir.write("RUN1.PRN", "old\n");
  auto sink = make_printer_sink(nullptr, "RUN1", true);
  Printer printer(*sink, nullptr);
  printer.put("new");
  printer.finish();
  EXPECT_EQ(dir.read("RUN1.PRN"), "old\nnew");
  auto named = make_printer_sink("other.out", "RUN1", true);
  Printer p2(*named, nullptr);
  p2.put("x");
  p2.finish();
  EXPECT_EQ(dir.read("other.out"), "x");
}

TEST(PrinterSinks, NothingWrittenCreatesNoFile) {
  test::TempDir dir;
  auto sink = make_printer_sink("", "RUN1", true);
  Printer printer(*sink, nullptr);
  printer.flush_quietly();
  printer.finish();
  EXPECT_FALSE(dir.exists("RUN1.PRN"));
}

TEST(PrinterSinks, DevFullRaisesTheFaultEachRetry) {
  auto sink = make_file_sink("/dev/full");
  int faults = 0;
  Printer printer(*sink, [&](const PrinterFault& f) {
    EXPECT_NE(f.reason.find("/dev/full"), std::string::npos);
    if (++faults == 3) throw Abort{};
  });
  printer.put("report");
  EXPECT_THROW(printer.flush(), Abort);
  EXPECT_EQ(faults, 3);
  EXPECT_EQ(printer.bytes_written(), 0u);
}

TEST(PrinterSinks, DestinationThatCannotBeOpened) {
  test::TempDir dir;
  auto sink = make_file_sink(dir.path() + "/missing/dir/out.prn");
  int faults = 0;
  Printer printer(*sink, [&](const PrinterFault&) {
    if (++faults == 2) std::filesystem::create_directories(dir.path() + "/missing/dir");
  });
  printer.open();  // retried until the directory is there
  printer.put("ok");
  printer.finish();
  EXPECT_EQ(faults, 2);
  EXPECT_EQ(dir.read("missing/dir/out.prn"), "ok");
}

TEST(PrinterSinks, PipeFeedsTheCommand) {
  test::TempDir dir;
  std::string data = pattern_bytes(300'000);  // more than a pipe holds
  auto sink = make_printer_sink(("|tee " + dir.path() + "/piped.out").c_str(), "RUN1", true);
  Printer printer(*sink, nullptr);
  printer.put(data);
  printer.finish();
  EXPECT_EQ(dir.read("piped.out"), data);
}

TEST(PrinterSinks, PipeArgumentsAreNotShellText) {
  test::TempDir dir;
  // Through a shell this would run touch; here the words are only file
  // names given to tee.
  auto sink = make_pipe_sink("tee out1 $(touch injected)", true);
  Printer printer(*sink, nullptr);
  printer.put("data");
  printer.finish();
  EXPECT_EQ(dir.read("out1"), "data");
  EXPECT_EQ(dir.read("injected)"), "data");
  EXPECT_FALSE(dir.exists("injected"));
}

TEST(PrinterSinks, CommandNotFoundCannotBeOpened) {
  auto sink = make_pipe_sink("kv-no-such-printer-command", true);
  int faults = 0;
  Printer printer(*sink, [&](const PrinterFault& f) {
    EXPECT_NE(f.reason.find("kv-no-such-printer-command"), std::string::npos);
    if (++faults == 2) throw Abort{};
  });
  EXPECT_THROW(printer.open(), Abort);
  EXPECT_EQ(faults, 2);
}

TEST(PrinterSinks, CommandThatExitsEarlyIsAFault) {
  // `head -c 10` reads a little and ends; later writes meet a closed pipe.
  test::TempDir dir;
  auto sink = make_pipe_sink("head -c 10", true);
  int faults = 0;
  Printer printer(*sink, [&](const PrinterFault&) {
    if (++faults == 2) throw Abort{};
  });
  EXPECT_THROW(
      {
        printer.put(pattern_bytes(2'000'000));
        printer.finish();
      },
      Abort);
  EXPECT_EQ(faults, 2);
  EXPECT_LT(printer.bytes_written(), 2'000'000u);
}

TEST(PrinterSinks, CommandFailingAtTheEndIsAFault) {
  // grep reads everything, finds nothing and ends with status 1; the retry
  // runs it anew, which fails the same way.
  auto failing = make_pipe_sink("grep -q kv-not-in-the-report", true);
  std::vector<PrinterFault> faults;
  Printer printer(*failing, [&](const PrinterFault& f) {
    faults.push_back(f);
    if (faults.size() == 2) throw Abort{};
  });
  printer.put("report text");
  EXPECT_THROW(printer.finish(), Abort);
  ASSERT_EQ(faults.size(), 2u);
  for (const PrinterFault& f : faults) {
    EXPECT_NE(f.reason.find("status 1"), std::string::npos) << f.reason;
    EXPECT_TRUE(f.starts_over);
  }
}

// The default printer file is never written through a symbolic link; a
// path the user names may be one; a device path that is not there is a
// missing printer, not a file made in /dev.
TEST(PrinterSinks, LinksAndMissingDevices) {
  struct Case {
    const char* kvprinter;      // nullptr: the default RUN1.PRN
    bool fault;
    const char* reason;         // part of the fault's reason
    const char* written;        // the file that must hold the report
  };
  const Case cases[] = {
      {nullptr, true, "symbolic link", nullptr},
      {"user.link", false, "", "target.prn"},
      {"/dev/kv-no-such-printer-device", true, "/dev/kv-no-such-printer-device", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kvprinter ? k.kvprinter : "(default)");
    test::TempDir dir;
    std::filesystem::create_symlink("target.prn", "RUN1.PRN");
    std::filesystem::create_symlink("target.prn", "user.link");
    auto sink = make_printer_sink(k.kvprinter, "RUN1", true);
    std::vector<PrinterFault> faults;
    Printer printer(*sink, [&](const PrinterFault& f) {
      faults.push_back(f);
      throw Abort{};
    });
    printer.put("report");
    if (k.fault) {
      EXPECT_THROW(printer.finish(), Abort);
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_NE(faults[0].reason.find(k.reason), std::string::npos) << faults[0].reason;
      EXPECT_FALSE(dir.exists("target.prn"));
    } else {
      printer.finish();
      EXPECT_EQ(dir.read(k.written), "report");
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/kv-no-such-printer-device"));
}

// A FIFO without a reader does not hold the open: the printer waits, then
// faults; once a reader is there the retry delivers the whole report.
TEST(PrinterSinks, FifoWithoutAReader) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo("printer.fifo", 0600), 0);
  auto sink = make_file_sink(dir.path() + "/printer.fifo");
  int reader = -1;
  std::vector<PrinterFault> faults;
  Printer printer(*sink, [&](const PrinterFault& f) {
    faults.push_back(f);
    reader = ::open("printer.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  PrinterWaits waits;
  int polls = 0;
  waits.poll_ms = 10;
  waits.offline_after_ms = 100;
  waits.while_waiting = [&] { ++polls; };
  printer.set_waits(waits);
  printer.open();
  ASSERT_GE(reader, 0);
  printer.put("report");
  printer.finish();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].reason.find("nothing reads from"), std::string::npos) << faults[0].reason;
  EXPECT_GT(polls, 0);
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_EQ(std::string(got), "report");
  ::close(reader);
}

// A command that does not read the whole report is a fault whatever its
// exit status: it ends without reading, ends early, or holds what it was
// given. (command line, report size, a word of the reason)
TEST(PrinterSinks, ACommandMustReadTheWholeReport) {
  struct Case { const char* command; std::size_t size; const char* reason; };
  const Case cases[] = {
      {"true", 3'000, "stopped reading"},
      {"sleep 0.2", 3'000, "stopped reading"},
      {"head -c 100", 3'000, "stopped reading"},
      {"head -c 100", 300'000, "stopped reading"},
      {"sleep 30", 3'000, "has not read the last 3000 bytes"},
      {"sleep 30", 300'000, "takes no more"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + std::to_string(k.size));
    auto sink = make_pipe_sink(k.command, true);
    std::vector<PrinterFault> faults;
    Printer printer(*sink, [&](const PrinterFault& f) {
      faults.push_back(f);
      throw Abort{};
    });
    PrinterWaits waits;
    waits.poll_ms = 20;
    waits.offline_after_ms = 1'500;
    printer.set_waits(waits);
    EXPECT_THROW(
        {
          printer.put(pattern_bytes(k.size));
          printer.finish();
        },
        Abort);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].reason.find(k.reason), std::string::npos) << faults[0].reason;
    EXPECT_TRUE(faults[0].starts_over);
  }
}

// After a command failed, the retry runs it anew and it receives the
// report from its first byte: here the first run reads 100 bytes and
// ends, the second keeps everything. (report size)
TEST(PrinterSinks, ARetriedCommandReceivesTheWholeReport) {
  for (std::size_t size : {3'000u, 300'000u}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    dir.write("printer.sh",
              "if [ -e started ]; then exec cat > piped.out; fi\n"
              ": > started\n"
              "exec head -c 100 > /dev/null\n");
    auto sink = make_pipe_sink("sh " + dir.path() + "/printer.sh", true);
    std::vector<PrinterFault> faults;
    Printer printer(*sink, [&](const PrinterFault& f) { faults.push_back(f); });
    const std::string data = pattern_bytes(size);
    printer.put(data);
    printer.finish();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(faults[0].starts_over);
    EXPECT_EQ(dir.read("piped.out"), data);
  }
}

// Without a screen the command's standard output is kvreport's; with one
// it goes nowhere. (quiet, what reaches standard output)
TEST(PrinterSinks, CommandOutputReachesStandardOutputWithoutAScreen) {
  const std::pair<bool, const char*> cases[] = {{false, "report"}, {true, ""}};
  for (const auto& [quiet, want] : cases) {
    SCOPED_TRACE(quiet);
    test::TempDir dir;
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ::dup2(out, 1);
    ::close(out);
    {
      auto sink = make_pipe_sink("cat", quiet);
      Printer printer(*sink, nullptr);
      printer.put("report");
      printer.finish();
    }
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(dir.read("stdout.txt"), want);
  }
}

}  // namespace
}  // namespace kv
