// kvreport run in-process on histories built by kvapply, with comments
// written through the access layer; the report's bytes are compared with
// golden files (the clock fixed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/index_file.h"
#include "db/io.h"
#include "db/lock.h"
#include "help/help_categories.h"
#include "help/help_fixture.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "report/kvreport.h"
#include "report_fixtures.h"
#include "support/name_map_file.h"
#include "screen/window.h"
#include "support/history_builder.h"
#include "support/scripted_run.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::base_file;
using test::dir_line;
using test::file_line;

// A person at the keyboard: the script holds what is typed when the
// program waits for a key, so the keyboard poll while printing finds
// only `type_ahead`.
// Every screen the person saw when asked for a key is kept.
class PersonConsole : public ScriptedConsole {
 public:
  std::vector<std::string> screens;
  std::string shown_row23;  // row 23 as last shown (flushed)
  void flush() override {
    ScriptedConsole::flush();
    shown_row23 = text_at(23, 0, SCREEN_COLS);
  }
  bool key_waiting() override { return !type_ahead.empty(); }
  Key read_key() override {
    std::string screen;
    for (int r = 0; r < SCREEN_ROWS; ++r) screen += text_at(r, 0, SCREEN_COLS) + "\n";
    screens.push_back(screen);
    return ScriptedConsole::read_key();
  }
  // The screens that show `text` at (row, col).
  int screens_with(int row, int col, const std::string& text) const {
    int n = 0;
    for (const auto& s : screens)
      if (s.compare(static_cast<std::size_t>(row * (SCREEN_COLS + 1) + col), text.size(), text) == 0) ++n;
    return n;
  }
};

// Passes bytes on to a sink the test keeps.
class ForwardSink : public PrinterSink {
 public:
  ForwardSink(test::MemorySink& target, std::function<void()> on_write)
      : target_(target), on_write_(std::move(on_write)) {}
  SinkStatus open() override { return target_.open(); }
  bool is_open() const override { return target_.is_open(); }
  long write(const char* d, std::size_t n) override {
    if (on_write_) on_write_();
    return target_.write(d, n);
  }
  void wait(int ms) override { target_.wait(ms); }
  SinkStatus end() override { return target_.end(); }
  void close() override { target_.close(); }
  std::string error() const override { return target_.error(); }
  bool starts_over_on_retry() const override { return target_.starts_over_on_retry(); }

 private:
  test::MemorySink& target_;
  std::function<void()> on_write_;
};

struct Outcome {
  int status = -2;
  bool exhausted = false;
  bool return_started = false;
  std::string out;
  std::string row23;
  std::string log;
};

class ReportProgram : public ::testing::Test {
 protected:
  test::TempDir dir;
  PersonConsole console;
  test::RecordingStarter starter;
  test::MemorySink sink;
  std::function<void()> on_clock;  // runs when the report reads the clock
  std::function<void()> on_write;  // runs before each write to the printer
  std::function<std::unique_ptr<PrinterSink>()> make_sink;  // instead of the memory sink
  int poll_interval_ms = 0;
  int offline_after_ms = 3'600'000;
  bool history_open_at_end = false;

  Outcome run(std::vector<std::string> args = {"KVREPORT", "TALLY.TXT"}) {
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ReportPlatform platform;
    platform.open_printer = [this](const std::string&) -> std::unique_ptr<PrinterSink> { 
      if (make_sink) return make_sink();
      return std::make_unique<ForwardSink>(sink, on_write);
    };
    platform.clock = [this] {
      if (on_clock) on_clock();
      return test::fixed_clock_time();
    };
    platform.poll_interval_ms = poll_interval_ms;
    platform.printer_poll_ms = 1;
    platform.printer_offline_after_ms = offline_after_ms;
    std::ostringstream out;
    Outcome o;
    try {
      report_main_with(console, starter, out, static_cast<int>(args.size()), argv.data(), platform);
    } catch (const ProgramEnd& end) {
      o.status = end.status;
      o.return_started = end.return_program_started;
    } catch (const ScriptExhausted&) {
      o.exhausted = true;
    }
    history_open_at_end = db_is_open();
    end_run();
    db_reset_state();
    o.out = out.str();
    o.log = console.log;
    return o;
  }

  // Keys that set field `index` (0 file ... 10 lines per page) to `text`.
  void set_field(int index, const std::string& text) {
    console.push(keys::CTRL_HOME);
    for (int i = 0; i < index; ++i) console.push(keys::TAB);
    console.push(keys::CTRL_U);
    console.type(text);
  }
  void accept() { console.push(keys::CTRL_ENTER); }
};

// Two runs of one PC: additions, a change, deletions; two drives.
void build_two_runs() {
  std::ofstream("TALLY.TXT") << base_file(
      "03/14/1992", "09:15:30",
      {dir_line("C:\\"), dir_line("C:\\DOS"),
       file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
       file_line("README", "TXT", "1200", "03/01/92", "10:10a", "1111", "2222"),
       file_line("OLD", "DOC", "500", "01/02/90", "11:00p", "3333", "4444"),
       dir_line("C:\\UTIL"), file_line("ZIP", "EXE", "1000", "06/06/91", "06:06p", "5555", "6666"),
       dir_line("D:\\"), dir_line("D:\\DATA"), file_line("LEDGER", "", "99", "03/13/92", "09:00a", "7777", "8888")});
  ASSERT_EQ(test::apply_headless("TALLY.TXT").status, 0);
  std::ofstream("TALLY.TXT") << base_file(
      "03/21/1992", "10:00:00",
      {dir_line("C:\\"), dir_line("C:\\DOS"),
       file_line("MEM", "EXE", "39818", "04/09/91", "05:00a", "5E11", "0AF3"),
       file_line("NEW", "TXT", "10", "03/20/92", "01:00p", "9999", "AAAA"),
       file_line("README", "TXT", "1250", "03/20/92", "02:00p", "1112", "2223"),
       dir_line("D:\\"), dir_line("D:\\DATA"), file_line("LEDGER", "", "99", "03/13/92", "09:00a", "7777", "8888")});
  ASSERT_EQ(test::apply_headless("TALLY.TXT").status, 0);
}

// One directory of `n` files, logged in one run.
void build_many(int n) {
  std::vector<std::string> lines = {dir_line("C:\\"), dir_line("C:\\WORK")};
  for (int i = 0; i < n; ++i)
    lines.push_back(file_line("F" + std::to_string(1000 + i), "DAT", std::to_string(100 + i)));
  std::ofstream("TALLY.TXT") << base_file("05/01/1993", "08:00:00", lines);
  ASSERT_EQ(test::apply_headless("TALLY.TXT").status, 0);
}

// Writes a CommentRecord for the event named `name` (the first found in
// path order, or the n-th), through the access layer.
void add_comment(const std::string& name, const std::vector<std::string>& lines, int nth = 0) {
  auto records = test::history_records("TALLY.TXT");
  const HistoryRecord* event = nullptr;
  for (const auto& r : records) {
    if (std::string(r.file_name).rfind(name, 0) == 0 && nth-- == 0) {
      event = &r;
      break;
    }
  }
  ASSERT_NE(event, nullptr) << name;
  db_reset_state();
  schema_reset();
  std::string base = "TALLY.TXT";
  ASSERT_EQ(recognise_base_file(base), BASE_RECOGNISED);
  db_set_system_error_handler([] { throw std::runtime_error(db_error_message(db_error())); });
  const int files[] = {FILE_HISTORY, FILE_COMMENT, FILE_SPACE, -1};
  db_open("", files);
  CommentRecord c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.log_date, event->log_date, sizeof c.log_date);
  std::memcpy(c.log_time, event->log_time, sizeof c.log_time);
  std::memcpy(c.file_name, event->file_name, sizeof c.file_name);
  std::memcpy(c.file_ext, event->file_ext, sizeof c.file_ext);
  std::memcpy(c.path, event->path, sizeof c.path);
  for (int i = 0; i < COMMENT_LINES; ++i)
    set_field(c.comment[i], COMMENT_WIDTH,
                     i < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(i)] : "");
  EXPECT_EQ(db_add(FILE_COMMENT, &c), 0);
  db_close();
  db_reset_state();
}

// A log with each box's lines joined, so that a message reads as one line.
std::string joined(std::string log) {
  for (std::size_t at; (at = log.find("\n ")) != std::string::npos;) log.replace(at, 2, " ");
  return log;
}

std::vector<std::string> ten_lines(const std::string& stem) {
  std::vector<std::string> v;
  for (int i = 1; i <= 10; ++i) v.push_back(stem + " " + std::to_string(i));
  return v;
}

TEST_F(ReportProgram, UnchangedFormPrintsEveryEventInPathSequence) {
  build_two_runs();
  add_comment("README", {"Checked by the auditor", "", "Keep until 1995"});
  accept();
  // A report this small goes out in one write, after the last record.
  std::string row23;
  // Attributes as printing goes on: labels and fields of the form, the
  // counter labels and the counts.
  std::vector<std::pair<std::pair<int, int>, std::uint8_t>> attrs;
  const std::pair<int, int> cells[] = {{3, 1}, {3, 8}, {12, 1}, {12, 39}, {21, 1}, {21, 18},
                                       {23, 3}, {23, 25}, {23, 50}, {23, 65}};
  on_write = [&] {
    row23 = console.text_at(23, 0, 80);
    attrs.clear();
    for (auto [r, c] : cells) attrs.push_back({{r, c}, console.attr_at(r, c)});
  };
  Outcome o = run();
  const std::uint8_t want[] = {ATTR_FIELD, ATTR_FIELD, ATTR_FIELD, ATTR_FIELD, ATTR_FIELD, ATTR_FIELD,
                               ATTR_FIELD_ACTIVE, ATTR_FRAME, ATTR_FIELD_ACTIVE, ATTR_FRAME};
  ASSERT_EQ(attrs.size(), std::size(want));
  for (std::size_t i = 0; i < attrs.size(); ++i)
    EXPECT_EQ(attrs[i].second, want[i]) << attrs[i].first.first << "," << attrs[i].first.second;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(test::golden_mismatch("program_path_sequence.prn", sink.bytes), "");
  // Every record was read, the control record and directories included;
  // none of those is printed.
  std::size_t records = test::history_records("TALLY.TXT").size();
  EXPECT_EQ(row23.substr(3, 21), "History Records Read:");
  EXPECT_EQ(row23.substr(25, std::to_string(records).size() + 1), std::to_string(records) + " ");
  EXPECT_EQ(row23.substr(50, 17), "Pages Printed: 2 ");
  auto pages = test::pages_of(sink.bytes);
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 5; i + 3 < pages[1].size(); ++i) EXPECT_NE(pages[1][i].substr(5, 8), "        ");
  EXPECT_GT(records, pages[1].size() - 8);
  EXPECT_EQ(sink.bytes.find("Checked"), std::string::npos);  // comments not asked for
}

// (fields typed, golden file) on the history of two runs with a comment.
TEST_F(ReportProgram, GoldenReportsOfTwoRuns) {
  build_two_runs();
  add_comment("README", {"Checked by the auditor", "", "Keep until 1995"});
  const std::pair<std::vector<std::pair<int, std::string>>, const char*> cases[] = {
      {{{6, "f"}, {7, "y"}}, "program_file_sequence.prn"},
      {{{0, "NOSUCH.*"}}, "program_empty.prn"},
  };
  for (const auto& [fields, golden] : cases) {
    SCOPED_TRACE(golden);
    console.script.clear();
    sink.bytes.clear();
    for (const auto& [field, text] : fields) set_field(field, text);
    accept();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(test::golden_mismatch(golden, sink.bytes), "");
  }
}

TEST_F(ReportProgram, ToDateBelowFromSelectsNothing) {
  build_two_runs();
  set_field(3, "03211992");
  set_field(4, "03141992");
  accept();
  EXPECT_EQ(run().status, 0);
  auto pages = test::pages_of(sink.bytes);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].size(), 8u);  // heading and end block only
  EXPECT_EQ(pages[0][17], "From:   03/21/1992");
  EXPECT_EQ(pages[0][19], "To:     03/14/1992");
}

TEST_F(ReportProgram, CommentsRunOverAPageAt66Lines) {
  build_many(56);
  add_comment("F1054", ten_lines("note"));
  set_field(7, "Y");
  accept();
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(test::golden_mismatch("program_66_lines.prn", sink.bytes), "");
  auto pages = test::pages_of(sink.bytes);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].size(), 63u);
  EXPECT_EQ(pages[1][62].substr(0, 15), "         note 3");
  EXPECT_EQ(pages[2][5].substr(0, 15), "         note 4");
}

TEST_F(ReportProgram, CommentsRunOverAPageAt20Lines) {
  build_many(12);
  add_comment("F1009", ten_lines("remark"));
  set_field(7, "Y");
  set_field(10, "20");
  accept();
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(test::golden_mismatch("program_20_lines.prn", sink.bytes), "");
  auto pages = test::pages_of(sink.bytes);
  ASSERT_GE(pages.size(), 4u);
  // Pages hold lines 6 to 17; the end block's blank lines may follow.
  for (std::size_t p = 1; p + 2 < pages.size(); ++p) EXPECT_EQ(pages[p].size(), 17u);
  EXPECT_LE(pages[pages.size() - 2].size(), 19u);
  EXPECT_EQ(pages[1][15].substr(0, 17), "         remark 1");
  EXPECT_EQ(pages[1][16].substr(0, 17), "         remark 2");
  EXPECT_EQ(pages[2][5].substr(0, 17), "         remark 3");
}

// The form as typed: (fields set, criteria page lines expected, page length).
TEST_F(ReportProgram, FormTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> fields;
    std::vector<std::pair<int, std::string>> criteria_lines;  // page 1 line index, text
    std::size_t page_lines;  // lines on a full page 2: lines per page - 3
  };
  const Case cases[] = {
      {"lines 19", {{10, "19"}}, {}, 63},
      {"lines blank", {{10, ""}}, {}, 63},
      {"lines 20", {{10, "20"}}, {}, 17},
      {"lines 99", {{10, "99"}}, {}, 96},
      {"lines 00", {{10, "00"}}, {}, 63},
      {"path over two lines", {{1, "c:\\wo"}, {2, "rk*"}}, {{15, "Path:   C:\\WORK*   "}}, 63},
      {"path cut at the width", {{1, "c:\\very\\long"}, {2, "\\dir*"}},
       {{15, "Path:   C:\\VERY\\LONG\\DIR"}}, 8},
      {"file star", {{0, "*"}}, {{13, "File:   *.          "}}, 8},
      {"file pattern", {{0, "f100?.d*"}}, {{13, "File:   F100?.D*    "}}, 5 + 10 + 3},
      {"letters in lower case", {{5, "c"}, {6, "f"}, {7, "y"}},
       {{24, "(A)dds, (C)hanges, (D)eletes, All(*):  C"},
        {26, "In (F)ile or (P)ath sequence:          F"},
        {28, "Include comments (Y/N):                Y"}}, 8},
      {"blank To", {{4, ""}}, {{19, "To:     00/00/0000"}}, 8},
      {"notes", {{8, "first note"}, {9, "second"}},
       {{21, "Notes:  first note" + std::string(54, ' ')}, {22, "        second" + std::string(58, ' ')}}, 63},
  };
  build_many(120);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    console.script.clear();
    sink.bytes.clear();
    for (const auto& [field, text] : k.fields) set_field(field, text);
    accept();
    ASSERT_EQ(run().status, 0);
    auto pages = test::pages_of(sink.bytes);
    ASSERT_GE(pages.size(), 3u);
    for (const auto& [index, text] : k.criteria_lines) {
      ASSERT_LT(static_cast<std::size_t>(index), pages[0].size());
      EXPECT_EQ(pages[0][static_cast<std::size_t>(index)].substr(0, text.size()), text);
    }
    EXPECT_EQ(pages[1].size(), k.page_lines);
  }
}

TEST_F(ReportProgram, LinesPerPageWithABlankIsRefusedByTheForm) {
  build_many(3);
  set_field(10, "9");
  accept();             // refused: a blank in a digit position
  console.type("8");    // the cursor waits on the blank
  accept();
  EXPECT_EQ(run().status, 0);
  auto pages = test::pages_of(sink.bytes);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[1][0].substr(89), "Page: 2");
  // 98 lines per page: three events fit on page 2.
  EXPECT_EQ(pages[1].size(), 5u + 3u + 3u);
}

TEST_F(ReportProgram, PrinterFaultsLoseNothing) {
  build_two_runs();
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string clean = sink.bytes;

  sink.bytes.clear();
  sink.fail_opens = 1;
  sink.fail_writes = 2;
  accept();
  console.type("r");           // answers to the three boxes
  console.push(keys::ENTER);
  console.push(keys::F2);
  Outcome o = run();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(sink.bytes, clean);
  EXPECT_EQ(console.screens_with(16, 10, " Printer is offline..."), 3);
  EXPECT_EQ(console.screens_with(17, 20, "Press any key to continue or ESC to abort"), 3);
  EXPECT_NE(o.log.find("Printer is offline..."), std::string::npos);
}

// The counters of row 23 are on the screen, not only drawn, before every
// write to the printer (a write may wait), however small the report and
// however long ago the keyboard was last polled.
TEST_F(ReportProgram, CountersAreShownBeforeEveryWrite) {
  build_many(700);
  add_comment("F1003", ten_lines("a comment line long enough to fill the report"));
  poll_interval_ms = 3'600'000;  // the keyboard poll shows the screen once only
  const std::vector<std::pair<int, std::string>> forms[] = {{}, {{0, "F1001.*"}}, {{7, "Y"}}};
  for (const auto& fields : forms) {
    SCOPED_TRACE(fields.size());
    console.script.clear();
    for (const auto& [field, text] : fields) set_field(field, text);
    accept();
    int writes = 0;
    on_write = [&] {
      ++writes;
      EXPECT_EQ(console.shown_row23, console.text_at(23, 0, SCREEN_COLS));
      EXPECT_NE(console.shown_row23.substr(25, 1), " ") << console.shown_row23;
      EXPECT_NE(console.shown_row23.substr(65, 1), " ") << console.shown_row23;
    };
    EXPECT_EQ(run().status, 0);
    EXPECT_GT(writes, 0);
  }
}

// While the printer takes nothing the keyboard and the break flag are
// polled as during printing; after the offline limit the box appears.
// Every way out closes the history, and a run after it prints as usual.
TEST_F(ReportProgram, WhileThePrinterTakesNothing) {
  build_two_runs();
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string clean = sink.bytes;

  struct Case {
    const char* name;
    int stalls;                 // writes that take nothing
    int offline_after_ms;
    std::function<void()> at_first_write;
    std::vector<Key> box_keys;  // answers to the boxes
    int status;
    int boxes;
  };
  const Case cases[] = {
      {"Esc while waiting", 1'000'000, 3'600'000,
       [this] { console.type_ahead = {keys::ESC}; }, {}, 1, 0},
      {"a signal while waiting", 1'000'000, 3'600'000, [] { break_flag_raise(); }, {}, 1, 0},
      {"other keys are dropped", 50, 3'600'000,
       [this] { console.type_ahead = {keys::of_char('x'), keys::ENTER}; }, {}, 0, 0},
      {"the box, a retry, the box, Esc", 1'000'000, 0, nullptr,
       {keys::of_char('r'), keys::ESC}, 1, 2},
      {"the box, a retry that gets through", 1, 0, nullptr, {keys::of_char('r')}, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sink.bytes.clear();
    sink.stall_writes = k.stalls;
    console.screens.clear();
    console.script.clear();
    accept();
    for (Key key : k.box_keys) console.push(key);
    offline_after_ms = k.offline_after_ms;
    bool first = true;
    on_write = [&] {
      if (first && k.at_first_write) k.at_first_write();
      first = false;
    };
    Outcome o = run();
    EXPECT_EQ(o.status, k.status);
    EXPECT_FALSE(o.exhausted);
    EXPECT_FALSE(history_open_at_end);
    EXPECT_EQ(console.screens_with(16, 10, " Printer is offline..."), k.boxes);
    if (k.status == 0) {
      EXPECT_EQ(sink.bytes, clean);
    }

    sink.bytes.clear();
    sink.stall_writes = 0;
    on_write = nullptr;
    console.script.clear();
    accept();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(sink.bytes, clean);
  }
}

// A command printer's box says that a retry prints the whole report, and
// the retried command gets all of it.
TEST_F(ReportProgram, TheBoxOfACommandPrinter) {
  build_two_runs();
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string clean = sink.bytes;

  sink.bytes.clear();
  sink.starts_over = true;
  sink.fail_ends = 1;  // the command ends without success once
  accept();
  console.type("r");
  Outcome o = run();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(sink.bytes, clean);
  EXPECT_EQ(console.screens_with(16, 10, " Printer is offline..."), 1);
  EXPECT_EQ(console.screens_with(17, 10, PRINTER_STARTS_OVER), 1);
  EXPECT_EQ(console.screens_with(18, 20, "Press any key to continue or ESC to abort"), 1);
  EXPECT_NE(o.log.find(PRINTER_STARTS_OVER + 1), std::string::npos) << o.log;
}

TEST_F(ReportProgram, EscInThePrinterBoxAborts) {
  build_two_runs();
  sink.fail_writes = 1;
  accept();
  console.push(keys::ESC);
  Outcome o = run({"KVREPORT", "./TALLY.TXT", "MENU"});
  EXPECT_EQ(o.status, 1);
  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(starter.starts[0].program, "MENU");
  EXPECT_EQ(starter.starts[0].base_name, "./TALLY.TXT");  // as typed, after an abort
  EXPECT_TRUE(sink.bytes.empty());
}

TEST_F(ReportProgram, DevFullAsksAgainUntilEsc) {
  build_two_runs();
  make_sink = [] { return make_file_sink("/dev/full"); };
  accept();
  console.type("a");
  console.push(keys::ESC);
  Outcome o = run();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(console.screens_with(16, 10, " Printer is offline..."), 2);
}

TEST_F(ReportProgram, DestinationThatCannotBeOpened) {
  build_two_runs();
  make_sink = [] { return make_file_sink("no/such/dir/TALLY.PRN"); };
  accept();
  console.type("x");        // retry: still missing
  console.push(keys::ESC);  // give up
  EXPECT_EQ(run().status, 1);
  EXPECT_EQ(console.screens_with(16, 10, " Printer is offline..."), 2);
  EXPECT_FALSE(dir.exists("no"));
}

TEST_F(ReportProgram, KeysWhilePrinting) {
  build_many(70);
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string clean = sink.bytes;

  // Other keys are read and dropped.
  sink.bytes.clear();
  accept();
  on_clock = [this] { console.type_ahead = {keys::of_char('x'), keys::ENTER, keys::F2}; };
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(sink.bytes, clean);
  EXPECT_TRUE(console.type_ahead.empty());

  // Esc ends the run; what was printed stays, no end block.
  sink.bytes.clear();
  accept();
  on_clock = [this] { console.type_ahead = {keys::ESC}; };
  EXPECT_EQ(run().status, 1);
  EXPECT_FALSE(sink.bytes.empty());
  EXPECT_EQ(clean.rfind(sink.bytes, 0), 0u);  // a beginning of the full report
  EXPECT_EQ(sink.bytes.find("E N D"), std::string::npos);
}

// F1 during a keyboard poll while printing: help opens on the category of
// the field the form was accepted from; once it is closed, printing goes
// on at the next key (Esc then ends the run, any other key is dropped).
TEST_F(ReportProgram, F1WhilePrintingShowsTheCategoryOfAcceptance) {
  build_many(70);
  dir.write("KV.HLP",
            test::build_help({{HELP_REPORT_SCREEN, "Criteria", "criteria screen help\n*E\n"},
                              {HELP_REPORT_FILE, "File", "file field help\n*E\n"},
                              {HELP_REPORT_EVENT, "Kind", "kind of event help\n*E\n"}}));
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string clean = sink.bytes;

  struct Case {
    const char* name;
    Key after_help;
    int status;
  } cases[] = {{"a key resumes", keys::of_char('x'), 0}, {"Esc ends", keys::ESC, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.bytes.clear();
    console.screens.clear();
    console.script.clear();
    for (int i = 0; i < 5; ++i) console.push(keys::TAB);  // to the kind of event
    accept();
    console.push(keys::ESC);  // inside help: closes it
    console.push(c.after_help);
    on_clock = [this] { console.type_ahead = {keys::F1}; };
    Outcome o = run();
    on_clock = nullptr;
    EXPECT_EQ(o.status, c.status);
    EXPECT_FALSE(o.exhausted);
    EXPECT_TRUE(console.script.empty());  // the key after help was waited for
    EXPECT_EQ(console.screens_with(4, 9, "kind of event help"), 1);
    EXPECT_EQ(console.screens_with(3, 36, "[ Help ]"), 1);
    if (c.status == 0) {
      EXPECT_EQ(sink.bytes, clean);
    } else {
      EXPECT_EQ(clean.rfind(sink.bytes, 0), 0u);
      EXPECT_EQ(sink.bytes.find("E N D"), std::string::npos);
    }
  }
}

// Keys typed before the form is on the screen are read by the form.
TEST_F(ReportProgram, KeysTypedAheadReachTheForm) {
  build_two_runs();
  for (int i = 0; i < 6; ++i) console.type_ahead.push_back(keys::TAB);  // to the sequence
  console.type_ahead.push_back(keys::of_char('f'));
  console.type_ahead.push_back(keys::CTRL_ENTER);
  EXPECT_EQ(run().status, 0);
  auto pages = test::pages_of(sink.bytes);
  ASSERT_GE(pages.size(), 1u);
  ASSERT_GT(pages[0].size(), 26u);
  EXPECT_EQ(pages[0][26], "In (F)ile or (P)ath sequence:          F");
}

TEST_F(ReportProgram, EscInTheFormEndsWithStatus1) {
  build_two_runs();
  console.push(keys::TAB);
  console.push(keys::ESC);
  Outcome o = run({"KVREPORT", "TALLY.TXT", "MENU"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(sink.opens, 0);
  EXPECT_FALSE(dir.exists("TALLY.PRN"));
  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(starter.starts[0].base_name, "TALLY.TXT");
}

// At a terminal the last thing on standard output, after the screen is
// given back, is one line: the destination, the pages and the lines (the
// form feeds and line ends of what was printed).
TEST_F(ReportProgram, OneLineSaysWhereTheReportWent) {
  build_two_runs();
  const char* const destinations[] = {nullptr, "|lp -d office", "/dev/usb/lp0"};
  for (const char* kvprinter : destinations) {
    SCOPED_TRACE(kvprinter ? kvprinter : "unset");
    if (kvprinter) {
      setenv("KVPRINTER", kvprinter, 1);
    } else {
      unsetenv("KVPRINTER");
    }
    sink.bytes.clear();
    accept();
    Outcome o = run();
    unsetenv("KVPRINTER");
    ASSERT_EQ(o.status, 0);
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (auto at = sink.bytes.find(what); at != std::string::npos; at = sink.bytes.find(what, at + 1)) ++n;
      return n;
    };
    const std::size_t pages = count("\f") - 1;  // the report also ends with a form feed
    ASSERT_GE(pages, 2u);
    EXPECT_EQ(o.out, "Report printed to " + std::string(kvprinter ? kvprinter : "TALLY.PRN") + ": " +
                         std::to_string(pages) + " pages, " + std::to_string(count("\r\n")) + " lines.\n");
  }
}

TEST_F(ReportProgram, ReturnProgramAfterAReport) {
  build_two_runs();
  accept();
  Outcome o = run({"KVREPORT", "./TALLY.TXT", "MENU"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.return_started);
  ASSERT_EQ(starter.starts.size(), 1u);
  // As given, so that it finds the same files from the same directory.
  EXPECT_EQ(starter.starts[0].base_name, "./TALLY.TXT");
  starter.succeed = false;
  accept();
  EXPECT_EQ(run({"KVREPORT", "TALLY.TXT", "MENU"}).status, 255);
}

TEST_F(ReportProgram, F1InTheFormShowsHelp) {
  build_two_runs();
  console.push(keys::F1);
  console.push(keys::ESC);  // closes help; the traps are suspended there
  accept();
  EXPECT_EQ(run().status, 0);
  EXPECT_GE(console.screens_with(3, 36, "[ Help ]"), 1);
}

TEST_F(ReportProgram, TheFormOnTheScreen) {
  build_two_runs();
  console.push(keys::ESC);
  run();
  ASSERT_FALSE(console.screens.empty());
  const std::string& s = console.screens.front();
  auto at = [&](int row, int col, std::size_t n) {
    return s.substr(static_cast<std::size_t>(row * (SCREEN_COLS + 1) + col), n);
  };
  EXPECT_EQ(at(0, 11, 35), "Print Files and Comments in History");
  EXPECT_EQ(at(0, 66, 9), "TALLY.TXT");
  EXPECT_EQ(at(24, 0, 9), "[F1]=Help");
  EXPECT_EQ(at(24, 70, 10), "[ESC]=Quit");
  EXPECT_EQ(at(3, 1, 16), "File:  *.*      ");
  EXPECT_EQ(at(5, 1, 8), "Path:  *");
  EXPECT_EQ(at(8, 1, 17), "From:  00/00/0000");
  EXPECT_EQ(at(10, 1, 17), "To:    99/99/9999");
  EXPECT_EQ(at(12, 1, 39), "(A)dds, (C)hanges, (D)eletes, (*)All: *");
  EXPECT_EQ(at(14, 1, 31), "In (F)ile or (P)ath sequence: P");
  EXPECT_EQ(at(16, 1, 31), "Include Comments (Y/N):       N");
  EXPECT_EQ(at(18, 1, 6), "Notes:");
  EXPECT_EQ(at(21, 1, 19), "Lines per page:  66");
}

TEST_F(ReportProgram, HistoryMissing) {
  std::ofstream("TALLY.TXT") << base_file("03/14/1992", "09:15:30", {dir_line("C:\\")});
  console.push(keys::ENTER);
  Outcome o = run();
  EXPECT_NE(o.log.find("History files do not exist"), std::string::npos) << o.log;
  EXPECT_EQ(o.status, 1);  // nothing printed: not a success
  EXPECT_EQ(sink.opens, 0);
}

TEST_F(ReportProgram, BaseFileMissing) {
  console.push(keys::ENTER);
  Outcome o = run({"KVREPORT", "NOSUCH.TXT", "MENU"});
  EXPECT_EQ(o.status, 1);
  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(sink.opens, 0);
}

// A history whose header gives no path width, and a name that leaves no
// history name, end the run through their message: status 1, nothing
// printed.
TEST_F(ReportProgram, RecognitionRefusals) {
  build_two_runs();
  std::filesystem::copy_file("TALLY.TXT", ".TALLY.TXT");
  struct Case {
    const char* base;
    int record_length;  // written into TALLY.D01's header, 0 leaves it
    const char* message;
  } cases[] = {
      {"TALLY.TXT", 40, "record file header is damaged"},
      {".TALLY.TXT", 0, "begins with a '.', which leaves no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    if (c.record_length) test::set_history_record_length(c.base, c.record_length);
    console.push(keys::ENTER);
    Outcome o = run({"KVREPORT", c.base});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.log.find(c.message), std::string::npos) << o.log;
    EXPECT_EQ(sink.opens, 0);
  }
}

TEST_F(ReportProgram, NoArgument) {
  Outcome o = run({"KVREPORT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, REPORT_USAGE);
}

// With the long-name map beside the history, each event of a drive the
// map knows is followed by its real path and name.
TEST_F(ReportProgram, TheLongNameMapAddsRealNamesUnderTheEvents) {
  build_two_runs();
  test::write_name_map("TALLY", {{"C:\\", "/srv/dos"}, {"C:\\DOS\\README.TXT", "Read Me.txt"}});
  accept();
  const Outcome o = run();
  EXPECT_EQ(o.status, 0);
  std::vector<std::string> lines;
  for (const auto& page : test::pages_of(sink.bytes)) lines.insert(lines.end(), page.begin(), page.end());
  auto under = [&](const std::string& event_start) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].rfind(event_start, 0) == 0) return lines[i + 1];
    return std::string("(no such event)");
  };
  EXPECT_EQ(under("     MEM       EXE"), "         Real: /srv/dos/DOS/MEM.EXE");
  EXPECT_EQ(under("Chg  README    TXT"), "         Real: /srv/dos/DOS/Read Me.txt");
  EXPECT_EQ(under("     LEDGER").find("Real:"), std::string::npos);  // D: is not in the map
}

TEST_F(ReportProgram, ReadsWithoutWritingAndSharesTheHistoryOnlyWithReaders) {
  build_two_runs();
  const auto before = test::history_file_bytes(dir, "TALLY");
  HistoryLock other;
  ASSERT_TRUE(other.take("TALLY.LCK", LockMode::Shared).taken());  // another reader
  io_clear_faults();
  accept();
  const Outcome read = run();
  EXPECT_EQ(read.status, 0) << read.log;
  EXPECT_EQ(io_change_count(), 0);  // not even an open flag
  EXPECT_EQ(test::history_file_bytes(dir, "TALLY"), before);
  EXPECT_NE(sink.bytes.find("MEM"), std::string::npos);

  other.release();
  ASSERT_TRUE(other.take("TALLY.LCK", LockMode::Exclusive).taken());  // a program changing it
  console.push(keys::ENTER);  // for the box
  const Outcome refused = run();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(joined(refused.log).find("The history TALLY is in use by another program (process " +
                                     std::to_string(getpid()) + ")"),
            std::string::npos)
      << refused.log;
}

// A report walks the history once and reads no node again, so it keeps the
// old 100 node buffers however much memory the machine has: thousands
// would only cost a page fault each. KV_CACHE_MB still sets the size.
TEST_F(ReportProgram, TheNodeCacheKeeps100BuffersUnlessKvCacheMbSetsIt) {
  build_two_runs();
  const char* was = std::getenv("KV_CACHE_MB");
  const std::string saved = was ? was : "";
  struct Case {
    const char* setting;
    int buffers;
  } cases[] = {{nullptr, CACHE_MAX_BUFFERS}, {"2", 2 * 256}};
  for (const auto& c : cases) {
    if (c.setting) {
      setenv("KV_CACHE_MB", c.setting, 1);
    } else {
      unsetenv("KV_CACHE_MB");
    }
    int buffers = 0;
    on_write = [&] { buffers = cache_state().count; };
    accept();
    const Outcome o = run();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(buffers, c.buffers) << (c.setting ? c.setting : "(unset)");
  }
  if (was) {
    setenv("KV_CACHE_MB", saved.c_str(), 1);
  } else {
    unsetenv("KV_CACHE_MB");
  }
}

TEST_F(ReportProgram, AJournalLeftByAKilledRunIsUndoneBeforeTheReport) {
  build_two_runs();
  accept();
  ASSERT_EQ(run().status, 0);
  const std::string report = sink.bytes;
  const auto before = test::history_file_bytes(dir, "TALLY");
  // A third run, killed part way.
  std::ofstream("TALLY.TXT") << base_file("04/01/1992", "10:00:00",
                                          {dir_line("C:\\"), dir_line("C:\\NEW"), file_line("A", "TXT", "1"),
                                           file_line("B", "TXT", "2"), file_line("C", "TXT", "3")});
  io_pretend_syncs(true);
  io_crash_at(12);
  test::apply_headless("TALLY.TXT");
  io_clear_faults();
  io_pretend_syncs(false);
  ASSERT_TRUE(dir.exists("TALLY.JNL"));

  sink.bytes.clear();
  console.push(keys::ENTER);  // for the box that says what was undone
  accept();
  const Outcome o = run();
  EXPECT_EQ(o.status, 0) << o.log;
  EXPECT_NE(joined(o.log).find("The last change to the history TALLY (kvapply TALLY.TXT) was interrupted."),
            std::string::npos)
      << o.log;
  EXPECT_EQ(sink.bytes, report);
  EXPECT_EQ(test::history_file_bytes(dir, "TALLY"), before);
  EXPECT_FALSE(dir.exists("TALLY.JNL"));
}

}  // namespace
}  // namespace kv
