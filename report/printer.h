// The printer of kvreport: a buffered writer over a byte sink.
//
// The report is written into a memory buffer; the buffer goes to the sink
// in large writes, never one system call per character. Nothing the sink
// does may hold the program: a sink never blocks beyond a short wait, and
// while it takes nothing the printer waits in steps of `poll_ms`, calling
// `while_waiting` between them (the keyboard poll and the break flag, which
// may leave by throwing). When it has taken nothing for `offline_after_ms`,
// or it fails (it cannot be opened, a write fails: full disk, closed pipe,
// device error, a command that did not read the whole report or ended with
// a non-zero status), the fault handler is called: it returns to retry or
// leaves by throwing (abort_program).
//
// What a retry sends depends on the sink:
//   - a file or device resumes from exactly the first byte it has not
//     accepted, so nothing is lost or doubled; a short write counts only
//     the bytes the sink reports as written;
//   - a command (starts_over_on_retry) cannot tell how much of what it was
//     given it used, so a retry runs the command anew and sends the report
//     again from its first byte. The printer keeps a copy of the report's
//     bytes for this in an unnamed temporary file.
//
// Sinks, chosen by the environment variable KVPRINTER (make_printer_sink):
//   unset or empty  the file NAME.PRN beside the history, appended to
//                   and never through a symbolic link
//   "|command args" the command's standard input; the command line is split
//                   at blanks and run with execvp, never through a shell
//   anything else   a path: a file (appended to, created when missing) or
//                   a device such as /dev/usb/lp0 (a path under /dev/ is
//                   never created); a symbolic link is followed
// A sink is opened on the first byte written and reopened after a fault,
// so a retry finds a printer that came back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What a sink's open or end came to.
enum class SinkStatus {
  done,     // open; or ended with everything taken
  waiting,  // takes nothing yet (a FIFO without a reader, a command that
            // has not read what it holds); the reason is in error()
  working,  // (end only) moving: a command reading or still running after
            // it took everything; not a fault however long it lasts
  failed,   // the reason is in error()
};

class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  // Opens the destination without waiting for it.
  virtual SinkStatus open() = 0;
  virtual bool is_open() const = 0;
  // Writes up to n > 0 bytes without waiting; returns how many were
  // accepted (> 0), 0 when it takes nothing now, or -1 on a fault (the
  // reason in error() for both).
  virtual long write(const char* data, std::size_t n) = 0;
  // Waits at most timeout_ms for a change: room for a write, a reader to
  // open for, the command's end. May return early.
  virtual void wait(int timeout_ms) = 0;
  // After the last byte: done when the destination has taken everything
  // (a command: read every byte and ended with status 0). Ending a sink
  // that is not open is done.
  virtual SinkStatus end() = 0;
  // Gives the destination up (a fault, the abort path) without waiting
  // beyond a moment. A command that holds bytes it does not read in that
  // moment is ended: it will never get the rest of the report.
  virtual void close() = 0;
  // One line describing the last failure or what the sink waits for.
  virtual std::string error() const = 0;
  // True when a reopened destination holds none of the report, so that a
  // retry must send it again from its first byte.
  virtual bool starts_over_on_retry() const { return false; }
};

// A path named by the user: a file (appended to, created when missing) or
// a device; a path under /dev/ is never created; symbolic links followed.
std::unique_ptr<PrinterSink> make_file_sink(const std::string& path);
// The default printer file: appended to, created when missing, refused
// when it is a symbolic link (a link planted in a shared directory must
// not redirect the report).
std::unique_ptr<PrinterSink> make_default_file_sink(const std::string& path);
// A command fed through a pipe: `command_line` is split at blanks; the
// first word is found along PATH; it runs in a process group of its own.
// When `quiet` (a screen is shown) its standard output and standard error
// go to /dev/null; otherwise it shares kvreport's.
std::unique_ptr<PrinterSink> make_pipe_sink(const std::string& command_line, bool quiet);
// The sink KVPRINTER names (`kvprinter` is its value, nullptr when unset),
// NAME.PRN when unset or empty, for the history `history` (its directory
// part, if any, and its name: "runs/TALLY" gives runs/TALLY.PRN).
std::unique_ptr<PrinterSink> make_printer_sink(const char* kvprinter,
                                               const std::string& history, bool quiet);

// The destination make_printer_sink chooses, as a person would name it:
// "NAME.PRN", the path, or "|command args".
std::string printer_destination(const char* kvprinter, const std::string& history);

// Splits a command line at blanks and tabs (no quoting, no shell).
std::vector<std::string> split_command_line(std::string_view line);

// What the fault handler is told.
struct PrinterFault {
  std::string reason;        // one line, for the log of a headless run
  bool starts_over = false;  // a retry sends the report from its first byte
};

// How the printer behaves while the sink takes nothing.
struct PrinterWaits {
  // Before every write that may have to wait (shows the screen, so that
  // the counters are seen while the printer holds the report).
  std::function<void()> before_write;
  // Between two waits (the keyboard poll); may leave by throwing.
  std::function<void()> while_waiting;
  int poll_ms = 100;
  // No progress for this long is a fault (the offline box).
  int offline_after_ms = 3000;
};

class Printer {
 public:
  // Called after every failure of the sink; returns to retry, or throws.
  using FaultHandler = std::function<void(const PrinterFault&)>;
  static constexpr std::size_t DEFAULT_BUFFER = 64 * 1024;

  Printer(PrinterSink& sink, FaultHandler on_fault, std::size_t buffer_size = DEFAULT_BUFFER);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void set_waits(PrinterWaits waits) { waits_ = std::move(waits); }

  // One character; a line feed goes out as CR LF, every other character
  // (a form feed or a carriage return included) as it is.
  void put(char c) {
    if (c == '\n') put_raw('\r');
    put_raw(c);
  }
  // The characters of `text` in turn, as put(char) sends them.
  void put(std::string_view text);
  void line_feed() { put('\n'); }
  void form_feed() { put('\f'); }

  // Opens the sink now (waiting, and the fault handler, while it cannot be
  // opened).
  void open();
  // Writes everything buffered, retrying through the fault handler.
  void flush();
  // flush, then ends the sink: waits while it works on what it has. A
  // failed end calls the fault handler; after a retry a sink that starts
  // over is given the whole report again, any other is done (nothing is
  // left to send again).
  void finish();
  // The abort path: one attempt to write what is owed without waiting,
  // then the sink is given up; no fault handler, never throws.
  void flush_quietly() noexcept;

  // Bytes the current destination has accepted (a sink that starts over
  // counts from 0 again after a fault).
  std::uint64_t bytes_written() const { return written_; }
  std::size_t bytes_buffered() const { return used_; }

 private:
  class Spool;

  void put_raw(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  void put_raw(std::string_view bytes);
  // Opens the sink once; false (after waiting or the fault handler) when
  // it is not open yet.
  bool try_open();
  // The owed bytes at written_ (from the spool or the buffer); false with
  // the reason when the spool cannot be read.
  bool owed_bytes(const char*& data, std::size_t& n, std::string& error);
  // Makes the spool hold every byte put so far (a sink that starts over).
  void keep_in_spool();
  // No progress this time: wait a step, or fault once it lasted too long.
  void stalled();
  void progressed() { stall_start_.reset(); }
  // Gives the sink up and calls the fault handler.
  void fault(const std::string& reason);

  PrinterSink& sink_;
  FaultHandler on_fault_;
  PrinterWaits waits_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  // The buffer holds the report's bytes [base_, base_ + used_); the bytes
  // before base_ are with the sink or, for a sink that starts over, in the
  // spool.
  std::uint64_t base_ = 0;
  std::uint64_t written_ = 0;
  std::unique_ptr<Spool> spool_;
  std::vector<char> spool_chunk_;
  std::optional<std::chrono::steady_clock::time_point> stall_start_;
};

}  // namespace kv
