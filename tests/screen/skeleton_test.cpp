/*
 * Tests the program skeleton: the frame drawn by open_frame and show_base_name, message boxes with
 * press_a_key, the end and abort paths with their statuses and return program, abort steps,
 * poll_keyboard and the break flag. Most tests build a ScriptedRun from an argument list; it
 * supplies a scripted console, a starter and an output stream. t.call runs a step and returns the
 * status that an end or abort gave (0 when neither happened), recording an end in last_end. One
 * test drives begin_run and end_run directly with a HeadlessConsole.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "screen/skeleton.h"
#include "screen/window.h"
#include "support/scripted_run.h"

namespace kv::test {
namespace {

// Shared frame: the title starts at column 13, one legend entry sits at column 70, and ATTR_FRAME
// is passed in as the body attribute.
void draw_apply_frame() {
  open_frame("Apply TALLIMORE Run To History", 13, {{"[ESC]=Quit", 70}}, ATTR_FRAME);
}

TEST(Frame, TitleBaseFileLabelAndLegend) {
  ScriptedRun t({"KVBROWSE", "RUN1.TXT"});
  open_frame("Scan Paths And Files In History", 15,
             {{"[F1]=Help", 0}, {"[F2]=Comments", 12}, {"[ESC]=Quit", 70}});
  EXPECT_EQ(win_count(), 1);
  // The first 55 columns of the title bar take ATTR_BAR; after them come the "Base File:" label at
  // 55 and a 15-cell value field at 65, which stays blank until show_base_name fills it.
  EXPECT_TRUE(t.has_attr(0, 0, 80 - 25, ATTR_BAR));
  EXPECT_TRUE(t.has_text(0, 15, "Scan Paths And Files In History", ATTR_BAR));
  EXPECT_TRUE(t.has_text(0, 55, "Base File:", ATTR_BAR_LABEL));
  EXPECT_TRUE(t.has_text(0, 65, std::string(15, ' '), ATTR_BAR));
  EXPECT_TRUE(t.has_text(24, 0, "[F1]=Help", ATTR_BAR));
  EXPECT_TRUE(t.has_text(24, 12, "[F2]=Comments", ATTR_BAR));
  EXPECT_TRUE(t.has_text(24, 70, "[ESC]=Quit", ATTR_BAR));
  EXPECT_TRUE(t.has_attr(24, 0, 80, ATTR_BAR));
  // Rows 1 to 23 form the frame body in ATTR_FRAME, and row 24 is the legend bar.
  EXPECT_TRUE(t.has_text(1, 0, std::string(80, ' '), ATTR_FRAME));
  EXPECT_TRUE(t.has_attr(23, 0, 80, ATTR_FRAME));
}

TEST(Frame, BaseNameAtColumn66CutAtColumn79) {
  struct Case { std::string name; std::string shown; };
  // The directory is stripped, and the name starts at column 66 and is cut to 14 characters so
  // that it ends at column 79; shorter names are padded with blanks, and the 30-character name
  // shows only its first 14.
  const Case cases[] = {
      {"RUN1.TXT", "RUN1.TXT      "},
      {"A_VERY_LONG_BASE_FILE_NAME.TXT", "A_VERY_LONG_BA"},
      {"/srv/scans/RUN1.TXT", "RUN1.TXT      "},  // the directory is not shown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRun t({"KVAPPLY", c.name});
    draw_apply_frame();
    show_base_name(c.name);
    EXPECT_TRUE(t.has_text(0, 66, c.shown.substr(0, 8), ATTR_BAR_VALUE));
    EXPECT_EQ(t.text(0, 66, 14), c.shown);
    // Column 79 takes the value attribute only when the name reaches it; otherwise it keeps
    // ATTR_BAR, so the padding is not highlighted.
    EXPECT_EQ(t.attr(0, 79), c.shown.back() != ' ' ? ATTR_BAR_VALUE : ATTR_BAR);
  }
}

TEST(Frame, MonochromeFrame) {
  ScriptedRun t;
  // In monochrome the bar, the value and the body share one attribute, and only the label differs.
  t.console.monochrome = true;
  draw_apply_frame();
  show_base_name("RUN1.TXT");
  EXPECT_EQ(t.attr(0, 0), 0x0F);
  EXPECT_EQ(t.attr(0, 55), 0x07);
  EXPECT_EQ(t.attr(0, 66), 0x0F);
  EXPECT_EQ(t.attr(5, 5), 0x0F);
}

TEST(MessageBox, BoxTextAndBlinkingPrompt) {
  ScriptedRun t;
  draw_apply_frame();
  // The prompt's wait drops the type-ahead 'x' and reads the 'k' pushed after it, so the call
  // returns 0 and the script ends empty.
  t.console.type_ahead = {keys::of_char('x')};
  t.console.push(keys::of_char('k'));
  ASSERT_GT(message_box(13, 9, 18, 70), 0);
  message_print(" The specified base file does not exist, execution aborting");
  message_print("\n second line");
  EXPECT_EQ(t.call([] { press_a_key(3); }), 0);
  // The box's top-left corner at row 13, column 9 is drawn in the value attribute.
  EXPECT_EQ(t.console.cells[13][9].ch, 0xC9);
  EXPECT_EQ(t.attr(13, 9), ATTR_BAR_VALUE);
  EXPECT_TRUE(t.has_text(14, 10, " The specified base file", ATTR_BAR));
  EXPECT_TRUE(t.has_text(15, 10, " second line", ATTR_BAR));
  // Centred in the 60 columns 10-69: 10 + 30 - 5.
  EXPECT_TRUE(t.has_text(17, 35, "Press a key", 0xCE));
  EXPECT_FALSE(t.console.cursor_visible);
  EXPECT_TRUE(t.console.script.empty());  // the key typed after the prompt was read
  // The console log receives the printed text with a closing newline.
  EXPECT_EQ(t.console.log,
            " The specified base file does not exist, execution aborting\n second line\n");
  win_close();
  // Closing the box restores the frame beneath it: 62 cells of row 17 from column 9 are ATTR_FRAME
  // again.
  EXPECT_TRUE(t.has_attr(17, 9, 62, ATTR_FRAME));
}

TEST(MessageBox, EscIsAnOrdinaryKeyBeforeTheQuitKeys) {
  ScriptedRun t;
  draw_apply_frame();
  message_box(15, 9, 18, 70);
  t.console.push(keys::ESC);
  // Without set_quit_keys, ESC only answers the prompt: status 0 and no end recorded.
  EXPECT_EQ(t.call([] { press_a_key(1); }), 0);
  EXPECT_FALSE(t.last_end.has_value());
}

TEST(MessageBox, QuitKeysInThePromptTakeTheAbortPath) {
  // Once set_quit_keys has run, both ESC and Ctrl-C in the prompt end the program through abort
  // with status 1.
  for (Key quit : {keys::ESC, keys::CTRL_C}) {
    ScriptedRun t;
    draw_apply_frame();
    set_quit_keys();
    EXPECT_TRUE(t.run().quit_keys_set);
    message_box(15, 9, 18, 70);
    t.console.push(quit);
    EXPECT_EQ(t.call([] { press_a_key(1); }), 1);
    ASSERT_TRUE(t.last_end.has_value());
  }
}

TEST(MessageBox, HeadlessRunGoesOnAndLogsTheText) {
  std::ostringstream err;
  HeadlessConsole console(err);
  RecordingStarter starter;
  std::ostringstream out;
  const char* argv[] = {"KVAPPLY", "RUN1.TXT", nullptr};
  // The run is headless: press_a_key goes on without a key, and the message text reaches the error
  // stream with a closing newline.
  begin_run(console, starter, out, 2, argv);
  draw_apply_frame();
  set_quit_keys();
  message_box(13, 9, 18, 70);
  message_print(" The base file RUN1.TXT");
  message_print("\n is not a base file");
  press_a_key(3);
  win_close();
  poll_keyboard();  // Enter is always waiting: dropped
  EXPECT_EQ(err.str(), " The base file RUN1.TXT\n is not a base file\n");
  end_run();
}

// One case: the arguments, whether the program aborts or ends normally, whether the starter
// manages to start the return program, the expected status, and the expected start (empty when
// none).
struct EndCase {
  std::vector<std::string> args;
  bool abort;
  bool starter_succeeds;
  int status;
  std::vector<std::string> started;  // program, base name
};

TEST(ProgramEnd, StatusesAndTheReturnProgram) {
  // Only exactly three arguments start a return program. Abort always gives 1 and passes the base
  // name as typed; a normal end passes the reduced base_name and gives 255 if the start fails.
  const EndCase cases[] = {
      // abort: the name as typed
      {{"KVAPPLY", "C:\\SCANS\\RUN1.TXT", "MENU"}, true, true, 1, {"MENU", "C:\\SCANS\\RUN1.TXT"}},
      {{"KVAPPLY", "C:\\SCANS\\RUN1.TXT", "MENU"}, true, false, 1, {"MENU", "C:\\SCANS\\RUN1.TXT"}},
      {{"KVAPPLY", "RUN1.TXT"}, true, true, 1, {}},
      {{"KVAPPLY", "RUN1.TXT", "MENU", "EXTRA"}, true, true, 1, {}},
      // normal end: the reduced name; 255 when the start fails
      {{"KVAPPLY", "C:\\SCANS\\RUN1.TXT", "MENU"}, false, true, 0, {"MENU", "RUN1.TXT"}},
      {{"KVAPPLY", "C:\\SCANS\\RUN1.TXT", "MENU"}, false, false, 255, {"MENU", "RUN1.TXT"}},
      {{"KVAPPLY", "RUN1.TXT"}, false, true, 0, {}},
      {{"KVAPPLY", "RUN1.TXT", "MENU", "EXTRA"}, false, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.args.size()) + (c.abort ? " abort" : " end") +
                 (c.starter_succeeds ? " starts" : " fails"));
    ScriptedRun t(c.args);
    t.starter.succeed = c.starter_succeeds;
    t.run().base_name = "RUN1.TXT";  // as recognition reduces it
    draw_apply_frame();
    win_open(5, 5, 10, 40, BOX_SINGLE, 0x4E, 0x4F);
    cursor_hide();
    int status = t.call([&] { c.abort ? abort_program() : end_program(0, "totals\n"); });
    EXPECT_EQ(status, c.status);
    ASSERT_TRUE(t.last_end.has_value());
    // The screen checks apply only when no return program was started: then every window is
    // closed, row 0 is blank in 0x07 and the cursor is shown.
    bool started = !c.started.empty() && c.starter_succeeds;
    EXPECT_EQ(t.last_end->return_program_started, started);
    if (c.started.empty()) {
      EXPECT_TRUE(t.starter.starts.empty());
    } else {
      ASSERT_EQ(t.starter.starts.size(), 1u);
      EXPECT_EQ(t.starter.starts[0].program, c.started[0]);
      EXPECT_EQ(t.starter.starts[0].base_name, c.started[1]);
    }
    EXPECT_GE(t.console.shutdowns, 1);  // terminal given back in every case
    if (!started) {
      EXPECT_EQ(win_count(), 0);
      EXPECT_TRUE(t.has_text(0, 0, std::string(80, ' '), 0x07));
      EXPECT_TRUE(t.console.cursor_visible);
    }
    // Text passed to end_program reaches out only on a normal end.
    EXPECT_EQ(t.out.str(), c.abort ? "" : "totals\n");
  }
}

// An AbortStep is registered while it exists, so "gone" never runs. Abort runs the live steps
// newest first, once each, and an abort_program inside a step does not rerun them, giving "printer
// history ".
TEST(ProgramEnd, AbortRunsTheProgramsStepsOnceNewestFirstEvenWhenOneAborts) {
  ScriptedRun t;
  std::string calls;
  AbortStep history([&] { calls += "history "; });
  AbortStep printer([&] {
    calls += "printer ";
    abort_program();  // a failure while shutting down
  });
  {
    AbortStep gone([&] { calls += "gone "; });  // unregistered when it ends
  }
  EXPECT_EQ(t.call([] { abort_program(); }), 1);
  EXPECT_EQ(calls, "printer history ");
}

TEST(ProgramEnd, ArgumentsOfAnyLengthAreKeptWhole) {
  // A 5000-character name must survive in the argument count, the typed base name and the start of
  // the return program.
  std::string long_name(5000, 'N');
  ScriptedRun t({"KVAPPLY", long_name + ".TXT", "MENU"});
  EXPECT_EQ(t.run().argument_count, 3);
  EXPECT_EQ(t.run().base_name_typed, long_name + ".TXT");
  t.call([] { abort_program(); });
  ASSERT_EQ(t.starter.starts.size(), 1u);
  EXPECT_EQ(t.starter.starts[0].base_name, long_name + ".TXT");
}

TEST(PollKeyboard, DropsKeysAndAbortsOnEsc) {
  struct Case { std::vector<Key> script; bool quit_keys; int status; std::size_t left; };
  // Each case gives the script, whether quit keys are set, the status and the keys left. Example:
  // 'a' then ENTER gives status 0 and leaves ENTER, since one poll reads one key. ESC aborts even
  // without quit keys, while Ctrl-C aborts only through its trap.
  const Case cases[] = {
      {{}, false, 0, 0},                                   // nothing waiting
      {{keys::of_char('a'), keys::ENTER}, false, 0, 1},    // one key read and dropped
      {{keys::ESC}, false, 1, 0},                          // ESC even without the traps
      {{keys::ESC}, true, 1, 0},
      {{keys::CTRL_C}, true, 1, 0},                        // through its trap
      {{keys::CTRL_C}, false, 0, 0},
  };
  for (const auto& c : cases) {
    ScriptedRun t;
    t.console.script.assign(c.script.begin(), c.script.end());
    if (c.quit_keys) set_quit_keys();
    EXPECT_EQ(t.call([] { poll_keyboard(); }), c.status);
    EXPECT_EQ(t.console.script.size(), c.left);
  }
}

TEST(BreakSignal, NextReadOrPollTakesTheAbortPath) {
  // With the flag raised, both a read and a poll abort with status 1 before taking ENTER, start
  // the return program with the typed base name and clear the flag.
  for (bool poll : {false, true}) {
    ScriptedRun t({"KVAPPLY", "RUN1.TXT", "MENU"});
    t.console.push(keys::ENTER);
    break_flag_raise();
    EXPECT_EQ(t.call([&] { poll ? poll_keyboard() : (void)kbd_read_key(); }), 1);
    EXPECT_EQ(t.console.script.size(), 1u);  // no key was read
    ASSERT_EQ(t.starter.starts.size(), 1u);
    EXPECT_EQ(t.starter.starts[0].base_name, "RUN1.TXT");
    EXPECT_FALSE(break_flag_raised());
  }
}

TEST(ScriptedRunFixture, RunsAnEntryWithItsArguments) {
  ScriptedRun t({"KVTEST", "B.TXT", "MENU"});
  int seen_argc = 0;
  std::string seen_base;
  // The entry gets the console, starter, output stream, argc and argv; reading from the empty
  // script sets script_exhausted, and the status is -1.
  int status = t.run_entry([&](Console& console, ProgramStarter&, std::ostream& out, int argc,
                               const char* const* argv) {
    seen_argc = argc;
    seen_base = argv[1];
    out << "hello";
    console.read_key();
  });
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(t.script_exhausted);
  EXPECT_EQ(seen_argc, 3);
  EXPECT_EQ(seen_base, "B.TXT");
  EXPECT_EQ(t.out.str(), "hello");
  EXPECT_FALSE(t.has_text(0, 0, "X"));
}

}  // namespace
}  // namespace kv::test
