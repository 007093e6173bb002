// Report generation and page layout of kvreport.
//
// ReportWriter reads every HistoryRecord from a ReportSource in index
// order, selects by the ReportCriteria, and prints to a Printer:
//
//   every page   FF, heading line 1 (date from column 0, title at 35,
//                "Page:" at 89, the page number at 95, the line ends after
//                it), CR LF, heading line 2 (time, blanks to 81), CR LF,
//                CR LF, the column heading, CR LF, CR LF: five lines, the
//                next printed line is line 6
//   page 1       the criteria page right below its heading; page 2 starts
//                at once
//   event line   cols 0-2 "Chg"/"Del"/blank, 5 name, 15 ext, 21 file date,
//                31 file time, 39 size, 51 CRC1, 57 CRC2, 63 mm/dd/yyyy
//                hh:mm:ss logged, 84 the path up to its first blank
//   real name    with a long-name map that knows the event's drive: 9
//                blanks, "Real: " and the real path and name (UTF-8,
//                invalid bytes escaped), right under the event line
//   comment line 9 blanks and the 70 characters of a non-blank line
//   page length  lines 6 to lines_per_page - 3 carry events and comments
//   the end      CR LF, CR LF, the end line, CR LF, FF
//
// Every line ends with CR LF. The date and time are taken from the clock
// once, when the first heading is printed. The screen side (counters, the
// keyboard poll) goes through ReportScreen, so the layout can be tested
// without one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "model/history_schema.h"
#include "model/name_map.h"
#include "report/criteria.h"
#include "report/printer.h"

namespace kv {

// Where the records come from: the HistoryRecord file in the criteria's
// index order and the CommentRecord of an event.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  // The next record in order (the first on the first call); false at the end.
  virtual bool next(HistoryRecord& record) = 0;
  // The CommentRecord of an event; false when it has none.
  virtual bool find_comment(const HistoryRecord& record, CommentRecord& comment) = 0;
};

// The screen side of printing.
class ReportScreen {
 public:
  virtual ~ReportScreen() = default;
  virtual void poll() = 0;                             // between units of work
  virtual void show_records_read(std::int32_t n) = 0;  // row 23, column 25
  virtual void show_pages_printed(int n) = 0;          // row 23, column 65
};

struct ReportClockTime {
  int year = 1980;
  int month = 1;   // 1 to 12
  int day = 1;
  int hour = 0;    // 0 to 23
  int minute = 0;
};
using ReportClock = std::function<ReportClockTime()>;
// The local time of the system clock.
ReportClockTime system_clock_time();

// "March 5, 2024" and "3:07 PM".
std::string report_date_text(const ReportClockTime& t);
std::string report_time_text(const ReportClockTime& t);

inline constexpr std::string_view REPORT_TITLE = "Selected Files in TALLIMORE History";
inline constexpr std::string_view COLUMN_HEADING =
    "     File      Ext     Date     Time   Size        CRC1  CRC2   Date/Time Logged    Path";
inline constexpr std::string_view END_LINE =
    "                           * * *  E N D   O F   R E P O R T  * * *";

class ReportWriter {
 public:
  // The path width is the criteria's.
  ReportWriter(const ReportCriteria& criteria, ReportSource& source, Printer& printer,
               ReportScreen& screen, ReportClock clock);

  // The history's long-name map (kept by the caller), or nullptr for none.
  void use_name_map(const NameMap* names) { names_ = names; }

  // Prints the whole report: every selected event (with its comments when
  // asked), then the end block. Does not flush the printer.
  void print_report();

  // The pieces, public for the tests.
  bool next_selected();  // true with record() holding the next selected event
  void print_event();
  void print_comments();
  void line_step();
  void print_criteria_page();
  // The detail line of an event and the comment line of one comment.
  std::string event_line(const HistoryRecord& r) const;
  static std::string comment_line(const char* comment);
  // The real-name line of an event; empty when the map does not know it.
  std::string real_name_line(const HistoryRecord& r) const;

  const HistoryRecord& record() const { return record_; }
  std::int32_t records_read() const { return records_read_; }
  int pages_printed() const { return pages_printed_; }
  // Lines sent to the printer so far, blank ones included.
  std::int64_t lines_printed() const { return lines_printed_; }
  int line_count() const { return line_count_; }
  bool report_done() const { return report_done_; }

 private:
  void start_page();
  void new_line() {
    printer_.line_feed();
    ++lines_printed_;
  }
  void compose_event(const HistoryRecord& r, std::string& line) const;
  static void compose_comment(const char* comment, std::string& line);

  const ReportCriteria& criteria_;
  int path_width_;  // criteria_.path_width
  ReportSource& source_;
  Printer& printer_;
  ReportScreen& screen_;
  ReportClock clock_;
  const NameMap* names_ = nullptr;

  std::int32_t records_read_ = 0;
  int pages_printed_ = 0;
  std::int64_t lines_printed_ = 0;
  int line_count_ = 999;
  bool criteria_printed_ = false;
  bool report_done_ = false;
  HistoryRecord record_{};
  CommentRecord comment_{};
  std::string heading_line_1_;
  std::string heading_line_2_;
  std::string line_;  // the line being composed, reused
};

}  // namespace kv
