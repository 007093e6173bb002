/*
 * Tests how find_return_program resolves a name and how the exec starter launches what it finds.
 * The cases expect the current directory to be searched before each PATH directory in order.
 * Within one directory the bare name is tried before .COM, and .COM before .EXE. A name that
 * already has an extension gets none added, and files without execute permission and directories
 * are skipped. A name containing a slash is not searched along PATH but still gets extensions
 * tried. The exec test forks so that the starter's exec replaces a child, and the test program
 * records its first argument in args.out beside itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/skeleton.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

// PATH set for one test and put back afterwards.
class PathOverride {
 public:
  // getenv's result is copied into old_ before setenv runs, because setenv may overwrite the
  // string that pointer refers to.
  explicit PathOverride(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  // If PATH was unset before, it is unset again rather than left as an empty string.
  ~PathOverride() {
    if (had_) setenv("PATH", old_.c_str(), 1);
    else unsetenv("PATH");
  }
 private:
  bool had_ = false;
  std::string old_;
};

// The script writes "$1" to args.out in its own directory, so a test reads exactly the argument
// that arrived. With executable=false the mode is 0644, so the file exists but cannot run.
void make_program(const TempDir& dir, const std::string& name, bool executable = true) {
  std::string path = dir.write(name, "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/args.out\"\n");
  chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FindReturnProgram, SearchesLikeACommand) {
  struct Case {
    std::vector<std::string> here;    // files in the current directory
    std::vector<std::string> first;   // in the first PATH directory
    std::vector<std::string> second;  // in the second
    std::string name;
    std::string found;  // "." current, "1" first, "2" second + "/" + file; "" none
  };
  const Case cases[] = {
      {{"MENU"}, {"MENU"}, {}, "MENU", "./MENU"},
      {{}, {"MENU"}, {"MENU"}, "MENU", "1/MENU"},
      {{}, {}, {"MENU"}, "MENU", "2/MENU"},
      {{"MENU.EXE"}, {"MENU"}, {}, "MENU", "./MENU.EXE"},  // extensions before PATH
      {{"MENU.COM", "MENU.EXE"}, {}, {}, "MENU", "./MENU.COM"},
      {{"MENU", "MENU.COM"}, {}, {}, "MENU", "./MENU"},
      {{}, {"MENU.EXE"}, {}, "MENU", "1/MENU.EXE"},
      {{"MENU.BAT.COM"}, {}, {}, "MENU.BAT", ""},  // an extension is never added to
      {{}, {}, {}, "MENU", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.found);
    TempDir dir;
    std::filesystem::create_directory("d1");
    std::filesystem::create_directory("d2");
    for (const auto& f : c.here) make_program(dir, f);
    for (const auto& f : c.first) make_program(dir, "d1/" + f);
    for (const auto& f : c.second) make_program(dir, "d2/" + f);
    // d1 comes before d2, which the second case depends on when both hold MENU.
    PathOverride path(dir.path() + "/d1:" + dir.path() + "/d2");
    std::string expected = c.found;
    // Turns the case shorthand into a real path: "1/MENU" becomes dir.path() + "/d1/MENU", while
    // "./" results stay relative.
    if (expected.rfind("1/", 0) == 0) expected = dir.path() + "/d" + expected;
    if (expected.rfind("2/", 0) == 0) expected = dir.path() + "/d" + expected;
    EXPECT_EQ(find_return_program(c.name), expected);
  }
}

TEST(FindReturnProgram, SkipsFilesThatCannotRunAndDirectories) {
  TempDir dir;
  std::filesystem::create_directory("d1");
  make_program(dir, "MENU", false);
  std::filesystem::create_directory("MENU.COM");
  make_program(dir, "d1/MENU");
  PathOverride path(dir.path() + "/d1");
  EXPECT_EQ(find_return_program("MENU"), dir.path() + "/d1/MENU");
}

TEST(FindReturnProgram, NameWithADirectoryIsNotSearchedFor) {
  TempDir dir;
  std::filesystem::create_directory("d1");
  std::filesystem::create_directory("sub");
  make_program(dir, "d1/MENU");
  make_program(dir, "sub/TOOL.EXE");
  PathOverride path(dir.path() + "/d1");
  EXPECT_EQ(find_return_program("sub/MENU"), "");
  EXPECT_EQ(find_return_program("sub/TOOL"), "sub/TOOL.EXE");
  EXPECT_EQ(find_return_program(dir.path() + "/d1/MENU"), dir.path() + "/d1/MENU");
  EXPECT_EQ(find_return_program(""), "");
}

TEST(ExecStarter, RunsTheProgramWithTheBaseNameWholeAndNoShell) {
  TempDir dir;
  make_program(dir, "MENU");
  PathOverride path("/usr/bin:/bin");
  // Backslashes, a space, a semicolon and $(...) must arrive byte for byte as one argument, and no
  // pwned file may appear, so no shell took part in passing the name.
  std::string base = "C:\\SCANS\\RUN 1;$(touch pwned).TXT";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto starter = make_exec_starter();
    starter->start("MENU", base);
    _exit(42);  // reached only when the start failed
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 0 comes from the script; 42 would mean start returned instead of replacing the
  // child.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("args.out"), base + "\n");
  EXPECT_FALSE(dir.exists("pwned"));
}

TEST(ExecStarter, ReportsAProgramThatCannotBeStarted) {
  TempDir dir;
  PathOverride path(dir.path());
  EXPECT_FALSE(make_exec_starter()->start("NO_SUCH_PROGRAM", "RUN1.TXT"));
}

}  // namespace
}  // namespace kv::test
