/*
 * Builds and parses each program's command line with getopt_long. parse_command_line turns the
 * declared options into a long-option table and a short-option string. Each declared long option
 * gets the value FIRST_DECLARED plus its index, so the value getopt_long returns leads straight
 * back to the option, whose take() then runs on its value. --help, --version and any error end
 * parsing at once with an exit status set; otherwise argv[0] and the operands come back.
 * command_line_help lays the usage out in a label column sized to the longest label, folding the
 * text so no line passes HELP_WIDTH.
 */
#include "screen/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstddef>

#ifndef KV_VERSION
// A build that defines no KV_VERSION reports "unknown".
#define KV_VERSION "unknown"
#endif

namespace kv {

namespace {

// getopt_long's value for the declared option i given by its long name
// (above every character a short option can be).
constexpr int FIRST_DECLARED = 256;
constexpr std::size_t HELP_WIDTH = 79;

// A null path gives an empty string, and a path without '/' comes back whole: "/usr/bin/kvapply"
// gives "kvapply", and "dir/" gives "".
std::string last_component(const char* path) {
  const std::string p = path ? path : "";
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The words of `text` from column `column` of a line already holding
// `out`, folded so that no line passes HELP_WIDTH; folded lines start at
// `indent`. Ends the last line.
std::string folded(std::string out, const std::string& text, std::size_t column, std::size_t indent) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    // find returns npos after the last space; the min clamps it so the last word runs to the end
    // of the text.
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    // This can step one past the end, which ends the loop.
    pos = end + 1;
    // Runs of spaces yield empty words, which are skipped so they never widen the spacing.
    if (word.empty()) continue;
    // Example: at column 75, "help" needs 75 + 1 + 4 = 80 > 79 and goes to a new line. A word that
    // is first on its line is never folded, so a word wider than the line overflows instead of
    // looping.
    if (!first && column + 1 + word.size() > HELP_WIDTH) {
      out += '\n';
      out += std::string(indent, ' ');
      column = indent;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  // The text always ends with a newline, even when it had no words.
  return out + '\n';
}

// A label in the first columns, its text from column `indent` (on the next
// line when the label is too long).
std::string labelled(const std::string& label, const std::string& text, std::size_t indent) {
  std::string out = "  " + label;
  // The + 2 keeps at least two spaces before the text. With indent 24, a label that becomes 22
  // characters with its margin is padded to column 24, while 23 characters go onto their own line.
  if (out.size() + 2 > indent) {
    out += '\n';
    out += std::string(indent, ' ');
  } else {
    out.resize(indent, ' ');
  }
  return folded(out, text, indent, indent);
}

std::string option_label(const ProgramOption& o) {
  // Four spaces stand in for "-x, " so the long names line up in one column.
  std::string label = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
  label += "--" + o.long_name;
  if (!o.argument.empty()) label += " " + o.argument;
  return label;
}

// The options every program takes, after the declared ones.
std::vector<ProgramOption> common_options() {
  return {
      {"help", 'h', "", "show this help and exit", nullptr},
      {"version", 'V', "", "show the version and exit", nullptr},
  };
}

// The option as it was meant, for a message: "--width" or "-w".
std::string option_named(const std::vector<ProgramOption>& declared, int value) {
  // Only values in the declared range map back to a long name; anything else is treated as a
  // character.
  if (value >= FIRST_DECLARED && value - FIRST_DECLARED < static_cast<int>(declared.size()))
    return "--" + declared[static_cast<std::size_t>(value - FIRST_DECLARED)].long_name;
  if (value == 'h' || value == 'V') return value == 'h' ? "--help" : "--version";
  return std::string("-") + static_cast<char>(value);
}

}  // namespace

const char* program_version() { return KV_VERSION; }

int refuse_command_line(std::ostream& err, const std::string& name, const std::string& what) {
  err << name << ": " << what << "; try '" << name << " --help'\n";
  // The message is flushed now because the caller exits with the returned status.
  err.flush();
  return STATUS_BAD_OPTION;
}

std::string command_line_help(const CommandLineInfo& info, const std::string& name) {
  // A copy, so --help and --version are listed after the declared options.
  std::vector<ProgramOption> options = info.options;
  for (auto& o : common_options()) options.push_back(o);

  std::size_t indent = 0;
  for (const auto& o : options) indent = std::max(indent, option_label(o).size());
  for (const auto& [operand, meaning] : info.operands) indent = std::max(indent, operand.size());
  for (const auto& [variable, meaning] : info.environment) indent = std::max(indent, variable.size());
  // The text column is four past the longest label, capped at 24. Example: a longest label "-w,
  // --width N" (13) gives 17. Longer labels are then put on their own line by labelled().
  indent = std::min<std::size_t>(indent + 4, 24);

  std::string text = "Usage: " + name + " [OPTION]...";
  if (!info.synopsis.empty()) text += " " + info.synopsis;
  text += '\n';
  if (!info.purpose.empty()) text += folded("", info.purpose, 0, 0);
  text += "\nOptions:\n";
  for (const auto& o : options) text += labelled(option_label(o), o.description, indent);
  text += labelled("--", "end of the options (before a name that starts with '-')", indent);
  if (!info.operands.empty()) {
    text += "\nArguments:\n";
    for (const auto& [operand, meaning] : info.operands) text += labelled(operand, meaning, indent);
  }
  if (!info.environment.empty()) {
    text += "\nEnvironment:\n";
    for (const auto& [variable, meaning] : info.environment) text += labelled(variable, meaning, indent);
  }
  for (const auto& paragraph : info.notes) {
    text += '\n';
    text += folded("", paragraph, 0, 0);
  }
  if (!info.exit_statuses.empty()) {
    text += "\nExit status:\n";
    // Statuses are short, so they get a fixed column 8 rather than the option column.
    for (const auto& [status, meaning] : info.exit_statuses) text += labelled(status, meaning, 8);
  }
  return text;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv, const CommandLineInfo& info,
                                     std::ostream& out, std::ostream& err) {
  // With argc 0 and no declared name, the name is empty.
  const std::string name = info.name.empty() ? last_component(argc > 0 ? argv[0] : nullptr) : info.name;
  ParsedCommandLine parsed;
  // Each refusal returns a copy of `parsed` with only the exit status set.
  auto refuse = [&](const std::string& what) {
    parsed.exit_status = refuse_command_line(err, name, what);
    return parsed;
  };

  // getopt_long wants writable strings; it does not keep them.
  std::vector<std::string> words(argv, argv + argc);
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  // getopt_long expects argv to end with a null pointer, as a real argv does.
  args.push_back(nullptr);

  // '+': stop at the first operand; ':': report a missing value apart.
  std::string shorts = info.options_among_operands ? ":hV" : "+:hV";
  std::vector<option> longs;
  for (std::size_t i = 0; i < info.options.size(); ++i) {
    const ProgramOption& o = info.options[i];
    const int has_arg = o.argument.empty() ? no_argument : required_argument;
    // The value FIRST_DECLARED + i is what lets the loop below recover the option's index i.
    longs.push_back({o.long_name.c_str(), has_arg, nullptr, FIRST_DECLARED + static_cast<int>(i)});
    if (o.short_name) {
      shorts += o.short_name;
      // A trailing ':' makes the short form demand a value, matching the long form's
      // required_argument.
      if (has_arg == required_argument) shorts += ':';
    }
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({"version", no_argument, nullptr, 'V'});
  // The all-zero entry ends the table, as getopt_long requires.
  longs.push_back({nullptr, 0, nullptr, 0});

  // Setting opterr to 0 keeps getopt_long from printing its own messages; every error goes through
  // refuse instead.
  opterr = 0;
  optind = 0;  // a fresh scan: parsing may happen more than once per process
  for (;;) {
    const int c = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == 'h') {
      out << command_line_help(info, name);
      out.flush();
      parsed.exit_status = 0;
      return parsed;
    }
    if (c == 'V') {
      out << name << " (KV history) " << program_version() << '\n';
      out.flush();
      parsed.exit_status = 0;
      return parsed;
    }
    // getopt_long returns ':' only because the short string has a leading ':'.
    if (c == ':') return refuse("option '" + option_named(info.options, optopt) + "' needs a value");
    if (c == '?') {
      // optopt is 0 for an unknown long option, the option's own value for
      // a flag given a value ("--help=x"), the character for an unknown -x.
      const bool known = optopt >= FIRST_DECLARED || optopt == 'h' || optopt == 'V' ||
                         std::any_of(info.options.begin(), info.options.end(),
                                     [](const ProgramOption& o) { return o.short_name == optopt; });
      if (optopt != 0 && known)
        return refuse("option '" + option_named(info.options, optopt) + "' takes no value");
      const std::string typed =
          optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
      return refuse("unknown option '" + typed.substr(0, typed.find('=')) + "'");
    }
    // index starts past the end. A long option sets it directly; a short one is matched by name,
    // and if two options share a short name the last one wins.
    std::size_t index = info.options.size();
    if (c >= FIRST_DECLARED) {
      index = static_cast<std::size_t>(c - FIRST_DECLARED);
    } else {
      for (std::size_t i = 0; i < info.options.size(); ++i)
        if (info.options[i].short_name == c) index = i;
    }
    if (index >= info.options.size()) continue;  // getopt returns only the options it was given
    const ProgramOption& o = info.options[index];
    // optarg is null for a flag, so take() gets "".
    const std::string value = optarg ? optarg : "";
    // An option without take() accepts any value.
    const std::string problem = o.take ? o.take(value) : std::string();
    if (!problem.empty())
      return refuse("option '--" + o.long_name + "' " + problem + ", not '" + value + "'");
  }
  // arguments[0] is argv[0] as typed; the name stands in only when argc is 0.
  parsed.arguments.push_back(argc > 0 ? words[0] : name);
  // getopt_long has moved the operands behind the options it took.
  for (int i = optind; i < argc; ++i) parsed.arguments.push_back(args[static_cast<std::size_t>(i)]);
  return parsed;
}

CommandLineInfo base_file_command_line(const std::string& name, const std::string& purpose,
                                       const std::string& success) {
  // The options and notes are left empty for the program to fill.
  CommandLineInfo line;
  line.name = name;
  line.synopsis = "BASEFILE [RETURN-PROGRAM]";
  line.purpose = purpose;
  line.operands = {
      {"BASEFILE",
       "the disk scanner's listing of one run; its history is the seven files NAME.D01 to "
       "NAME.X31 beside it, in its directory, NAME being the file name up to its first '.'"},
      {"RETURN-PROGRAM",
       "started in place of " + name +
           " when it ends, with the arguments \"?\" and BASEFILE; looked for in the current "
           "directory, then along PATH, as given, then with .COM and .EXE; run directly, never "
           "through a shell; not used when more arguments follow"},
  };
  line.environment = {
      {"NO_COLOR", "when set (to anything), draw in monochrome"},
      {"TERM", "the terminal type; the terminal must have at least 80 columns and 25 rows"},
      {"PATH", "where the RETURN-PROGRAM is looked for"},
  };
  line.exit_statuses = {
      {"0", success},
      {"1", "no BASEFILE given; Esc, Ctrl-C or a signal; or a failure (shown in a box)"},
      {"2", "a bad option"},
      {"255", "the RETURN-PROGRAM could not be started"},
  };
  return line;
}

}  // namespace kv
