#include "report/printer.h"

#include <gtest/gtest.h>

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
    Printer printer(sink, [&](const PrinterSink&) { ++faults; }, 4096);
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
  Printer printer(sink, [&](const PrinterSink&) { throw Abort{}; }, 1000);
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
  sink.fail_close = true;
  int faults = 0;
  Printer printer(sink, [&](const PrinterSink&) { ++faults; });
  printer.put("x");
  printer.finish();
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(sink.bytes, "x");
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
  Printer printer(*sink, [&](const PrinterSink& s) {
    EXPECT_NE(s.error().find("/dev/full"), std::string::npos);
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
  Printer printer(*sink, [&](const PrinterSink&) {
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
  Printer printer(*sink, [&](const PrinterSink& s) {
    EXPECT_NE(s.error().find("kv-no-such-printer-command"), std::string::npos);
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
  Printer printer(*sink, [&](const PrinterSink&) {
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
  // grep reads everything, finds nothing and ends with status 1.
  auto failing = make_pipe_sink("grep -q kv-not-in-the-report", true);
  std::string error;
  int faults = 0;
  Printer printer(*failing, [&](const PrinterSink& s) {
    ++faults;
    error = s.error();
  });
  printer.put("report text");
  printer.finish();
  EXPECT_EQ(faults, 1);
  EXPECT_NE(error.find("status 1"), std::string::npos) << error;
}

}  // namespace
}  // namespace kv
