// Disk space totals read back: the stored text as a number, the table of
// runs by drives.
#include "model/disk_space.h"

#include <algorithm>
#include <map>
#include <utility>

#include "db/access.h"

namespace kv {

SpaceTotal read_space_total(const DiskSpaceRecord& record) {
  // width is 11, one less than the 12-byte field; at() yields NUL past it, so a field whose NUL
  // was overwritten still ends after eleven characters.
  constexpr int width = static_cast<int>(sizeof record.space_total) - 1;
  int i = 0;
  auto at = [&](int k) { return k < width ? record.space_total[k] : '\0'; };
  while (at(i) == ' ') ++i;
  const bool negative = at(i) == '-';
  if (negative) ++i;
  const int first_digit = i;
  std::int64_t value = 0;  // at most 11 digits: no overflow
  while (at(i) >= '0' && at(i) <= '9') value = value * 10 + (at(i++) - '0');
  const bool digits = i > first_digit;
  while (at(i) == ' ') ++i;
  // Blanks may surround the sign and digits but nothing else may; "-" alone or "12a" leaves the
  // default Unreadable.
  if (!digits || at(i) != '\0') return {};
  if (negative) value = -value;
  // Only the positive bound counts as Overflow; SPACE_TOTAL_MIN reads as an ordinary Number.
  if (value == SPACE_TOTAL_MAX) return {SpaceTotal::State::Overflow, value};
  return {SpaceTotal::State::Number, value};
}

SpaceTable make_space_table(const std::vector<DiskSpaceRecord>& records) {
  auto stamp_of = [](const DiskSpaceRecord& r) {
    return std::make_pair(std::string(field_view(r.log_date, 8)),
                          std::string(field_view(r.log_time, 6)));
  };
  // The map orders stamps as text, which for digit-only yyyymmdd and hhmmss is time order;
  // duplicates of a run collapse to one key.
  std::map<std::pair<std::string, std::string>, std::size_t> run_index;
  SpaceTable table;
  for (const DiskSpaceRecord& r : records) {
    run_index.emplace(stamp_of(r), 0);
    if (table.drives.find(r.drive[0]) == std::string::npos) table.drives += r.drive[0];
  }
  std::sort(table.drives.begin(), table.drives.end(),
            [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  // Row numbers are given only after all runs are known, so they follow the map's sorted order
  // rather than record order.
  for (auto& [stamp, index] : run_index) {
    index = table.runs.size();
    table.runs.push_back({stamp.first, stamp.second});
  }
  // Row-major: the total of run 2 and drive 1 among 3 drives sits at 2*3+1 = 7; pairs with no
  // record stay nullopt.
  table.totals.assign(table.runs.size() * table.drives.size(), std::nullopt);
  for (const DiskSpaceRecord& r : records) {
    const std::size_t run = run_index.at(stamp_of(r));
    const std::size_t drive = table.drives.find(r.drive[0]);
    // A later record of the same run and drive overwrites the earlier total.
    table.totals[run * table.drives.size() + drive] = read_space_total(r);
  }
  return table;
}

void for_each_disk_space_record(const std::function<void(const DiskSpaceRecord&)>& take) {
  DiskSpaceRecord record{};
  // Both calls return 0 while a record was read into the one buffer, so `take` sees the same
  // object each time and must copy what it keeps.
  for (int rc = db_first(FILE_SPACE, KEY_SPACE, &record); rc == 0;
       rc = db_next(FILE_SPACE, KEY_SPACE, &record)) {
    take(record);
  }
}

}  // namespace kv
