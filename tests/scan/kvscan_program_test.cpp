// kvscan as a program: its command line, its exit statuses, bad input,
// and output that appears whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "model/base_file.h"
#include "scan_fixture.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The names in the current directory (the temporary files of an
// interrupted write would show here).
std::set<std::string> names_here() {
  std::set<std::string> names;
  // Only names are collected, so this detects a leftover or new file but not a changed one; the
  // tests compare file contents separately.
  for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
  return names;
}

// An empty part always matches, so a case whose expected out or err is "" places no requirement on
// that stream.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every case runs in the same temporary directory, where the directory "tree" exists, so only the
// command line decides the outcome.
TEST(KvscanProgram, HelpVersionAndUsageErrors) {
  TempDir dir;
  make_dir("tree");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Help and version end with status 0 and print to out; usage errors end with status 2 and print
  // to err. Unknown options are refused whether they come before or after a directory, and
  // --max-path is checked at both ends of its range, 16 to 130, in both the spaced and the "="
  // forms.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kvscan [OPTION]... [L=]DIR...", ""},
      {{"-h"}, 0, "--quick", ""},
      {{"--version"}, 0, "kvscan (KV history) " KV_PROJECT_VERSION "\n", ""},
      {{}, 2, "", "no directory to scan"},
      {{"--frobnicate", "tree"}, 2, "", "unknown option '--frobnicate'"},
      {{"tree", "--frobnicate"}, 2, "", "unknown option '--frobnicate'"},
      {{"-o"}, 2, "", "option '-o' needs a value"},
      {{"--max-path", "200", "tree"}, 2, "", "option '--max-path' takes a number from 16 to 130, not '200'"},
      {{"--max-path=15", "tree"}, 2, "", "option '--max-path' takes a number from 16 to 130, not '15'"},
      {{"--exclude", "", "tree"}, 2, "", "option '--exclude' takes a pattern, not ''"},
      {{"-o", "", "tree"}, 2, "", "option '--output' takes a file name, not ''"},
      {{"C=", "tree"}, 2, "", "drive C: names no directory"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Each argument is followed by a space, so the trace shows the whole command line even when an
    // argument is empty.
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ScanOutcome scan = run_kvscan(c.args);
    EXPECT_EQ(scan.status, c.status);
    EXPECT_TRUE(contains(scan.out, c.out)) << scan.out;
    EXPECT_TRUE(contains(scan.err, c.err)) << scan.err;
    // Every usage error, whatever its message, must end with the same hint line.
    if (c.status == 2) {
      EXPECT_TRUE(contains(scan.err, "; try 'kvscan --help'\n")) << scan.err;
    }
    // None of these runs may put a listing on standard output, not even the ones that succeed with
    // --help or --version.
    EXPECT_TRUE(scan.listing_out.empty());
  }
}

TEST(KvscanProgram, BadInputIsRefusedWithStatusOneAndNothingWritten) {
  TempDir dir;
  make_file("tree/F", "x");
  make_file("plain.txt", "x");
  std::vector<std::string> too_many = {"-o", "RUN.TXT"};
  // Twenty-five directories are one more than the limit of 24 drive letters the run reports.
  for (int i = 0; i < 25; ++i) too_many.push_back("tree");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-o", "RUN.TXT", "missing"}, "missing: no such directory"},
      {{"-o", "RUN.TXT", "plain.txt"}, "plain.txt: not a directory"},
      {{"-o", "RUN.TXT", "C=tree", "c=tree"}, "drive C: is named twice"},
      {{"-o", "RUN.TXT", "E=tree", "tree", "tree", "tree"}, ""},  // C D F: fine
      {too_many, "at most 24 directories can be scanned"},
      {{"-o", "nodir/RUN.TXT", "tree"}, "cannot write in the directory nodir"},
      {{"-o", "tree", "tree"}, "tree: is a directory"},
  };
  // The snapshot is taken once. Each refused run must leave exactly these names, so no RUN.TXT,
  // RUN.LFN or temporary file may appear.
  const std::set<std::string> before = names_here();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ScanOutcome scan = run_kvscan(c.args);
    // The successful case removes its listing and map, so the refused cases after it still compare
    // against the first snapshot.
    if (c.err.empty()) {
      EXPECT_EQ(scan.status, 0) << scan.err;
      EXPECT_EQ(entry_lines("RUN.TXT")[0], "D       C:\\");
      fs::remove("RUN.TXT");
      fs::remove("RUN.LFN");
      continue;
    }
    EXPECT_EQ(scan.status, 1);
    EXPECT_TRUE(contains(scan.err, c.err)) << scan.err;
    EXPECT_EQ(names_here(), before);
  }
}

TEST(KvscanProgram, DrivesAreListedInLetterOrderWhateverTheCommandLineOrder) {
  TempDir dir;
  make_file("one/F1");
  make_file("two/F2");
  make_file("three/F3");
  // Only "one" is given a letter, E. "two" and "three" take C and D in command-line order, yet the
  // listing must run C, D, E.
  const ScanOutcome scan = run_kvscan({"E=one", "two", "three"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::istringstream listing(scan.listing_out);
  std::string header;
  std::getline(listing, header);
  // The first line of the standard-output listing must read as a header and name the range of
  // drives.
  EXPECT_TRUE(base_line_of(header).is_header()) << header;
  EXPECT_TRUE(contains(header, "DRIVES C:..E:")) << header;
  std::vector<std::string> dirs;
  // Directory lines start with 'D' and hold the path from column 8.
  for (std::string l; std::getline(listing, l);)
    if (l[0] == 'D') dirs.push_back(l.substr(8));
  EXPECT_EQ(dirs, (std::vector<std::string>{"C:\\", "D:\\", "E:\\"}));
  // This shows that two's file was listed.
  EXPECT_TRUE(contains(scan.listing_out, "F2")) << "two is C:";
}

TEST(KvscanProgram, AnUnwritableOutputDirectoryIsRefused) {
  TempDir dir;
  make_file("tree/F");
  make_dir("readonly");
  // No one has write permission on "readonly", so creating RUN.TXT in it must fail.
  fs::permissions("readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  // The temporary directory is opened to everyone so that the unprivileged child can write err.txt
  // there.
  fs::permissions(dir.path(), fs::perms::all);
  // When the tests run as root the body runs in a forked child, so the error text travels back
  // through err.txt and only the status comes back through the return value.
  const int status = as_ordinary_user([] {
    const ScanOutcome scan = run_kvscan({"-o", "readonly/RUN.TXT", "tree"});
    std::ofstream("err.txt") << scan.err;
    return scan.status;
  });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(contains(dir.read("err.txt"), "cannot write in the directory readonly")) << dir.read("err.txt");
  // The refused run must not leave even a partial or temporary file in the directory.
  EXPECT_TRUE(fs::is_empty("readonly"));
}

// A write(2) that fails with "No space left on device" from its n-th
// call on (counting from 1).
scan::WriteFunction disk_full_at(int n) {
  // The counter lives behind a shared_ptr, so every copy of the returned function shares one
  // count. With disk_full_at(2), call 1 is passed through to ::write, and call 2 and every later
  // call fail with ENOSPC.
  auto calls = std::make_shared<int>(0);
  return [calls, n](int fd, const void* data, size_t size) -> ssize_t {
    if (++*calls >= n) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
}

TEST(KvscanProgram, AFullDiskLeavesTheListingAndTheMapAsTheyWere) {
  TempDir dir;
  make_file("tree/first name.txt", "x");
  // Run 0 produces the listing and map that each failing run must leave byte for byte as they are.
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}, 0).status, 0);
  const std::string listing = dir.read("RUN.TXT"), map = dir.read("RUN.LFN");
  const std::set<std::string> before = names_here();
  // The new file means a run that did write would change both the listing and the map.
  make_file("tree/second name.txt", "y");

  // Call 1 writes the listing, call 2 the map.
  for (int failing_call : {1, 2}) {
    SCOPED_TRACE(failing_call);
    // Using the failing call number as the run number gives each run a later clock than run 0.
    const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"}, failing_call, disk_full_at(failing_call));
    EXPECT_EQ(scan.status, 1);
    EXPECT_TRUE(contains(scan.err, "No space left on device; nothing was written")) << scan.err;
    EXPECT_EQ(dir.read("RUN.TXT"), listing);
    EXPECT_EQ(dir.read("RUN.LFN"), map);
    EXPECT_EQ(names_here(), before);
  }
  // The same on standard output: the failure is reported.
  const ScanOutcome piped = run_kvscan({"tree"}, 5, disk_full_at(1));
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(contains(piped.err, "cannot write standard output: No space left on device")) << piped.err;
}

TEST(KvscanProgram, ADamagedOrForeignMapStopsTheRunBeforeAnythingIsWritten) {
  TempDir dir;
  make_file("tree/some name.txt", "x");
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}, 0).status, 0);
  const std::string listing = dir.read("RUN.TXT");
  const std::string good_map = dir.read("RUN.LFN");

  std::string damaged = good_map;
  // Flipping the low bit of a byte near the end keeps the length the same while changing the
  // content.
  damaged[damaged.size() - 3] ^= 1;
  std::string foreign = good_map;
  // Eleven characters is the length of "history=RUN", so only the history name changes, to OLD.
  foreign.replace(foreign.find("history=RUN"), 11, "history=OLD");
  for (const auto& [bytes, reason] : {std::pair{damaged, "RUN.LFN is damaged"},
                                      std::pair{foreign, "RUN.LFN belongs to the history OLD, not to RUN"}}) {
    // Each case overwrites the good map with its own bytes before the run.
    std::ofstream(dir.path() + "/RUN.LFN", std::ios::binary | std::ios::trunc) << bytes;
    // A new file gives the run something to add, so any write would show.
    make_file("tree/another name.txt", "y");
    const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"}, 1);
    EXPECT_EQ(scan.status, 1);
    EXPECT_TRUE(contains(scan.err, reason)) << scan.err;
    EXPECT_TRUE(contains(scan.err, "nothing was written")) << scan.err;
    EXPECT_EQ(dir.read("RUN.TXT"), listing);
    // The map must still hold exactly the planted bytes, damaged or foreign.
    EXPECT_EQ(dir.read("RUN.LFN"), bytes);
  }
}

TEST(KvscanProgram, WithoutOutputFileTheListingGoesToStandardOutputAndNoMapIsKept) {
  TempDir dir;
  make_file("tree/long name.txt", "x");
  const ScanOutcome scan = run_kvscan({"tree"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  // rfind at position 0 is a prefix test. The time and date in the header are those of
  // run_clock(0).
  EXPECT_EQ(scan.listing_out.rfind("THE TALLIMORE  STARTED AT 09:15:00 ON   03/14/2024", 0), 0u)
      << scan.listing_out;
  EXPECT_TRUE(contains(scan.listing_out, "\nD       C:\\\n  F     LON"));
  EXPECT_TRUE(contains(scan.err, "kvscan: 2 entries (1 directories, 1 files), 1 byte, 0 skipped, "
                                 "0 unreadable, 0 too deep"))
      << scan.err;
  // Without -o no map is kept, so nothing but the tree is left in the directory.
  EXPECT_EQ(names_here(), (std::set<std::string>{"tree"}));
}

}  // namespace
}  // namespace kv::test
