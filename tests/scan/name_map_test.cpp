// The long-name map: written by kvscan's writer, read by the programs'
// reader; only growing; damage and foreign maps recognised.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/name_map.h"
#include "scan/name_map_writer.h"
#include "support/temp_dir.h"

namespace kv::scan {
namespace {

using test::TempDir;

// The history name every map in these tests belongs to, and the map's file name.
const std::string HISTORY = "HOME";
const std::string MAP = "HOME.LFN";

// Writes the map MAP: the lines of the map already there plus `names`.
void write_map(const std::vector<std::pair<std::string, std::string>>& names, const std::string& stamp) {
  NameMap old;
  // On a first write the map does not exist yet; any status other than Damaged lets the writer
  // carry the old lines over.
  ASSERT_NE(old.open(MAP, HISTORY), NameMap::Status::Damaged);
  NameMapWriter writer;
  for (const auto& [key, name] : names) writer.add(key, name);
  OutputFile out;
  ASSERT_TRUE(out.create(MAP, {}));
  // The writer writes the old map's lines together with the added names into the new output,
  // stamping the new ones with this run.
  ASSERT_TRUE(writer.write(old, stamp, HISTORY, out));
  old.close();
  // The new map replaces the old one only at commit, after the old one has been closed.
  ASSERT_TRUE(out.commit()) << out.error();
}

// The problem text from open is printed when the status differs from the expected one.
NameMap open_map(NameMap::Status expected = NameMap::Status::Opened) {
  NameMap map;
  std::string problem;
  EXPECT_EQ(map.open(MAP, HISTORY, &problem), expected) << problem;
  return map;
}

// The names cover UTF-8, invalid bytes, a newline, a tab, a backslash, control bytes and DEL.
const std::string ODD_NAMES[] = {
    "Long File Name.txt", "caf\xC3\xA9", "bad\xFF\xFE", "new\nline", "tab\there", "back\\slash",
    "\x01\x7F", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
};

TEST(NameMap, EveryRealNameComesBackByteForByte) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> names = {{"C:\\", "/home/ann"}};
  for (std::size_t i = 0; i < std::size(ODD_NAMES); ++i)
    names.push_back({"C:\\DIR" + std::to_string(i), ODD_NAMES[i]});
  write_map(names, "20240314091500");

  NameMap map = open_map();
  // Each key here was added once, so the map holds one line per key.
  EXPECT_EQ(map.entries(), names.size());
  // Each real name must come back byte for byte through the map, invalid UTF-8 and control bytes
  // included.
  for (const auto& [key, name] : names) EXPECT_EQ(map.name_of(key, "20240314091500"), name) << key;
  EXPECT_EQ(map.name_of("C:\\NOTHERE", "20240314091500"), std::nullopt);
}

TEST(NameMap, RealPathsJoinTheRootAndEachComponentsRealName) {
  TempDir dir;
  write_map({{"C:\\", "/home/ann"},
             {"C:\\DOCUM~AB", "Documents"},
             {"C:\\DOCUM~AB\\PHO12345", "photos 2024"},
             {"C:\\DOCUM~AB\\PHO12345\\IMG0ABCD.JPE", "IMG_0001.jpeg"},
             {"D:\\", "/"}},
            "20240314091500");
  NameMap map = open_map();
  const std::string stamp = "20240314091500";
  EXPECT_EQ(map.real_directory("C:\\", stamp), "/home/ann");
  // Trailing fill spaces in the path are ignored. The real path joins the drive root's name and
  // each component's name with '/'.
  EXPECT_EQ(map.real_directory("C:\\DOCUM~AB\\PHO12345       ", stamp), "/home/ann/Documents/photos 2024");
  // A component without a line is a plain 8.3 name: its own real name.
  EXPECT_EQ(map.real_directory("C:\\DOCUM~AB\\KEPT", stamp), "/home/ann/Documents/KEPT");
  // A root of "/" is joined without doubling the slash.
  EXPECT_EQ(map.real_directory("D:\\ETC", stamp), "/ETC");
  // A drive with no root line has no real directory.
  EXPECT_EQ(map.real_directory("E:\\ETC", stamp), std::nullopt);
  EXPECT_EQ(map.real_file_name("C:\\DOCUM~AB\\PHO12345", "IMG0ABCD", "JPE", stamp), "IMG_0001.jpeg");
  // Unlike a directory component, a file without a line gives no name; callers fall back to its
  // 8.3 name.
  EXPECT_EQ(map.real_file_name("C:\\DOCUM~AB\\PHO12345", "KEPT    ", "   ", stamp), std::nullopt);
}

TEST(NameMap, ItOnlyGrowsAndEachEventSeesTheNameOfItsOwnRun) {
  TempDir dir;
  write_map({{"C:\\", "/home/ann"}, {"C:\\A1234567", "alpha"}}, "20240101000000");
  // The next run sees the same names again, one new name, and the drive
  // root moved to another tree.
  write_map({{"C:\\", "/srv/ann"}, {"C:\\A1234567", "alpha"}, {"C:\\B1234567", "beta"}},
            "20240201000000");
  NameMap map = open_map();
  EXPECT_EQ(map.entries(), 4u);
  EXPECT_EQ(map.name_of("C:\\", "20240115000000"), "/home/ann");
  EXPECT_EQ(map.name_of("C:\\", "20240201000000"), "/srv/ann");
  // An event older than every line of its key still gets the earliest name.
  EXPECT_EQ(map.name_of("C:\\", "19990101000000"), "/home/ann");
  EXPECT_EQ(map.name_of("C:\\A1234567", "20240301000000"), "alpha");

  // A run that no longer sees alpha keeps it in the map.
  write_map({{"C:\\", "/srv/ann"}}, "20240301000000");
  NameMap again = open_map();
  // The third run's only name equals C:\'s latest one, so nothing is added and the count stays at
  // 4.
  EXPECT_EQ(again.entries(), 4u);
  EXPECT_EQ(again.name_of("C:\\A1234567", "20240301000000"), "alpha");
}

TEST(NameMap, LookUpsInALargeMapFindEveryKeyAndNoOther) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> names;
  // 50000 keys spread over 97 directories; every seventh is looked up, along with a near miss made
  // by appending "X".
  for (int i = 0; i < 50000; ++i)
    names.push_back({"C:\\D" + std::to_string(i % 97) + "\\F" + std::to_string(i), "file " + std::to_string(i)});
  write_map(names, "20240314091500");
  NameMap map = open_map();
  for (int i = 0; i < 50000; i += 7) {
    const auto& [key, name] = names[static_cast<std::size_t>(i)];
    ASSERT_EQ(map.name_of(key, "20240314091500"), name) << key;
    ASSERT_EQ(map.name_of(key + "X", "20240314091500"), std::nullopt) << key;
  }
  // "A" sorts before every key, which all begin with 'C', and "~" sorts after them all, so lookups
  // at both ends of the map find nothing.
  EXPECT_EQ(map.name_of("A", "20240314091500"), std::nullopt);
  EXPECT_EQ(map.name_of("~", "20240314091500"), std::nullopt);
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

TEST(NameMap, DamagedAndForeignMapsAreRecognisedWithAReason) {
  TempDir dir;
  write_map({{"C:\\", "/home/ann"}, {"C:\\A1234567", "alpha"}, {"C:\\B1234567", "beta"}},
            "20240101000000");
  const std::string good = dir.read(MAP);
  // The offset just past the first line, where the header ends and the body begins.
  const std::size_t body = good.find('\n') + 1;

  struct Case {
    const char* what;
    std::string bytes;
    NameMap::Status status;
    const char* reason;
  };
  std::string flipped = good;
  // Toggling bit 0x20 of a byte in the body changes its case or character, which only the checksum
  // can catch.
  flipped[body + 5] ^= 0x20;
  std::string other_history = good;
  other_history.replace(other_history.find("history=HOME"), 12, "history=WORK");
  std::string other_version = good;
  // The first 11 bytes are overwritten with a header naming version 2.
  other_version.replace(0, 11, "KVNAMEMAP 2");
  std::string fewer_entries = good;
  // The count claims 2 while 3 lines follow; nine characters is the length of "entries=3".
  fewer_entries.replace(fewer_entries.find("entries=3"), 9, "entries=2");
  const Case cases[] = {
      {"a changed byte", flipped, NameMap::Status::Damaged, "checksum"},
      {"a cut-off end", good.substr(0, good.size() - 4), NameMap::Status::Damaged, "checksum"},
      {"no header", good.substr(body), NameMap::Status::Damaged, "not a long-name map"},
      {"an empty file", "", NameMap::Status::Damaged, "not a long-name map"},
      {"another version", other_version, NameMap::Status::Damaged, "another version"},
      {"a wrong count", fewer_entries, NameMap::Status::Damaged, "entries"},
      {"a map of another history", other_history, NameMap::Status::Foreign, "WORK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(MAP, c.bytes);
    NameMap map;
    std::string problem;
    EXPECT_EQ(map.open(MAP, HISTORY, &problem), c.status);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    // A failed open leaves the map closed, and lookups on it find nothing.
    EXPECT_FALSE(map.is_open());
    EXPECT_EQ(map.name_of("C:\\A1234567", "20240101000000"), std::nullopt);
  }
  NameMap none;
  // A map that does not exist is Missing, which is a separate status from Damaged.
  EXPECT_EQ(none.open("NOTHERE.LFN", HISTORY), NameMap::Status::Missing);
}

TEST(PrintableName, KeepsValidUtf8AndEscapesInvalidBytesAndControlCharacters) {
  // Valid UTF-8 is kept, and each byte that does not belong to a valid sequence is shown as \x
  // with two uppercase hex digits: a stray byte, a cut-off sequence, an overlong form and an
  // encoded surrogate. C0 controls, DEL and the C1 control U+0085 (bytes C2 85) are escaped as
  // well, even though they are valid UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"bad\xFF", "bad\\xFF"},
      {"cut\xC3", "cut\\xC3"},
      {"over\xC0\xAF", "over\\xC0\\xAF"},          // overlong '/'
      {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
      {"new\nline\t", "new\\x0Aline\\x09"},
      {"del\x7F c1\xC2\x85", "del\\x7F c1\\xC2\\x85"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(printable_name(raw), shown) << shown;
}

}  // namespace
}  // namespace kv::scan
