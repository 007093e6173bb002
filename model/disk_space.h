// Disk space totals as the programs read them back: the space_total text
// of a DiskSpaceRecord as a number, and the records of a history arranged
// as a table of runs by drives.
//
// kvapply writes one DiskSpaceRecord per run and drive (NAME.D03, key X31:
// log_date + log_time + drive), its space_total "%11lld" clamped to what
// eleven characters hold: a total too large is stored as 99999999999. A
// record comes from a file and may be damaged; a total that is not a
// number reads as Unreadable, never as a made-up value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/history_schema.h"

namespace kv {

// The bounds of what space_total holds; kvapply stores a total beyond them
// as the bound itself.
constexpr std::int64_t SPACE_TOTAL_MAX = 99999999999LL;  // 11 digits
constexpr std::int64_t SPACE_TOTAL_MIN = -9999999999LL;  // sign and 10 digits

struct SpaceTotal {
  enum class State { Number, Overflow, Unreadable };
  State state = State::Unreadable;
  // The stored number (SPACE_TOTAL_MAX for Overflow, 0 when Unreadable).
  std::int64_t value = 0;

  bool is_number() const { return state == State::Number; }
};

// space_total read as stored: its eleven characters (up to a NUL) hold
// blanks around an optional '-' and digits; 99999999999 is Overflow;
// anything else (letters, no digits) is Unreadable.
SpaceTotal read_space_total(const DiskSpaceRecord& record);

// One run as its records stamp it: yyyymmdd and hhmmss.
struct SpaceRun {
  std::string log_date;  // 8 characters
  std::string log_time;  // 6 characters
};

// The totals of a history: every run that wrote a total (in time order),
// every drive seen (in byte order), and the total of each pair when the
// run wrote one for the drive.
struct SpaceTable {
  std::vector<SpaceRun> runs;
  std::string drives;
  std::vector<std::optional<SpaceTotal>> totals;  // runs.size() x drives.size()

  const std::optional<SpaceTotal>& total(std::size_t run, std::size_t drive) const {
    return totals[run * drives.size() + drive];
  }
  bool empty() const { return runs.empty(); }
};

// Arranges records given in any order. A second record of the same run
// and drive (which key X31 never lets in) replaces the first.
SpaceTable make_space_table(const std::vector<DiskSpaceRecord>& records);

// Calls `take` with every DiskSpaceRecord of the open history, one at a
// time in X31 order (run, then drive).
void for_each_disk_space_record(const std::function<void(const DiskSpaceRecord&)>& take);

}  // namespace kv
