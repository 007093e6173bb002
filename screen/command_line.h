// The command line of every program: options first, parsed with
// getopt_long, then the operands (for the full-screen programs the base
// file name and the return program).
//
// Every program takes -h/--help (the usage with every option, operand and
// environment variable on standard output, status 0) and -V/--version
// (name and version, status 0), plus the options it declares. Parsing
// stops at the first operand (unless the program lets options stand among
// its operands) and at "--", so a base file name that starts with '-' is
// given after "--". A bad option (unknown, missing its value, a value the
// option refuses, a value given to a flag) is one line on standard error
// that names it and points to --help, and status 2; nothing else happens,
// so no screen is drawn.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// Exit status of a command line that could not be understood.
inline constexpr int STATUS_BAD_OPTION = 2;

// One option a program declares besides --help and --version.
struct ProgramOption {
  std::string long_name;    // "width" for --width
  char short_name = 0;      // 'w' for -w; 0: none
  std::string argument;     // the value's name in the usage ("N"); empty: a flag
  std::string description;  // one line of the usage
  // Takes the value (empty for a flag). Returns empty when it is accepted,
  // otherwise what is wrong with it ("takes a number from 16 to 130").
  std::function<std::string(const std::string& value)> take;
};

// What --help and --version say about a program.
struct CommandLineInfo {
  std::string name;      // "kvapply"; empty: the last component of argv[0]
  std::string synopsis;  // after the name and "[OPTION]...": "BASEFILE [RETURN-PROGRAM]"
  std::string purpose;   // one sentence on what the program does
  std::vector<ProgramOption> options;
  // (name, meaning) pairs, one usage line each.
  std::vector<std::pair<std::string, std::string>> operands;
  std::vector<std::pair<std::string, std::string>> environment;
  // Paragraphs after the lists, before the exit statuses.
  std::vector<std::string> notes;
  // (status, meaning) pairs.
  std::vector<std::pair<std::string, std::string>> exit_statuses;
  // Options may follow operands (they are taken wherever they stand, as
  // GNU tools take them); otherwise the first operand ends the options.
  bool options_among_operands = false;
};

struct ParsedCommandLine {
  // Set when the command line has been answered in full (--help,
  // --version, a bad option): the program ends with this status.
  std::optional<int> exit_status;
  // argv[0] followed by the operands: what the program's entry takes as
  // its argc/argv.
  std::vector<std::string> arguments;
};

// Parses argv (argc entries, argv[0] the program name). --help and
// --version write to `out`, a bad option to `err`. Each declared option's
// take() runs as the option is met, in command-line order.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, const CommandLineInfo& info,
                                     std::ostream& out, std::ostream& err);

// A command line that cannot be understood, for what the program checks
// itself after parsing (its operands): "NAME: WHAT; try 'NAME --help'" on
// `err`. Returns STATUS_BAD_OPTION.
int refuse_command_line(std::ostream& err, const std::string& name, const std::string& what);

// The text --help writes.
std::string command_line_help(const CommandLineInfo& info, const std::string& name);

// The version of the programs (the build's project version).
const char* program_version();

// The command line of a full-screen program: BASEFILE [RETURN-PROGRAM],
// the environment they share (NO_COLOR, TERM, PATH) and their exit
// statuses; `success` says what status 0 means. The program adds its own
// options and variables.
CommandLineInfo base_file_command_line(const std::string& name, const std::string& purpose,
                                       const std::string& success);

}  // namespace kv
