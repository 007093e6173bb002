/*
 * Builds histories by running kvapply headlessly, runs kvbrowse in-process on a fresh BrowseRun
 * fed with queued keys, and reads the list screen back from the console's text and attributes.
 * apply() and browse() both call finish() first, which closes the browser's history and drops the
 * previous run, so only one run exists at a time. TearDown does the same.
 */
#include "browse_fixture.h"

#include <cstdio>

#include "browse/kvbrowse.h"
#include "db/access.h"
#include "screen/skeleton.h"

namespace kv::test {

std::string numbered(int i) {
  char name[16];
  // "%03d" pads to three digits, so 7 gives "F007" and 1000 gives "F1000".
  std::snprintf(name, sizeof name, "F%03d", i);
  return name;
}

std::vector<std::string> numbered_files(int count, const std::string& dir) {
  std::vector<std::string> lines = {dir_line("C:\\"), dir_line(dir)};
  for (int i = 1; i <= count; ++i) lines.push_back(file_line(numbered(i), "TXT", "100"));
  return lines;
}

void BrowseTest::TearDown() { finish(); }

void BrowseTest::apply(const std::vector<std::string>& lines, const std::string& date,
                       const std::string& time) {
  // No earlier browser still has the history open while kvapply rewrites it.
  finish();
  dir_.write(BASE, base_file(date, time, lines));
  const ApplyOutcome outcome = apply_headless(BASE);
  ASSERT_EQ(outcome.status, 0) << outcome.log;
}

int BrowseTest::browse(const std::vector<Key>& keys, bool monochrome,
                       std::vector<std::string> args) {
  finish();
  run_ = std::make_unique<BrowseRun>(std::move(args));
  run_->console.monochrome = monochrome;
  for (Key k : keys) run_->console.push(k);
  return run_->run_entry(browser_main);
}

void BrowseTest::finish() {
  browser_close_history();
  run_.reset();
}

std::vector<std::string> BrowseTest::names() const {
  std::vector<std::string> shown;
  for (int n = 0; n < PAGE_LINES; ++n) {
    // Eight characters from column 5, with trailing blanks stripped.
    std::string name = run_->text(LIST_FIRST_ROW + n, 5, 8);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    shown.push_back(name);
  }
  return shown;
}

std::vector<std::string> BrowseTest::page_of(int first, int last) {
  std::vector<std::string> page;
  for (int i = first; i <= last; ++i) page.push_back(numbered(i));
  // Pads with "" up to PAGE_LINES, or cuts a longer range short.
  page.resize(PAGE_LINES);
  return page;
}

std::vector<Key> BrowseTest::typed(const std::string& text) {
  std::vector<Key> ks;
  for (char ch : text) ks.push_back(keys::of_char(ch));
  return ks;
}

bool BrowseTest::top_marker() const { return run_->text(TOP_MARKER_ROW, 20, 23) == TOP_MARKER; }
bool BrowseTest::end_marker() const { return run_->text(END_MARKER_ROW, 20, 23) == END_MARKER; }

int BrowseTest::highlighted_row() const {
  int found = -1;
  for (int n = 0; n < PAGE_LINES; ++n) {
    // Only the background bits of the attribute count, and either of these two backgrounds marks
    // the highlight.
    const std::uint8_t background = run_->attr(LIST_FIRST_ROW + n, 5) & 0x70;
    if (background == 0x40 || background == 0x70) {
      if (found != -1) return -2;  // more than one: a fault
      found = n;
    }
  }
  return found;
}

}  // namespace kv::test
