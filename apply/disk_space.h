// Disk space totals: the sum of the file sizes of each drive in a run,
// kept as one DiskSpaceRecord per run and drive in NAME.D03 (key X31:
// log_date + log_time + drive).
//
// The merge calls drive_check at every directory line (with the drive
// letter in column 8) and once at the end of the base file (with '1', which
// no drive has); a drive's record is written when the next drive begins
// and the last one at the end. A base file without directory lines writes
// no record. Re-applying a run replaces the records it wrote before.
//
// Sizes and sums are 64-bit. A total that does not fit the 11 characters
// of space_total is stored as 99999999999 (or -9999999999 below zero).
#pragma once

#include <cstdint>

#include "apply/loader.h"
#include "model/base_file.h"

namespace kv {

// The size in a file line's columns 24-33, up to the first space, read as
// strtol reads (other leading white space skipped, an optional sign, then
// digits; anything else ends it; nothing gives 0). A word, a leading space
// or a leading '0' give 0.
std::int64_t file_line_size(const BaseLine& line);

// space_total text: "%11lld", clamped to what 11 characters hold.
void format_space_total(std::int64_t total, char (&out)[12]);

// At a directory line (drive letter) and at the end of the base file ('1').
// Writes the total of the drive that ends; a record of this run and drive
// already in the history is replaced. Failures end the program with
// MSG_SPACE_ADD or MSG_SPACE_CHANGE.
void drive_check(Loader& loader, char drive);

// At a file line: adds its size to the total of the current drive (files
// of root directories included).
void add_size(Loader& loader, const BaseLine& line);

}  // namespace kv
