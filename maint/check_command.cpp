// kvcheck's two forms: a history by name, or explicit files.
#include "maint/check_command.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "db/check.h"
#include "db/lock.h"
#include "maint/history_check.h"
#include "model/base_file.h"
#include "model/history_schema.h"

namespace kv {

namespace {

// Each violation is one line on out. An empty list prints the single "no violations" line. The
// status returned is CHECK_CLEAN or CHECK_FAULTS.
int report(const std::vector<CheckViolation>& violations, const std::string& subject, std::ostream& out) {
  for (const CheckViolation& v : violations) out << format_violation(v) << '\n';
  if (violations.empty()) out << subject << ": no violations\n";
  out.flush();
  return violations.empty() ? CHECK_CLEAN : CHECK_FAULTS;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

int check_named_history(const std::string& operand, std::ostream& out, std::ostream& err) {
  std::string reduced = operand;
  reduce_base_name(reduced);
  const std::string name = history_name_of(reduced);
  // The history is beside its base file: "runs/RUN1.TXT" names runs/RUN1.D01 ...
  const std::string directory = base_directory_of(operand);
  // An operand such as ".TXT" leaves no name before the first '.', and this is refused with status
  // 2.
  if (name.empty()) {
    err << "kvcheck: " << operand << " names no history (the name before the first '.' is empty)\n";
    return CHECK_USAGE;
  }
  const HistoryFiles files = history_files(directory, name);
  // This call precedes the history_schema() read below, whose journal, switch and lock names the
  // checks use.
  derive_history_names(directory + reduced);
  const HistorySchema& schema = history_schema();
  // A leftover journal or switch marker counts as a history even without its record file, so an
  // interrupted change is reported rather than called missing.
  const bool pending = exists(schema.journal_name) || exists(schema.switch_name);
  if (!exists(files.paths[FILE_HISTORY]) && !pending) {
    err << "kvcheck: there is no history " << name << " in "
        << (directory.empty() ? std::string("the current directory") : directory) << " (no "
        << files.paths[FILE_HISTORY] << ")\n";
    return CHECK_FAULTS;
  }
  // Shared, as the other readers hold it: no program changes the history
  // while it is read.
  HistoryLock lock;
  const LockStatus s = lock.take(schema.lock_name, LockMode::Shared);
  // A busy lock ends the check with status 1 and names the holding process when its pid is known.
  if (s.outcome == LockStatus::Busy) {
    err << "kvcheck: The history " << name << " is in use by another program";
    if (s.holder_pid > 0) err << " (process " << s.holder_pid << ")";
    err << "; check it when that program has ended.\n";
    return CHECK_FAULTS;
  }
  // Any other lock failure only warns, and the check goes on unlocked.
  if (!s.taken())
    err << "kvcheck: " << schema.lock_name << " cannot be locked (" << std::strerror(s.error)
        << "); the history is checked without the lock.\n";
  // What an interrupted program left is put right by the next program to
  // open the history, not by the checker, which changes nothing.
  std::vector<CheckViolation> violations;
  // The markers are listed as header faults with number 0, ahead of the checker's own violations.
  if (exists(schema.switch_name))
    violations.push_back({schema.switch_name, CheckViolation::Where::Header, 0,
                          "a switch to rebuilt files (kvmaint) was interrupted; the next program to open the "
                          "history finishes it"});
  if (exists(schema.journal_name))
    violations.push_back({schema.journal_name, CheckViolation::Where::Header, 0,
                          "a change was interrupted; the next program to open the history undoes it"});
  for (CheckViolation& v : check_history(files)) violations.push_back(std::move(v));
  return report(violations, name, out);
}

}  // namespace

CommandLineInfo kvcheck_command_line() {
  CommandLineInfo line;
  line.name = "kvcheck";
  line.synopsis = "NAME | RECORD-FILE [INDEX-FILE...]";
  line.purpose =
      "Checks a closed history and lists every fault found with its file and node or record number: each "
      "file's structure, the headers against the path width, every index against its records, the control "
      "record and the comments. Given files, checks the structure of a record file and its index files.";
  line.operands = {
      {"NAME",
       "a history by its name or its base file name, such as RUN1 or RUN1.TXT: the seven files RUN1.D01 to "
       "RUN1.X31 beside the base file (in the current directory for a name without one), as the other "
       "programs find them"},
      {"RECORD-FILE", "a record file of a history, such as RUN1.D01 (a name ending in .D01, .D02 or .D03)"},
      {"INDEX-FILE", "an index file over that record file, such as RUN1.X11 or RUN1.X12"},
  };
  // These statuses match CHECK_CLEAN, CHECK_FAULTS and CHECK_USAGE.
  line.exit_statuses = {
      {"0", "no fault found"},
      {"1", "faults found (each on a line of standard output), or no history to check"},
      {"2", "no NAME or RECORD-FILE given, or a bad option"},
  };
  return line;
}

bool names_record_file(const std::string& operand) {
  // Anything shorter than 4 characters cannot hold the extension. The comparison ignores case, so
  // run1.d02 counts as a record file.
  if (operand.size() < 4) return false;
  std::string ext = operand.substr(operand.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext == ".D01" || ext == ".D02" || ext == ".D03";
}

int run_kvcheck(const std::vector<std::string>& operands, std::ostream& out, std::ostream& err) {
  if (operands.empty()) return refuse_command_line(err, "kvcheck", "no NAME or RECORD-FILE given");
  // Only a lone operand without a record-file extension is taken as a history. A lone RUN1.D01 is
  // checked alone, with no index files.
  if (operands.size() == 1 && !names_record_file(operands[0])) return check_named_history(operands[0], out, err);
  const std::vector<std::string> indexes(operands.begin() + 1, operands.end());
  // With two or more operands, the first is treated as the record file whatever its name, and it
  // is also the subject of the clean line.
  return report(check_data_file(operands[0], indexes), operands[0], out);
}

}  // namespace kv
