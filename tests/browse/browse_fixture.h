// Running kvbrowse in-process on histories built through the loader, and
// reading the list screen back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "browse/kvbrowse.h"
#include "screen/window.h"
#include "screen/console.h"
#include "support/history_builder.h"
#include "support/scripted_run.h"
#include "support/temp_dir.h"

namespace kv::test {

inline constexpr const char* BASE = "RUN.TXT";

// A person who types each key only when the program waits for one: the
// keyboard polls of a page fill see nothing. With typed_ahead set, the keys
// count as typed ahead and the polls find them.
class PatientConsole : public ScriptedConsole {
 public:
  bool typed_ahead = false;
  bool key_waiting() override { return typed_ahead && ScriptedConsole::key_waiting(); }
};

// The PatientConsole of a BrowseRun, made before the run that draws on it.
struct PatientConsoleHolder {
  PatientConsole patient_console;
};

// One kvbrowse run in-process: a ScriptedRun on a PatientConsole.
class BrowseRun : public PatientConsoleHolder, public ScriptedRun {
 public:
  explicit BrowseRun(std::vector<std::string> args)
      : ScriptedRun(patient_console, std::move(args)) {}
};

// The keys of `a`, then those of `b`.
inline std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Base file lines of one directory C:\DIR holding `count` files named
// F001, F002, ... (their order in both sequences).
std::vector<std::string> numbered_files(int count, const std::string& dir = "C:\\DIR");
// The name of file number i (1 up) of numbered_files.
std::string numbered(int i);

// A history under test: a scratch directory with the base file RUN.TXT,
// built through kvapply; then kvbrowse runs in-process with keys.
class BrowseTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Writes RUN.TXT as one run and applies it (the run's date and time).
  void apply(const std::vector<std::string>& lines, const std::string& date = "01/10/2023",
             const std::string& time = "12:00:00");
  // Starts kvbrowse with `keys`; returns the exit status, or -1 when the
  // keys ran out (the browser then waits on its list, the history open).
  int browse(const std::vector<Key>& keys, bool monochrome = false,
             std::vector<std::string> args = {"KVBROWSE", BASE});
  // Leaves the browser of the last browse() (closes the history).
  void finish();

  BrowseRun& run() { return *run_; }
  PatientConsole& console() { return run_->patient_console; }
  // Names on list rows 6-22 (blank names of empty lines as "").
  std::vector<std::string> names() const;
  // The names F(first) .. F(last), then "" up to 17 lines.
  static std::vector<std::string> page_of(int first, int last);
  // The key codes of typed text.
  static std::vector<Key> typed(const std::string& text);
  bool top_marker() const;
  bool end_marker() const;
  int cursor() const { return browser().page.cursor_line; }
  // The row holding the highlight (bright background), -1 if none.
  int highlighted_row() const;

  TempDir dir_;
  std::unique_ptr<BrowseRun> run_;
};

}  // namespace kv::test
