// kvreport's driver: command line, screen, recognition, the history check,
// the criteria form, printing, the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/access.h"
#include "model/abort_messages.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "model/name_map.h"
#include "model/session.h"
#include "report/criteria_form.h"
#include "report/kvreport.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/system_error_box.h"
#include "screen/window.h"

namespace kv {

namespace {

const char* const TITLE = "Print Files and Comments in History";

// The HistoryRecord file in the chosen order, comments by their key.
class HistorySource : public ReportSource {
 public:
  HistorySource(int sequence_key, int path_width) : key_(sequence_key), width_(path_width) {}
  bool next(HistoryRecord& record) override {
    int rc = first_ ? db_first(FILE_HISTORY, key_, &record) : db_next(FILE_HISTORY, key_, &record);
    first_ = false;
    return rc == 0;
  }
  bool find_comment(const HistoryRecord& record, CommentRecord& comment) override {
    char key[DB_MAX_KEY_LENGTH + 1];
    key_x21(record, width_, key);
    return db_find(FILE_COMMENT, KEY_COMMENT, key, &comment) == 0;
  }

 private:
  int key_;
  int width_;
  bool first_ = true;
};

// The counters of row 23 and the keyboard poll, through the kit.
class KitScreen : public ReportScreen {
 public:
  explicit KitScreen(int poll_interval_ms) : interval_(poll_interval_ms) {}
  void poll() override {
    if (interval_.count() > 0) {
      // Reading the clock costs too: look at it every 32nd call only.
      if (polled_ && (++calls_ & 31) != 0) return;
      auto now = std::chrono::steady_clock::now();
      if (polled_ && now - last_ < interval_) return;
      polled_ = true;
      last_ = now;
    }
    poll_keyboard();
  }
  void show_records_read(std::int32_t n) override {
    // Once per record: the digits by hand, not through printf.
    char text[16];
    char* end = text + sizeof text;
    char* p = end;
    long v = n < 0 ? -static_cast<long>(n) : n;
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (n < 0) *--p = '-';
    win_print_at(report_screen::COUNTER_ROW, report_screen::RECORDS_COLUMN, ATTR_FRAME,
                 std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  void show_pages_printed(int n) override {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    win_print_at(report_screen::COUNTER_ROW, report_screen::PAGES_COLUMN, ATTR_FRAME, text);
  }

 private:
  std::chrono::milliseconds interval_;
  bool polled_ = false;
  unsigned calls_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// The printer's state the abort path needs.
struct ReportRunState {
  // Set while the fault box waits: an abort then leaves the bytes the
  // printer refused unsent, as a printer that failed on them would.
  bool printer_refused = false;
};
ReportRunState report_state;

// Prints the report; returns the line that tells a person at the terminal
// where it went ("Report printed to TALLY.PRN: 3 pages, 62 lines.").
std::string print_report(const ReportCriteria& criteria, const ReportPlatform& platform) {
  // The report file and the name map are beside the history.
  const std::string history = history_file("");
  std::unique_ptr<PrinterSink> sink =
      platform.open_printer
          ? platform.open_printer(history)
          : make_printer_sink(std::getenv("KVPRINTER"), history, kit_console().interactive());
  Printer printer(*sink, printer_error_box);
  PrinterWaits waits;
  // The screen (the counters of row 23) is shown before every write that
  // may wait, and the keyboard is polled while the printer takes nothing.
  waits.before_write = [] { kit_console().flush(); };
  waits.while_waiting = [] { poll_keyboard(); };
  waits.poll_ms = platform.printer_poll_ms;
  waits.offline_after_ms = platform.printer_offline_after_ms;
  printer.set_waits(std::move(waits));
  // On the abort path what was printed stays printed (before the history
  // closes: the newer step runs first).
  AbortStep flush_printer([&printer] {
    if (!report_state.printer_refused) printer.flush_quietly();
  });
  HistorySource source(criteria.sequence_key, criteria.path_width);
  KitScreen screen(platform.poll_interval_ms);
  ReportWriter writer(criteria, source, printer, screen, platform.clock);
  // Real names come from the long-name map beside the history; a damaged
  // or foreign map is left unread.
  NameMap names;
  if (names.open(name_map_file_name(history), history_schema().history_name) == NameMap::Status::Opened)
    writer.use_name_map(&names);
  printer.open();
  writer.print_report();
  printer.finish();
  return "Report printed to " + printer_destination(std::getenv("KVPRINTER"), history) + ": " +
         std::to_string(writer.pages_printed()) + " pages, " + std::to_string(writer.lines_printed()) +
         " lines.\n";
}

std::string criteria_form(const ReportPlatform& platform) {
  ReportCriteria criteria;
  criteria_init(criteria, path_width());
  read_criteria_form(criteria);
  derive_report_criteria(criteria);
  show_counter_labels();
  return print_report(criteria, platform);
}

[[noreturn]] void abort_from_printer_fault() {
  report_state.printer_refused = true;
  abort_program();
}

}  // namespace

ProgramInfo report_program_info() {
  ProgramInfo info;
  info.usage = REPORT_USAGE;
  info.command_line = base_file_command_line(
      "kvreport",
      "Prints the events logged in the history of BASEFILE, selected in a form, as a paged "
      "report preceded by a page that states the selection.",
      "the report was printed");
  auto& environment = info.command_line.environment;
  environment.insert(
      environment.begin(),
      {"KVPRINTER",
       "where the report goes: unset or empty, the file NAME.PRN beside the history "
       "(appended to); a path, a file (appended to) or a device such as /dev/usb/lp0; "
       "\"|command args\", the standard input of the command, run directly, never through a shell"});
  return info;
}

void printer_error_box(const PrinterFault& fault) {
  Console& console = kit_console();
  if (!console.interactive()) {
    // Nobody can put the printer back on line: a retry would never end.
    console.log_message("\n Printer is offline...\n" + fault.reason + "\n");
    abort_from_printer_fault();
  }
  // A command printer gets a line more: its retry prints the whole report.
  const int prompt_row = fault.starts_over ? 2 : 1;
  if (message_box(15, 9, 17 + prompt_row, 70) == 0) abort_from_printer_fault();
  message_print(" Printer is offline...");
  if (fault.starts_over) message_print(std::string("\n") + PRINTER_STARTS_OVER);
  win_print_centred(prompt_row, attr_prompt(ATTR_BAR), "Press any key to continue or ESC to abort");
  cursor_hide();
  // Esc is trapped to the abort path; the bytes the printer refused must
  // not be sent by it.
  report_state.printer_refused = true;
  std::uint8_t key = kbd_wait_for_key();
  report_state.printer_refused = false;
  win_close();
  if (key == 0x1B) abort_from_printer_fault();
}

void report_main(Console& console, ProgramStarter& starter, std::ostream& out, int argc,
                 const char* const* argv) {
  report_main_with(console, starter, out, argc, argv, ReportPlatform{});
}

void report_main_with(Console& console, ProgramStarter& starter, std::ostream& out, int argc,
                      const char* const* argv, const ReportPlatform& platform) {
  if (argc < 2) {
    out << REPORT_USAGE;
    out.flush();
    throw ProgramEnd{1};
  }
  db_reset_state();
  schema_reset();
  report_state = ReportRunState{};

  ProgramRun& run = begin_run(console, starter, out, argc, argv);
  install_system_error_box();
  screen_clear();
  help_bind("KV.HLP", HelpAttributes{0x4E, 0x4F, 0x4F, 0x74}, [] { win_shadow(ATTR_SHADOW); });
  open_frame(TITLE, report_screen::TITLE_COLUMN, {{"[F1]=Help", 0}, {"[ESC]=Quit", 70}});

  HistorySession history(HistoryAccess::Read, "kvreport");
  const RecognitionResult recognised = recognise_or_refuse(history, run);

  help_set_category(HELP_REPORT_SCREEN);
  if (recognised != BASE_RECOGNISED || history.presence() != HistoryPresence::All) {
    show_abort_message(MSG_HISTORY_MISSING);
    // Nothing was printed: the run did not do its work.
    end_program(1);
  }

  history.open();
  cursor_hide();
  // Only keys stuffed into the kit are to be discarded here, and kvreport
  // stuffs none; keys typed ahead of the form (kbd_drop_keys would drop
  // them too) are the form's first keys.
  const std::string summary = criteria_form(platform);
  history.close();
  // At a terminal the screen is cleared at the end: one line says where
  // the report went. Without one, standard output stays quiet.
  end_program(0, console.interactive() ? summary : std::string());
}

}  // namespace kv
