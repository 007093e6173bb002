// kvscan over fixture trees: the order the merge needs, names of every
// kind, the path limit, links, special and unreadable files, and a tree
// that changes while it is scanned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "model/base_file.h"
#include "model/name_map.h"
#include "scan/checksum.h"
#include "scan/hash_pool.h"
#include "scan/tree_walk.h"
#include "scan_fixture.h"
#include "support/history_builder.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Totals {
  // -1 is left in any total whose label was not found in the output.
  long long additions = -1, changes = -1, deletions = -1;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
  return os << t.additions << "/" << t.changes << "/" << t.deletions;
}

// kvapply's totals from its standard output.
Totals totals_of(const std::string& out) {
  Totals t;
  auto number_after = [&](const char* label) {
    const std::size_t at = out.find(label);
    // atoll skips the spaces after the label and reads the digits that follow.
    return at == std::string::npos ? -1LL : std::atoll(out.c_str() + at + std::strlen(label));
  };
  t.additions = number_after("Additions:");
  t.changes = number_after("Changes:");
  t.deletions = number_after("Deletions:");
  return t;
}

// Directory paths and file names both start at column 8.
std::string path_of(const std::string& line) { return line.substr(8); }
bool is_dir(const std::string& line) { return line[0] == 'D'; }

// A file line's name and extension filled to 8 + 3: what the merge compares.
std::string padded_name(const std::string& line) {
  // The name is in columns 8 to 15 and the extension in 18 to 20; a line of 18 characters or fewer
  // has no extension.
  std::string name = line.substr(8, 8), ext = line.size() > 18 ? line.substr(18, 3) : "";
  name.resize(8, ' ');
  ext.resize(3, ' ');
  return name + ext;
}

// Paths of the directory lines, in listing order.
std::vector<std::string> directories(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (is_dir(l)) out.push_back(path_of(l));
  return out;
}

// The file lines right after the directory line of `path`.
std::vector<std::string> files_of(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<std::string> out;
  // The flag is reset at every directory line, so only the files directly under `path` are
  // collected.
  bool inside = false;
  for (const std::string& l : lines) {
    if (is_dir(l)) {
      inside = path_of(l) == path;
      continue;
    }
    if (inside) out.push_back(l);
  }
  return out;
}

std::string file_name_of(const std::string& line) {
  std::string name = line.substr(8, 8), ext = line.size() > 18 ? line.substr(18, 3) : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  // Fill spaces are stripped and the parts are joined with '.', so name "A", extension "B" gives
  // "A.B".
  return ext.empty() ? name : name + "." + ext;
}

std::vector<std::string> file_names_of(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : files_of(lines, path)) out.push_back(file_name_of(l));
  return out;
}

// Builds the tree whose directory names break a depth-first order.
void make_order_tree() {
  // Each directory name differs from "A" in its second byte, which sits on either side of the '\'
  // that follows "A" in A's subdirectories. "lower" is given an alias.
  for (const char* d : {"A", "A!", "A-B", "A.B", "AB", "A_B", "A~", "A/X/Y", "lower"})
    make_dir("tree/" + std::string(d));
  for (const char* f : {"Z", "A.B", "AB", "A", "A.C", "A!", "Mixed Case.txt"})
    make_file("tree/A/" + std::string(f), f);
  make_file("tree/ROOT.TXT", "root file");
  make_file("tree/A-B/G", "g");
  make_file("tree/A/X/Y/F", "content 1");
  make_file("tree/A~/OLD", "old");
  make_file("tree/lower/inner file", "x");
}

TEST(ScanTree, EntriesComeInTheMergesOrderNotInWalkOrder) {
  TempDir dir;
  make_order_tree();
  const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<std::string> lines = entry_lines("RUN.TXT");

  // ' ' (the fill) < '!' < '-' < '.' < 'B' < '\' < '_' < '~'
  const std::vector<std::string> dirs = directories(lines);
  ASSERT_EQ(dirs.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.begin() + 10),
            (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A!", "C:\\A-B", "C:\\A.B", "C:\\AB",
                                      "C:\\A\\X", "C:\\A\\X\\Y", "C:\\A_B", "C:\\A~"}));
  // A lower-case name cannot be listed as is, so its alias starts with the upper-cased "LOW".
  EXPECT_EQ(dirs[10].substr(0, 6), "C:\\LOW");  // "lower", aliased
  // Name, then extension, each filled with spaces.
  const std::vector<std::string> in_a = file_names_of(lines, "C:\\A");
  ASSERT_EQ(in_a.size(), 7u);
  // Names are compared filled to 8 columns before extensions: "A" with a blank extension and "A.B"
  // (name "A", extension "B") both have the name "A       ", which sorts before "A!      ", so
  // "A", "A.B", "A.C" come first.
  EXPECT_EQ(std::vector<std::string>(in_a.begin(), in_a.begin() + 5),
            (std::vector<std::string>{"A", "A.B", "A.C", "A!", "AB"}));
  EXPECT_EQ(in_a[5].substr(0, 3), "MIX");  // "Mixed Case.txt", aliased
  EXPECT_EQ(in_a[6], "Z");

  // Every line in strictly ascending merge order.
  std::string last_dir;
  std::string last_file;
  for (const std::string& l : lines) {
    if (is_dir(l)) {
      std::string padded = path_of(l);
      // Paths are filled to 130 columns before comparing, the way the merge compares them.
      // last_file is cleared at every directory, so file order is checked within each directory
      // only.
      padded.resize(130, ' ');
      EXPECT_LT(last_dir, padded) << l;
      last_dir = padded;
      last_file.clear();
    } else {
      EXPECT_LT(last_file, padded_name(l)) << l;
      last_file = padded_name(l);
    }
  }
}

TEST(ScanTree, ListingsApplyCleanlyRunAfterRun) {
  TempDir dir;
  make_order_tree();
  const ScanOutcome first = run_kvscan({"-o", "RUN.TXT", "tree"}, 0);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto lines = entry_lines("RUN.TXT");
  const long long root_files = static_cast<long long>(files_of(lines, "C:\\").size());
  ApplyOutcome applied = apply_headless("RUN.TXT");
  ASSERT_EQ(applied.status, 0) << applied.log;
  // The expected additions are all entry lines except the files directly under C:\.
  EXPECT_EQ(totals_of(applied.out),
            (Totals{static_cast<long long>(lines.size()) - root_files, 0, 0}));

  // The same tree again: nothing to log.
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}, 1).status, 0);
  applied = apply_headless("RUN.TXT");
  ASSERT_EQ(applied.status, 0) << applied.log;
  EXPECT_EQ(totals_of(applied.out), (Totals{0, 0, 0}));

  // One file changed (same size), one removed, one added.
  make_file("tree/A/X/Y/F", "content 2");
  fs::remove("tree/A-B/G");
  make_file("tree/A~/a new sibling.txt", "new");
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}, 2).status, 0);
  applied = apply_headless("RUN.TXT");
  ASSERT_EQ(applied.status, 0) << applied.log;
  EXPECT_EQ(totals_of(applied.out), (Totals{1, 1, 1}));
}

TEST(ScanTree, EveryKindOfNameGetsASafeAliasAndItsRealNameInTheMap) {
  TempDir dir;
  // "readme", "README" and "ReadMe" differ only in case. The others add UTF-8, invalid bytes,
  // control characters, a backslash and a leading dot.
  const std::vector<std::string> names = {
      "Long File Name With Spaces.txt", "readme", "README", "ReadMe",
      "caf\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "bad\xFF\xFE.bin",
      "new\nline", "tab\tand\x01control", "high\x80\x9F\xA0\xFF", "a\\b", ".hidden",
  };
  for (const std::string& n : names) make_file("tree/d/" + n, n);
  make_dir("tree/\xC3\xA9t\xC3\xA9 photos/x\ny");
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}).status, 0);

  std::ifstream listing("RUN.TXT", std::ios::binary);
  std::string line;
  while (std::getline(listing, line)) {
    // Whatever the real names, every listing line stays within 255 bytes of printable ASCII.
    EXPECT_LE(line.size(), 255u);
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " in " << line;
  }
  const std::vector<std::string> lines = entry_lines("RUN.TXT");
  NameMap map;
  ASSERT_EQ(map.open("RUN.LFN", "RUN"), NameMap::Status::Opened);
  std::string d_path;
  for (const std::string& p : directories(lines))
    if (map.real_directory(p, "99999999999999") == fs::absolute("tree/d").string()) d_path = p;
  ASSERT_FALSE(d_path.empty());
  std::multiset<std::string> real_names;
  for (const std::string& l : files_of(lines, d_path)) {
    const std::string name = l.substr(8, 8), ext = l.substr(18, 3);
    // A file with no map line falls back to the name shown in the listing.
    real_names.insert(map.real_file_name(d_path, name, ext, "99999999999999").value_or(file_name_of(l)));
  }
  // A multiset comparison catches a real name that comes back twice as well as one that is lost.
  EXPECT_EQ(real_names, std::multiset<std::string>(names.begin(), names.end()));
  bool nested_found = false;
  for (const std::string& p : directories(lines))
    nested_found |= map.real_directory(p, "99999999999999") ==
                    fs::absolute("tree").string() + "/\xC3\xA9t\xC3\xA9 photos/x\ny";
  EXPECT_TRUE(nested_found);
  ASSERT_EQ(apply_headless("RUN.TXT").status, 0);
}

TEST(ScanTree, DirectoriesBeyondThePathLimitAreLeftOutWithTheirSubtreeAndNamed) {
  TempDir dir;
  make_file("tree/DEEP/LEVEL1/LEVEL2/LEVEL3/FILE3");
  make_file("tree/DEEP/LEVEL1/LEVEL2/LEVEL3/LEVEL4/LEVEL5/FILE5");
  // C:\DEEP\LEVEL1\LEVEL2\LEVEL3 is 28 characters; adding \LEVEL4 would make 35, over the limit of
  // 30. The run still writes its listing but ends with status 1.
  const ScanOutcome scan = run_kvscan({"--max-path", "30", "-o", "RUN.TXT", "tree"});
  EXPECT_EQ(scan.status, 1);
  const std::vector<std::string> dirs = directories(entry_lines("RUN.TXT"));
  EXPECT_EQ(dirs.back(), "C:\\DEEP\\LEVEL1\\LEVEL2\\LEVEL3");  // 28 characters
  // Five directories: C:\, DEEP and LEVEL1 to LEVEL3.
  EXPECT_EQ(dirs.size(), 5u);
  EXPECT_NE(scan.err.find("tree/DEEP/LEVEL1/LEVEL2/LEVEL3/LEVEL4: left out with its subtree"),
            std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("1 too deep"), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("incomplete"), std::string::npos) << scan.err;
}

TEST(ScanTree, WithEveryNameAliasedTheDefaultLimitStillHolds) {
  TempDir dir;
  std::string path = "tree";
  // Sixteen nested long names, each listed as an 8-character alias.
  for (int depth = 1; depth <= 16; ++depth) path += "/a long directory name " + std::to_string(depth);
  make_file(path + "/deepest file");
  const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"});
  EXPECT_EQ(scan.status, 1);
  // "C:\", 8 characters, then 13 times '\' and 8 characters: 128; one
  // more would make 137.
  const std::vector<std::string> dirs = directories(entry_lines("RUN.TXT"));
  EXPECT_EQ(dirs.size(), 15u);
  EXPECT_EQ(dirs.back().size(), 128u);
  EXPECT_NE(scan.err.find("a long directory name 15: left out"), std::string::npos) << scan.err;
  // A listing that left out deep directories still applies.
  ASSERT_EQ(apply_headless("RUN.TXT").status, 0);
}

std::string line_of(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& l : lines)
    if (!is_dir(l) && file_name_of(l) == name) return l;
  return "";
}

TEST(ScanTree, LinksAreListedAsFilesAndNeverFollowed) {
  TempDir dir;
  make_file("tree/README", "text");
  fs::create_symlink(".", "tree/LOOP");
  fs::create_symlink("..", "tree/UP");
  fs::create_symlink("README", "tree/LINK");
  fs::create_symlink("/nonexistent", "tree/DANGLING");
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}).status, 0);
  const std::vector<std::string> lines = entry_lines("RUN.TXT");
  EXPECT_EQ(directories(lines), std::vector<std::string>{"C:\\"});
  EXPECT_EQ(line_of(lines, "LOOP").substr(24, 10), "1         ");
  EXPECT_EQ(line_of(lines, "UP").substr(24, 10), "2         ");
  EXPECT_EQ(line_of(lines, "DANGLING").substr(24, 10), "12        ");
  const std::string before = line_of(lines, "LINK");

  // Pointed elsewhere with a target of the same length: a new check value.
  fs::remove("tree/LINK");
  // The new target has the same length as "README", so the size column stays the same while the
  // check value from column 54 must change.
  fs::create_symlink("READMF", "tree/LINK");
  ASSERT_EQ(run_kvscan({"-o", "RUN.TXT", "tree"}, 1).status, 0);
  const std::string after = line_of(entry_lines("RUN.TXT"), "LINK");
  EXPECT_EQ(after.substr(24, 10), before.substr(24, 10));
  EXPECT_NE(after.substr(54), before.substr(54));
}

TEST(ScanTree, FifosAndSocketsGetAWordAndAreNeverOpened) {
  TempDir dir;
  make_dir("tree");
  ASSERT_EQ(mkfifo("tree/PIPE", 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "tree/SOCK");
  // bind creates the socket file in the tree.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"});  // would hang opening the FIFO
  close(sock);
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<std::string> lines = entry_lines("RUN.TXT");
  EXPECT_EQ(line_of(lines, "PIPE"), "  F     PIPE            FIFO");
  EXPECT_EQ(line_of(lines, "SOCK"), "  F     SOCK            SOCKET");
}

TEST(ScanTree, UnreadableFilesAndDirectoriesAreListedWithAWordNamedAndCounted) {
  TempDir dir;
  make_file("tree/OPEN/FILE", "x");
  make_file("tree/LOCKED/HIDDEN", "x");
  make_file("tree/OPEN/SECRET", "x");
  // Neither the directory LOCKED nor the file SECRET can be read by the unprivileged child; the
  // temporary directory stays writable for RUN.TXT and err.txt.
  fs::permissions("tree/LOCKED", fs::perms::none);
  fs::permissions("tree/OPEN/SECRET", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  const int status = as_ordinary_user([] {
    const ScanOutcome scan = run_kvscan({"-o", "RUN.TXT", "tree"});
    std::ofstream("err.txt") << scan.err;
    return scan.status;
  });
  // LOCKED gets its permissions back after the run.
  fs::permissions("tree/LOCKED", fs::perms::owner_all);
  EXPECT_EQ(status, 1);
  const std::string err = dir.read("err.txt");
  const std::vector<std::string> lines = entry_lines("RUN.TXT");
  // An unreadable directory keeps its directory line, followed by a single "<DIR>" line marked
  // DENIED.
  EXPECT_EQ(files_of(lines, "C:\\LOCKED"), std::vector<std::string>{"  F     <DIR>           DENIED"});
  EXPECT_EQ(line_of(lines, "SECRET"), "  F     SECRET          DENIED");
  // The readable file beside SECRET is still listed with its size, 1.
  EXPECT_EQ(line_of(lines, "FILE").substr(24, 2), "1 ");
  EXPECT_NE(err.find("tree/LOCKED: cannot read the directory: Permission denied"), std::string::npos) << err;
  EXPECT_NE(err.find("tree/OPEN/SECRET: cannot read: Permission denied"), std::string::npos) << err;
  EXPECT_NE(err.find("2 unreadable"), std::string::npos) << err;
  EXPECT_NE(err.find("incomplete"), std::string::npos) << err;
}

TEST(ScanTree, ExcludePatternsMatchNamesOrWholePaths) {
  TempDir dir;
  for (const char* f : {"KEEP.TXT", "DROP.TMP", "CACHE/X", "SUB/CACHE/Y", "SUB/KEEP/Z"}) make_file("tree/" + std::string(f));
  ASSERT_EQ(run_kvscan({"--exclude", "*.TMP", "--exclude=*/SUB/CACHE", "-o", "RUN.TXT", "tree"}).status, 0);
  const std::vector<std::string> lines = entry_lines("RUN.TXT");
  EXPECT_EQ(directories(lines),
            (std::vector<std::string>{"C:\\", "C:\\CACHE", "C:\\SUB", "C:\\SUB\\KEEP"}));
  EXPECT_EQ(file_names_of(lines, "C:\\"), std::vector<std::string>{"KEEP.TXT"});
}

TEST(ScanTree, QuickCheckValuesFollowMetadataAndStayPutWhenNothingChanged) {
  TempDir dir;
  make_file("tree/F", "same content");
  auto check_of = [](const std::vector<std::string>& args, int run) {
    EXPECT_EQ(run_kvscan(args, run).status, 0);
    // The check value starts at column 54 of a file line.
    return line_of(entry_lines("RUN.TXT"), "F").substr(54);
  };
  const std::vector<std::string> quick = {"--quick", "-o", "RUN.TXT", "tree"};
  const std::vector<std::string> full = {"-o", "RUN.TXT", "tree"};
  // Each scan uses a new run number, so every listing is stamped as a newer run.
  const std::string quick_before = check_of(quick, 0), full_before = check_of(full, 1);
  // A quick scan of an untouched file gives the same check value again.
  EXPECT_EQ(check_of(quick, 2), quick_before);

  // The modification time moves by a nanosecond; content and size stay.
  struct stat st {};
  ASSERT_EQ(stat("tree/F", &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Adding one nanosecond, wrapped modulo one second, changes only the modification time. The
  // quick value must change with it; the full value, which follows content, must not.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, "tree/F", times, 0), 0);
  EXPECT_NE(check_of(quick, 3), quick_before);
  EXPECT_EQ(check_of(full, 4), full_before);
}

TEST(ScanTree, OneFileSystemListsAMountPointButNotItsContent) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  // UNDER lies in the directory that the tmpfs mount covers; ONTOP is created on the mounted file
  // system.
  make_file("tree/MNT/UNDER");
  if (mount("kvscan-test", "tree/MNT", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount";
  make_file("tree/MNT/ONTOP");
  const ScanOutcome one = run_kvscan({"-x", "-o", "RUN.TXT", "tree"});
  const std::vector<std::string> one_fs = entry_lines("RUN.TXT");
  const ScanOutcome all = run_kvscan({"-o", "RUN.TXT", "tree"});
  const std::vector<std::string> all_fs = entry_lines("RUN.TXT");
  // Unmounted before any ASSERT can end the test early.
  umount("tree/MNT");
  ASSERT_EQ(one.status, 0) << one.err;
  // With -x the mount point is listed but has no files; without it, only ONTOP shows under MNT.
  EXPECT_EQ(directories(one_fs), (std::vector<std::string>{"C:\\", "C:\\MNT"}));
  EXPECT_TRUE(files_of(one_fs, "C:\\MNT").empty());
  EXPECT_EQ(file_names_of(all_fs, "C:\\MNT"), std::vector<std::string>{"ONTOP"});
}

TEST(ScanTree, EntriesThatVanishWhileScannedAreSkipped) {
  TempDir dir;
  make_file("tree/GONE.TXT", "soon gone");
  make_file("tree/STAYS.TXT", "stays");
  make_file("tree/SUBDIR/X");
  // The walk and the hash pool are driven directly, so that entries can be removed between listing
  // a directory and reading its files.
  scan::WalkRules rules;
  rules.root = "tree";
  rules.root_real_path = fs::absolute("tree");
  rules.read_content = true;
  scan::TreeWalk walk(rules);
  std::string error;
  ASSERT_TRUE(walk.start(error)) << error;
  std::unique_ptr<scan::ScannedDirectory> root = walk.next();
  ASSERT_NE(root, nullptr);
  // The two files are GONE.TXT and STAYS.TXT, with GONE.TXT first.
  ASSERT_EQ(root->files.size(), 2u);

  // Gone after it was listed, before its content is read; a directory
  // gone before its turn.
  fs::remove("tree/GONE.TXT");
  fs::remove_all("tree/SUBDIR");
  scan::HashPool pool(2);
  pool.submit(*root);
  // submit queues the directory's files on the pool's two threads, and wait returns once they are
  // read.
  pool.wait(*root);
  EXPECT_EQ(root->files[0].kind, scan::FileKind::Vanished);
  EXPECT_EQ(root->files[1].kind, scan::FileKind::Regular);
  // SUBDIR was removed before its turn, so the walk ends and counts one vanished directory.
  EXPECT_EQ(walk.next(), nullptr);
  EXPECT_EQ(walk.vanished(), 1u);
}

TEST(CheckContent, AFileThatGrowsIsCheckedAsListedAndOneThatShrinksIsReadAgain) {
  TempDir dir;
  make_file("F", "0123456789");
  const int here = open(".", O_RDONLY | O_DIRECTORY);
  // A 4-byte buffer makes each check take several reads.
  std::vector<char> buffer(4);  // several reads per file
  // Told to expect 6 bytes of a 10-byte file, the check reads and sums only the first 6. Told to
  // expect 25, it reads to end of file and reports the 10 bytes that are there.
  const scan::ContentCheck grown = scan::check_content(here, "F", 6, buffer);
  EXPECT_EQ(grown.size, 6u);
  EXPECT_EQ(grown.check, scan::text_check("012345"));
  const scan::ContentCheck shrunk = scan::check_content(here, "F", 25, buffer);
  EXPECT_EQ(shrunk.outcome, scan::ContentCheck::Outcome::Read);
  EXPECT_EQ(shrunk.size, 10u);
  EXPECT_EQ(shrunk.check, scan::text_check("0123456789"));
  // A file that does not exist counts as vanished.
  EXPECT_EQ(scan::check_content(here, "NOTHERE", 1, buffer).outcome,
            scan::ContentCheck::Outcome::Vanished);
  close(here);
}

}  // namespace
}  // namespace kv::test
