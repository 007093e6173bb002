/*
 * Formats kvscan's messages on the given error stream. The progress line is redrawn in place with
 * a carriage return and an ANSI erase-to-end-of-line. problem() and summary() wipe that line
 * first, so their text starts on a clean row.
 */
#include "scan/scan_report.h"

#include <cstdio>

namespace kv::scan {

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB"};
  // Decimal units: 1 gives "1 byte" and 999 gives "999 bytes". 1500000 becomes 1500 kB, then 1.5
  // MB. 12345 gives "12 kB", since values of 10 or more drop the decimal. The loop stops at PB, so
  // larger sizes show more than 1000 PB.
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, UNITS[unit]);
  return text;
}

ScanReport::ScanReport(std::ostream& err, bool progress)
    : err_(err), show_progress_(progress), start_(std::chrono::steady_clock::now()),
      next_progress_(start_ + PROGRESS_INTERVAL) {}

double ScanReport::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ScanReport::clear_progress() {
  // There is nothing to erase unless progress() drew a line since the last clear.
  if (!progress_shown_) return;
  err_ << "\r\x1b[K";
  progress_shown_ = false;
}

void ScanReport::problem(std::string_view text) {
  clear_progress();
  err_ << "kvscan: " << text << '\n';
}

void ScanReport::progress(const ScanCounts& counts) {
  if (!show_progress_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws happen at most once per 250 ms, however often the scan calls in; the flush makes a
  // line without a newline appear.
  if (now < next_progress_) return;
  next_progress_ = now + PROGRESS_INTERVAL;
  char text[128];
  std::snprintf(text, sizeof text, "\rkvscan: %llu entries, %s, %.0f s\x1b[K",
                static_cast<unsigned long long>(counts.entries()), human_bytes(counts.bytes).c_str(),
                elapsed_seconds());
  err_ << text << std::flush;
  progress_shown_ = true;
}

void ScanReport::summary(const ScanCounts& counts) {
  clear_progress();
  char text[256];
  std::snprintf(text, sizeof text,
                "kvscan: %llu entries (%llu directories, %llu files), %s, %llu skipped, "
                "%llu unreadable, %llu too deep, %.1f s\n",
                static_cast<unsigned long long>(counts.entries()),
                static_cast<unsigned long long>(counts.directories),
                static_cast<unsigned long long>(counts.files), human_bytes(counts.bytes).c_str(),
                static_cast<unsigned long long>(counts.skipped),
                static_cast<unsigned long long>(counts.unreadable),
                static_cast<unsigned long long>(counts.too_deep), elapsed_seconds());
  err_ << text << std::flush;
}

}  // namespace kv::scan
