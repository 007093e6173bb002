// Disk space totals read back: the stored text (damaged ones included) and
// the table of runs by drives.
#include "model/disk_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The record starts value-initialised, so a total shorter than the field leaves zero bytes after
// its text. An eleven-character total is copied with no terminator after it.
DiskSpaceRecord space_record(const char* date, const char* time, char drive, const char* total) {
  DiskSpaceRecord r{};
  set_field(r.log_date, 8, date);
  set_field(r.log_time, 6, time);
  r.drive[0] = drive;
  std::memcpy(r.space_total, total, std::min(std::strlen(total), sizeof r.space_total));
  return r;
}

// A stored text reads as Number, Overflow or Unreadable. Blanks may surround the digits and one
// leading minus is allowed. Inner blanks, a plus sign, an exponent or a lone minus make the text
// Unreadable with value 0. Eleven nines is the only case here that reads as Overflow, giving
// SPACE_TOTAL_MAX, while -9999999999 gives SPACE_TOTAL_MIN as a Number.
TEST(DiskSpaceTotal, StoredTextsReadAsNumbersOverflowOrUnreadable) {
  using State = SpaceTotal::State;
  struct Case { const char* stored; State state; std::int64_t value; };
  const Case cases[] = {
      {"       1234", State::Number, 1234},
      {"          0", State::Number, 0},
      {"99999999998", State::Number, 99999999998},
      {"99999999999", State::Overflow, SPACE_TOTAL_MAX},
      {"-9999999999", State::Number, SPACE_TOTAL_MIN},
      {"        -12", State::Number, -12},
      {"12         ", State::Number, 12},   // blanks after the digits too
      {"123", State::Number, 123},           // a NUL ends the text early
      {"           ", State::Unreadable, 0},
      {"          -", State::Unreadable, 0},
      {"     12 345", State::Unreadable, 0},
      {"      1.5e3", State::Unreadable, 0},
      {"     +12345", State::Unreadable, 0},
      {"ABCDEFGHIJK", State::Unreadable, 0},
      {"", State::Unreadable, 0},
  };
  for (const Case& c : cases) {
    const SpaceTotal t = read_space_total(space_record("20230110", "080000", 'C', c.stored));
    EXPECT_EQ(t.state, c.state) << '"' << c.stored << '"';
    EXPECT_EQ(t.value, c.value) << '"' << c.stored << '"';
  }
  // Eleven digits and no NUL after them: the twelfth byte is not read.
  DiskSpaceRecord r = space_record("20230110", "080000", 'C', "       4096");
  r.space_total[11] = '7';
  EXPECT_EQ(read_space_total(r).value, 4096);
}

// The table is read as total(run, drive). Runs are ordered by date and then time, and drives by
// byte value, so the drives come out as "CDa". A drive that a run has no record for reads as an
// empty optional rather than zero.
TEST(DiskSpaceTable, RunsInTimeOrderDrivesInByteOrderAndGapsKept) {
  // Given out of order: run 2 lacks drive D; a lower-case drive sorts last.
  const std::vector<DiskSpaceRecord> records = {
      space_record("20230210", "081530", 'D', "        200"),
      space_record("20230110", "080000", 'D', "        100"),
      space_record("20230110", "080000", 'C', "         10"),
      space_record("20230110", "235959", 'C', "         20"),
      space_record("20230110", "080000", 'a', "99999999999"),
      space_record("20230110", "235959", 'C', "         25"),  // replaces the one before
  };
  const SpaceTable t = make_space_table(records);
  ASSERT_EQ(t.runs.size(), 3u);
  EXPECT_EQ(t.runs[0].log_date + t.runs[0].log_time, "20230110080000");
  EXPECT_EQ(t.runs[1].log_date + t.runs[1].log_time, "20230110235959");
  EXPECT_EQ(t.runs[2].log_date + t.runs[2].log_time, "20230210081530");
  EXPECT_EQ(t.drives, "CDa");
  struct Cell { std::size_t run, drive; bool present; std::int64_t value; };
  const Cell cells[] = {
      {0, 0, true, 10}, {0, 1, true, 100}, {0, 2, true, SPACE_TOTAL_MAX},
      {1, 0, true, 25}, {1, 1, false, 0},  {1, 2, false, 0},
      {2, 0, false, 0}, {2, 1, true, 200}, {2, 2, false, 0},
  };
  for (const Cell& c : cells) {
    const auto& total = t.total(c.run, c.drive);
    ASSERT_EQ(total.has_value(), c.present) << c.run << "," << c.drive;
    if (c.present) {
      EXPECT_EQ(total->value, c.value) << c.run << "," << c.drive;
    }
  }
  // A cell keeps the state of its total, so drive a's total of eleven nines stays marked Overflow
  // rather than passing as an ordinary number.
  EXPECT_EQ(t.total(0, 2)->state, SpaceTotal::State::Overflow);
  // An empty list of records gives an empty table.
  EXPECT_TRUE(make_space_table({}).empty());
}

}  // namespace
}  // namespace kv::test
