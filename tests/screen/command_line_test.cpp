// The programs' command line: options before the operands, --help and
// --version, and a bad option as one line on standard error with status 2.
#include "screen/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

// A program with one option that takes a value and one flag; it records
// what it was given.
struct Program {
  // Each option callback appends what it was given, in call order, so a test sees which options
  // ran and with which values.
  std::vector<std::string> taken;
  CommandLineInfo info;

  Program() {
    // The long purpose forces the usage to fold it, which the help test checks against 79 columns.
    // "it worked" is looked for in the help output.
    info = base_file_command_line(
        "kvtest",
        "Tests the command line, with a purpose long enough to be folded at the right margin of "
        "the usage, as the programs' own purposes are.",
        "it worked");
    // A callback returns an empty string to take the value, and otherwise the reason for refusing
    // it. The parser puts that reason into its one line as "option '--width' <reason>, not
    // '<value>'". Only "40" and "130" pass here, so "abc" and an empty value are refused.
    info.options.push_back({"width", 'w', "N", "a number from 16 to 130", [this](const std::string& v) {
                              if (v != "40" && v != "130") return std::string("takes a number from 16 to 130");
                              taken.push_back("width=" + v);
                              return std::string();
                            }});
    // An empty value name marks a flag. Its callback gets an empty value, so it records just
    // "quiet".
    info.options.push_back({"quiet", 0, "", "say less", [this](const std::string& v) {
                              taken.push_back("quiet" + v);
                              return std::string();
                            }});
    // Shown in the help next to NO_COLOR, PATH and TERM, which the base command line lists on its
    // own.
    info.environment.push_back({"KVPRINTER", "where the report goes"});
  }

  struct Result {
    ParsedCommandLine parsed;
    std::string out, err;
  };
  Result parse(std::vector<std::string> args) {
    // argv[0] is a path. When info.name is empty, the parser names the program after the path's
    // last component.
    args.insert(args.begin(), "/usr/bin/kvtest");
    // The pointers stay valid while args lives, which covers the whole parse. The trailing null
    // ends the array the way main's argv is ended.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    // The streams are read only after parsing has written to them.
    Result r{parse_command_line(static_cast<int>(args.size()), argv.data(), info, out, err), "", ""};
    r.out = out.str();
    r.err = err.str();
    return r;
  }
};

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> operands;  // after argv[0]
  std::vector<std::string> taken;
  // Off by default, so the first operand ends the options.
  bool among_operands = false;  // the program lets options follow operands
};

class Accepted : public ::testing::TestWithParam<RunCase> {};

TEST_P(Accepted, OptionsTakenOperandsHandedOn) {
  const RunCase& c = GetParam();
  Program p;
  p.info.options_among_operands = c.among_operands;
  const auto r = p.parse(c.args);
  // An empty exit status means the program goes on with the arguments. Any value means parsing has
  // already decided how it exits.
  ASSERT_FALSE(r.parsed.exit_status) << r.err;
  // The arguments keep argv[0] and drop every option and option value.
  std::vector<std::string> expected{"/usr/bin/kvtest"};
  expected.insert(expected.end(), c.operands.begin(), c.operands.end());
  EXPECT_EQ(r.parsed.arguments, expected);
  EXPECT_EQ(p.taken, c.taken);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Accepted,
    ::testing::Values(
        RunCase{"NoOptions", {"RUN1.TXT", "MENU"}, {"RUN1.TXT", "MENU"}, {}},
        RunCase{"NoArgumentAtAll", {}, {}, {}},
        RunCase{"LongWithBlank", {"--width", "40", "RUN1.TXT"}, {"RUN1.TXT"}, {"width=40"}},
        RunCase{"LongWithEquals", {"--width=130", "RUN1.TXT"}, {"RUN1.TXT"}, {"width=130"}},
        RunCase{"ShortJoined", {"-w40", "RUN1.TXT"}, {"RUN1.TXT"}, {"width=40"}},
        RunCase{"ShortApart", {"-w", "40", "RUN1.TXT"}, {"RUN1.TXT"}, {"width=40"}},
        RunCase{"Abbreviated", {"--wid", "40", "RUN1.TXT"}, {"RUN1.TXT"}, {"width=40"}},
        RunCase{"FlagAndValueInOrder", {"--quiet", "-w", "40", "A"}, {"A"}, {"quiet", "width=40"}},
        // Options end at the first operand: what follows is handed on.
        RunCase{"OptionAfterTheBaseFile", {"RUN1.TXT", "--help"}, {"RUN1.TXT", "--help"}, {}},
        RunCase{"DoubleDashEndsOptions", {"--", "-RUN.TXT", "--width"}, {"-RUN.TXT", "--width"}, {}},
        RunCase{"ALoneDashIsAnOperand", {"-", "MENU"}, {"-", "MENU"}, {}},
        // GNU order, for a program that allows it: the operands keep theirs.
        RunCase{"AmongOperands", {"A", "-w", "40", "B"}, {"A", "B"}, {"width=40"}, true},
        RunCase{"AfterOperands", {"A", "B", "--quiet"}, {"A", "B"}, {"quiet"}, true},
        RunCase{"DoubleDashStillEnds", {"A", "--", "-w", "40"}, {"A", "-w", "40"}, {}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the one line on standard error
};

class Refused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, OneLineOnStderrStatus2) {
  const RefusalCase& c = GetParam();
  Program p;
  const auto r = p.parse(c.args);
  // A refusal sets the exit status and leaves no arguments at all.
  ASSERT_TRUE(r.parsed.exit_status);
  EXPECT_EQ(*r.parsed.exit_status, STATUS_BAD_OPTION);
  EXPECT_EQ(r.err, std::string("kvtest: ") + c.message + "; try 'kvtest --help'\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.parsed.arguments.empty());
}

// In "-xh" the short letters are read in turn, so the unknown -x is refused before -h could print
// help. A long option is reported by its name alone, without "=value".
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refused,
    ::testing::Values(
        RefusalCase{"UnknownLong", {"--bogus", "RUN1.TXT"}, "unknown option '--bogus'"},
        RefusalCase{"UnknownLongWithValue", {"--bogus=3"}, "unknown option '--bogus'"},
        RefusalCase{"UnknownShort", {"-x", "RUN1.TXT"}, "unknown option '-x'"},
        RefusalCase{"UnknownShortBeforeHelp", {"-xh"}, "unknown option '-x'"},
        RefusalCase{"LongMissingItsValue", {"--width"}, "option '--width' needs a value"},
        RefusalCase{"ShortMissingItsValue", {"-w"}, "option '-w' needs a value"},
        RefusalCase{"ValueRefused", {"--width", "abc", "RUN1.TXT"},
                    "option '--width' takes a number from 16 to 130, not 'abc'"},
        RefusalCase{"EmptyValueRefused", {"--width=", "RUN1.TXT"},
                    "option '--width' takes a number from 16 to 130, not ''"},
        RefusalCase{"FlagGivenAValue", {"--quiet=yes"}, "option '--quiet' takes no value"},
        RefusalCase{"HelpGivenAValue", {"--help=yes"}, "option '--help' takes no value"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommandLine, HelpListsEveryOptionOperandAndVariableOnStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    Program p;
    // --help wins over what follows it, a bad option included.
    const auto r = p.parse({help, "--bogus"});
    ASSERT_TRUE(r.parsed.exit_status);
    // Help exits with 0 and writes nothing to standard error.
    EXPECT_EQ(*r.parsed.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 only matches at the start, so this checks that the usage line comes
    // first.
    EXPECT_EQ(r.out.rfind("Usage: kvtest [OPTION]... BASEFILE [RETURN-PROGRAM]\n", 0), 0u) << r.out;
    // Besides the two options given here, the help must show the options, operands and variables
    // the base command line supplies, the success text and 255.
    for (const char* word : {"-w, --width N", "--quiet", "-h, --help", "-V, --version", "BASEFILE",
                             "RETURN-PROGRAM", "NO_COLOR", "KVPRINTER", "PATH", "TERM", "it worked",
                             "255"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word << " missing in\n" << r.out;
    std::istringstream lines(r.out);
    // Every line, the folded purpose included, fits in 79 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(CommandLine, VersionNamesTheProgramAndTheBuildsVersion) {
  for (const char* version : {"--version", "-V"}) {
    Program p;
    const auto r = p.parse({version});
    ASSERT_TRUE(r.parsed.exit_status);
    EXPECT_EQ(*r.parsed.exit_status, 0);
    // One line: the program name, the fixed "(KV history)" and the version.
    EXPECT_EQ(r.out, std::string("kvtest (KV history) ") + program_version() + "\n");
    EXPECT_EQ(r.err, "");
  }
  // The version is the project's, "major.minor.patch".
  const std::string v = program_version();
  // "major.minor.patch" has exactly two dots.
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
  EXPECT_NE(v, "unknown");
}

TEST(CommandLine, NotesFollowTheListsFoldedAtTheMargin) {
  Program p;
  // Three 30-character words. x and y take 61 columns together; adding " z" would make 92, past
  // 79, so z must start the next line.
  p.info.notes = {std::string(30, 'x') + " " + std::string(30, 'y') + " " + std::string(30, 'z')};
  const auto r = p.parse({"--help"});
  const auto notes = r.out.find(std::string(30, 'x'));
  ASSERT_NE(notes, std::string::npos) << r.out;
  // Notes come after the Environment list and before the Exit status part.
  EXPECT_GT(notes, r.out.find("Environment:"));
  EXPECT_LT(notes, r.out.find("Exit status:"));
  EXPECT_NE(r.out.find(std::string(30, 'y') + "\n" + std::string(30, 'z')), std::string::npos) << r.out;
}

TEST(CommandLine, AProgramRefusesItsOwnOperandsInTheSameWay) {
  std::ostringstream err;
  // A program refuses its own operands with the same status and the same one-line shape as the
  // parser uses.
  EXPECT_EQ(refuse_command_line(err, "kvtest", "no directory to scan"), STATUS_BAD_OPTION);
  EXPECT_EQ(err.str(), "kvtest: no directory to scan; try 'kvtest --help'\n");
}

TEST(CommandLine, WithoutANameTheProgramIsCalledAfterItsFile) {
  Program p;
  // With the name cleared, the message falls back to "kvtest", the last part of "/usr/bin/kvtest".
  p.info.name.clear();
  const auto r = p.parse({"--nope"});
  EXPECT_EQ(r.err, "kvtest: unknown option '--nope'; try 'kvtest --help'\n");
}

}  // namespace
}  // namespace kv
