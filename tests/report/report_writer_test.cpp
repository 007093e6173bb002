/*
 * Tests the report writer against in-memory fakes: a vector of history records as the source, a
 * memory sink for printer bytes, a counting screen and a fixed clock. Most page tests go through
 * ReportRun, which derives the criteria, builds a Printer and ReportWriter, prints, and then
 * checks the captured bytes split into pages at form feeds. Layout tests call event_line,
 * comment_line and the clock text helpers directly to pin exact columns. The name-map tests write
 * a map file into a temporary directory and check the extra "Real:" lines printed under events.
 */
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "report_fixtures.h"
#include "support/name_map_file.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::EventSpec;
using test::file_event;
using test::make_record;

// W is the path width given to criteria_init and make_record; the criteria page pads the joined
// path entry to it, so 17 path characters get W - 17 = 13 blanks.
constexpr int W = 30;

// One report run over a fake source into memory.
struct ReportRun {
  ReportCriteria criteria;
  test::VectorSource source;
  test::MemorySink sink;
  test::CountingScreen screen;
  // Left null, use_name_map gets null and no Real lines are expected; tests point it at an opened
  // NameMap.
  const NameMap* names = nullptr;
  // Counts every PrinterFault passed to the callback, so a test can compare it with the failures
  // it asked the sink for.
  int faults = 0;

  ReportRun() { criteria_init(criteria, W); }
  // derive_report_criteria must run before the writer reads the criteria; open, print_report and
  // finish then run in that order. The page and record counts are copied out because the writer is
  // local and gone on return.
  std::string print(std::size_t buffer = Printer::DEFAULT_BUFFER) {
    derive_report_criteria(criteria);
    Printer printer(sink, [this](const PrinterFault&) { ++faults; }, buffer);
    ReportWriter writer(criteria, source, printer, screen, test::fixed_clock_time);
    writer.use_name_map(names);
    printer.open();
    writer.print_report();
    printer.finish();
    pages = writer.pages_printed();
    records_read = writer.records_read();
    return sink.bytes;
  }
  int pages = 0;
  std::int32_t records_read = 0;
};

// Hours print on a 12-hour clock without a leading zero and minutes with one: hour 0 gives "12:00
// AM", hour 12 gives "12:30 PM", hour 15 gives "3:07 PM".
TEST(ReportClockText, DateAndTime) {
  struct Case { int y, mo, d, h, mi; const char* date; const char* time; };
  const Case cases[] = {
      {2024, 3, 5, 15, 7, "March 5, 2024", "3:07 PM"},
      {1999, 12, 31, 0, 0, "December 31, 1999", "12:00 AM"},
      {2000, 1, 10, 12, 30, "January 10, 2000", "12:30 PM"},
      {2023, 9, 1, 11, 59, "September 1, 2023", "11:59 AM"},
      {2023, 9, 1, 23, 5, "September 1, 2023", "11:05 PM"},
  };
  for (const Case& c : cases) {
    ReportClockTime t{c.y, c.mo, c.d, c.h, c.mi};
    EXPECT_EQ(report_date_text(t), c.date);
    EXPECT_EQ(report_time_text(t), c.time);
  }
}

// Each title's offset is where find first matches it; END_LINE carries its first asterisk at
// column 27.
TEST(ReportLayout, ColumnHeadingStandsOverTheColumns) {
  std::string h(COLUMN_HEADING);
  const std::pair<const char*, std::size_t> titles[] = {
      {"File", 5}, {"Ext", 15}, {"Date", 23}, {"Time", 32}, {"Size", 39},
      {"CRC1", 51}, {"CRC2", 57}, {"Date/Time Logged", 64}, {"Path", 84}};
  for (auto [title, col] : titles) EXPECT_EQ(h.find(title), col) << title;
  EXPECT_EQ(std::string(END_LINE).find('*'), 27u);
}

// Each field is padded to a fixed width: mark 5, name 10, extension 6, date 10, time 8, size 12,
// each CRC 6, logged stamp 21, and the path from column 84 to the end. An Add shows three blanks
// where Chg and Del show a word.
TEST(ReportLayout, EventLineColumnsForEachKind) {
  test::VectorSource source;
  test::MemorySink sink;
  test::CountingScreen screen;
  Printer printer(sink, nullptr);
  ReportCriteria c;
  criteria_init(c, W);
  ReportWriter writer(c, source, printer, screen, test::fixed_clock_time);
  const std::pair<char, const char*> kinds[] = {{'A', "   "}, {'C', "Chg"}, {'D', "Del"}};
  for (auto [event, mark] : kinds) {
    EventSpec s = file_event("C:\\UTIL\\BIN", "README", "TXT", event);
    s.log_date = "20240315";
    // The logged stamp is read as YYYYMMDD and HHMMSS and printed as "03/15/2024 10:15:00".
    s.log_time = "101500";
    std::string line = writer.event_line(make_record(s, W));
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, 5), std::string(mark) + "  ");
    EXPECT_EQ(line.substr(5, 10), "README    ");
    EXPECT_EQ(line.substr(15, 6), "TXT   ");
    EXPECT_EQ(line.substr(21, 10), "03/01/24  ");
    EXPECT_EQ(line.substr(31, 8), "09:30a  ");
    EXPECT_EQ(line.substr(39, 12), "1234        ");
    EXPECT_EQ(line.substr(51, 6), "AB12  ");
    EXPECT_EQ(line.substr(57, 6), "CD34  ");
    EXPECT_EQ(line.substr(63, 21), "03/15/2024 10:15:00  ");
    EXPECT_EQ(line.substr(84), "C:\\UTIL\\BIN");
  }
}

// With width 16, "C:\MY DOCS" stops at its blank as "C:\MY", and the 17-character
// "C:\ABCDEFGHIJKLMN" loses its last letter.
TEST(ReportLayout, PathEndsAtItsFirstBlankOrTheWidth) {
  test::VectorSource source;
  test::MemorySink sink;
  test::CountingScreen screen;
  Printer printer(sink, nullptr);
  ReportCriteria c;
  criteria_init(c, 16);
  ReportWriter writer(c, source, printer, screen, test::fixed_clock_time);
  EXPECT_EQ(writer.event_line(make_record(file_event("C:\\MY DOCS", "A", ""), 16)).substr(84), "C:\\MY");
  EXPECT_EQ(writer.event_line(make_record(file_event("C:\\ABCDEFGHIJKLMN", "A", ""), 16)).substr(84),
            "C:\\ABCDEFGHIJKLM");
}

TEST(ReportLayout, CommentLine) {
  std::string text = "Checked by J. Smith";
  char comment[COMMENT_WIDTH + 1];
  set_field(comment, COMMENT_WIDTH, text);
  // The line is nine blanks and then the comment field, 79 characters in all.
  std::string line = ReportWriter::comment_line(comment);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(line.substr(9, text.size()), text);
}

// An empty selection: page 1 with the criteria page, page 2's heading, the
// end block; two pages.
TEST(ReportPages, EmptySelection) {
  ReportRun run;
  run.source.records.push_back(test::control_record(W));
  run.source.records.push_back(test::directory_record("C:\\", W));
  run.source.records.push_back(make_record(file_event("C:\\DOS", "A", "TXT"), W));
  // The record count still reaches 3, since every record is read and shown on screen even when
  // none is printed.
  set_field(run.criteria.to_entry, 8, "");  // a blank To selects nothing
  std::string bytes = run.print();
  EXPECT_EQ(run.pages, 2);
  EXPECT_EQ(run.screen.pages_shown, 2);
  EXPECT_EQ(run.records_read, 3);
  EXPECT_EQ(run.screen.records_shown, 3);
  auto pages = test::pages_of(bytes);
  ASSERT_EQ(pages.size(), 3u);  // two pages, and the closing form feed
  // Page 1 holds the heading and the criteria listing, 29 lines.
  EXPECT_EQ(pages[0].size(), 29u);
  // "Page: N" starts at column 89 on every heading, so 13 + 22 + the title + 19 = 89.
  EXPECT_EQ(pages[0][0], "March 5, 2024" + std::string(22, ' ') + std::string(REPORT_TITLE) +
                             std::string(19, ' ') + "Page: 1");
  EXPECT_EQ(pages[0][1], "3:07 PM" + std::string(74, ' '));
  EXPECT_EQ(pages[0][3], COLUMN_HEADING);
  EXPECT_EQ(pages[0][9], "Selection Criteria:");
  EXPECT_EQ(pages[0][13], "File:   *.*         ");
  EXPECT_EQ(pages[0][19], "To:     00/00/0000");
  EXPECT_EQ(pages[1][0].substr(89), "Page: 2");
  EXPECT_EQ(pages[1].size(), 8u);  // heading, two blank lines, end line
  EXPECT_EQ(pages[1][7], END_LINE);
  EXPECT_TRUE(pages[2].empty());
  EXPECT_EQ(bytes.back(), '\f');
  EXPECT_EQ(test::golden_mismatch("writer_empty.prn", bytes), "");
}

// Every event and comment line sits between line 6 and lines_per_page - 3.
void expect_page_limits(const std::string& bytes, int lines_per_page) {
  auto pages = test::pages_of(bytes);
  for (std::size_t p = 1; p + 1 < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_LE(pages[p].size(), static_cast<std::size_t>(lines_per_page - 3));
    EXPECT_EQ(pages[p][0].substr(89), "Page: " + std::to_string(p + 1));
  }
}

// At 20 lines a page each page holds 17 lines: 5 heading lines and 12 body lines.
TEST(ReportPages, CommentsRunOverAPageAt20Lines) {
  ReportRun run;
  set_field(run.criteria.lines_field, 2, "20");
  set_field(run.criteria.include_comments, 1, "Y");
  set_field(run.criteria.notes_lines[0], 64, "Quarterly check");
  run.source.records.push_back(test::control_record(W));
  run.source.records.push_back(test::directory_record("C:\\DOS", W));
  for (int i = 0; i < 9; ++i) {
    // Cycles Add, Chg, Del, so i = 8 gives 8 % 3 = 2, a Del.
    char event = "ACD"[i % 3];
    HistoryRecord r = make_record(file_event("C:\\DOS", "FILE" + std::to_string(i), "EXE", event), W);
    run.source.records.push_back(r);
    if (i == 8) {
      // Lands on line 14 of page 2: its ten lines run onto page 3 (a blank
      // line among them is not printed).
      std::vector<std::string> lines;
      for (int k = 0; k < 10; ++k) lines.push_back(k == 4 ? "" : "comment line " + std::to_string(k + 1));
      run.source.add_comment(r, lines);
    }
  }
  std::string bytes = run.print();
  expect_page_limits(bytes, 20);
  auto pages = test::pages_of(bytes);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].size(), 17u);      // 5 heading lines + 12
  EXPECT_EQ(pages[1][13].substr(0, 10), "Del  FILE8");
  EXPECT_EQ(pages[1][14], "         comment line 1" + std::string(56, ' '));
  EXPECT_EQ(pages[1][16].substr(0, 23), "         comment line 3");
  EXPECT_EQ(pages[2][5].substr(0, 23), "         comment line 4");
  EXPECT_EQ(pages[2][6].substr(0, 23), "         comment line 6");
  EXPECT_EQ(run.pages, 3);
  // One comment lookup per event record; the control and directory records cause none.
  EXPECT_EQ(run.source.lookups, 9);
  EXPECT_EQ(test::golden_mismatch("writer_lines20_comments.prn", bytes), "");
}

TEST(ReportPages, At66LinesAPageHolds58Lines) {
  ReportRun run;
  set_field(run.criteria.include_comments, 1, "Y");
  for (int i = 0; i < 60; ++i) {
    HistoryRecord r = make_record(file_event("C:\\W", "F" + std::to_string(100 + i), "", 'A'), W);
    run.source.records.push_back(r);
    if (i == 53) run.source.add_comment(r, {"one", "two", "three", "four"});
  }
  std::string bytes = run.print();
  expect_page_limits(bytes, 66);
  auto pages = test::pages_of(bytes);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].size(), 63u);  // 5 + 58
  EXPECT_EQ(pages[1][62].substr(0, 13), "         four");
  EXPECT_EQ(pages[2][5].substr(5, 4), "F154");
}

// Blanks are dropped from the file entry, "ab cd.e f" printing as "abcd.ef". The two path lines
// are joined, and the From entry MMDDYYYY prints as MM/DD/YYYY.
TEST(ReportPages, CriteriaPageShowsTheEntries) {
  ReportRun run;
  set_field(run.criteria.file_field, 12, "ab cd.e f");
  set_field(run.criteria.path_lines[0], 65, "C:\\VERY\\LONG");
  set_field(run.criteria.path_lines[1], 65, "\\DIR*");
  set_field(run.criteria.from_entry, 8, "01152024");
  set_field(run.criteria.event_filter, 1, "D");
  set_field(run.criteria.sequence_letter, 1, "F");
  set_field(run.criteria.notes_lines[1], 64, "second note");
  auto pages = test::pages_of(run.print());
  ASSERT_GE(pages.size(), 2u);
  const auto& p = pages[0];
  EXPECT_EQ(p[13], "File:   abcd.ef     ");
  EXPECT_EQ(p[15], "Path:   C:\\VERY\\LONG\\DIR*" + std::string(W - 17, ' '));
  EXPECT_EQ(p[17], "From:   01/15/2024");
  // A blank first notes line still prints, as 64 blanks.
  EXPECT_EQ(p[21], "Notes:  " + std::string(64, ' '));
  EXPECT_EQ(p[22], "        second note" + std::string(53, ' '));
  EXPECT_EQ(p[24], "(A)dds, (C)hanges, (D)eletes, All(*):  D");
  EXPECT_EQ(p[26], "In (F)ile or (P)ath sequence:          F");
  // Comments were never set here, so the listing shows N.
  EXPECT_EQ(p[28], "Include comments (Y/N):                N");
}

TEST(ReportPages, ControlAndDirectoryRecordsAreCountedNotPrinted) {
  ReportRun run;
  run.source.records.push_back(test::control_record(W));
  run.source.records.push_back(test::directory_record("C:\\", W));
  run.source.records.push_back(make_record(file_event("C:\\", "A", "TXT"), W));
  run.source.records.push_back(test::directory_record("C:\\DOS", W));
  std::string bytes = run.print();
  // The control and directory records count as read but print nothing.
  EXPECT_EQ(run.records_read, 4);
  auto pages = test::pages_of(bytes);
  ASSERT_EQ(pages.size(), 3u);
  // 5 heading lines, one event, and the end block of two blank lines and END_LINE.
  EXPECT_EQ(pages[1].size(), 9u);  // heading, one event, end block
  EXPECT_EQ(pages[1][5].substr(5, 1), "A");
  EXPECT_EQ(bytes.find("20240315 101500"), std::string::npos);
}

// Default page length: page 2 takes 58 of the 80 events and page 3 the other 22 with the end
// block.
TEST(ReportPages, TheClockIsReadOnce) {
  ReportRun run;
  for (int i = 0; i < 80; ++i)
    run.source.records.push_back(make_record(file_event("C:\\", "F" + std::to_string(i), ""), W));
  derive_report_criteria(run.criteria);
  int reads = 0;
  Printer printer(run.sink, nullptr);
  ReportWriter writer(run.criteria, run.source, printer, run.screen, [&] {
    ++reads;
    ReportClockTime t = test::fixed_clock_time();
    // The first reading gives minute 8, so every heading shows 3:08 PM; a second reading would
    // print 3:09.
    t.minute += reads;  // a second reading would show
    return t;
  });
  writer.print_report();
  printer.flush();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writer.pages_printed(), 3);
  for (const auto& page : test::pages_of(run.sink.bytes)) {
    // The empty element after the closing form feed has no heading to check.
    if (!page.empty()) {
      EXPECT_EQ(page[1].substr(0, 8), "3:08 PM ");
    }
  }
}

// A sink that fails writes and accepts short chunks gives the same bytes.
TEST(ReportPages, FaultsAndShortWritesLoseNothing) {
  ReportRun clean;
  ReportRun faulty;
  for (ReportRun* r : {&clean, &faulty}) {
    for (int i = 0; i < 150; ++i)
      r->source.records.push_back(make_record(file_event("C:\\X", "F" + std::to_string(i), "C"), W));
  }
  std::string want = clean.print();
  faulty.sink.fail_opens = 2;
  faulty.sink.fail_writes = 3;
  faulty.sink.max_chunk = 777;
  std::string got = faulty.print(4096);
  EXPECT_EQ(faulty.faults, 5);
  EXPECT_EQ(got, want);
  EXPECT_GT(faulty.sink.opens, 3);
}

// Under each event on the mapped drive comes a Real line: nine blanks, "Real: ", the mapped root,
// then the mapped directory with a trailing slash, then the name. Its comments come after it.
TEST(ReportRealNames, UnderEachEventItsRealPathAndNameThenItsComments) {
  test::TempDir dir;
  test::write_name_map("RUN", {{"C:\\", "/home/ann"},
                               {"C:\\PHO12345", "photos \xC3\xA9t\xC3\xA9"},
                               {"C:\\PHO12345\\IMG00001.JPE", "IMG_0001.jpeg"},
                               {"C:\\PHO12345\\BAD00001.BIN", "bad\xFF\n.bin"}});
  NameMap names;
  ASSERT_EQ(names.open("RUN.LFN", "RUN"), NameMap::Status::Opened);
  ReportRun run;
  run.names = &names;
  set_field(run.criteria.include_comments, 1, "Y");
  run.source.records.push_back(test::control_record(W));
  run.source.records.push_back(test::directory_record("C:\\PHO12345", W));
  run.source.records.push_back(make_record(file_event("C:\\PHO12345", "BAD00001", "BIN", 'A'), W));
  const HistoryRecord img = make_record(file_event("C:\\PHO12345", "IMG00001", "JPE", 'C'), W);
  run.source.records.push_back(img);
  run.source.add_comment(img, {"checked"});
  run.source.records.push_back(make_record(file_event("C:\\PHO12345", "KEPT", "TXT", 'D'), W));
  run.source.records.push_back(make_record(file_event("D:\\OTHER", "ELSE", "TXT", 'A'), W));

  const auto pages = test::pages_of(run.print());
  ASSERT_GE(pages.size(), 2u);
  const std::vector<std::string>& page = pages[1];
  ASSERT_GE(page.size(), 13u);
  const std::string real = "         Real: /home/ann/photos \xC3\xA9t\xC3\xA9/";
  EXPECT_EQ(page[5].substr(0, 13), "     BAD00001");
  // Unprintable bytes in a mapped name print as \xHH escapes, a newline as \x0A.
  EXPECT_EQ(page[6], real + "bad\\xFF\\x0A.bin");
  EXPECT_EQ(page[7].substr(0, 13), "Chg  IMG00001");
  EXPECT_EQ(page[8], real + "IMG_0001.jpeg");
  EXPECT_EQ(page[9], "         checked" + std::string(63, ' '));
  EXPECT_EQ(page[10].substr(0, 13), "Del  KEPT    ");
  // A file with no entry of its own keeps its 8.3 name, joined with a dot, under the mapped
  // directory.
  EXPECT_EQ(page[11], real + "KEPT.TXT");
  EXPECT_EQ(page[12].substr(0, 13), "     ELSE    ");  // D: is not in the map
  // The first blank line of the end block.
  EXPECT_EQ(page[13], "");
}

// With 20 lines a page there are 12 body lines, so each event with its Real line takes 2 of them.
TEST(ReportRealNames, RealNameLinesCountOnThePage) {
  test::TempDir dir;
  test::write_name_map("RUN", {{"C:\\", "/home/ann"}});
  NameMap names;
  ASSERT_EQ(names.open("RUN.LFN", "RUN"), NameMap::Status::Opened);
  ReportRun run;
  run.names = &names;
  set_field(run.criteria.lines_field, 2, "20");
  for (int i = 0; i < 20; ++i)
    run.source.records.push_back(make_record(file_event("C:\\W", "F" + std::to_string(100 + i), "", 'A'), W));
  const std::string bytes = run.print();
  expect_page_limits(bytes, 20);
  // 20 events give 40 lines, filling three pages of 12 and leaving 4 lines plus the end block on a
  // fourth.
  EXPECT_EQ(run.pages, 5);  // the criteria page, then 40 lines at 12 a page
}

}  // namespace
}  // namespace kv
