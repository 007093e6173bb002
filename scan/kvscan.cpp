/*
 * Runs one scan. It checks the output path and every drive root, opens the previous name map, then
 * creates the listing file or attaches standard output. Each TreeWalk yields directories in order;
 * when content is read, each directory is submitted to the HashPool and queued in a window.
 * write_ready writes directories from the window's front once their files are checked, blocking
 * only when the window holds more than WINDOW entries. After the trailer, the map is committed
 * before the listing, and a stop request or a write failure discards the listing and returns 1.
 */
#include "scan/kvscan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "model/base_file.h"
#include "model/name_map.h"
#include "scan/hash_pool.h"
#include "scan/listing_format.h"
#include "scan/name_map_writer.h"
#include "scan/options.h"
#include "scan/scan_report.h"
#include "scan/tree_walk.h"

namespace kv::scan {

namespace {

// Directories walked ahead of the one being written, while their content
// is read.
constexpr std::size_t WINDOW = 256;

// The name of the entry that stands for an unreadable directory's content.
constexpr std::string_view UNREADABLE_DIR_ENTRY = "<DIR>";

// Formats the run's local time as fourteen zero-padded digits, year to second, with tm_year offset
// by 1900 and tm_mon by 1.
std::string run_stamp(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Keeps the path up to and including its last '/', e.g. "out/run.txt" gives "out/"; a path without
// a slash gives "", so the map is named relative to the current directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

class Scan {
 public:
  Scan(const ScanOptions& options, ScanEnvironment& env)
      : options_(options), env_(env), report_(*env.err, env.progress) {}
  int run();

 private:
  bool prepare_drives();
  bool open_map();
  // Without a stop flag the run never stops early.
  bool stopped() const { return env_.stop != nullptr && env_.stop->load(); }
  void write_directory(ScannedDirectory& dir);
  void write_ready(bool wait_for_front);
  int fail(const std::string& message);

  const ScanOptions& options_;
  ScanEnvironment& env_;
  ScanReport report_;
  ScanCounts counts_;
  std::vector<std::unique_ptr<TreeWalk>> walks_;
  // Declared after the window, so the pool's threads have ended before
  // the directories they read go.
  std::deque<std::unique_ptr<ScannedDirectory>> window_;
  std::unique_ptr<HashPool> pool_;
  OutputFile listing_;
  std::string map_path_;
  std::string history_name_;
  // The map found at map_path_, opened by open_map and merged with map_names_ once the listing is
  // finished.
  NameMap old_map_;
  NameMapWriter map_names_;
  // Reused text for one directory's lines and for the trailer, cleared before each use.
  std::string lines_;
};

// Every failure after the listing is set up ends here: the listing is discarded before the message
// is reported, and the exit status is 1.
int Scan::fail(const std::string& message) {
  listing_.discard();
  report_.problem(message);
  return 1;
}

bool Scan::prepare_drives() {
  // Stops at the first root that cannot be examined, is not a directory, or whose walk cannot
  // start, and the run then returns 1.
  for (const DriveRoot& drive : options_.drives) {
    struct stat st {};
    if (stat(drive.dir.c_str(), &st) != 0) {
      report_.problem(printable_name(drive.dir) + ": " +
                      (errno == ENOENT ? "no such directory" : std::strerror(errno)));
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      report_.problem(printable_name(drive.dir) + ": not a directory");
      return false;
    }
    WalkRules rules;
    rules.drive = drive.letter;
    rules.root = drive.dir;
    // realpath allocates with malloc, so the result is copied and freed at once; when it fails,
    // the root as given is used.
    char* real = realpath(drive.dir.c_str(), nullptr);
    rules.root_real_path = real != nullptr ? real : drive.dir;
    std::free(real);
    rules.one_file_system = options_.one_file_system;
    rules.excludes = options_.excludes;
    rules.max_path = static_cast<std::size_t>(options_.max_path);
    // Content is read only without --quick.
    rules.read_content = !options_.quick;
    auto walk = std::make_unique<TreeWalk>(std::move(rules));
    std::string error;
    if (!walk->start(error)) {
      report_.problem(printable_name(error));
      return false;
    }
    walks_.push_back(std::move(walk));
  }
  return true;
}

bool Scan::open_map() {
  // The map's file name is derived from the output's reduced base name and placed in the output's
  // directory.
  std::string base = options_.output;
  reduce_base_name(base);
  history_name_ = history_name_of(base);
  map_path_ = directory_of(options_.output) + name_map_file_name(history_name_);
  std::string problem;
  const NameMap::Status status = old_map_.open(map_path_, history_name_, &problem);
  // Any other status lets the run go on; Damaged and Foreign stop it before the listing is
  // created.
  if (status == NameMap::Status::Damaged || status == NameMap::Status::Foreign) {
    report_.problem(printable_name(problem));
    report_.problem("move it away to start a new map (the real names it holds are then lost); "
                    "nothing was written");
    return false;
  }
  return true;
}

void Scan::write_directory(ScannedDirectory& dir) {
  // A drive root's aliased path is exactly three characters, so only its files add to root_files.
  const bool root = dir.aliased_path.size() == 3;  // "C:\"
  lines_.clear();
  append_directory_line(lines_, dir.aliased_path);
  ++counts_.directories;
  for (const TooDeep& deep : dir.too_deep) {
    report_.problem(printable_name(deep.real_path) + ": left out with its subtree: its path would have " +
                    std::to_string(deep.aliased_length) + " characters, more than " +
                    std::to_string(options_.max_path));
    ++counts_.too_deep;
  }
  // Names go to the map only when writing to a file; a listing on standard output gets no map.
  if (!options_.output.empty())
    for (MapName& name : dir.map_names) map_names_.add(std::move(name.key), std::move(name.real_name));

  auto count_file = [&](std::uint64_t bytes) {
    ++counts_.files;
    counts_.root_files += root;
    counts_.bytes += bytes;
  };
  // An unreadable directory still gets one placeholder line carrying its word, counted as a file
  // of 0 bytes, so it shows in the listing and in the totals.
  if (dir.state == ScannedDirectory::State::Unreadable) {
    report_.problem(printable_name(dir.real_path) + ": cannot read the directory: " + dir.reason +
                    " (listed as " + std::string(UNREADABLE_DIR_ENTRY) + " " + dir.word + ")");
    ++counts_.unreadable;
    FileColumns marker;
    marker.name = UNREADABLE_DIR_ENTRY;
    marker.word = dir.word;
    append_file_line(lines_, marker);
    count_file(0);
  }
  for (const ScannedFile& file : dir.files) {
    // Vanished files get no line and count as skipped.
    if (file.kind == FileKind::Vanished) {
      ++counts_.skipped;
      continue;
    }
    if (file.kind == FileKind::Unreadable) {
      report_.problem(printable_name(dir.real_path + '/' + file.real_name) + ": cannot read: " +
                      file.reason + " (listed as " + file.word + ")");
      ++counts_.unreadable;
    }
    // The short name splits at its first dot; e.g. LIBZ.SO gives LIBZ and SO, and a name without a
    // dot keeps an empty extension.
    const std::size_t dot = file.short_name.find('.');
    FileColumns columns;
    columns.name = std::string_view(file.short_name).substr(0, dot);
    if (dot != std::string::npos) columns.ext = std::string_view(file.short_name).substr(dot + 1);
    // A file carrying a word shows it in place of size, date and check, and adds no bytes to the
    // total.
    if (file.word != nullptr) {
      columns.word = file.word;
    } else {
      columns.size = file.size;
      columns.mtime = file.mtime.tv_sec;
      columns.check = file.check;
    }
    append_file_line(lines_, columns);
    count_file(file.word != nullptr ? 0 : file.size);
  }
  listing_.write(lines_);
}

// Writes directories from the front while their checks are done, so the listing keeps walk order.
// With wait_for_front, only the front one is waited for; the directories behind it are written
// only if already finished.
void Scan::write_ready(bool wait_for_front) {
  while (!window_.empty()) {
    ScannedDirectory& front = *window_.front();
    if (front.pending.load() != 0) {
      if (!wait_for_front) return;
      pool_->wait(front);
    }
    write_directory(front);
    window_.pop_front();
    // After the first directory is written, the ones behind it are no longer waited for.
    wait_for_front = false;
  }
}

int Scan::run() {
  struct stat output {};
  // An output path naming an existing directory is refused before any drive is examined.
  if (!options_.output.empty() && stat(options_.output.c_str(), &output) == 0 && S_ISDIR(output.st_mode)) {
    report_.problem(printable_name(options_.output) + ": is a directory; nothing was written");
    return 1;
  }
  if (!prepare_drives()) return 1;
  if (!options_.output.empty() && !open_map()) return 1;
  if (options_.output.empty()) {
    listing_.attach(env_.stdout_fd, env_.write);
  } else if (!listing_.create(options_.output, env_.write)) {
    return fail(listing_.error() + "; nothing was written");
  }

  // One clock reading serves both the header and the map's stamp.
  const std::time_t now = env_.clock();
  std::tm run_time{};
  localtime_r(&now, &run_time);
  std::vector<char> letters;
  for (const DriveRoot& d : options_.drives) letters.push_back(d.letter);
  listing_.write(header_line(run_time, letters) + "\n\n");

  if (!options_.quick) {
    // hardware_concurrency may return 0, hence at least one worker; a nonzero hash_threads
    // overrides the core count.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    pool_ = std::make_unique<HashPool>(env_.hash_threads != 0 ? env_.hash_threads : cores);
  }
  for (auto& walk : walks_) {
    // Each directory is submitted before it joins the window, so its files are read while earlier
    // ones wait. A window over WINDOW entries makes write_ready wait for its front, which bounds
    // how many directories, and their open descriptors, are held.
    while (std::unique_ptr<ScannedDirectory> dir = walk->next()) {
      // On a stop request the directory just returned is dropped.
      if (stopped()) break;
      if (pool_) pool_->submit(*dir);
      window_.push_back(std::move(dir));
      write_ready(window_.size() > WINDOW);
      report_.progress(counts_);
    }
    // The walk's vanished count is added to skipped.
    counts_.skipped += walk->vanished();
    if (stopped()) break;
  }
  while (!window_.empty() && !stopped()) write_ready(true);
  // The pool is destroyed first, dropping queued files and joining threads that are still reading,
  // and only then the directories those reads use.
  if (stopped()) {
    pool_.reset();
    window_.clear();
    return fail("interrupted; nothing was written");
  }
  // All directories are written by now; destroying the pool only joins its idle threads.
  pool_.reset();
  lines_.clear();
  append_trailer(lines_, counts_.files, counts_.directories);
  listing_.write(lines_);
  // A failure to finish the listing stops the run before the map is written.
  if (!listing_.finish()) return fail(listing_.error() + "; nothing was written");

  // The map is complete before either file is put in place, and goes in
  // place first: a listing in place always finds its names in the map.
  OutputFile map_file;
  // The new names are merged into the old map's lines and stamped with this run's time.
  if (!options_.output.empty()) {
    if (!map_file.create(map_path_, env_.write) ||
        !map_names_.write(old_map_, run_stamp(run_time), history_name_, map_file) ||
        !map_file.commit())
      return fail(map_file.error() + "; nothing was written");
  }
  // By now the map is already in place, so the message says only that the listing is missing.
  if (!listing_.commit()) return fail(listing_.error() + "; the listing was not written");

  report_.summary(counts_);
  // Unreadable entries and too-deep directories still leave the listing in place, but make the
  // exit status 1.
  if (counts_.unreadable > 0 || counts_.too_deep > 0) {
    report_.problem("the listing is written but incomplete: " + std::to_string(counts_.unreadable) +
                    " entries could not be read, " + std::to_string(counts_.too_deep) +
                    " directories were too deep");
    return 1;
  }
  return 0;
}

}  // namespace

// A status from parse_options ends the run with that status before anything is scanned.
int kvscan_main(int argc, const char* const* argv, ScanEnvironment& env) {
  ScanOptions options;
  if (const auto status = parse_options(argc, argv, options, *env.out, *env.err)) return *status;
  return Scan(options, env).run();
}

}  // namespace kv::scan
