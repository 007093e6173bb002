#include "scan/options.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "model/history_schema.h"

namespace kv::scan {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class OptionValue { NoMatch, Value, Missing };

// Option `name` at argv[i] with its value: "--name=value", "-oVALUE" (a
// two-character name), or "name value" (i then moves to the value).
OptionValue option_value(int argc, const char* const* argv, int& i, std::string_view name,
                         std::string& value) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return OptionValue::Missing;
    value = argv[++i];
    return OptionValue::Value;
  }
  if (arg.size() <= name.size() || arg.substr(0, name.size()) != name) return OptionValue::NoMatch;
  if (arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return OptionValue::Value;
  }
  if (name.size() != 2) return OptionValue::NoMatch;
  value = std::string(arg.substr(2));
  return OptionValue::Value;
}

}  // namespace

std::string usage_text() {
  return "Usage: kvscan [options] [L=]DIR...\n"
         "Writes one run's listing of the trees DIR... for kvapply: each DIR becomes a\n"
         "drive (C: for the first, then D: and so on; L=DIR names the letter, up to 24\n"
         "DIRs). Long, mixed-case and non-ASCII names get stable 8.3 aliases; with -o\n"
         "their real names are kept in NAME.LFN beside the listing (NAME: the listing's\n"
         "name up to its first '.'), which only grows.\n"
         "\n"
         "  -o, --output FILE   write the listing to FILE (it appears only when complete)\n"
         "                      and keep the real names in the map beside it; without\n"
         "                      -o the listing goes to standard output and no map is kept\n"
         "      --quick         take each file's check value from its size, modification\n"
         "                      time (in nanoseconds) and inode instead of its content:\n"
         "                      much faster, and unchanged files stay unchanged between\n"
         "                      quick runs, but a change that keeps all three is missed\n"
         "  -x, --one-file-system\n"
         "                      do not enter directories on other filesystems\n"
         "      --exclude PATTERN\n"
         "                      leave out entries matching the shell pattern (repeatable);\n"
         "                      a pattern with '/' is matched against the whole path, one\n"
         "                      without against each name; a directory goes with its subtree\n"
         "      --max-path N    longest directory path listed, 16-130 (default 130); use\n"
         "                      the path width of the history; deeper directories are left\n"
         "                      out with their subtree and named on standard error\n"
         "  -h, --help          show this text\n"
         "      --version       show the version\n"
         "\n"
         "Check values: a 32-bit XXH3 checksum of the content (--quick: of the metadata).\n"
         "Symbolic links are not followed: a link is listed as a file whose size is the\n"
         "length of its target and whose check value is that of the target's text.\n"
         "FIFOs, sockets and devices are listed with the word FIFO, SOCKET, CHARDEV or\n"
         "BLOCKDEV in the size column; unreadable files with DENIED or UNREADABLE, and an\n"
         "unreadable directory with one entry <DIR> holding that word.\n"
         "\n"
         "Exit status: 0 done; 1 errors (bad input, or entries that could not be read or\n"
         "listed: the listing is still written and says what it misses); 2 usage.\n";
}

ParseResult parse_options(int argc, const char* const* argv, ScanOptions& options,
                          std::string& message) {
  options = ScanOptions{};
  std::vector<std::pair<std::optional<char>, std::string>> dirs;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      std::string value;
      OptionValue given = OptionValue::NoMatch;
      std::string_view name;  // the option that took a value
      auto takes = [&](std::string_view option) {
        given = option_value(argc, argv, i, option, value);
        name = option;
        return given != OptionValue::NoMatch;
      };
      if (arg == "--") {
        options_end = true;
      } else if (arg == "-h" || arg == "--help") {
        return ParseResult::Help;
      } else if (arg == "--version") {
        return ParseResult::Version;
      } else if (arg == "--quick") {
        options.quick = true;
      } else if (arg == "-x" || arg == "--one-file-system") {
        options.one_file_system = true;
      } else if (takes("-o") || takes("--output") || takes("--exclude") || takes("--max-path")) {
        if (given == OptionValue::Missing || value.empty()) {
          message = "option " + std::string(name) + " needs a value";
          return ParseResult::Usage;
        }
        if (name == "-o" || name == "--output") {
          options.output = value;
        } else if (name == "--exclude") {
          options.excludes.push_back(value);
        } else {
          const std::optional<int> n = parse_int(value);
          if (!n || *n < PATH_WIDTH_MIN || *n > PATH_WIDTH_MAX) {
            message = "--max-path takes a number from " + std::to_string(PATH_WIDTH_MIN) + " to " +
                      std::to_string(PATH_WIDTH_MAX) + ", not '" + value + "'";
            return ParseResult::Usage;
          }
          options.max_path = *n;
        }
      } else {
        message = "unknown option '" + std::string(arg) + "'";
        return ParseResult::Usage;
      }
      continue;
    }
    if (arg.size() >= 2 && is_letter(arg[0]) && arg[1] == '=') {
      if (arg.size() == 2) {
        message = "drive " + std::string(1, upper(arg[0])) + ": names no directory";
        return ParseResult::Usage;
      }
      dirs.emplace_back(upper(arg[0]), std::string(arg.substr(2)));
    } else if (arg.empty()) {
      message = "an empty directory name was given";
      return ParseResult::Usage;
    } else {
      dirs.emplace_back(std::nullopt, std::string(arg));
    }
  }
  if (dirs.empty()) {
    message = "no directory to scan";
    return ParseResult::Usage;
  }
  if (dirs.size() > static_cast<std::size_t>(MAX_DRIVES)) {
    message = "at most " + std::to_string(MAX_DRIVES) + " directories can be scanned (C: to Z:), " +
              std::to_string(dirs.size()) + " were given";
    return ParseResult::Refused;
  }
  bool taken[26] = {};
  for (const auto& [letter, dir] : dirs) {
    if (!letter) continue;
    if (taken[*letter - 'A']) {
      message = "drive " + std::string(1, *letter) + ": is named twice";
      return ParseResult::Refused;
    }
    taken[*letter - 'A'] = true;
  }
  char next = 'C';
  for (const auto& [letter, dir] : dirs) {
    char chosen;
    if (letter) {
      chosen = *letter;
    } else {
      while (next <= 'Z' && taken[next - 'A']) ++next;
      if (next > 'Z') {
        message = "no drive letter is left for " + dir + " (C: to Z: are taken)";
        return ParseResult::Refused;
      }
      chosen = next;
      taken[next - 'A'] = true;
    }
    options.drives.push_back({chosen, dir});
  }
  std::sort(options.drives.begin(), options.drives.end(),
            [](const DriveRoot& a, const DriveRoot& b) { return a.letter < b.letter; });
  return ParseResult::Run;
}

}  // namespace kv::scan
