// Base file reading and recognition on small fixture files.
#include "model/base_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "db/io.h"
#include "model/history_schema.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::TempDir;

const std::string HEADER =
    "THE TALLIMORE  STARTED AT 14:05:09 ON   06/30/1994 ALL DRIVES     .\n";

// A header line with one column replaced.
std::string header_with(int column, char c) {
  std::string h = HEADER;
  h[static_cast<std::size_t>(column)] = c;
  return h;
}

std::vector<std::string> read_all(const std::string& path) {
  BaseFileReader reader;
  EXPECT_TRUE(reader.open(path));
  std::vector<std::string> lines;
  BaseLine line;
  while (reader.read(line)) lines.emplace_back(line.text, static_cast<std::size_t>(line.length));
  return lines;
}

TEST(BaseFileHeader, FixtureHeaderPassesTheTest) {
  ASSERT_EQ(HEADER[66], '.');
  ASSERT_EQ(HEADER.substr(0, 26), std::string(HEADER_TEXT));
}

struct RecognitionCase {
  const char* name;
  std::string content;
  RecognitionResult expected;
};

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(Recognition, GivesTheResult) {
  TempDir dir;
  schema_reset();
  dir.write("RUN1.TXT", GetParam().content);
  std::string name = "RUN1.TXT";
  EXPECT_EQ(recognise_base_file(name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recognition,
    ::testing::Values(
        RecognitionCase{"header_on_line_1", HEADER + "D       C:\\\n", BASE_RECOGNISED},
        RecognitionCase{"header_on_line_2", "any text\n" + HEADER, BASE_RECOGNISED},
        RecognitionCase{"header_on_line_3", "one\ntwo\n" + HEADER, BASE_NO_HEADER},
        RecognitionCase{"empty_file", "", BASE_NO_HEADER},
        RecognitionCase{"one_line_not_a_header", "hello\n", BASE_NO_HEADER},
        RecognitionCase{"header_without_newline", HEADER.substr(0, 67), BASE_RECOGNISED},
        RecognitionCase{"crlf_header", HEADER.substr(0, 67) + "\r\n", BASE_RECOGNISED},
        RecognitionCase{"column_66_not_dot", header_with(66, 'x'), BASE_NO_HEADER},
        RecognitionCase{"column_28_not_colon", header_with(28, '-'), BASE_NO_HEADER},
        RecognitionCase{"column_31_not_colon", header_with(31, '-'), BASE_NO_HEADER},
        RecognitionCase{"column_42_not_slash", header_with(42, '-'), BASE_NO_HEADER},
        RecognitionCase{"column_45_not_slash", header_with(45, '-'), BASE_NO_HEADER},
        RecognitionCase{"text_differs", header_with(4, 't'), BASE_NO_HEADER},
        // Only the first 26 characters are compared, never "***".
        RecognitionCase{"after_at_not_stars", header_with(26, '1'), BASE_RECOGNISED},
        RecognitionCase{"short_header_line", HEADER.substr(0, 40) + "\n", BASE_NO_HEADER},
        RecognitionCase{"nul_in_header", header_with(10, '\0'), BASE_NO_HEADER},
        RecognitionCase{"high_bytes_line_1", "\xff\xfe\x80\n" + HEADER, BASE_RECOGNISED}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Recognition, MissingFileCannotBeOpened) {
  TempDir dir;
  std::string name = "NOPE.TXT";
  EXPECT_EQ(recognise_base_file(name), BASE_CANNOT_OPEN);
  // A directory of that name is no file to read either: it cannot be
  // opened, rather than being a file without a header.
  ASSERT_TRUE(std::filesystem::create_directory("RUNS.TXT"));
  name = "RUNS.TXT";
  EXPECT_EQ(recognise_base_file(name), BASE_CANNOT_OPEN);
  BaseFileReader reader;
  EXPECT_FALSE(reader.open("RUNS.TXT"));
  EXPECT_FALSE(reader.is_open());
}

// A name beginning with '.' leaves an empty history name: recognition
// refuses it and derives no names, so no program reaches ".D01" ... ".X31".
TEST(Recognition, ANameThatLeavesNoHistoryNameDerivesNone) {
  TempDir dir;
  dir.write(".A.TXT", HEADER);
  std::filesystem::create_directory("runs");
  dir.write("runs/.A.TXT", HEADER);
  for (const char* typed : {".A.TXT", "runs/.A.TXT"}) {
    schema_reset();
    std::string name = typed;
    EXPECT_EQ(recognise_base_file(name), BASE_NO_HISTORY_NAME) << typed;
    EXPECT_EQ(history_schema().file_names[0], "") << typed;
  }
}

// A directory part says where the base file and its history are; a DOS
// directory part (backslashes) is dropped, the file then looked for in the
// directory the rest names.
TEST(Recognition, TheHistoryIsBesideTheBaseFile) {
  TempDir dir;
  dir.write("RUN1.TXT", HEADER);
  std::filesystem::create_directories("runs/deep");
  dir.write("runs/RUN1.TXT", HEADER);
  dir.write("runs/deep/RUN2.TXT", HEADER);
  struct Case {
    std::string typed;
    std::string left;  // the file read
    std::string d01;   // the history's first file
  };
  const std::string abs = dir.path() + "/runs/RUN1.TXT";
  for (const Case& c : {Case{"C:\\RUNS\\RUN1.TXT", "RUN1.TXT", "RUN1.D01"},
                        Case{"runs/RUN1.TXT", "runs/RUN1.TXT", "runs/RUN1.D01"},
                        Case{"runs/C:\\X\\RUN1.TXT", "runs/RUN1.TXT", "runs/RUN1.D01"},
                        Case{"runs/deep/../deep/RUN2.TXT", "runs/deep/../deep/RUN2.TXT", "runs/deep/../deep/RUN2.D01"},
                        Case{abs, abs, dir.path() + "/runs/RUN1.D01"}}) {
    SCOPED_TRACE(c.typed);
    schema_reset();
    std::string name = c.typed;
    EXPECT_EQ(recognise_base_file(name), BASE_RECOGNISED);
    EXPECT_EQ(name, c.left);
    EXPECT_EQ(history_schema().file_names[0], c.d01);
    EXPECT_EQ(db_dictionary().files[FILE_SPACE].keys[0].key_file_name,
              c.d01.substr(0, c.d01.size() - 3) + "X31");
    EXPECT_EQ(history_schema().history_name, c.d01.find("RUN2") != std::string::npos ? "RUN2" : "RUN1");
  }
  // A directory that does not hold the file is no fallback to this one.
  for (const char* typed : {"/nowhere/at/all/RUN1.TXT", "runs/deep/RUN1.TXT", "runs/"}) {
    std::string name = typed;
    EXPECT_EQ(recognise_base_file(name), BASE_CANNOT_OPEN) << typed;
  }
}

TEST(BaseName, Reduction) {
  struct Case {
    const char* typed;
    const char* reduced;
  };
  for (const Case& c : {Case{"C:\\RUNS\\RUN1.TXT", "RUN1.TXT"}, Case{"\\RUN1.TXT", "\\RUN1.TXT"},
                        Case{"RUN1.TXT", "RUN1.TXT"}, Case{"/RUN1.TXT", "RUN1.TXT"},
                        Case{"a/b\\c.txt", "c.txt"}, Case{"dir/", ""},
                        Case{"dir/\\RUN1.TXT", "\\RUN1.TXT"}}) {
    std::string name = c.typed;
    reduce_base_name(name);
    EXPECT_EQ(name, c.reduced) << c.typed;
  }
}

TEST(BaseName, HistoryNameAndTheSevenFiles) {
  EXPECT_EQ(history_name_of("RUN1.TXT"), "RUN1");
  EXPECT_EQ(history_name_of("A.B.C"), "A");
  EXPECT_EQ(history_name_of("NODOT"), "NODOT");
  EXPECT_EQ(history_name_of("a-very-long-listing-name.txt"), "a-very-long-listing-name");
  schema_reset();
  derive_history_names("A.B.C");
  const std::vector<std::string> expected = {"A.D01", "A.D02", "A.D03", "A.X11",
                                             "A.X12", "A.X21", "A.X31"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(history_schema().file_names[i], expected[i]);
  EXPECT_EQ(db_dictionary().files[FILE_COMMENT].data_file_name, "A.D02");
  EXPECT_EQ(db_dictionary().files[FILE_SPACE].keys[0].key_file_name, "A.X31");
}

// The files the engine opens and creates are the files the existence test
// and the width adoption look at, whatever the history name, an empty one
// (a base file named ".TXT") included.
TEST(BaseName, TheDictionaryNamesTheSevenFilesOfTheSchema) {
  for (const char* base : {"RUN1.TXT", ".TXT", "NODOT", "a-very-long-listing-name.txt"}) {
    SCOPED_TRACE(base);
    schema_reset();
    derive_history_names(base);
    const HistorySchema& s = history_schema();
    const DbDictionary& d = db_dictionary();
    EXPECT_EQ(d.files[FILE_HISTORY].data_file_name, s.file_names[0]);
    EXPECT_EQ(d.files[FILE_COMMENT].data_file_name, s.file_names[1]);
    EXPECT_EQ(d.files[FILE_SPACE].data_file_name, s.file_names[2]);
    EXPECT_EQ(d.files[FILE_HISTORY].keys[0].key_file_name, s.file_names[3]);
    EXPECT_EQ(d.files[FILE_HISTORY].keys[1].key_file_name, s.file_names[4]);
    EXPECT_EQ(d.files[FILE_COMMENT].keys[0].key_file_name, s.file_names[5]);
    EXPECT_EQ(d.files[FILE_SPACE].keys[0].key_file_name, s.file_names[6]);
  }
  EXPECT_EQ(history_schema().file_names[0], "a-very-long-listing-name.D01");
  schema_reset();
  derive_history_names(".TXT");
  EXPECT_EQ(db_dictionary().files[FILE_HISTORY].data_file_name, ".D01");
}

TEST(BaseFileReader, LongLinesAreReadInPiecesOf255) {
  TempDir dir;
  const std::string long_line(299, 'x');
  const std::string exact(255, 'y');
  dir.write("L.TXT", long_line + "\n" + exact + "\nlast");
  std::vector<std::string> lines = read_all("L.TXT");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], std::string(44, 'x'));
  // 255 characters fill a piece; the newline then reads as an empty line.
  EXPECT_EQ(lines[2], exact);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "last");
}

TEST(BaseFileReader, CarriageReturnBeforeNewlineIsDropped) {
  TempDir dir;
  dir.write("C.TXT", "one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(read_all("C.TXT"), (std::vector<std::string>{"one", "two\rthree", ""}));
}

// A listing of several megabytes is read through a buffer of one: lines of
// every length class, with LF and CR LF, come out in the same pieces
// wherever the buffer's edges fall.
TEST(BaseFileReader, PiecesAreTheSameAcrossTheReadBuffer) {
  TempDir dir;
  const int lengths[] = {0, 1, 80, 253, 254, 255, 256, 300, 509, 510};
  std::string file;
  std::vector<std::string> expected;
  for (int n = 0; file.size() < 3u * 1024 * 1024; ++n) {
    const int length = lengths[n % 10];
    std::string text(static_cast<std::size_t>(length), static_cast<char>('a' + n % 26));
    if (length > 0) text[0] = static_cast<char>('0' + n % 10);  // tells neighbours apart
    file += text + (n % 3 == 0 ? "\r\n" : "\n");
    // Pieces of 255; what is left (empty when nothing is) ends the line.
    std::size_t at = 0;
    for (; text.size() - at >= 255; at += 255) expected.push_back(text.substr(at, 255));
    expected.push_back(text.substr(at));
  }
  dir.write("BIG.TXT", file);
  const std::vector<std::string> lines = read_all("BIG.TXT");
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "piece " << i;
}

// A read that fails is no end of the listing: the lines read before it
// come, then read() stops with the cause in error(), which a true end
// leaves 0.
TEST(BaseFileReader, AFailedReadIsToldApartFromTheEnd) {
  TempDir dir;
  dir.write("E.TXT", "one\ntwo\n");
  BaseFileReader reader;
  ASSERT_TRUE(reader.open("E.TXT"));
  io_fail_reads(2, false);  // the read after the file's bytes, which would meet the end
  BaseLine line;
  std::vector<std::string> lines;
  while (reader.read(line)) lines.emplace_back(line.text);
  io_clear_faults();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(reader.error(), EIO);
  ASSERT_TRUE(reader.open("E.TXT"));
  while (reader.read(line)) {
  }
  EXPECT_EQ(reader.error(), 0);
}

TEST(BaseFileReader, ColumnsPastTheEndAndAfterNulReadAsSpaces) {
  TempDir dir;
  dir.write("N.TXT", std::string("  F     AB\0CD   EXT\n", 20) + "D       C:\\DOS\n");
  BaseFileReader reader;
  ASSERT_TRUE(reader.open("N.TXT"));
  BaseLine line;
  ASSERT_TRUE(reader.read(line));
  EXPECT_TRUE(line.is_file());
  EXPECT_EQ(line.columns(base_cols::FILE_NAME, 8), "AB      ");
  EXPECT_EQ(line.columns(base_cols::FILE_EXT, 3), "   ");
  EXPECT_EQ(line.at(200), ' ');
  ASSERT_TRUE(reader.read(line));
  EXPECT_TRUE(line.is_directory());
  EXPECT_EQ(line.columns(base_cols::DIR_PATH, 8), "C:\\DOS  ");
  EXPECT_FALSE(reader.read(line));
}

TEST(BaseFileReader, LineKinds) {
  struct Case {
    std::string text;
    bool directory;
    bool file;
  };
  for (const Case& c : {Case{"D       C:\\", true, false}, Case{"  F     A", false, true},
                        Case{"D F", true, false}, Case{"", false, false},
                        Case{"Total files: 3", false, false}, Case{"d       c:", false, false}}) {
    BaseLine line;
    line.length = static_cast<int>(c.text.size());
    c.text.copy(line.text, c.text.size());
    EXPECT_EQ(line.is_directory(), c.directory) << c.text;
    EXPECT_EQ(line.is_file(), c.file) << c.text;
  }
}

}  // namespace
}  // namespace kv
