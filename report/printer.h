// The printer of kvreport: a buffered writer over a byte sink.
//
// The report is written into a memory buffer; the buffer goes to the sink
// in large writes, never one system call per character. When the sink
// fails (it cannot be opened, a write fails: full disk, closed pipe,
// device error), the fault handler is called: it returns to retry or
// leaves by throwing (abort_program). A retry starts from exactly the first
// byte the sink has not accepted, so nothing is lost or doubled; a short
// write counts only the bytes the sink reports as written.
//
// Sinks, chosen by the environment variable KVPRINTER (make_printer_sink):
//   unset or empty  the file NAME.PRN in the current directory, appended to
//   "|command args" the command's standard input; the command line is split
//                   at blanks and run with execvp, never through a shell
//   anything else   a path: a file (appended to) or a device such as
//                   /dev/usb/lp0
// A sink is opened on the first byte written and reopened after a fault,
// so a retry finds a printer that came back (a pipe runs its command anew).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  // Opens the destination; false (reason in error()) when it cannot.
  virtual bool open() = 0;
  virtual bool is_open() const = 0;
  // Writes up to n > 0 bytes; returns how many were accepted (> 0), or -1
  // on a fault (reason in error()).
  virtual long write(const char* data, std::size_t n) = 0;
  // Ends the destination (for a pipe: waits for the command). False when
  // the end itself failed (the command ended with a non-zero status).
  // Closing a sink that is not open returns true.
  virtual bool close() = 0;
  // One line describing the last failure, for the log of a headless run.
  virtual std::string error() const = 0;
};

// A file or device path, opened for appending (created when missing).
std::unique_ptr<PrinterSink> make_file_sink(const std::string& path);
// A command fed through a pipe: `command_line` is split at blanks; the
// first word is found along PATH. The command's standard output goes to
// /dev/null, and its standard error too when `quiet` (a screen is shown).
std::unique_ptr<PrinterSink> make_pipe_sink(const std::string& command_line, bool quiet);
// The sink KVPRINTER names (`kvprinter` is its value, nullptr when unset),
// NAME.PRN for history `history_name` when unset or empty.
std::unique_ptr<PrinterSink> make_printer_sink(const char* kvprinter,
                                               const std::string& history_name, bool quiet);

// Splits a command line at blanks and tabs (no quoting, no shell).
std::vector<std::string> split_command_line(std::string_view line);

class Printer {
 public:
  // Called after every failure of the sink; returns to retry, or throws.
  using FaultHandler = std::function<void(const PrinterSink&)>;
  static constexpr std::size_t DEFAULT_BUFFER = 64 * 1024;

  Printer(PrinterSink& sink, FaultHandler on_fault, std::size_t buffer_size = DEFAULT_BUFFER);
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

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

  // Opens the sink now (the fault handler runs while it cannot be opened).
  void open();
  // Writes everything buffered, retrying through the fault handler.
  void flush();
  // flush, then ends the sink; a failed end calls the fault handler once
  // (nothing is left to send again).
  void finish();
  // The abort path: one attempt to write what is buffered and close, no
  // fault handler, never throws.
  void flush_quietly() noexcept;

  // Bytes the sink has accepted so far.
  std::uint64_t bytes_written() const { return written_; }
  std::size_t bytes_buffered() const { return used_; }

 private:
  void put_raw(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  void put_raw(std::string_view bytes);

  PrinterSink& sink_;
  FaultHandler on_fault_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace kv
