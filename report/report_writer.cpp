/*
 * Turns history records into the paged report: next_selected pulls records from the ReportSource
 * and filters them, print_event and print_comments compose fixed-column lines into the reused
 * line_, and line_step runs before each counted line to decide page breaks. The first line_step
 * prints page 1's heading and the criteria page, then forces page 2. start_page stamps the clock's
 * date and time into the headings once and rewrites only the page number afterwards. print_report
 * ends with the end block and a form feed but leaves flushing the Printer to its caller.
 */
#include "report/report_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kv {

namespace {

constexpr const char* MONTHS[12] = {"January", "February", "March",     "April",
                                    "May",     "June",     "July",      "August",
                                    "September", "October", "November", "December"};

constexpr std::size_t HEADING_1_LENGTH = 101;
constexpr std::size_t HEADING_2_LENGTH = 81;
constexpr std::size_t TITLE_COLUMN = 35;
constexpr std::size_t PAGE_LABEL_COLUMN = 89;
constexpr std::size_t PAGE_NUMBER_COLUMN = 95;

// Columns of the detail line.
constexpr std::size_t COL_NAME = 5, COL_EXT = 15, COL_DATE = 21, COL_TIME = 31;
constexpr std::size_t COL_SIZE = 39, COL_CRC1 = 51, COL_CRC2 = 57, COL_LOGGED = 63;
constexpr std::size_t COL_PATH = 84;
constexpr std::size_t COMMENT_COLUMN = 9;

// Places a stored field (up to `width` characters, ending early at a NUL).
void place(char* line, std::size_t column, const char* field, std::size_t width) {
  // strnlen bounds the copy because a full stored field has no NUL; the caller must have sized
  // line past column + width.
  std::memcpy(line + column, field, strnlen(field, width));
}

}  // namespace

ReportClockTime system_clock_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  ReportClockTime t;
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to the 1-based values
  // ReportClockTime holds.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  return t;
}

std::string report_date_text(const ReportClockTime& t) {
  // The clamp keeps the MONTHS index in range: month 0 prints "January", 13 prints "December"; the
  // day is not checked.
  int m = std::clamp(t.month, 1, 12);
  return std::string(MONTHS[m - 1]) + " " + std::to_string(t.day) + ", " +
         std::to_string(t.year);
}

std::string report_time_text(const ReportClockTime& t) {
  // Hour 0 becomes 12 AM and hour 12 stays 12 with PM, since only hours below 12 are AM; 15:07
  // gives "3:07 PM".
  unsigned h = static_cast<unsigned>(t.hour % 12);
  if (h == 0) h = 12;
  char text[24];
  std::snprintf(text, sizeof text, "%u:%02u %cM", h, static_cast<unsigned>(t.minute % 60),
                t.hour < 12 ? 'A' : 'P');
  return text;
}

ReportWriter::ReportWriter(const ReportCriteria& criteria, ReportSource& source,
                           Printer& printer, ReportScreen& screen, ReportClock clock)
    : criteria_(criteria),
      path_width_(criteria.path_width),
      source_(source),
      printer_(printer),
      screen_(screen),
      clock_(std::move(clock)),
      heading_line_1_(HEADING_1_LENGTH, ' '),
      heading_line_2_(HEADING_2_LENGTH, ' ') {
  heading_line_1_.replace(TITLE_COLUMN, REPORT_TITLE.size(), REPORT_TITLE);
  heading_line_1_.replace(PAGE_LABEL_COLUMN, 5, "Page:");
  line_.reserve(256);
}

void ReportWriter::print_report() {
  while (!report_done_) {
    if (next_selected()) print_event();
  }
  // The end block takes a line_step too, so a report with no selected event still prints the
  // heading, the criteria page and a heading on page 2.
  line_step();
  new_line();
  new_line();
  printer_.put(END_LINE);
  new_line();
  printer_.form_feed();
}

bool ReportWriter::next_selected() {
  for (;;) {
    // Polling per record read keeps the keyboard live while long runs of records are skipped.
    screen_.poll();
    if (!source_.next(record_)) {
      report_done_ = true;
      return false;
    }
    ++records_read_;
    screen_.show_records_read(records_read_);
    char kind = record_.entry_kind[0];
    // H and P entries are counted as read but never selected.
    if (kind == 'H' || kind == 'P') continue;
    if (selects(criteria_, record_view(record_, path_width_)) &&
        event_selected(criteria_, record_.event[0])) {
      return true;
    }
  }
}

std::string ReportWriter::event_line(const HistoryRecord& r) const {
  std::string line;
  compose_event(r, line);
  return line;
}

void ReportWriter::compose_event(const HistoryRecord& r, std::string& line) const {
  // Prefilling 84 blanks gives every place call room inside the string; the path is then appended
  // from column 84.
  line.assign(COL_PATH, ' ');
  char* out = line.data();
  if (r.event[0] == 'C') std::memcpy(out, "Chg", 3);
  if (r.event[0] == 'D') std::memcpy(out, "Del", 3);
  place(out, COL_NAME, r.file_name, 8);
  place(out, COL_EXT, r.file_ext, 3);
  place(out, COL_DATE, r.file_date, 8);
  place(out, COL_TIME, r.file_time, 6);
  place(out, COL_SIZE, r.file_size, 10);
  place(out, COL_CRC1, r.crc1, 4);
  place(out, COL_CRC2, r.crc2, 4);
  // yyyymmdd hhmmss -> mm/dd/yyyy hh:mm:ss
  const char* d = r.log_date;
  const char* t = r.log_time;
  // Reorders yyyymmdd and hhmmss: "20240305" and "140709" become "03/05/2024 14:07:09", 19 bytes
  // with no NUL, filling columns 63 to 81.
  char logged[19] = {d[4], d[5], '/', d[6], d[7], '/', d[0], d[1], d[2], d[3], ' ',
                     t[0], t[1], ':', t[2], t[3], ':', t[4], t[5]};
  // A stored field that ends early at a NUL leaves blanks instead of NUL bytes in the line.
  for (char& ch : logged)
    if (ch == '\0') ch = ' ';
  std::memcpy(out + COL_LOGGED, logged, sizeof logged);
  line.append(field_word(r.path, path_width_));
}

std::string ReportWriter::comment_line(const char* comment) {
  std::string line;
  compose_comment(comment, line);
  return line;
}

void ReportWriter::compose_comment(const char* comment, std::string& line) {
  line.assign(COMMENT_COLUMN, ' ');
  std::size_t n = strnlen(comment, COMMENT_WIDTH);
  line.append(comment, n);
  // Padding makes every comment line exactly 9 + COMMENT_WIDTH characters.
  line.append(COMMENT_WIDTH - n, ' ');
}

std::string ReportWriter::real_name_line(const HistoryRecord& r) const {
  // An empty result is how print_event knows to print no real-name line.
  if (names_ == nullptr) return "";
  const std::optional<std::string> real = event_real_path(*names_, r, path_width_);
  if (!real) return "";
  return std::string(COMMENT_COLUMN, ' ') + "Real: " + *real;
}

void ReportWriter::print_event() {
  compose_event(record_, line_);
  line_step();
  printer_.put(line_);
  new_line();
  const std::string real = real_name_line(record_);
  if (!real.empty()) {
    // The real-name line takes its own line_step, so a page break can fall between it and its
    // event line.
    line_step();
    printer_.put(real);
    new_line();
  }
  screen_.poll();
  if (criteria_.include_comments[0] == 'Y') print_comments();
}

void ReportWriter::print_comments() {
  if (!source_.find_comment(record_, comment_)) return;
  for (int i = 0; i < COMMENT_LINES; ++i) {
    const char* text = comment_.comment[i];
    std::size_t n = strnlen(text, COMMENT_WIDTH);
    // Empty or all-blank comment lines are skipped without a line_step, so they cost no page
    // space.
    bool blank = std::all_of(text, text + n, [](char ch) { return ch == ' '; });
    if (blank) continue;
    compose_comment(text, line_);
    line_step();
    printer_.put(line_);
    new_line();
    screen_.poll();
  }
}

void ReportWriter::line_step() {
  ++line_count_;
  for (;;) {
    if (line_count_ > criteria_.lines_per_page - 3) start_page();
    if (criteria_printed_) return;
    print_criteria_page();
    criteria_printed_ = true;
    // 999 exceeds any page limit, so the loop starts page 2 at once after the criteria page.
    line_count_ = 999;
  }
}

void ReportWriter::start_page() {
  // The clock is read only for page 1; later pages reuse the stored date and time.
  if (pages_printed_ == 0) {
    ReportClockTime now = clock_ ? clock_() : system_clock_time();
    std::string date = report_date_text(now);
    std::string time = report_time_text(now);
    // The date is clipped to column 35 so it cannot overwrite the title.
    heading_line_1_.replace(0, std::min(date.size(), TITLE_COLUMN), date, 0,
                            std::min(date.size(), TITLE_COLUMN));
    heading_line_2_.replace(0, std::min(time.size(), HEADING_2_LENGTH), time, 0,
                            std::min(time.size(), HEADING_2_LENGTH));
  }
  ++pages_printed_;
  screen_.show_pages_printed(pages_printed_);
  // The number ends the line.
  heading_line_1_.resize(PAGE_NUMBER_COLUMN);
  heading_line_1_ += std::to_string(pages_printed_);

  printer_.form_feed();
  printer_.put(heading_line_1_);
  new_line();
  printer_.put(heading_line_2_);
  new_line();
  new_line();
  printer_.put(COLUMN_HEADING);
  new_line();
  new_line();
  line_count_ = 6;
}

void ReportWriter::print_criteria_page() {
  auto line = [&](std::string_view text) {
    printer_.put(text);
    new_line();
  };
  auto blank_lines = [&](int n) {
    for (int i = 0; i < n; ++i) new_line();
  };
  // Criteria lines bypass line_step: they add to lines_printed_ but not to line_count_.
  blank_lines(4);
  line("Selection Criteria:");
  blank_lines(3);
  line(std::string("File:   ") + std::string(criteria_.file_field, strnlen(criteria_.file_field, FILE_FIELD_WIDTH)));
  blank_lines(1);
  line(std::string("Path:   ") + std::string(criteria_.path_pattern, strnlen(criteria_.path_pattern, static_cast<std::size_t>(path_width_))));
  blank_lines(1);
  line(std::string("From:   ") + criteria_.from_display);
  blank_lines(1);
  line(std::string("To:     ") + criteria_.to_display);
  blank_lines(1);
  line(std::string("Notes:  ") + criteria_.notes_lines[0]);
  line(std::string("        ") + criteria_.notes_lines[1]);
  blank_lines(1);
  line(std::string("(A)dds, (C)hanges, (D)eletes, All(*):  ") + criteria_.event_filter);
  blank_lines(1);
  line(std::string("In (F)ile or (P)ath sequence:          ") + criteria_.sequence_letter);
  blank_lines(1);
  line(std::string("Include comments (Y/N):                ") + criteria_.include_comments);
}

}  // namespace kv
