/*
 * Turns kvscan's argument vector into ScanOptions. scan_command_line describes every option with a
 * callback that writes straight into the options object. The shared parser runs those callbacks
 * and hands back the operands. parse_options then reads each operand as L=DIR or DIR and gives
 * every directory a drive letter: explicit letters are claimed first, unlettered DIRs fill the
 * free letters from C: upward in the order given, and the result is sorted by letter. A refusal
 * returns its exit status at once and may leave options partly filled.
 */
#include "scan/options.h"

#include <algorithm>

#include "model/history_schema.h"
#include "screen/command_line.h"

namespace kv::scan {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The callbacks capture `options` by reference, so the returned description is usable only while
// that object lives. Each callback returns an empty string on success, or else the text of its
// complaint.
CommandLineInfo scan_command_line(ScanOptions& options) {
  CommandLineInfo line;
  line.name = "kvscan";
  line.synopsis = "[L=]DIR...";
  line.options_among_operands = true;
  line.purpose =
      "Writes one run's listing of the trees DIR... for kvapply: each DIR becomes a drive (C: for "
      "the first, then D: and so on; L=DIR names the letter, up to 24 DIRs). Long, mixed-case and "
      "non-ASCII names get stable 8.3 aliases; with -o their real names are kept in NAME.LFN "
      "beside the listing (NAME: the listing's name up to its first '.'), which only grows.";
  line.options = {
      {"output", 'o', "FILE",
       "write the listing to FILE (it appears only when complete) and keep the real names in "
       "the map beside it; without -o the listing goes to standard output and no map is kept",
       [&options](const std::string& value) -> std::string {
         // An empty -o value is refused rather than taken to mean standard output, which is what
         // an empty `output` field stands for.
         if (value.empty()) return "takes a file name";
         options.output = value;
         return {};
       }},
      {"quick", 0, "",
       "take each file's check value from its size, modification time (in nanoseconds) and "
       "inode instead of its content: much faster, and unchanged files stay unchanged between "
       "quick runs, but a change that keeps all three is missed",
       [&options](const std::string&) -> std::string {
         options.quick = true;
         return {};
       }},
      {"one-file-system", 'x', "", "do not enter directories on other filesystems",
       [&options](const std::string&) -> std::string {
         options.one_file_system = true;
         return {};
       }},
      {"exclude", 0, "PATTERN",
       "leave out entries matching the shell pattern (repeatable); a pattern with '/' is "
       "matched against the whole path, one without against each name; a directory goes with "
       "its subtree",
       [&options](const std::string& value) -> std::string {
         if (value.empty()) return "takes a pattern";
         // Repeated --exclude options pile up in the order given.
         options.excludes.push_back(value);
         return {};
       }},
      {"max-path", 0, "N",
       "longest directory path listed, 16-130 (default 130); use the path width of the "
       "history; deeper directories are left out with their subtree and named on standard error",
       [&options](const std::string& value) -> std::string {
         const auto width = parse_path_width(value);
         if (!width) return "takes a number from 16 to 130";
         options.max_path = *width;
         return {};
       }},
  };
  line.operands = {
      {"[L=]DIR", "a tree to list, as drive L: (C:, D: ... in turn when no L= is given)"}};
  line.notes = {
      "Check values: a 32-bit XXH3 checksum of the content (--quick: of the metadata). Symbolic "
      "links are not followed: a link is listed as a file whose size is the length of its "
      "target and whose check value is that of the target's text. FIFOs, sockets and devices "
      "are listed with the word FIFO, SOCKET, CHARDEV or BLOCKDEV in the size column; "
      "unreadable files with DENIED or UNREADABLE, and an unreadable directory with one entry "
      "<DIR> holding that word."};
  line.exit_statuses = {
      {"0", "done"},
      {"1",
       "errors: bad input, or entries that could not be read or listed (the listing is still "
       "written and says what it misses)"},
      {"2", "a bad option, or no DIR given"},
  };
  return line;
}

// A well-formed command line that cannot be used: one line, status 1.
int refuse(std::ostream& err, const std::string& what) {
  err << "kvscan: " << what << '\n';
  return 1;
}

}  // namespace

std::optional<int> parse_options(int argc, const char* const* argv, ScanOptions& options,
                                 std::ostream& out, std::ostream& err) {
  // Reset first because the option callbacks only set or append; leftovers from an earlier call
  // would otherwise stay.
  options = ScanOptions{};
  const CommandLineInfo info = scan_command_line(options);
  const ParsedCommandLine parsed = parse_command_line(argc, argv, info, out, err);
  if (parsed.exit_status) return parsed.exit_status;

  std::vector<std::pair<std::optional<char>, std::string>> dirs;
  for (std::size_t i = 1; i < parsed.arguments.size(); ++i) {
    const std::string& arg = parsed.arguments[i];
    // An operand counts as a drive prefix only when its second character is '=': "c=dir" names
    // drive C:, while "./C=dir" or "CC=dir" is a plain directory.
    if (arg.size() >= 2 && is_letter(arg[0]) && arg[1] == '=') {
      if (arg.size() == 2)
        return refuse_command_line(err, info.name, "drive " + std::string(1, upper(arg[0])) + ": names no directory");
      dirs.emplace_back(upper(arg[0]), arg.substr(2));
    } else if (arg.empty()) {
      return refuse_command_line(err, info.name, "an empty directory name was given");
    } else {
      dirs.emplace_back(std::nullopt, arg);
    }
  }
  if (dirs.empty()) return refuse_command_line(err, info.name, "no directory to scan");
  // The count is checked before any letter is handed out, and this refusal goes through refuse(),
  // so the status is 1.
  if (dirs.size() > static_cast<std::size_t>(MAX_DRIVES))
    return refuse(err, "at most " + std::to_string(MAX_DRIVES) + " directories can be scanned (C: to Z:), " +
                           std::to_string(dirs.size()) + " were given");
  // Indexed by letter minus 'A'. Every explicit letter is marked before any automatic one is
  // chosen, so a later L=DIR can never collide with a letter already given to an earlier DIR.
  bool taken[26] = {};
  for (const auto& [letter, dir] : dirs) {
    if (!letter) continue;
    if (taken[*letter - 'A']) return refuse(err, "drive " + std::string(1, *letter) + ": is named twice");
    taken[*letter - 'A'] = true;
  }
  // Example: operands /a D=/x /b give /a C:, skip the taken D:, give /b E:; after sorting the
  // drives run C: /a, D: /x, E: /b.
  char next = 'C';
  for (const auto& [letter, dir] : dirs) {
    char chosen;
    if (letter) {
      chosen = *letter;
    } else {
      while (next <= 'Z' && taken[next - 'A']) ++next;
      if (next > 'Z') return refuse(err, "no drive letter is left for " + dir + " (C: to Z: are taken)");
      chosen = next;
      taken[next - 'A'] = true;
    }
    options.drives.push_back({chosen, dir});
  }
  // The drives must come out in letter order, whatever order the operands came in.
  std::sort(options.drives.begin(), options.drives.end(),
            [](const DriveRoot& a, const DriveRoot& b) { return a.letter < b.letter; });
  return std::nullopt;
}

}  // namespace kv::scan
