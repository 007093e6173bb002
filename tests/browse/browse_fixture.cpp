#include "browse_fixture.h"

#include <cstdio>

#include "browse/kvbrowse.h"
#include "db/access.h"
#include "screen/skeleton.h"

namespace kv::test {

BrowseRun::BrowseRun(std::vector<std::string> args) : args_(std::move(args)) {
  for (const auto& a : args_) argv_.push_back(a.c_str());
  argv_.push_back(nullptr);
}

BrowseRun::~BrowseRun() { end_run(); }

int BrowseRun::call(const std::function<void()>& code) {
  try {
    code();
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const ScriptExhausted&) {
    return -1;
  }
  return 0;
}

int BrowseRun::run_entry(const ProgramEntry& entry) {
  return call([&] {
    entry(console, starter, out, static_cast<int>(args_.size()), argv_.data());
  });
}

::testing::AssertionResult BrowseRun::has_text(int row, int col, std::string_view expected,
                                               std::optional<std::uint8_t> attribute) const {
  const std::string actual = text(row, col, static_cast<int>(expected.size()));
  if (actual != expected) {
    return ::testing::AssertionFailure() << "at (" << row << "," << col << ") expected \""
                                         << expected << "\", found \"" << actual << "\"";
  }
  if (attribute) return has_attr(row, col, static_cast<int>(expected.size()), *attribute);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult BrowseRun::has_attr(int row, int col, int length,
                                               std::uint8_t expected) const {
  for (int i = 0; i < length && col + i < SCREEN_COLS; ++i) {
    if (attr(row, col + i) != expected) {
      return ::testing::AssertionFailure() << "at (" << row << "," << col + i
                                           << ") expected attribute " << int{expected}
                                           << ", found " << int{attr(row, col + i)};
    }
  }
  return ::testing::AssertionSuccess();
}

std::string numbered(int i) {
  char name[16];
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
  db_close();
  run_.reset();
}

std::vector<std::string> BrowseTest::names() const {
  std::vector<std::string> shown;
  for (int n = 0; n < PAGE_LINES; ++n) {
    std::string name = run_->text(LIST_FIRST_ROW + n, 5, 8);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    shown.push_back(name);
  }
  return shown;
}

std::vector<std::string> BrowseTest::page_of(int first, int last) {
  std::vector<std::string> page;
  for (int i = first; i <= last; ++i) page.push_back(numbered(i));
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
    const std::uint8_t background = run_->attr(LIST_FIRST_ROW + n, 5) & 0x70;
    if (background == 0x40 || background == 0x70) {
      if (found != -1) return -2;  // more than one: a fault
      found = n;
    }
  }
  return found;
}

}  // namespace kv::test
