// The file switch: a durable list of renames, carried out to its end by
// whoever finds it.
#include "db/file_switch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "db/crc32.h"
#include "db/format.h"
#include "db/io.h"

namespace kv {

namespace {

constexpr char MAGIC[8] = {'K', 'V', 'S', 'W', 'T', 'C', 'H', '1'};
constexpr std::size_t FIXED = 14;  // magic, size, move_count
constexpr std::size_t MAX_MARKER = 1 << 20;

std::uint32_t checksum(const std::uint8_t* bytes, std::size_t n) {
  return crc32_update(0, bytes, n);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A string longer than a 2-byte length holds is cut there, so that the
// marker always reads back as written (paths are far shorter; only a label
// could be that long).
void put_string(std::vector<std::uint8_t>& out, const std::string& s) {
  const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
  std::uint8_t length[2];
  store_u16(length, static_cast<std::uint16_t>(n));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// The marker's directory ("" or ending in '/'). Paths in a marker that do
// not begin with '/' are relative to it, so that a program that reaches
// the history through another path (from another current directory)
// finishes the switch on the same files.
std::string marker_directory(const std::string& marker) {
  const std::size_t slash = marker.find_last_of('/');
  return slash == std::string::npos ? std::string() : marker.substr(0, slash + 1);
}

// A path as the marker holds it: relative to the marker's directory.
std::string stored_path(const std::string& path, const std::string& directory) {
  if (path.empty() || directory.empty() || path.compare(0, directory.size(), directory) != 0) return path;
  return path.substr(directory.size());
}

// A path of the marker as this program reaches it.
std::string reached_path(const std::string& path, const std::string& directory) {
  if (path.empty() || path.front() == '/') return path;
  return directory + path;
}

// The change with every path passed through `map`.
FileSwitch mapped(FileSwitch change, const std::string& directory,
                  std::string (*map)(const std::string&, const std::string&)) {
  change.cleanup = map(change.cleanup, directory);
  for (FileMove& m : change.moves) {
    m.from = map(m.from, directory);
    m.to = map(m.to, directory);
    m.aside = map(m.aside, directory);
  }
  return change;
}

std::vector<std::uint8_t> encode(const FileSwitch& change) {
  std::vector<std::uint8_t> out(FIXED, 0);
  std::memcpy(out.data(), MAGIC, sizeof MAGIC);
  store_u16(out.data() + 12, static_cast<std::uint16_t>(change.moves.size()));
  put_string(out, change.label);
  put_string(out, change.cleanup);
  for (const FileMove& m : change.moves) {
    put_string(out, m.from);
    put_string(out, m.to);
    put_string(out, m.aside);
  }
  store_u32(out.data() + 8, static_cast<std::uint32_t>(out.size() + 4));
  std::uint8_t sum[4];
  store_u32(sum, checksum(out.data(), out.size()));
  out.insert(out.end(), sum, sum + 4);
  return out;
}

// Reads a marker; false when it is torn (or not a marker at all).
bool decode(const std::vector<std::uint8_t>& bytes, FileSwitch& change) {
  if (bytes.size() < FIXED + 4 || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return false;
  if (load_u32(bytes.data() + 8) != bytes.size()) return false;
  if (checksum(bytes.data(), bytes.size() - 4) != load_u32(bytes.data() + bytes.size() - 4)) return false;
  std::size_t at = FIXED;
  const std::size_t end = bytes.size() - 4;
  auto get = [&](std::string& s) {
    if (at + 2 > end) return false;
    const std::size_t n = load_u16(bytes.data() + at);
    if (at + 2 + n > end) return false;
    s.assign(reinterpret_cast<const char*>(bytes.data() + at + 2), n);
    at += 2 + n;
    return true;
  };
  change.moves.resize(load_u16(bytes.data() + 12));
  if (!get(change.label) || !get(change.cleanup)) return false;
  for (FileMove& m : change.moves)
    if (!get(m.from) || !get(m.to) || !get(m.aside)) return false;
  return at == end;
}

// A file that failed decode() and is a marker cut short or never synced:
// empty, zeros, or the magic and then anything. Anything else is no
// marker of ours and is left alone.
bool torn(const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = std::min(bytes.size(), sizeof MAGIC);
  if (n == 0 || std::memcmp(bytes.data(), MAGIC, n) == 0) return true;
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The moves, each repeatable, then every directory involved synced, the
// cleanup directory and the marker removed.
bool carry_out(const std::string& marker, const FileSwitch& change) {
  std::set<std::string> touched;  // a path in each directory involved
  for (const FileMove& m : change.moves) {
    if (!exists(m.from)) continue;  // moved before
    if (!m.aside.empty() && exists(m.to) && !exists(m.aside)) {
      if (!io_rename(m.to, m.aside)) return false;
      touched.insert(m.aside);
    }
    if (!io_rename(m.from, m.to)) return false;
    touched.insert(m.from);
    touched.insert(m.to);
  }
  for (const std::string& path : touched)
    if (!io_sync_directory(path)) return false;
  // A cleanup directory that still holds something is left as it is.
  if (!change.cleanup.empty() && io_remove_directory(change.cleanup) && !io_sync_directory(change.cleanup))
    return false;
  return io_remove(marker) && io_sync_directory(marker);
}

}  // namespace

bool switch_files(const std::string& marker, const FileSwitch& change) {
  const std::vector<std::uint8_t> bytes = encode(mapped(change, marker_directory(marker), stored_path));
  const int fd = io_create_new(marker);
  if (fd < 0) return false;
  const bool durable = io_write_at(fd, bytes.data(), bytes.size(), 0) == static_cast<long>(bytes.size()) && io_sync(fd);
  io_close(fd);
  if (!durable || !io_sync_directory(marker)) {
    io_remove(marker);  // the failure kept is the one above
    return false;
  }
  return carry_out(marker, change);
}

SwitchRecovery switch_recover(const std::string& marker) {
  SwitchRecovery r;
  if (!exists(marker)) return r;
  const int fd = io_open_read_only(marker);
  if (fd < 0) {
    r.outcome = SwitchRecovery::Failed;
    r.error = io_last_failure().error;
    return r;
  }
  const std::int64_t size = io_file_size(fd);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, MAX_MARKER)));
  const long got = io_read_at(fd, bytes.data(), bytes.size(), 0);
  io_close(fd);
  if (got < 0) {
    r.outcome = SwitchRecovery::Failed;
    r.error = io_last_failure().error;
    return r;
  }
  FileSwitch change;
  if (!decode(bytes, change)) {
    if (!torn(bytes)) {
      r.outcome = SwitchRecovery::Foreign;
      return r;
    }
    r.outcome = io_remove(marker) && io_sync_directory(marker) ? SwitchRecovery::Discarded : SwitchRecovery::Failed;
    r.error = r.outcome == SwitchRecovery::Failed ? io_last_failure().error : 0;
    return r;
  }
  r.label = change.label;
  if (carry_out(marker, mapped(change, marker_directory(marker), reached_path))) {
    r.outcome = SwitchRecovery::Finished;
  } else {
    r.outcome = SwitchRecovery::Failed;
    r.error = io_last_failure().error;
  }
  return r;
}

}  // namespace kv
