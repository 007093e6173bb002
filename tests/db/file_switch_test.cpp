// The file switch's marker as the next program finds it: a complete one
// is carried out to its end, from wherever a kill stopped it; one cut short
// before it was durable is dropped with nothing moved; a file of that name
// that is no marker is left alone. (Kills at every change of a real switch
// are in tests/maint/kvmaint_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "db/file_switch.h"
#include "db/io.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* MARKER = "H.MNT";

class FileSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io_pretend_syncs(true);
    change_.label = "test switch";
    change_.cleanup = "NEW";
    change_.moves = {{"NEW/H.A", "H.A", "ASIDE/H.A"}, {"NEW/H.B", "H.B", ""}};
    reset();
  }
  // The old files in place, the new ones in NEW/, ASIDE/ empty.
  void reset() {
    std::remove("ASIDE/H.A");
    ::mkdir("NEW", 0777);
    ::mkdir("ASIDE", 0777);
    dir_.write("NEW/H.A", "new a");
    dir_.write("NEW/H.B", "new b");
    dir_.write("H.A", "old a");
    dir_.write("H.B", "old b");
  }
  void TearDown() override {
    io_clear_faults();
    io_pretend_syncs(false);
  }

  // The bytes of a complete marker for change_, taken from a switch that
  // a kill stopped right after the marker was durable.
  std::string marker_bytes() {
    io_crash_at(5);  // after its creation, write, sync and directory sync
    switch_files(MARKER, change_);
    io_clear_faults();
    return dir_.read(MARKER);
  }

  TempDir dir_;
  FileSwitch change_;
};

TEST_F(FileSwitchTest, ACompleteMarkerIsCarriedOutFromWhereverItStopped) {
  const std::string marker = marker_bytes();
  ASSERT_FALSE(marker.empty());
  EXPECT_EQ(dir_.read("H.A"), "old a");  // nothing moved yet
  struct Case {
    const char* stopped;
    void (*before)();
  } cases[] = {
      {"before the first move", [] {}},
      {"with H.A moved aside only", [] { std::rename("H.A", "ASIDE/H.A"); }},
      {"with H.A switched", [] {
         std::rename("H.A", "ASIDE/H.A");
         std::rename("NEW/H.A", "H.A");
       }},
      {"with every move done", [] {
         std::rename("H.A", "ASIDE/H.A");
         std::rename("NEW/H.A", "H.A");
         std::rename("NEW/H.B", "H.B");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped);
    reset();
    dir_.write(MARKER, marker);
    c.before();
    const SwitchRecovery r = switch_recover(MARKER);
    EXPECT_EQ(r.outcome, SwitchRecovery::Finished);
    EXPECT_EQ(r.label, "test switch");
    EXPECT_EQ(dir_.read("H.A"), "new a");
    EXPECT_EQ(dir_.read("H.B"), "new b");
    EXPECT_EQ(dir_.read("ASIDE/H.A"), "old a");
    EXPECT_FALSE(dir_.exists(MARKER));
    EXPECT_FALSE(dir_.exists("NEW"));
  }
}

// A program may reach the history through another path than the one that
// wrote the marker (a base file given with its directory, from elsewhere):
// the switch is finished on the same files, not on names in the current
// directory.
TEST_F(FileSwitchTest, AMarkerIsCarriedOutThroughAnotherPathToItsDirectory) {
  const std::string marker = marker_bytes();
  const std::string home = dir_.path();
  ASSERT_EQ(::mkdir("elsewhere", 0777), 0);
  ASSERT_EQ(::chdir("elsewhere"), 0);
  for (const std::string& reached : {home + "/H.MNT", std::string("../H.MNT")}) {
    SCOPED_TRACE(reached);
    ASSERT_EQ(::chdir(home.c_str()), 0);
    reset();
    dir_.write(MARKER, marker);
    ASSERT_EQ(::chdir("elsewhere"), 0);
    EXPECT_EQ(switch_recover(reached).outcome, SwitchRecovery::Finished);
    EXPECT_EQ(dir_.read("H.A"), "new a");
    EXPECT_EQ(dir_.read("H.B"), "new b");
    EXPECT_EQ(dir_.read("ASIDE/H.A"), "old a");
    EXPECT_FALSE(dir_.exists(MARKER));
  }
  ASSERT_EQ(::chdir(home.c_str()), 0);
  // Written from elsewhere with the directory in every path, it is
  // finished from the history's own directory too.
  reset();
  FileSwitch from_elsewhere = change_;
  for (FileMove& m : from_elsewhere.moves) {
    for (std::string* path : {&m.from, &m.to, &m.aside})
      if (!path->empty()) *path = "../" + *path;
  }
  from_elsewhere.cleanup = "../NEW";
  ASSERT_EQ(::chdir("elsewhere"), 0);
  io_crash_at(5);
  switch_files("../H.MNT", from_elsewhere);
  io_clear_faults();
  ASSERT_EQ(::chdir(home.c_str()), 0);
  EXPECT_EQ(dir_.read("H.A"), "old a");
  EXPECT_EQ(switch_recover(MARKER).outcome, SwitchRecovery::Finished);
  EXPECT_EQ(dir_.read("H.A"), "new a");
  EXPECT_EQ(dir_.read("ASIDE/H.A"), "old a");
}

TEST_F(FileSwitchTest, AMarkerCutShortIsDroppedAndAForeignFileLeftAlone) {
  const std::string marker = marker_bytes();
  struct Case {
    std::string content;
    SwitchRecovery::Outcome outcome;
  } cases[] = {
      {"", SwitchRecovery::Discarded},
      {marker.substr(0, 5), SwitchRecovery::Discarded},
      {marker.substr(0, marker.size() - 1), SwitchRecovery::Discarded},
      {std::string(marker.size(), '\0'), SwitchRecovery::Discarded},
      {marker.substr(0, marker.size() - 1) + static_cast<char>(marker.back() ^ 1), SwitchRecovery::Discarded},
      {"notes of mine\n", SwitchRecovery::Foreign},
      {"X" + marker.substr(1), SwitchRecovery::Foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    dir_.write(MARKER, c.content);
    EXPECT_EQ(switch_recover(MARKER).outcome, c.outcome);
    EXPECT_EQ(dir_.exists(MARKER), c.outcome == SwitchRecovery::Foreign);
    EXPECT_EQ(dir_.read("H.A"), "old a");
    EXPECT_EQ(dir_.read("H.B"), "old b");
    EXPECT_EQ(dir_.read("NEW/H.A"), "new a");
  }
  EXPECT_EQ(switch_recover("NO.MNT").outcome, SwitchRecovery::None);
}

TEST_F(FileSwitchTest, AMarkerThatCannotBeMadeMovesNothing) {
  dir_.write(MARKER, "in the way");
  EXPECT_FALSE(switch_files(MARKER, change_));
  EXPECT_EQ(dir_.read(MARKER), "in the way");
  EXPECT_EQ(dir_.read("H.A"), "old a");
  EXPECT_EQ(dir_.read("NEW/H.B"), "new b");
}

}  // namespace
}  // namespace kv::test
