// run_program with the real platform choice: under ctest standard input is
// not a terminal, so the headless console serves the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/run_program.h"

namespace kv {
namespace {

// Run by hand in a terminal these would take the terminal over.
class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (isatty(0) && isatty(1)) GTEST_SKIP() << "needs standard input or output redirected";
  }
};

int run(std::vector<std::string> args, const ProgramInfo& info, const ProgramEntry& entry) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_program(static_cast<int>(args.size()), argv.data(), info, entry);
}

TEST_F(RunProgram, UsageWithoutAnArgumentNeverStartsTheEntry) {
  bool started = false;
  ProgramInfo info;
  info.usage = "usage\n";
  testing::internal::CaptureStdout();
  const int status = run({"KVTEST"}, info, [&](auto&, auto&, auto&, int, const char* const*) {
    started = true;
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage\n");
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(started);
}

TEST_F(RunProgram, AProgramThatNeedsAPersonRefusesToRunWithoutATerminal) {
  ProgramInfo info;
  info.needs_person = true;
  bool started = false;
  testing::internal::CaptureStderr();
  const int status = run({"KVTEST", "A.TXT"}, info,
                         [&](auto&, auto&, auto&, int, const char* const*) { started = true; });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a person"), std::string::npos);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(started);
}

// Without a terminal nothing can be cleared: the banner's line is ended
// before the refusal, so that in a log of both streams the refusal starts
// on a line of its own.
TEST_F(RunProgram, ARefusalAfterTheBannerStartsOnALineOfItsOwn) {
  ProgramInfo info;
  info.banner = "\nkvtest   ------";
  info.needs_person = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run({"KVTEST", "A.TXT"}, info, [](auto&, auto&, auto&, int, const char* const*) {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nkvtest   ------\n");
  EXPECT_EQ(err.rfind("This program needs a person at a terminal", 0), 0u) << err;
  EXPECT_EQ(status, 1);
}

TEST_F(RunProgram, AnUnexpectedExceptionStillRunsTheProgramsAbortStep) {
  int closed = 0;
  std::optional<AbortStep> step;  // outlives the entry, as a program's own state does
  testing::internal::CaptureStderr();
  const int status = run({"KVTEST", "A.TXT"}, ProgramInfo{},
                         [&](auto&, auto&, auto&, int, const char* const*) {
                           step.emplace([&] { ++closed; });
                           throw std::runtime_error("disk vanished");
                         });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("KVTEST: disk vanished"), std::string::npos);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(closed, 1);
}

TEST_F(RunProgram, ProgramEndGivesTheStatus) {
  const int status = run({"KVTEST", "A.TXT"}, ProgramInfo{},
                         [](auto&, auto&, auto&, int, const char* const*) { end_program(0); });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kv
