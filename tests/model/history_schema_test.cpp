// The history's schema: the path width read back from NAME.D01, the
// dictionary lengths it implies, and key builders that agree with the
// access layer's own key building.
#include "model/history_schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "model/base_file.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using test::TempDir;

// A header line for RUN1.TXT that recognise_base_file accepts, as the no_history case shows: with
// no RUN1.D01 beside it, the result is BASE_RECOGNISED.
const std::string HEADER =
    "THE TALLIMORE  STARTED AT 14:05:09 ON   06/30/1994 ALL DRIVES     .\n";

// A record file header: free_head 0, next_number 1, record_length.
std::string d01_header(int record_length) {
  // Ten bytes, all NUL except those set below. A header shorter than this (the truncated_header
  // case gives 5) cannot hold the record length at bytes 8 and 9.
  std::string h(10, '\0');
  h[4] = 1;
  // Record length in little-endian order: 201 gives byte 8 = 0xC9 and byte 9 = 0. 0xFFF0 gives
  // 0xF0 then 0xFF, which is -16 when read as a signed 16-bit value, as the negative case has it.
  h[8] = static_cast<char>(record_length & 0xFF);
  h[9] = static_cast<char>((record_length >> 8) & 0xFF);
  return h;
}

// One recognition case. name becomes the test's suffix; width is the path width expected after
// recognition, whether it was adopted or left at its default.
struct WidthCase {
  const char* name;
  std::string d01;  // "" = no NAME.D01
  RecognitionResult result;
  int width;
};

class AdoptWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(AdoptWidth, FromTheRecordFileHeader) {
  TempDir dir;
  // The path width and the dictionary are state shared by every test, so each case starts from the
  // reset schema rather than from the width an earlier case adopted.
  schema_reset();
  dir.write("RUN1.TXT", HEADER);
  if (!GetParam().d01.empty()) dir.write("RUN1.D01", GetParam().d01);
  std::string name = "RUN1.TXT";
  EXPECT_EQ(recognise_base_file(name), GetParam().result);
  const int w = GetParam().width;
  EXPECT_EQ(path_width(), w);
  const DbDictionary& d = db_dictionary();
  // Each length is a base plus the width: at width 30 a history record is 101 and a comment record
  // 772. The disk-space file does not depend on the path, so its 30 and 15 stay fixed.
  EXPECT_EQ(d.files[FILE_HISTORY].record_length, 71 + w);
  EXPECT_EQ(d.files[FILE_COMMENT].record_length, 742 + w);
  EXPECT_EQ(d.files[FILE_SPACE].record_length, 30);
  EXPECT_EQ(d.files[FILE_HISTORY].keys[0].key_length, 25 + w);
  EXPECT_EQ(d.files[FILE_HISTORY].keys[1].key_length, 25 + w);
  EXPECT_EQ(d.files[FILE_COMMENT].keys[0].key_length, 25 + w);
  EXPECT_EQ(d.files[FILE_SPACE].keys[0].key_length, 15);
}

// The width is the record length minus 71: 201 gives 130 and 87 gives 16. 86 would give 15 and 202
// would give 131, outside 16..130, so these are reported as damaged and the width stays 130.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdoptWidth,
    ::testing::Values(WidthCase{"no_history", "", BASE_RECOGNISED, 130},
                      WidthCase{"width_130", d01_header(201), BASE_RECOGNISED, 130},
                      WidthCase{"width_30", d01_header(101), BASE_RECOGNISED, 30},
                      WidthCase{"width_16", d01_header(87), BASE_RECOGNISED, 16},
                      // Impossible widths are refused, not adopted.
                      WidthCase{"width_15", d01_header(86), BASE_HISTORY_DAMAGED, 130},
                      WidthCase{"width_131", d01_header(202), BASE_HISTORY_DAMAGED, 130},
                      WidthCase{"negative", d01_header(0xFFF0), BASE_HISTORY_DAMAGED, 130},
                      WidthCase{"truncated_header", std::string(5, '\0'), BASE_HISTORY_DAMAGED,
                                130}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The second call recomputes from the base lengths instead of adding to the first: 71 + 60 = 131
// and 25 + 60 = 85.
TEST(PathWidth, SetForANewHistoryStartsFrom130EachTime) {
  schema_reset();
  set_path_width(40);
  set_path_width(60);
  EXPECT_EQ(path_width(), 60);
  EXPECT_EQ(db_dictionary().files[FILE_HISTORY].record_length, 131);
  EXPECT_EQ(db_dictionary().files[FILE_HISTORY].keys[0].key_length, 85);
}

TEST(Records, FieldsAreFilledToTheirWidthWithANul) {
  char field[12];
  // Filling with 'z' makes any byte that set_field leaves untouched show up in the comparisons.
  std::memset(field, 'z', sizeof field);
  set_field(field, 10, "ABC");
  // Short text is padded with spaces to the width, with a NUL right after it. Longer text is cut
  // to the width, as "TOOL" shows.
  EXPECT_EQ(std::string(field, 11), std::string("ABC       \0", 11));
  set_field(field, 4, "TOOLONGTEXT");
  EXPECT_EQ(std::string(field, 5), std::string("TOOL\0", 5));
  // The optional fourth argument replaces the space as the fill character. An empty text then
  // gives eight '0's, and STREQ shows the NUL at index 8.
  set_field(field, 8, "", '0');
  EXPECT_STREQ(field, "00000000");
}

// Builds a history record with every key field set.
HistoryRecord sample_record(int w) {
  HistoryRecord r;
  // Cleared first so that every byte not set below has a defined value before the keys are built
  // from the record.
  clear_history_record(r, w);
  set_field(r.log_date, 8, "19940630");
  set_field(r.log_time, 6, "140509");
  set_field(r.file_name, 8, "CONFIG");
  set_field(r.file_ext, 3, "SYS");
  set_field(r.entry_kind, 1, "F");
  set_field(r.event, 1, "A");
  set_path(r, "C:\\DOS", w);
  return r;
}

class KeyBuilders : public ::testing::TestWithParam<int> {};

TEST_P(KeyBuilders, AgreeWithTheAccessLayer) {
  schema_reset();
  // The access layer's db_build_key reads the dictionary, so the width must be set before both
  // builders run.
  set_path_width(GetParam());
  const int w = GetParam();
  HistoryRecord r = sample_record(w);
  char ours[DB_MAX_KEY_LENGTH + 1], engine[DB_MAX_KEY_LENGTH + 1];

  // A key is 25 + w long: the path at its full width w, plus name 8, extension 3, date 8 and time
  // 6. By path, it starts with the path.
  ASSERT_EQ(key_x11(r, w, ours), 25 + w);
  ASSERT_EQ(db_build_key(FILE_HISTORY, KEY_BY_PATH, &r, engine), 25 + w);
  EXPECT_EQ(std::memcmp(ours, engine, static_cast<std::size_t>(25 + w)), 0);
  EXPECT_EQ(std::string(ours, 6), "C:\\DOS");

  ASSERT_EQ(key_x12(r, w, ours), 25 + w);
  ASSERT_EQ(db_build_key(FILE_HISTORY, KEY_BY_FILE, &r, engine), 25 + w);
  EXPECT_EQ(std::memcmp(ours, engine, static_cast<std::size_t>(25 + w)), 0);
  // By file, the name comes first, padded to 8, then the extension: "CONFIG  SYS".
  EXPECT_EQ(std::string(ours, 11), "CONFIG  SYS");

  CommentRecord c;
  // Zeroed so the comment record's fields not copied from r are NUL, the same as in a fresh
  // record.
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.log_date, r.log_date, sizeof c.log_date);
  std::memcpy(c.log_time, r.log_time, sizeof c.log_time);
  std::memcpy(c.file_name, r.file_name, sizeof c.file_name);
  std::memcpy(c.file_ext, r.file_ext, sizeof c.file_ext);
  std::memcpy(c.path, r.path, sizeof c.path);
  ASSERT_EQ(key_x21(c, w, ours), 25 + w);
  ASSERT_EQ(db_build_key(FILE_COMMENT, KEY_COMMENT, &c, engine), 25 + w);
  EXPECT_EQ(std::memcmp(ours, engine, static_cast<std::size_t>(25 + w)), 0);
  char from_event[DB_MAX_KEY_LENGTH + 1];
  // The HistoryRecord overload of key_x21 must give the same comment key, so that a comment can be
  // found from its event.
  key_x21(r, w, from_event);
  EXPECT_EQ(std::memcmp(ours, from_event, static_cast<std::size_t>(25 + w)), 0);

  DiskSpaceRecord s;
  std::memset(&s, 0, sizeof s);
  set_field(s.log_date, 8, "19940630");
  set_field(s.log_time, 6, "140509");
  set_field(s.drive, 1, "C");
  set_field(s.space_total, 11, "       1234");
  // Date 8 + time 6 + drive 1 = 15. The free-space total is not part of the key.
  ASSERT_EQ(key_x31("19940630", "140509", 'C', ours), 15);
  ASSERT_EQ(db_build_key(FILE_SPACE, KEY_SPACE, &s, engine), 15);
  EXPECT_EQ(std::memcmp(ours, engine, 15), 0);
}

// The narrowest allowed width, one in between, and the widest.
INSTANTIATE_TEST_SUITE_P(Widths, KeyBuilders, ::testing::Values(16, 30, 130),
                         [](const auto& param_info) { return "Width" + std::to_string(param_info.param); });

TEST(PathWidth, AWidthAsWrittenIsDigitsFrom16To130) {
  const struct {
    const char* text;
    std::optional<int> width;
  } cases[] = {{"16", 16},          {"130", 130},         {"64", 64},           {"040", 40},
               {"15", std::nullopt}, {"131", std::nullopt}, {"0", std::nullopt},  {"", std::nullopt},
               {"abc", std::nullopt}, {"40x", std::nullopt}, {" 40", std::nullopt}, {"+40", std::nullopt},
               {"-40", std::nullopt}, {"0040", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_path_width(c.text), c.width) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kv
