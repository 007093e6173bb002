// The lines kvscan writes, read back through the base file reader and
// kvapply's own column readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "apply/disk_space.h"
#include "model/base_file.h"
#include "scan/listing_format.h"
#include "scan_fixture.h"

namespace kv::scan {
namespace {

using namespace base_cols;

const auto as_line = test::base_line_of;

// With TZ set to UTC, local file times equal the UTC times that utc() builds, so the expected
// columns do not depend on the host's zone.
class ListingFormat : public ::testing::Test {
 protected:
  // File times are shown in local time; fix the zone for the test.
  void SetUp() override {
    // Both the old value and whether TZ was set at all are kept, so that TearDown can tell an
    // unset TZ from an empty one.
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ after each change.
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute;
    // timegm reads the fields as UTC whatever TZ is, and takes the month from 1 here, so utc(1992,
    // 3, 10, 8, 12) is 10 March 1992, 08:12 UTC.
    return timegm(&t);
  }

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ListingFormat, TheHeaderIsRecognisedAndCarriesTheRunDateAndTime) {
  std::tm run{};
  // tm_mon 2 is March, so the date column reads "03/04/2024".
  run.tm_year = 2024 - 1900, run.tm_mon = 2, run.tm_mday = 4;
  run.tm_hour = 7, run.tm_min = 5, run.tm_sec = 9;
  for (const std::vector<char>& drives : {std::vector<char>{'C'}, std::vector<char>{'C', 'D'},
                                          std::vector<char>{'C', 'E', 'Z'}}) {
    const BaseLine line = as_line(header_line(run, drives));
    EXPECT_TRUE(line.is_header()) << line.text;
    EXPECT_EQ(line.columns(RUN_HOURS, 8), "07:05:09");
    EXPECT_EQ(line.columns(RUN_MONTH, 10), "03/04/2024");
    // The header has the same length for one, two or three drives.
    EXPECT_EQ(line.length, HEADER_DOT + 1);
  }
}

TEST_F(ListingFormat, DirectoryLinesHoldThePathFromColumnEight) {
  std::string out;
  append_directory_line(out, "C:\\USR\\LIB");
  const BaseLine line = as_line(out);
  EXPECT_TRUE(line.is_directory());
  EXPECT_EQ(line.columns(DIR_PATH, line.directory_path_length()), "C:\\USR\\LIB");
}

TEST_F(ListingFormat, FileLinesPutEachValueInItsColumns) {
  struct Case {
    FileColumns file;
    std::string name, ext, size, date, time, crc1, crc2;
  };
  // The name is filled to 8 columns and the extension to 3. The size is left-aligned in 10
  // columns, the date reads mm/dd/yy, and the time uses a 12-hour clock with a/p, so 00:00 gives
  // 12:00a, 12:30 gives 12:30p and 23:59 gives 11:59p. The 32-bit check value is split into two
  // halves of four hex digits: 0xA1B2C3D4 gives A1B2 and C3D4, and 0x0000000F gives 0000 and 000F.
  const Case cases[] = {
      {{"AUTOEXEC", "BAT", "", 412, utc(1992, 3, 10, 8, 12), 0xA1B2C3D4},
       "AUTOEXEC", "BAT", "412       ", "03/10/92", "08:12a", "A1B2", "C3D4"},
      {{"NOEXT", "", "", 0, utc(2024, 12, 31, 0, 0), 0x0000000F},
       "NOEXT   ", "   ", "0         ", "12/31/24", "12:00a", "0000", "000F"},
      {{"NOON", "C", "", 9999999999ULL, utc(2000, 1, 2, 12, 30), 0xFFFF0000},
       "NOON    ", "C  ", "9999999999", "01/02/00", "12:30p", "FFFF", "0000"},
      {{"EVENING", "LOG", "", 123, utc(2023, 7, 8, 23, 59), 1}, "EVENING ", "LOG", "123       ",
       "07/08/23", "11:59p", "0000", "0001"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_file_line(out, c.file);
    const BaseLine line = as_line(out);
    SCOPED_TRACE(out);
    EXPECT_TRUE(line.is_file());
    EXPECT_EQ(line.columns(FILE_NAME, FILE_NAME_WIDTH), c.name);
    EXPECT_EQ(line.columns(FILE_EXT, FILE_EXT_WIDTH), c.ext);
    EXPECT_EQ(line.columns(FILE_SIZE, FILE_SIZE_WIDTH), c.size);
    EXPECT_EQ(line.columns(FILE_DATE, FILE_DATE_WIDTH), c.date);
    EXPECT_EQ(line.columns(FILE_TIME, FILE_TIME_WIDTH), c.time);
    EXPECT_EQ(line.columns(FILE_CRC1, FILE_CRC_WIDTH), c.crc1);
    EXPECT_EQ(line.columns(FILE_CRC2, FILE_CRC_WIDTH), c.crc2);
  }
}

TEST_F(ListingFormat, SizesBeyondTheColumnAreClampedSoDiskTotalsFallShortOnlyByTheExcess) {
  // The sizes are the largest that fits in ten digits, the first that does not, and one far
  // beyond. Anything over LISTED_SIZE_MAX reads back as that maximum.
  for (std::uint64_t size : {9'999'999'999ULL, 10'000'000'000ULL, 123'456'789'012ULL}) {
    std::string out;
    append_file_line(out, {"BIG", "IMG", "", size, 0, 0});
    EXPECT_EQ(file_line_size(as_line(out)), static_cast<std::int64_t>(std::min(size, LISTED_SIZE_MAX)));
  }
}

TEST_F(ListingFormat, AWordStandsInPlaceOfAllDataColumns) {
  std::string out;
  // With a word given, the size, time and check value passed in are not written; the word follows
  // the name and extension, and the line's size reads as 0.
  append_file_line(out, {"SECRET", "TXT", "DENIED", 77, utc(2024, 1, 1, 1, 1), 0x12345678});
  EXPECT_EQ(out, "  F     SECRET    TXT   DENIED\n");
  EXPECT_EQ(file_line_size(as_line(out)), 0);
}

TEST_F(ListingFormat, TheTrailerIsNoEntry) {
  std::string out;
  append_trailer(out, 1234567, 89);
  std::size_t start = 0;
  // Only lines ending in a newline are checked; any text after the last newline is not.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const BaseLine line = as_line(out.substr(start, end - start));
    EXPECT_FALSE(line.is_directory() || line.is_file()) << line.text;
  }
}

}  // namespace
}  // namespace kv::scan
