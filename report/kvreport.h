// kvreport: prints the selected events of a history as a paged report.
//
// report_main follows the programs' skeleton: usage, break handler, the
// frame "Print Files and Comments in History", recognition of the base
// file, quit keys, the history check, db_open, the criteria form (which
// prints the report when it is accepted), db_close, end_program. Without
// a terminal the form is accepted as it stands and the whole report is
// printed, so a report can be made from a script. At a terminal, once the
// screen is given back, one line on standard output names where the
// report went and the pages and lines printed.
//
// The printer is the sink KVPRINTER names (report/printer.h): NAME.PRN
// beside the history when unset. Its faults, and a printer that takes
// nothing for a few seconds, raise the box " Printer is offline..." with a
// retry on any key and abort_program on Esc; without a person at a
// terminal a fault ends the run (status 1) with the box text and the
// reason on standard error. While the printer takes nothing the keyboard
// and the break flag are polled as during printing.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "report/printer.h"
#include "report/report_writer.h"
#include "screen/console.h"
#include "screen/run_program.h"
#include "screen/skeleton.h"

namespace kv {

inline constexpr const char* REPORT_USAGE =
    "\n\nInvocation of KVREPORT.EXE is invalid...\n   Invoke as: KVREPORT <base file name>\n\n";

// What a run takes from its surroundings, replaceable in tests.
struct ReportPlatform {
  // The printer of the history `history` (directory part and name, as
  // make_printer_sink takes it); by default the KVPRINTER sink.
  std::function<std::unique_ptr<PrinterSink>(const std::string& history)> open_printer;
  // The report's date and time; by default the system clock.
  ReportClock clock;
  // Least time between two keyboard polls while printing (a poll shows the
  // screen, and a terminal need not be redrawn for every record); 0 polls
  // before every record and after every line.
  int poll_interval_ms = 15;
  // While the printer takes nothing: the step between two keyboard polls,
  // and how long it may take nothing before the printer box appears.
  int printer_poll_ms = 100;
  int printer_offline_after_ms = 3000;
};

// The usage text and the rest of what run_program needs.
ProgramInfo report_program_info();

// The whole program with the given platform; ends by throwing ProgramEnd.
[[noreturn]] void report_main(Console& console, ProgramStarter& starter, std::ostream& out,
                              int argc, const char* const* argv);
[[noreturn]] void report_main_with(Console& console, ProgramStarter& starter, std::ostream& out,
                                   int argc, const char* const* argv,
                                   const ReportPlatform& platform);

// The printer fault box: rows 15-18, columns 9-70, " Printer is offline...",
// "Press any key to continue or ESC to abort"; returns for a retry, Esc
// takes abort_program. For a printer that starts over (a command) the box
// reaches row 19 and says so on its second line. Without a person at a
// terminal: the box text and the reason on standard error, abort_program.
void printer_error_box(const PrinterFault& fault);

// The line of the printer box for a command printer.
inline constexpr const char* PRINTER_STARTS_OVER =
    " A retry runs the command anew with the whole report.";

}  // namespace kv
