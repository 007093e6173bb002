// kvmaint: lock, check, build beside, check again, switch in.
#include "maint/maint_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "db/access.h"
#include "db/file_switch.h"
#include "db/io.h"
#include "maint/history_check.h"
#include "maint/rebuild.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "model/session.h"
#include "screen/command_line.h"
#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {

namespace {

constexpr int DONE = 0, REFUSED = 1;

std::string num(long long v) { return std::to_string(v); }

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool all_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// What the command line asks for.
struct Request {
  RebuildOptions rebuild;
  bool reindex = false;
  std::string operand;
  // Where the history is: "" for the current directory, else the
  // operand's directory part (ending in '/'), which kvmaint works from.
  std::string directory;
  std::string label;  // the command line, kept in the switch marker to name an interrupted switch
};

// Puts the process back in the directory it was started in when kvmaint
// has worked from a history's own directory.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard() : start_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~WorkingDirectoryGuard() {
    if (start_ < 0) return;
    if (entered_ && ::fchdir(start_) != 0) {
      // Nothing to give back to: the process ends with kvmaint anyway.
    }
    ::close(start_);
  }
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

  // Enters `directory`; false with errno set when it cannot, or when the
  // way back cannot be kept.
  bool enter(const std::string& directory) {
    if (start_ < 0) return false;
    entered_ = ::chdir(directory.c_str()) == 0;
    return entered_;
  }

 private:
  int start_;
  bool entered_ = false;
};

CommandLineInfo kvmaint_command_line(Request& request) {
  CommandLineInfo line;
  line.name = "kvmaint";
  line.synopsis = "NAME";
  line.purpose =
      "Maintains a history: rebuilds it at another path width, drops the events logged before a day, or "
      "rebuilds its index files from its record files. The new files are built complete beside the old ones "
      "and switched in at once, so a history is never left half done.";
  line.options = {
      {"width", 'w', "N",
       "rebuild at path width N (16 to 130); narrower only when every path fits",
       [&request](const std::string& v) -> std::string {
         const std::optional<int> width = parse_path_width(v);
         if (!width) return "takes a number from 16 to 130";
         request.rebuild.width = *width;
         return "";
       }},
      {"before", 'b', "DATE",
       "drop the events logged before DATE (YYYY-MM-DD or MM/DD/YYYY), keeping each entry's latest record "
       "and every disk space total; comments go with their events",
       [&request](const std::string& v) -> std::string {
         const std::optional<std::string> day = parse_day(v);
         if (!day) return "takes a date as YYYY-MM-DD or MM/DD/YYYY";
         request.rebuild.before = *day;
         return "";
       }},
      {"rebuild-indexes", 'r', "",
       "rebuild the four index files from the record files; the replaced ones are kept in NAME.OLD",
       [&request](const std::string&) -> std::string {
         request.reindex = true;
         return "";
       }},
  };
  line.operands = {
      {"NAME",
       "the history: its name or a base file name such as RUN1.TXT; the seven files NAME.D01 to NAME.X31 "
       "beside it (in the current directory for a name without one), as the other programs find them"},
  };
  line.notes = {"Give --width, --before or both, or --rebuild-indexes alone."};
  line.exit_statuses = {
      {"0", "done"},
      {"1", "refused (the history in use, damaged, or a path too long for the width) or failed; the history "
            "is as it was"},
      {"2", "a bad command line"},
  };
  return line;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One maintenance run under the history's lock.
class Maintenance {
 public:
  Maintenance(const Request& request, std::ostream& out, std::ostream& err)
      : request_(request), out_(out), err_(err) {}

  int run() {
    std::string reduced = request_.operand;
    reduce_base_name(reduced);
    name_ = history_name_of(reduced);
    if (name_.empty()) {
      err_ << "kvmaint: " << request_.operand << " names no history (the name before the first '.' is empty)\n";
      return STATUS_BAD_OPTION;
    }
    staging_ = name_ + ".REBUILD";
    schema_reset();
    derive_history_names(name_);
    HistorySession session(HistoryAccess::Write, "kvmaint");
    session.begin();  // the lock, and what an interrupted program left; refusals end here
    if (session.presence() != HistoryPresence::All && !index_files_only_missing(session.missing_files())) {
      err_ << "kvmaint: there is no complete history " << name_ << " in "
           << (request_.directory.empty() ? std::string("the current directory") : request_.directory);
      if (session.presence() == HistoryPresence::Some) {
        err_ << " (missing:";
        for (const std::string& f : session.missing_files()) err_ << ' ' << f;
        err_ << ')';
      }
      err_ << '\n';
      return REFUSED;
    }
    if (!checked_before()) return REFUSED;
    if (!clear_staging()) return REFUSED;
    if (!io_make_directory(staging_)) return fail(io_failure_text(io_last_failure()) + ". Nothing has been changed.");
    const int status = request_.reindex ? reindex() : rebuild();
    if (status != DONE) remove_staging();
    return status;
  }

 private:
  std::string in_staging(const std::string& file) const { return staging_ + "/" + file; }

  int fail(const std::string& why) {
    err_ << "kvmaint: " << why << "\n";
    return REFUSED;
  }

  void list(const std::vector<CheckViolation>& violations) {
    for (const CheckViolation& v : violations) err_ << format_violation(v) << '\n';
  }

  // An index rebuild makes index files that are missing; every other
  // operation needs the whole history.
  bool index_files_only_missing(const std::vector<std::string>& missing) const {
    if (!request_.reindex) return false;
    const HistorySchema& s = history_schema();
    return std::all_of(missing.begin(), missing.end(), [&s](const std::string& f) {
      return std::find(s.file_names + 3, s.file_names + 7, f) != s.file_names + 7;
    });
  }

  // The history must be clean for a rebuild. An index rebuild needs record
  // files of sound structure only: what the index files say cannot be
  // trusted, and the rebuilt history is checked as a whole before it is
  // switched in.
  bool checked_before() {
    if (request_.reindex) {
      const HistoryFiles files = history_files("", name_);
      std::vector<CheckViolation> faults;
      for (int f : {FILE_HISTORY, FILE_COMMENT, FILE_SPACE})
        for (CheckViolation& v : check_record_file(files.paths[f])) faults.push_back(std::move(v));
      if (faults.empty()) return true;
      list(faults);
      fail("the record files of " + name_ + " are damaged; rebuilding the index files over them cannot mend "
           "that. Nothing has been changed.");
      return false;
    }
    const std::vector<CheckViolation> faults = check_history("", name_);
    if (faults.empty()) return true;
    list(faults);
    fail("the history " + name_ + " has the faults above, so it is not rebuilt; kvmaint --rebuild-indexes " +
         name_ + " mends damaged index files. Nothing has been changed.");
    return false;
  }

  // What a kvmaint killed before its switch left in the staging directory.
  bool clear_staging() {
    if (!exists(staging_)) return true;
    if (!is_directory(staging_)) {
      fail(staging_ + " is in the way and is not kvmaint's directory; move it away. Nothing has been changed.");
      return false;
    }
    remove_staging();
    if (exists(staging_)) {
      fail(staging_ + " holds files kvmaint did not make; move it away. Nothing has been changed.");
      return false;
    }
    return true;
  }

  // Removes the history's file names from the staging directory, then the
  // directory when that leaves it empty.
  void remove_staging() {
    for (const std::string& f : history_schema().file_names) io_remove(in_staging(f));
    io_remove_directory(staging_);
  }

  // Makes the new files and their directory durable, checks the history
  // they make with the files that stay, and switches them in.
  int switch_in(const std::vector<std::string>& built, const std::string& aside) {
    HistoryFiles mix = history_files("", name_);
    for (std::string& path : mix.paths)
      for (const std::string& b : built)
        if (path == b) path = in_staging(b);
    const std::vector<CheckViolation> faults = check_history(mix);
    if (!faults.empty()) {
      list(faults);
      return fail("the rebuilt files do not pass the check, so they are not used. Nothing has been changed.");
    }
    for (const std::string& b : built)
      if (!io_sync_file(in_staging(b))) return fail(io_failure_text(io_last_failure()) + ". Nothing has been changed.");
    if (!io_sync_directory(in_staging(built.front())))
      return fail(io_failure_text(io_last_failure()) + ". Nothing has been changed.");
    FileSwitch change;
    change.label = request_.label;
    change.cleanup = staging_;
    for (const std::string& b : built) change.moves.push_back({in_staging(b), b, aside.empty() ? "" : aside + "/" + b});
    if (!switch_files(history_schema().switch_name, change)) {
      const std::string why = io_failure_text(io_last_failure());
      if (exists(history_schema().switch_name))
        return fail("the switch to the rebuilt files stopped part way (" + why + "); the next program to open " +
                    name_ + " finishes it.");
      return fail("the rebuilt files cannot be switched in: " + why + ". Nothing has been changed.");
    }
    return DONE;
  }

  int rebuild() {
    RebuildCounts c;
    try {
      c = rebuild_history(name_, staging_ + "/", request_.rebuild);
    } catch (const MaintError& e) {
      return fail(std::string(e.what()) + ". Nothing has been changed.");
    }
    const HistorySchema& s = history_schema();
    const int status = switch_in({s.file_names[0], s.file_names[1], s.file_names[3], s.file_names[4], s.file_names[5]}, "");
    if (status != DONE) return status;
    std::ostringstream line;
    line << name_ << ": ";
    if (c.new_width != c.old_width) line << "path width " << c.old_width << " -> " << c.new_width << "; ";
    else if (request_.rebuild.before.empty()) line << "rebuilt at path width " << c.new_width << "; ";
    if (!request_.rebuild.before.empty()) {
      const std::string& day = request_.rebuild.before;
      line << c.events_before - c.events_after << " events logged before " << day.substr(0, 4) << '-'
           << day.substr(4, 2) << '-' << day.substr(6, 2)
           << " dropped, " << c.events_after << " kept; " << c.comments_before - c.comments_after
           << " comments dropped, " << c.comments_after << " kept";
    } else {
      line << c.events_after << " events, " << c.comments_after << " comments";
    }
    out_ << line.str() << '\n';
    return DONE;
  }

  // NAME.OLD, or NAME.OLD.2 and so on when taken; an empty one is reused.
  // "" when none can be made.
  std::string aside_directory() {
    for (int n = 1;; ++n) {
      std::string dir = name_ + ".OLD";
      if (n > 1) {
        dir += '.';
        dir += num(n);
      }
      if (!exists(dir) || (is_directory(dir) && io_remove_directory(dir))) return io_make_directory(dir) ? dir : "";
    }
  }

  int reindex() {
    ReindexCounts c;
    try {
      c = rebuild_indexes(name_, staging_ + "/");
    } catch (const MaintError& e) {
      return fail(std::string(e.what()) + ". Nothing has been changed.");
    }
    const std::string aside = aside_directory();
    if (aside.empty()) return fail(io_failure_text(io_last_failure()) + ". Nothing has been changed.");
    const HistorySchema& s = history_schema();
    const int status = switch_in({s.file_names[3], s.file_names[4], s.file_names[5], s.file_names[6]}, aside);
    if (status != DONE) {
      io_remove_directory(aside);
      return status;
    }
    out_ << name_ << ": index files rebuilt (" << s.file_names[3] << ' ' << c.entries[0] << " entries, "
         << s.file_names[4] << ' ' << c.entries[1] << ", " << s.file_names[5] << ' ' << c.entries[2] << ", "
         << s.file_names[6] << ' ' << c.entries[3] << "); the replaced ones are in " << aside << '\n';
    return DONE;
  }

  const Request& request_;
  std::ostream& out_;
  std::ostream& err_;
  std::string name_, staging_;
};

}  // namespace

std::optional<std::string> parse_day(const std::string& text) {
  std::string y, m, d;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  } else if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
    m = text.substr(0, 2), d = text.substr(3, 2), y = text.substr(6, 4);
  } else if (text.size() == 8) {
    y = text.substr(0, 4), m = text.substr(4, 2), d = text.substr(6, 2);
  } else {
    return std::nullopt;
  }
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  const int year = std::stoi(y), month = std::stoi(m), day = std::stoi(d);
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > DAYS[month - 1] + (month == 2 && is_leap(year) ? 1 : 0)) return std::nullopt;
  return y + m + d;
}

int run_kvmaint(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Request request;
  const CommandLineInfo info = kvmaint_command_line(request);
  const ParsedCommandLine parsed = parse_command_line(argc, argv, info, out, err);
  if (parsed.exit_status) return *parsed.exit_status;
  const std::vector<std::string>& args = parsed.arguments;
  auto usage = [&err](const std::string& why) {
    err << "kvmaint: " << why << "; try 'kvmaint --help'\n";
    return STATUS_BAD_OPTION;
  };
  if (args.size() != 2) return usage(args.size() < 2 ? "no history NAME given" : "one history NAME only");
  if (!request.reindex && request.rebuild.width == 0 && request.rebuild.before.empty())
    return usage("no operation given (--width, --before or --rebuild-indexes)");
  if (request.reindex && (request.rebuild.width != 0 || !request.rebuild.before.empty()))
    return usage("--rebuild-indexes goes alone");
  request.operand = args[1];
  // The program by its name, not the path it was started by.
  request.label = "kvmaint";
  for (int i = 1; i < argc; ++i) {
    request.label += ' ';
    request.label += argv[i];
  }

  // A NAME with a directory ("/var/lib/kv/HOME.TXT") names the history
  // there: kvmaint works from that directory, so its staging and aside
  // directories and the switch marker are beside the history, and comes
  // back to where it started when done.
  WorkingDirectoryGuard start_directory;
  request.directory = base_directory_of(request.operand);
  if (!request.directory.empty()) {
    if (!start_directory.enter(request.directory)) {
      err << "kvmaint: cannot work in " << request.directory << ": " << std::strerror(errno)
          << ". Nothing has been changed.\n";
      return REFUSED;
    }
    request.operand.erase(0, request.directory.size());
  }

  // Messages of the history session (in use, interrupted change undone)
  // become lines on standard error.
  HeadlessConsole console(err);
  std::unique_ptr<ProgramStarter> starter = make_exec_starter();
  const char* run_argv[] = {"kvmaint", request.operand.c_str(), nullptr};
  begin_run(console, *starter, out, 2, run_argv);
  // No system-error box: an engine failure while building comes back as
  // an exception (maint/rebuild.h), for the staging directory to be
  // cleared and the cause said in one line.
  db_set_system_error_handler({});
  int status;
  try {
    status = Maintenance(request, out, err).run();
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  end_run();
  return status;
}

}  // namespace kv
