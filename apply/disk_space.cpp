#include "apply/disk_space.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/access.h"
#include "model/disk_space.h"
#include "model/history_schema.h"

namespace kv {

std::int64_t file_line_size(const BaseLine& line) {
  using namespace base_cols;
  if (line.at(FILE_SIZE) == '0') return 0;
  // Columns 24-33 up to the first space, converted as strtol converts:
  // leading white space other than the space itself (a tab, say) is
  // skipped, then an optional sign and digits. Ten characters at most, so
  // a 64-bit conversion never overflows.
  char text[FILE_SIZE_WIDTH + 1];
  int n = 0;
  for (; n < FILE_SIZE_WIDTH; ++n) {
    const char c = line.at(FILE_SIZE + n);
    if (c == ' ') break;
    text[n] = c;
  }
  text[n] = '\0';
  // The usual field holds digits only: converted here, the rest by strtoll.
  std::int64_t digits = 0;
  int i = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) digits = digits * 10 + (text[i] - '0');
  if (i == n) return digits;
  return std::strtoll(text, nullptr, 10);
}

void format_space_total(std::int64_t total, char (&out)[12]) {
  total = std::clamp(total, SPACE_TOTAL_MIN, SPACE_TOTAL_MAX);
  std::snprintf(out, sizeof out, "%11lld", static_cast<long long>(total));
}

void drive_check(Loader& loader, char drive) {
  DiskSpaceTotals& space = loader.space;
  if (space.current_drive == '0') {
    space.current_drive = drive;
    return;
  }
  if (drive == space.current_drive) return;

  DiskSpaceRecord record;
  std::memset(&record, 0, sizeof record);
  set_field(record.log_date, 8, loader.run.run_date);
  set_field(record.log_time, 6, loader.run.run_time);
  record.drive[0] = space.current_drive;
  record.drive[1] = '\0';
  format_space_total(space.drive_total, record.space_total);

  if (db_add(FILE_SPACE, &record) != 0) {
    const int code = db_error();
    if (code != DB_DUPLICATE) fail_with_message(loader, MSG_SPACE_ADD, code);
    // This run and drive are stored already (an earlier attempt at the same
    // run, or a drive listed in two stretches): replace that record. The
    // find makes it the current record that db_change replaces.
    char key[DB_MAX_KEY_LENGTH + 1];
    key_x31(record.log_date, record.log_time, record.drive[0], key);
    DiskSpaceRecord scratch;
    if (db_find(FILE_SPACE, KEY_SPACE, key, &scratch) != 0 ||
        db_change(FILE_SPACE, &record) != 0)
      fail_with_message(loader, MSG_SPACE_CHANGE, db_error());
  }
  space.current_drive = drive;
  space.drive_total = 0;
}

void add_size(Loader& loader, const BaseLine& line) {
  std::int64_t& total = loader.space.drive_total;
  const std::int64_t size = file_line_size(line);
  // Saturates rather than wraps; anything this large is stored clamped.
  if (__builtin_add_overflow(total, size, &total)) total = size < 0 ? INT64_MIN : INT64_MAX;
}

}  // namespace kv
