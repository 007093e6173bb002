// The engine's system-error box: what it shows for a fatal code, that it
// ends the program through the abort path, that other codes pass it by, and
// that the path of a file db_open cannot open and the cause of a failed
// file operation wait for the terminal.
#include "screen/system_error_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "db/access.h"
#include "db/io.h"
#include "screen/window.h"
#include "support/scripted_run.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::ScriptedRun;

// Each test leaves the engine's handlers as it found them.
class SystemErrorBox : public ::testing::Test {
 protected:
  void TearDown() override {
    db_set_system_error_handler(nullptr);
    db_set_open_failure_output(nullptr);
    db_reset_state();
    io_clear_faults();
  }

  // A dictionary of one record file, `name`, without keys.
  static void one_record_file(const char* name) {
    DbDictionary dictionary;
    dictionary.files[0].data_file_name = name;
    dictionary.files[0].record_length = 30;
    db_set_dictionary(dictionary);
  }
};

TEST_F(SystemErrorBox, ShowsTheMessageThenAborts) {
  ScriptedRun t({"KVTEST", "RUN1.TXT", "MENU"});
  install_system_error_box();
  const test::Snapshot snap = test::show_and_capture(t, [] { db_fatal(DB_DISK_ERROR); });
  EXPECT_EQ(snap.text(14, 11, 59), " A system error has occured:  Disk i/o error, probably full");
  EXPECT_EQ(snap.cells[13][10].ch, 0xC9);
  EXPECT_EQ(snap.text(17, 35, 11), "Press a key");
  // The abort path started the return program with the name as typed.
  EXPECT_EQ(snap.status, 1);
  ASSERT_EQ(t.starter.starts.size(), 1u);
  EXPECT_EQ(t.starter.starts[0].base_name, "RUN1.TXT");
}

TEST_F(SystemErrorBox, NonFatalCodesDoNothing) {
  ScriptedRun t;
  install_system_error_box();
  set_db_error(DB_DUPLICATE);
  const int status = t.call([] { report_system_error(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.console.cells[14][11].ch, ' ');
}

TEST_F(SystemErrorBox, PathOfAFileThatCannotBeOpenedWaitsForTheTerminal) {
  test::TempDir dir;
  ScriptedRun t;
  one_record_file("GONE.D01");
  install_system_error_box();
  t.console.push(keys::ENTER);
  std::string out_while_box_open;
  key_trap(keys::ENTER, [&] { out_while_box_open = t.out.str(); }, keys::ENTER);
  const int files[] = {0, -1};
  const int status = t.call([&] { db_open("", files); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_while_box_open, "");
  EXPECT_EQ(t.out.str(), "\nGONE.D01");
}

TEST_F(SystemErrorBox, WhatReallyFailedGoesToStderrOnceTheTerminalIsBack) {
  test::TempDir dir;
  ScriptedRun t;
  std::ostringstream err;
  t.run().err = &err;
  one_record_file("FULL.D01");
  db_create("", 0);
  const int files[] = {0, -1};
  db_open("", files);
  install_system_error_box();
  test::Snapshot box{};
  std::string err_while_box_open = "(no box)";
  t.console.push(keys::ENTER);
  key_trap(
      keys::ENTER,
      [&] {
        box.copy_from(t.console);
        err_while_box_open = err.str();
      },
      keys::ENTER);
  io_fail_writes(1, false);  // the disk is full for the record's write
  const std::string record(30, 'A');
  const int status = t.call([&] { db_add(0, record.data()); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(box.text(14, 11, 59), " A system error has occured:  Disk i/o error, probably full");
  EXPECT_EQ(err_while_box_open, "");
  EXPECT_EQ(err.str(), "cannot write FULL.D01: No space left on device\n");
}

}  // namespace
}  // namespace kv
