// kvexport's driver: the command line, the history opened for reading
// through the history session, the rows, the exit status.
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/access.h"
#include "export/kvexport.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "model/name_map.h"
#include "model/session.h"
#include "screen/command_line.h"
#include "screen/console.h"
#include "screen/skeleton.h"

namespace kv {
namespace {

constexpr int STATUS_ERROR = 1;

// A command line after the options that cannot be understood: one line in
// the shared parser's form, status 2.
int refuse(std::ostream& err, const std::string& what) {
  err << "kvexport: " << what << "; try 'kvexport --help'\n";
  return STATUS_BAD_OPTION;
}

}  // namespace

CommandLineInfo export_command_line(ExportOptions& options) {
  CommandLineInfo line;
  line.name = "kvexport";
  line.synopsis = "BASEFILE";
  line.purpose =
      "Writes the events logged in the history of BASEFILE (in the current directory), or its "
      "disk space totals, to standard output as CSV with a header row or as JSON Lines, in path "
      "order. The history is only read, under a lock shared with other readers: while kvapply "
      "changes it, it is refused. Event columns: logged (ISO 8601), event (A, C, D), kind "
      "(F file, P directory), path, name, ext, size, file_date, file_time, crc1, crc2, long_path "
      "and long_name (from kvscan's name map NAME.LFN; empty without one), comments (with "
      "--comments). Text is UTF-8.";
  auto events_only = [&options](std::string problem) {
    options.events_only_given = true;
    return problem;
  };
  line.options = {
      {"format", 'f', "FORMAT", "csv (the default) or json (JSON Lines)",
       [&options](const std::string& v) { return take_format(v, options); }},
      {"file", 0, "PATTERN",
       "files named such as *.TXT or A?C.* (* and ?); directories are then left out",
       [&options, events_only](const std::string& v) { return events_only(take_file(v, options)); }},
      {"path", 0, "PATTERN",
       "directories such as C:\\DOS or C:\\WORK* (repeatable: an event passes when one of the "
       "patterns does)",
       [&options, events_only](const std::string& v) { return events_only(take_path(v, options)); }},
      {"from", 0, "DATE", "events logged on DATE or later (YYYY-MM-DD or MM/DD/YYYY)",
       [&options](const std::string& v) { return take_date(v, options.from_entry); }},
      {"to", 0, "DATE", "events logged on DATE or earlier",
       [&options](const std::string& v) { return take_date(v, options.to_entry); }},
      {"kind", 0, "KINDS", "A added, C changed, D deleted, such as A,C",
       [&options, events_only](const std::string& v) { return events_only(take_kinds(v, options)); }},
      {"last-run", 0, "", "only the events of the latest run applied",
       [&options](const std::string&) {
         options.last_run = true;
         return std::string();
       }},
      {"comments", 0, "", "a column with each event's comment lines",
       [&options, events_only](const std::string&) {
         options.comments = true;
         return events_only({});
       }},
      {"space", 0, "",
       "the disk space totals (drive, logged, total, overflow) instead of the events; with "
       "--from, --to and --last-run only",
       [&options](const std::string&) {
         options.space = true;
         return std::string();
       }},
  };
  line.operands = {{"BASEFILE", "the listing whose history is exported, such as HOME.TXT"}};
  line.exit_statuses = {
      {"0", "everything written"},
      {"1", "an error: no base file or history, a history in use or damaged, output that could "
            "not be written (a reader that stops early gets no message), stopped by a signal"},
      {"2", "a command line that cannot be understood"},
  };
  return line;
}

namespace {

// The console of a run without a screen: the history session's messages
// (a history in use, an interrupted change undone) come as message boxes;
// each box becomes one line on standard error in the program's form,
// "kvexport: TEXT", its wrapped lines joined again. No key is ever read.
class ExportConsole : public Console {
 public:
  explicit ExportConsole(std::ostream& err) : err_(err) {}
  bool key_waiting() override { return true; }
  Key read_key() override { return keys::ENTER; }
  void beep() override {}
  void flush() override {}
  bool interactive() const override { return false; }
  // A box's text comes between two line breaks: the box opening and its
  // "Press a key" prompt.
  void log_message(std::string_view text) override {
    for (std::string& line : lines_.feed(text)) keep(line);
    if (text == "\n") say();
  }
  void shutdown() override { finish(); }
  void error_output(std::string_view text) override {
    finish();
    err_ << text;
    err_.flush();
  }

 private:
  void keep(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return;
    const std::size_t last = line.find_last_not_of(' ');
    if (!box_.empty()) box_ += ' ';
    box_ += line.substr(first, last - first + 1);
  }
  void say() {
    if (box_.empty()) return;
    err_ << "kvexport: " << box_ << '\n';
    err_.flush();
    box_.clear();
  }
  void finish() {
    for (std::string& line : lines_.finish()) keep(line);
    say();
  }

  std::ostream& err_;
  MessageLines lines_;
  std::string box_;
};

// What the engine names when a file cannot be opened, for the one line
// that says why the history cannot be read.
void capture_open_failure(std::string& failed_file) {
  db_set_open_failure_output([&failed_file](const std::string& text) {
    // The engine gives a line break and the path.
    const std::size_t start = text.find_first_not_of("\r\n");
    if (start != std::string::npos) failed_file = text.substr(start);
  });
}

// The export itself, from recognition to the last row, inside a program
// run: the history session's refusals end it by ProgramEnd.
int export_history(const std::string& base_name, const ExportOptions& options, ExportOutput& out,
                   std::ostream& err) {
  std::string name = base_name;
  // Read access: a lock shared with other readers, refused while a program
  // changes the history, nothing written to any history file.
  HistorySession session(HistoryAccess::Read, "kvexport");
  const RecognitionResult recognised = session.recognise(name);
  if (recognised == BASE_CANNOT_OPEN) {
    err << "kvexport: " << base_name << ": the base file cannot be opened\n";
    return STATUS_ERROR;
  }
  if (recognised == BASE_NO_HEADER) {
    err << "kvexport: " << base_name << ": not a base file (no run header on line 1 or 2)\n";
    return STATUS_ERROR;
  }
  if (recognised == BASE_NO_HISTORY_NAME) {
    err << "kvexport: " << base_name << ": a base file name must not begin with '.' (it gives no history name)\n";
    return STATUS_ERROR;
  }
  const std::string& history = history_schema().history_name;
  if (recognised == BASE_HISTORY_DAMAGED) {
    err << "kvexport: the history " << history << " is damaged: " << history_schema().file_names[0]
        << " gives no path width\n";
    return STATUS_ERROR;
  }
  if (session.presence() != HistoryPresence::All) {
    err << "kvexport: there is no history " << history << " in the current directory (" << history
        << ".D01 ... " << history << ".X31)";
    if (session.presence() == HistoryPresence::Some) {
      err << "; missing:";
      for (const std::string& file : session.missing_files()) err << ' ' << file;
    }
    err << "\n";
    return STATUS_ERROR;
  }

  ExportJob job;
  job.options = options;
  job.path_width = path_width();
  job.criteria = export_criteria(job.options, job.path_width);
  NameMap names;
  if (!job.options.space) {
    std::string problem;
    const NameMap::Status status = names.open(name_map_file_name(history), history, &problem);
    if (status == NameMap::Status::Damaged || status == NameMap::Status::Foreign)
      err << "kvexport: warning: " << problem << "; long names are left empty\n";
    job.names = &names;
  }

  std::string failed_file;
  struct OpenFailureOutput {  // back to its default on every way out
    ~OpenFailureOutput() { db_set_open_failure_output({}); }
  } restore;
  ExportEnd end = ExportEnd::Done;
  try {
    capture_open_failure(failed_file);
    session.open();
    if (job.options.last_run) {
      job.only_run = latest_run_stamp();
      if (job.only_run.empty()) {
        err << "kvexport: the history " << history << " has no control record\n";
        return STATUS_ERROR;
      }
    }
    end = run_export(job, out);
    session.close();
  } catch (const DbFatal& e) {
    err << "kvexport: the history " << history << ": " << e.what();
    if (!failed_file.empty()) err << " (" << failed_file << ": damaged or unreadable)";
    err << "\n";
    return STATUS_ERROR;
  }

  switch (end) {
    case ExportEnd::Done: return 0;
    case ExportEnd::Stopped:
      err << "kvexport: stopped\n";
      return STATUS_ERROR;
    case ExportEnd::OutputFailed:
      if (break_flag_raised()) {  // the signal ended a write that waited
        err << "kvexport: stopped\n";
        return STATUS_ERROR;
      }
      // A reader that went away (a pipe closed by head) needs no message.
      if (!out.reader_gone()) err << "kvexport: standard output: " << out.failure() << "\n";
      return STATUS_ERROR;
  }
  return STATUS_ERROR;
}

}  // namespace

int export_main(int argc, const char* const* argv, ExportOutput& out, std::ostream& err) {
  ExportOptions options;
  const CommandLineInfo info = export_command_line(options);
  std::ostringstream answer;  // --help and --version
  const ParsedCommandLine parsed = parse_command_line(argc, argv, info, answer, err);
  if (parsed.exit_status) {
    if (!answer.str().empty() && !out.write(answer.str())) return STATUS_ERROR;
    return *parsed.exit_status;
  }
  if (options.space && options.events_only_given)
    return refuse(err, "--space takes no --file, --path, --kind or --comments");
  if (parsed.arguments.size() < 2) return refuse(err, "the base file name is missing");
  if (parsed.arguments.size() > 2)
    return refuse(err, "one base file only; '" + parsed.arguments[2] + "' is too many");
  const std::string& base_name = parsed.arguments[1];

  db_reset_state();
  schema_reset();
  ExportConsole console(err);
  const std::unique_ptr<ProgramStarter> starter = make_exec_starter();
  std::ostringstream no_screen_output;  // the rows go to `out`; a run without a screen defers none
  const char* run_argv[] = {"kvexport", base_name.c_str(), nullptr};
  begin_run(console, *starter, no_screen_output, 2, run_argv);
  db_set_system_error_handler({});  // fatal engine errors throw DbFatal
  int status = STATUS_ERROR;
  try {
    status = export_history(base_name, options, out, err);
  } catch (const ProgramEnd& end) {  // a refusal of the history session, said on `err`
    status = end.status;
  } catch (const std::exception& e) {
    err << "kvexport: " << e.what() << "\n";
  }
  console.shutdown();
  end_run();
  return status;
}

}  // namespace kv
