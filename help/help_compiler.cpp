// kvhelpc: builds the binary help file KV.HLP from its readable source.
//
//   kvhelpc <source.txt> <output.hlp>
//
// Source format, one line at a time:
//   # ...                      a comment (column 0), ignored
//   @topic <number> <name>     starts a category: number 1-65535, name of
//                              1 to 29 characters, both unique (names
//                              compared without regard to case)
//   *P                         ends a page of the category
//   *E                         ends the category (optional; written anyway)
//   anything else              a text line of the current category; ^name^
//                              is a cross-reference to the category of that
//                              name, ^^ a caret
// Blank lines at the end of a page or a category are dropped.
//
// Every page must fit the help window (17 rows of 62 characters once the
// carets are resolved), every source line the 79-byte line limit, and every
// cross-reference must name a category, and every category the programs
// show (help/help_categories.h) must have its topic; otherwise nothing is
// written and the faults are listed on standard error. The written file is read back
// through the help reader as a last check. Layout: screen/help_file.h.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help/help_categories.h"
#include "screen/help_file.h"

namespace {

struct Topic {
  int number = 0;
  std::string name;
  int source_line = 0;
  std::vector<std::vector<std::string>> pages;  // raw lines, carets unresolved
};

struct Compiler {
  std::string source_name;
  std::vector<Topic> topics;
  std::vector<std::string> faults;

  void fault(int line, const std::string& what) {
    faults.push_back(source_name + ":" + std::to_string(line) + ": " + what);
  }

  static std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  static void trim_blank_tail(std::vector<std::string>& lines) {
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
      lines.pop_back();
  }

  void parse(std::istream& in) {
    std::string line;
    int number = 0;
    std::set<int> numbers;
    std::set<std::string> names;
    bool ended = false;  // "*E" seen: only blank lines until the next @topic
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '#') continue;
      if (line.rfind("@topic", 0) == 0) {
        std::istringstream words(line.substr(6));
        long n = 0;
        std::string name;
        words >> n;
        std::getline(words >> std::ws, name);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (n < 1 || n > 65535) fault(number, "category number must be 1 to 65535");
        if (name.empty() || name.size() >= static_cast<std::size_t>(kv::HELP_NAME_SIZE))
          fault(number, "category name must have 1 to 29 characters");
        if (!numbers.insert(static_cast<int>(n)).second) fault(number, "category number used twice");
        if (!names.insert(upper(name)).second) fault(number, "category name used twice");
        topics.push_back(Topic{static_cast<int>(n), name, number, {{}}});
        ended = false;
        continue;
      }
      if (topics.empty()) {
        if (line.find_first_not_of(' ') != std::string::npos)
          fault(number, "text before the first @topic");
        continue;
      }
      auto& pages = topics.back().pages;
      if (kv::help_line_is_marker(line, 'P')) {
        trim_blank_tail(pages.back());
        pages.emplace_back();
        continue;
      }
      if (kv::help_line_is_marker(line, 'E')) {
        ended = true;
        continue;
      }
      if (ended) {
        if (line.find_first_not_of(' ') != std::string::npos)
          fault(number, "text after *E; start a category with @topic");
        continue;
      }
      check_line(number, line);
      pages.back().push_back(line);
    }
    for (auto& t : topics) trim_blank_tail(t.pages.back());
  }

  void check_line(int number, const std::string& line) {
    if (line.size() + 1 > static_cast<std::size_t>(kv::HELP_LINE_LIMIT))
      fault(number, "line longer than 78 characters");
    std::vector<kv::HelpXref> refs;
    const std::string shown = kv::help_resolve_carets(line, 0, refs);
    if (shown.size() > static_cast<std::size_t>(kv::HELP_PAGE_COLS))
      fault(number, "shown line longer than 62 characters");
    int single = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '^') continue;
      if (i + 1 < line.size() && line[i + 1] == '^') {
        ++i;
      } else {
        ++single;
      }
    }
    if (single % 2 != 0) fault(number, "unmatched caret");
  }

  void check_pages_and_refs() {
    std::set<std::string> names;
    for (const auto& t : topics) names.insert(upper(t.name));
    for (const auto& t : topics) {
      for (std::size_t p = 0; p < t.pages.size(); ++p) {
        if (t.pages[p].size() > static_cast<std::size_t>(kv::HELP_PAGE_ROWS))
          fault(t.source_line, "topic " + std::to_string(t.number) + " page " +
                                   std::to_string(p + 1) + " has more than 17 lines");
        for (const auto& line : t.pages[p]) {
          std::vector<kv::HelpXref> refs;
          kv::help_resolve_carets(line, 0, refs);
          for (const auto& r : refs)
            if (!names.count(upper(r.name)))
              fault(t.source_line, "topic " + std::to_string(t.number) +
                                       ": cross-reference to unknown category \"" + r.name + "\"");
        }
      }
    }
  }

  void check_categories_shown() {
    std::set<int> numbers;
    for (const auto& t : topics) numbers.insert(t.number);
    for (kv::HelpCategory c : kv::HELP_CATEGORIES_SHOWN)
      if (!numbers.count(c))
        faults.push_back(source_name + ": no @topic " + std::to_string(c) +
                         ", a category the programs show");
  }

  static void put_u16(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  static void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  std::string emit() const {
    const std::string first = "*I KV help file\n";
    std::vector<std::string> texts;
    for (const auto& t : topics) {
      std::string text;
      for (std::size_t p = 0; p < t.pages.size(); ++p) {
        if (p > 0) text += "*P\n";
        for (const auto& line : t.pages[p]) text += line + "\n";
      }
      text += "*E\n";
      texts.push_back(std::move(text));
    }
    std::string out = first;
    std::uint32_t offset =
        static_cast<std::uint32_t>(first.size() + (topics.size() + 1) * kv::HELP_INDEX_ENTRY_SIZE);
    for (std::size_t i = 0; i < topics.size(); ++i) {
      put_u16(out, topics[i].number);
      std::string name = topics[i].name;
      name.resize(kv::HELP_NAME_SIZE, '\0');
      out += name;
      put_u32(out, offset);
      offset += static_cast<std::uint32_t>(texts[i].size());
    }
    put_u16(out, 0);
    out += std::string(kv::HELP_NAME_SIZE, '\0');
    put_u32(out, kv::HELP_INDEX_END);
    for (const auto& text : texts) out += text;
    return out;
  }

  // The written bytes as the help window will read them.
  void read_back(const std::string& bytes) {
    kv::HelpFile file;
    file.load_bytes(bytes);
    if (!file.header_ok()) faults.push_back("read back: first line is not *I");
    for (const auto& t : topics) {
      const auto e = file.find(t.number);
      if (!e || !file.find_name(t.name)) {
        faults.push_back("read back: topic " + std::to_string(t.number) + " not found");
        continue;
      }
      for (int p = 0; p < static_cast<int>(t.pages.size()); ++p) {
        const auto page = file.page(e->offset, p);
        if (page.number != p || page.lines.size() != t.pages[static_cast<std::size_t>(p)].size())
          faults.push_back("read back: topic " + std::to_string(t.number) + " page " +
                           std::to_string(p + 1) + " differs");
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvhelpc <source.txt> <output.hlp>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "kvhelpc: cannot open " << argv[1] << "\n";
    return 1;
  }
  Compiler c;
  c.source_name = argv[1];
  c.parse(in);
  c.check_pages_and_refs();
  c.check_categories_shown();
  std::string bytes;
  if (c.faults.empty()) {
    bytes = c.emit();
    c.read_back(bytes);
  }
  if (!c.faults.empty()) {
    for (const auto& f : c.faults) std::cerr << f << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "kvhelpc: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
