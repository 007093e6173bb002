// The help file reader: index, pages, cross-references, damaged files, and
// the generated KV.HLP read back.
#include "screen/help_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "help/help_categories.h"
#include "help_fixture.h"
#include "support/test_seed.h"

namespace kv {
namespace {

using test::build_help;

HelpFile loaded(const std::string& bytes) {
  HelpFile f;
  f.load_bytes(bytes);
  return f;
}

TEST(HelpFileIndex, FindsByNumberAndByNameInAnyCase) {
  const auto f = loaded(build_help({{12, "List", "a\n*E\n"}, {13, "File Entry", "b\n*E\n"},
                                    {12, "Second", "c\n*E\n"}}));
  ASSERT_TRUE(f.header_ok());
  ASSERT_EQ(f.index().size(), 3u);
  const auto e = f.find(12);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "List");  // the first matching entry wins
  EXPECT_EQ(f.page(e->offset, 0).lines, std::vector<std::string>{"a"});
  const auto n = f.find_name("fILE eNTRY");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->category, 13);
  EXPECT_FALSE(f.find(14));
  EXPECT_FALSE(f.find_name("File"));
}

TEST(HelpFileIndex, FirstLineVariants) {
  struct Case {
    std::string first;
    bool ok;
  } cases[] = {
      {"*I\n", true}, {"*i anything\n", true}, {"*I\r\n", true},
      {"I*\n", false}, {"\n", false}, {"*X\n", false},
  };
  for (const auto& c : cases) {
    const auto f = loaded(build_help({{5, "Five", "x\n"}}, true, c.first));
    EXPECT_EQ(f.header_ok(), c.ok) << c.first;
    EXPECT_EQ(f.find(5).has_value(), c.ok) << c.first;
    EXPECT_EQ(f.find_name("five").has_value(), c.ok) << c.first;
  }
}

TEST(HelpFileIndex, DamagedIndexesStayInBounds) {
  // No terminating entry: the index runs into the texts and ends at the
  // end of the file without reading past it.
  const auto open_end = loaded(build_help({{1, "One", "text of one\n"}}, false));
  ASSERT_TRUE(open_end.find(1));
  // A name that fills all 30 bytes without a NUL is taken as 30 bytes.
  const auto long_name = loaded(build_help({{2, std::string(40, 'N'), "t\n"}}));
  ASSERT_TRUE(long_name.find(2));
  EXPECT_EQ(long_name.find(2)->name, std::string(30, 'N'));
  // Truncated in the middle of an entry.
  std::string cut = build_help({{3, "Three", "t\n"}, {4, "Four", "u\n"}});
  cut.resize(8 + 36 + 20);  // "*I help\n", one entry, part of the next
  const auto truncated = loaded(cut);
  EXPECT_TRUE(truncated.find(3));
  EXPECT_FALSE(truncated.find(4));
  // An empty file and a file of only the first line.
  EXPECT_FALSE(loaded("").header_ok());
  EXPECT_TRUE(loaded("*I").index().empty());
}

TEST(HelpFilePages, PagesEndsAndPageNumbers) {
  const auto f = loaded(build_help({{1, "Three pages", "one\n*P\ntwo a\ntwo b\n*p\nthree\n*E\nafter\n"},
                                    {2, "No end", "only\nlines\n"}}));
  const auto off = f.find(1)->offset;
  struct Case {
    int ask;
    int number;
    bool more;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 0, true, {"one"}},
      {1, 1, true, {"two a", "two b"}},
      {2, 2, false, {"three"}},
      {3, 2, false, {"three"}},  // past the last page: the last one reached
      {9, 2, false, {"three"}},
  };
  for (const auto& c : cases) {
    const auto p = f.page(off, c.ask);
    EXPECT_EQ(p.number, c.number) << c.ask;
    EXPECT_EQ(p.more, c.more) << c.ask;
    EXPECT_EQ(p.lines, c.lines) << c.ask;
  }
  // Without "*E" the end of the file ends the category.
  const auto p = f.page(f.find(2)->offset, 1);
  EXPECT_EQ(p.number, 0);
  EXPECT_FALSE(p.more);
  EXPECT_EQ(p.lines, (std::vector<std::string>{"only", "lines"}));
}

TEST(HelpFilePages, OffsetPastTheEndIsAnEmptyPage) {
  std::string bytes = build_help({{1, "One", "x\n"}});
  bytes[8 + 32] = '\x7F';  // offset low byte far beyond the file
  bytes[8 + 35] = '\x7F';
  const auto f = loaded(bytes);
  const auto p = f.page(f.find(1)->offset, 0);
  EXPECT_TRUE(p.lines.empty());
  EXPECT_FALSE(p.more);
  EXPECT_EQ(p.number, 0);
}

TEST(HelpFilePages, LongLinesContinueAsTheNextLine) {
  const std::string l78(78, 'a');
  const std::string l100 = std::string(79, 'b') + std::string(21, 'c');
  const auto f = loaded(build_help({{1, "Long", l78 + "\n" + l100 + "\nend\r\n"}}));
  const auto p = f.page(f.find(1)->offset, 0);
  ASSERT_EQ(p.lines.size(), 4u);
  EXPECT_EQ(p.lines[0], l78);
  EXPECT_EQ(p.lines[1], std::string(79, 'b'));
  EXPECT_EQ(p.lines[2], std::string(21, 'c'));
  EXPECT_EQ(p.lines[3], "end");
}

TEST(HelpFileCarets, ResolvesReferencesAndLiteralCarets) {
  struct Case {
    std::string raw;
    std::string shown;
    std::vector<std::pair<int, std::string>> refs;  // column, name
  } cases[] = {
      {"See ^File entry^ now", "See File entry now", {{4, "File entry"}}},
      {"a ^^ b", "a ^ b", {}},
      {"^One^ and ^Two^", "One and Two", {{0, "One"}, {8, "Two"}}},
      {"x ^^^Ref^", "x ^Ref", {{3, "Ref"}}},
      {"open ^ended by the line", "open ended by the line", {{5, "ended by the line"}}},
      {"empty ^^^^ ok", "empty ^^ ok", {}},
      {"lone ^", "lone ", {}},
  };
  for (const auto& c : cases) {
    std::vector<HelpXref> refs;
    EXPECT_EQ(help_resolve_carets(c.raw, 3, refs), c.shown) << c.raw;
    ASSERT_EQ(refs.size(), c.refs.size()) << c.raw;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      EXPECT_EQ(refs[i].row, 3);
      EXPECT_EQ(refs[i].col, c.refs[i].first) << c.raw;
      EXPECT_EQ(refs[i].name, c.refs[i].second) << c.raw;
    }
  }
}

// Random bytes after a valid first line, and random damage to a valid
// file: reading every entry's pages never leaves the buffer (the sanitizer
// build catches any stray read).
TEST(HelpFileDamage, RandomBytesNeverCrash) {
  const test::TestSeed seed(20240501);
  std::mt19937 rng(seed.value());
  const std::string good = build_help({{1, "A", "x ^y^\n*P\nz\n*E\n"}, {2, "B", "^^q\n"}});
  for (int round = 0; round < 500; ++round) {
    std::string bytes = good;
    if (round % 2 == 0) {
      bytes = "*I\n";
      const int n = static_cast<int>(rng() % 400);
      for (int i = 0; i < n; ++i) bytes += static_cast<char>(rng() % 256);
    } else {
      for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
      bytes.resize(rng() % (bytes.size() + 1));
    }
    const auto f = loaded(bytes);
    for (const auto& e : f.index()) {
      for (int p = 0; p < 3; ++p) {
        const auto page = f.page(e.offset, p);
        ASSERT_LE(page.number, p) << "round " << round;
        for (const auto& ref : page.xrefs)
          ASSERT_LT(static_cast<std::size_t>(ref.row), page.lines.size());
      }
    }
  }
}

// The generated KV.HLP, read back as the help window reads it.
class GeneratedHelpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KV_BINARY_DIR");
    ASSERT_NE(dir, nullptr) << "KV_BINARY_DIR not set";
    ASSERT_TRUE(file.load(std::string(dir) + "/KV.HLP")) << "KV.HLP not built";
    ASSERT_TRUE(file.header_ok());
  }
  HelpFile file;
};

TEST_F(GeneratedHelpFile, EveryCategoryTheProgramsUseOpens) {
  for (int c : HELP_CATEGORIES_SHOWN) {
    const auto e = file.find(c);
    ASSERT_TRUE(e) << "category " << c;
    const auto p = file.page(e->offset, 0);
    EXPECT_GE(p.lines.size(), 3u) << "category " << c << " has hardly any text";
  }
}

// The list and the report cover every drive and every run applied, the
// first run's additions included, not one disk between two runs.
TEST_F(GeneratedHelpFile, TheListAndTheReportCoverEveryDriveAndRun) {
  for (int category : {12, 8}) {
    SCOPED_TRACE(category);
    const auto entry = file.find(category);
    ASSERT_TRUE(entry);
    std::string text;
    for (const auto& line : file.page(entry->offset, 0).lines) text += line + " ";
    EXPECT_NE(text.find("every drive"), std::string::npos) << text;
    EXPECT_NE(text.find("the first run's additions included"), std::string::npos) << text;
    EXPECT_EQ(text.find("one disk"), std::string::npos) << text;
    EXPECT_EQ(text.find("between two"), std::string::npos) << text;
  }
}

TEST_F(GeneratedHelpFile, PagesFitAndReferencesLeadSomewhere) {
  std::set<std::string> names;
  for (const auto& e : file.index()) {
    EXPECT_TRUE(names.insert(e.name).second) << "name twice: " << e.name;
    EXPECT_EQ(file.find(e.category)->name, e.name) << "number twice: " << e.category;
  }
  for (const auto& e : file.index()) {
    int reached = -1;
    for (int p = 0; p < 20; ++p) {
      const auto page = file.page(e.offset, p);
      if (page.number == reached) break;  // no further page
      reached = page.number;
      EXPECT_LE(page.lines.size(), static_cast<std::size_t>(HELP_PAGE_ROWS))
          << e.name << " page " << p;
      for (const auto& line : page.lines)
        EXPECT_LE(line.size(), static_cast<std::size_t>(HELP_PAGE_COLS)) << e.name << ": " << line;
      for (const auto& ref : page.xrefs)
        EXPECT_TRUE(file.find_name(ref.name)) << e.name << " refers to missing " << ref.name;
      if (!page.more) break;
    }
  }
}

}  // namespace
}  // namespace kv
