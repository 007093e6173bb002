#include "model/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "db/access.h"
#include "db/index_file.h"
#include "db/io.h"
#include "db/file_switch.h"
#include "db/journal.h"
#include "model/abort_messages.h"
#include "model/history_schema.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

constexpr int FILES[] = {FILE_HISTORY, FILE_COMMENT, FILE_SPACE, -1};
constexpr int NOTICE_WIDTH = 58;  // text columns inside the box's margin

std::string cause_of(int error) { return std::strerror(error); }

const std::string& history_name() { return history_schema().history_name; }

std::vector<std::string> seven_files() {
  const HistorySchema& s = history_schema();
  return {std::begin(s.file_names), std::end(s.file_names)};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The text in lines of at most NOTICE_WIDTH characters, broken at spaces,
// each line after a one-space margin.
std::string wrapped(const std::string& text) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > NOTICE_WIDTH) {
      out += (out.empty() ? " " : "\n ") + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += (out.empty() ? " " : "\n ") + line;
  return out;
}

// A message box sized to its text (columns 9 to 70), "Press a key", one
// key; its text also goes to standard error without a terminal.
void show_notice(const std::string& text) {
  const std::string lines = wrapped(text);
  const int count = 1 + static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  const int top = std::max(1, 11 - count / 2);
  show_message_box(top, 9, top + count + 3, 70, count + 1, lines);
}

// The sentence that tells how to complete an interrupted change again.
std::string how_to_complete(const std::string& label) {
  if (label.rfind("kvapply", 0) == 0) return "Applying the run again completes it.";
  if (label.rfind("kvbrowse", 0) == 0) return "Storing the comment again completes it.";
  return "Doing it again completes it.";
}

// The history's directory as a person reads it: as given, or the current
// directory's full path.
std::string history_directory() {
  const std::string& directory = history_schema().directory;
  if (directory.empty()) {
    std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    return here ? here.get() : ".";
  }
  return directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory;
}

// Why the file (or the directory) cannot be written, or "" when it can.
std::string unwritable(const std::string& path, bool directory) {
  if (directory) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return "";
    return "its directory " + path + " cannot be written (" + cause_of(errno) + ")";
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  if (errno == ENOENT) return "";
  return path + " cannot be written (" + cause_of(errno) + ")";
}

// What made the change fail: the file operation and the system's reason
// for a failure of the disk, the engine's message for another fatal error.
std::string failure_cause() {
  const int code = db_error();
  if (!db_error_cause().empty()) return db_error_cause();
  if (db_error_is_fatal(code)) return db_error_message(code);
  return "the program stopped part way through a change";
}

}  // namespace

HistorySession::HistorySession(HistoryAccess access, std::string program)
    : access_(access), program_(std::move(program)) {}

HistorySession::~HistorySession() {
  try {
    // Left by an exception: between engine operations the files are whole
    // and close as after Esc; part way through a change they are not.
    if (open_ && (db_interrupted() || db_error_is_fatal(db_error()))) roll_back(failure_cause());
    close();
  } catch (...) {
    // A destructor must not throw; whatever is left is undone at the next open.
  }
  detach_journal();
}

void HistorySession::refuse(const std::string& text) {
  show_notice(text);
  // At a terminal the box goes with the screen: the reason stays on
  // standard error (without one the box's text is there already).
  if (kit_console().interactive()) current_run().deferred_errors += program_ + ": " + text + "\n";
  screen_clear();
  cursor_show();
  abort_program();
}

RecognitionResult HistorySession::recognise(std::string& name) {
  const RecognitionResult result = recognise_base_file(name);
  if (result != BASE_RECOGNISED && result != BASE_HISTORY_DAMAGED) return result;
  const HistorySchema& s = history_schema();
  for (const std::string* own : {&s.lock_name, &s.journal_name, &s.switch_name}) {
    if (name == *own) refuse("The base file " + name + " is one of the history's own files.");
  }
  for (const std::string& own : s.file_names) {
    if (name == own) refuse("The base file " + name + " is one of the history's own files.");
  }
  begin();
  // A recovery may have changed the files; the width is read under the lock.
  return adopt_path_width() ? BASE_RECOGNISED : BASE_HISTORY_DAMAGED;
}

void HistorySession::begin() {
  if (begun_) return;
  begun_ = true;
  step_ = std::make_unique<AbortStep>([this] { abort_step(); });
  check_files();
  if (access_ != HistoryAccess::Read) check_writable();
  const bool nothing_there = presence() == HistoryPresence::None && !exists(history_schema().journal_name) &&
                             !exists(history_schema().switch_name);
  if (access_ != HistoryAccess::Write && nothing_there) return;  // no history to protect
  take_lock();
  recover();
}

void HistorySession::check_files() {
  std::vector<std::string> names = seven_files();
  names.push_back(history_schema().lock_name);
  for (const std::string& path : names) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    refuse("The history " + history_name() + " cannot be used: " + path +
           (S_ISLNK(st.st_mode) ? " is a symbolic link." : " is not a regular file.") +
           " The history's files must be regular files in its directory.");
  }
}

void HistorySession::check_writable() {
  std::string why;
  for (const std::string& path : seven_files())
    if (why.empty()) why = unwritable(path, false);
  if (why.empty()) why = unwritable(history_directory(), true);
  if (why.empty()) return;
  if (access_ == HistoryAccess::Edit) {
    access_ = HistoryAccess::Read;
    read_only_reason_ = why;
    return;
  }
  refuse("The history " + history_name() + " cannot be changed: " + why + ". Nothing has been changed.");
}

void HistorySession::take_lock() {
  const std::string& path = history_schema().lock_name;
  const LockMode mode = access_ == HistoryAccess::Read ? LockMode::Shared : LockMode::Exclusive;
  const LockStatus s = lock_.take(path, mode);
  if (s.taken()) return;
  switch (s.outcome) {
    case LockStatus::Busy:
      refuse("The history " + history_name() + " is in use by another program" +
             (s.holder_pid > 0 ? " (process " + std::to_string(s.holder_pid) + ")" : "") +
             ". Nothing has been changed.");
      break;
    case LockStatus::Unsupported:
      refuse("The history " + history_name() + " cannot be locked against other programs: " + path +
             " is on a filesystem without locks (" + cause_of(s.error) + "). Nothing has been changed.");
      break;
    default:
      // Nothing can change a history on a read-only filesystem: a reader
      // needs no lock there.
      if (mode == LockMode::Shared && s.error == EROFS) return;
      refuse("The history " + history_name() + " cannot be locked against other programs: " + path + ": " +
             cause_of(s.error) + ". Nothing has been changed.");
  }
}

void HistorySession::recover() {
  const HistorySchema& schema = history_schema();
  const bool marker = exists(schema.switch_name);
  if (!marker && !exists(schema.journal_name)) return;
  // Finishing or undoing the interrupted change writes: it needs the
  // history to itself.
  if (lock_.held() && lock_.mode() == LockMode::Shared) {
    const LockStatus s = lock_.change(LockMode::Exclusive);
    if (s.outcome == LockStatus::Busy)
      refuse("The history " + history_name() + " is in use by another program. Nothing has been changed.");
    if (!s.taken())
      refuse("The history " + history_name() + " must have an interrupted change undone first, which needs " +
             "write access to " + schema.lock_name + ": " + cause_of(s.error) + ". Nothing has been changed.");
  }
  if (marker) finish_switch();
  const JournalRecovery r = journal_recover(schema.journal_name, seven_files());
  if (lock_.held() && access_ == HistoryAccess::Read) lock_.change(LockMode::Shared);
  const std::string what = "The history " + history_name() + " has a journal " + schema.journal_name + " ";
  switch (r.outcome) {
    case JournalRecovery::None:
    case JournalRecovery::Discarded:
      return;
    case JournalRecovery::RolledBack:
      show_notice("The last change to the history " + history_name() + " (" + r.label +
                  ") was interrupted. The history is back as it was before it. " + how_to_complete(r.label));
      return;
    case JournalRecovery::Damaged:
      refuse(what + "that is damaged, so an interrupted change cannot be undone. Nothing has been changed. " +
             "Move " + schema.journal_name + " away to use the history as it is.");
      break;
    case JournalRecovery::Foreign:
      refuse(what + "that belongs to other files. Nothing has been changed. Move " + schema.journal_name +
             " away to use the history as it is.");
      break;
    case JournalRecovery::Failed:
      refuse("The interrupted change to the history " + history_name() + " cannot be undone now: " +
             cause_of(r.error) + ". Its journal " + schema.journal_name + " is kept, and the next program " +
             "to open the history tries again.");
      break;
  }
}

// A kvmaint that was stopped while it switched its rebuilt files in: the
// new files are complete, so the switch is finished (db/file_switch.h).
void HistorySession::finish_switch() {
  const std::string& marker = history_schema().switch_name;
  const SwitchRecovery r = switch_recover(marker);
  switch (r.outcome) {
    case SwitchRecovery::None:
    case SwitchRecovery::Discarded:
      return;
    case SwitchRecovery::Finished:
      show_notice("The maintenance of the history " + history_name() + " (" + r.label +
                  ") was interrupted after its new files were complete. It has been finished now.");
      return;
    case SwitchRecovery::Foreign:
      refuse("The history " + history_name() + " has a file " + marker +
             " that is no marker of kvmaint's. Nothing has been changed. Move " + marker +
             " away to use the history.");
      break;
    case SwitchRecovery::Failed:
      refuse("The interrupted maintenance of the history " + history_name() + " cannot be finished now: " +
             cause_of(r.error) + ". Its marker " + marker + " is kept, and the next program to open the " +
             "history tries again.");
      break;
  }
}

HistoryPresence HistorySession::presence() const {
  const std::size_t missing = missing_files().size();
  return missing == 0 ? HistoryPresence::All : missing == 7 ? HistoryPresence::None : HistoryPresence::Some;
}

std::vector<std::string> HistorySession::missing_files() const {
  std::vector<std::string> missing;
  for (const std::string& path : seven_files())
    if (!exists(path)) missing.push_back(path);
  return missing;
}

std::string HistorySession::move_aside() {
  const std::string base = history_file(".OLD");
  std::string directory = base;
  for (int n = 2; ::mkdir(directory.c_str(), 0777) != 0; ++n) {
    if (errno != EEXIST || n > 999)
      refuse("The files of the history " + history_name() + " cannot be moved aside: " + directory + ": " +
             cause_of(errno) + ". Nothing has been changed.");
    directory = base + "." + std::to_string(n);
  }
  for (const std::string& path : seven_files()) {
    if (!exists(path)) continue;
    if (!io_rename(path, directory + "/" + path.substr(history_schema().directory.size())))
      refuse("The files of the history " + history_name() + " cannot be moved aside: " + path + ": " +
             cause_of(io_last_failure().error) + ". The files moved so far are in " + directory + ".");
  }
  io_sync_directory(directory + "/x");
  io_sync_directory(seven_files().front());
  return directory;
}

void HistorySession::detach_journal() {
  if (journal_) journal_detach();
  journal_ = false;
}

void HistorySession::attach_journal() {
  if (access_ == HistoryAccess::Read || journal_) return;
#ifdef KV_BENCH_SWITCHES
  if (std::getenv("KV_BENCH_NO_JOURNAL")) return;  // the benchmark's run without a journal
#endif
  std::string label = program_;
  try {
    label += " " + current_run().base_name;
  } catch (const std::logic_error&) {
    // No program run: the program's name says enough.
  }
  journal_ = journal_attach(history_schema().journal_name, seven_files(), label);
  if (!journal_)
    refuse("The history " + history_name() + " cannot be changed: " + cause_of(errno) +
           ". Nothing has been changed.");
}

void HistorySession::create() {
  attach_journal();
  for (int f : {FILE_HISTORY, FILE_COMMENT, FILE_SPACE}) db_create("", f);
}

void HistorySession::open() {
  attach_journal();
  // A program that adds records in bulk sizes the node cache for this
  // machine, not by the old platform's 100 buffers; the others keep those
  // (db/index_file.h says why). KV_CACHE_MB sets it for every program. The
  // files' bytes do not depend on it.
  cache_set_limit(cache_buffers_for(std::getenv("KV_CACHE_MB"), cache_available_memory(),
                                    bulk_ ? CacheUse::Bulk : CacheUse::Ordinary));
  DbOpenOptions options;
  options.read_only = access_ == HistoryAccess::Read;
  options.leftover_flags_ok = true;  // the lock says no live program has them
  options.bulk = bulk_;
  open_ = true;
  db_open("", FILES, options);
}

void HistorySession::close() {
  if (open_) {
    db_close();  // commits; a failure comes back through the abort path
    open_ = false;
  }
  detach_journal();
  lock_.release();
  step_.reset();
}

void HistorySession::roll_back(const std::string& cause) {
  open_ = false;
  db_abandon();
  if (!journal_) return;  // a reader wrote nothing: nothing to undo
  const bool undone = journal_rollback();
  const int error = errno;
  detach_journal();
  std::string line = program_ + ": the history " + history_name();
  if (undone) {
    line += " is back as it was before the change that failed";
  } else {
    line += " could not be put back as it was (" + cause_of(error) +
            "); the next program to open it does that";
  }
  try {
    std::string& waiting = current_run().deferred_errors;
    // The system-error box has named the cause already.
    if (waiting.find(cause) == std::string::npos) line += " (" + cause + ")";
    waiting += line + "\n";
  } catch (const std::logic_error&) {
    // No program run (a test of the session alone): nothing to tell.
  }
}

void HistorySession::abort_step() {
  const int code = db_error();
  if (open_ || journal_) {
    if (db_error_is_fatal(code) || db_interrupted()) {
      roll_back(failure_cause());
    } else {
      try {
        close();
      } catch (...) {
        // Closing failed and its box has been shown: undo the change.
        roll_back(failure_cause());
      }
    }
  }
  detach_journal();
  lock_.release();
}

}  // namespace kv
