// Short names: which names are kept, the shape of aliases, their
// stability when siblings come and go, and collisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scan/short_names.h"

namespace kv::scan {
namespace {

// Maps each input name to the short name at the same index of the result, so a test can look an
// alias up by its real name. A repeated input name would let the later index overwrite the earlier
// entry, so each test here passes distinct names.
std::map<std::string, std::string> assign(const std::vector<std::string>& names) {
  std::vector<std::string_view> views(names.begin(), names.end());
  const ShortNames assigned = assign_short_names(views);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = assigned.names[i];
  return out;
}

// Alias stems may hold only upper-case ASCII letters and digits. Kept names may also carry
// characters such as '~', '$' or braces.
bool is_alias_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

TEST(ShortNames, PlainUpperCaseShortNamesAreKeptAndEveryOtherNameIsAliased) {
  // Kept names are upper case, with at most eight characters before one dot and three after it, so
  // "12345678.123" is the longest that passes.
  for (const char* kept : {"README", "AUTOEXEC.BAT", "A", "FOO.C", "A~1.TXT", "$X.{}", "12345678.123"})
    EXPECT_TRUE(is_plain_short_name(kept)) << kept;
  // Rejected names: lower or mixed case, a four-character extension, a nine-character stem, a
  // leading or trailing dot, two dots, a blank, '+', a backslash, bytes above 127, a control byte
  // and the empty name.
  for (const char* aliased : {"readme", "ReadMe", "README.TXTX", "LONGNAME9", ".BASHRC", "NAME.",
                              "A.B.C", "WITH SPACE", "A+B", "A\\B", "CAF\xC3\x89", "NEW\nLINE", ""})
    EXPECT_FALSE(is_plain_short_name(aliased)) << aliased;
}

TEST(ShortNames, AnAliasIsAReadableStemFilledWithHashCharactersAndAReadableExtension) {
  struct Case {
    std::string name, stem, ext;
  };
  // The stem starts with up to three letters or digits from the part before the last dot,
  // upper-cased, with other bytes skipped. So "a b.JPEG" gives "AB" and "9-lives." gives "9LI".
  // The extension is up to three such characters after the last dot, so "libc.so.6" ends in "6",
  // and the leading dot of ".bashrc" starts no extension.
  const std::vector<Case> cases = {
      {"libc.so.6", "LIB", "6"},
      {".bashrc", "BAS", ""},
      {"archive.tar.gz", "ARC", "GZ"},
      {"Long File Name.txt", "LON", "TXT"},
      {"readme", "REA", ""},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "", "TXT"},   // UTF-8 stem
      {"x.\xE6\x97\xA5\xE6\x9C\xAC", "X", ""},        // UTF-8 extension
      {"new\nline\x01", "NEW", ""},
      {"\xFF\xFE\x80", "", ""},                       // invalid UTF-8
      {"a b.JPEG", "AB", "JPE"},
      {"9-lives.", "9LI", ""},
  };
  for (const Case& c : cases) {
    // Round 0 is the first candidate tried for a name, the one later tests compare against.
    const std::string alias = alias_candidate(c.name, 0);
    const std::size_t dot = alias.find('.');
    const std::string stem = alias.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : alias.substr(dot + 1);
    SCOPED_TRACE(c.name + " -> " + alias);
    EXPECT_EQ(stem.size(), 8u);
    // Only the readable prefix is fixed. The positions after it, up to eight, come from the hash
    // and are checked by character class alone.
    EXPECT_EQ(stem.substr(0, c.stem.size()), c.stem);
    EXPECT_TRUE(std::all_of(stem.begin(), stem.end(), is_alias_char));
    EXPECT_EQ(ext, c.ext);
    // An alias has the same shape as a name that is kept.
    EXPECT_TRUE(is_plain_short_name(alias));
  }
}

TEST(ShortNames, NamesDifferingOnlyInCaseOrInOneByteGetDistinctAliases) {
  const auto names = assign({"readme", "README", "ReadMe", "rEADME", "readme\n", "readme\xFF",
                             "readm\xC3\xA9"});
  // Only "README" is plain, so it keeps itself. The six others all start with "REA" and differ
  // from it and from one another only through their hash characters.
  EXPECT_EQ(names.at("README"), "README");
  std::set<std::string> distinct;
  for (const auto& [real, short_name] : names) distinct.insert(short_name);
  EXPECT_EQ(distinct.size(), names.size());
}

// Realistic sibling names: many share a stem and an extension.
std::vector<std::string> sibling_names(const std::string& tag, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("lib" + tag + std::to_string(i) + ".so");
    names.push_back("Lib" + tag + std::to_string(i) + ".so");
    names.push_back("report " + tag + std::to_string(i) + ".txt");
  }
  return names;
}

TEST(ShortNames, AddingSiblingsOrChangingTheirOrderNeverChangesAnExistingAlias) {
  const std::vector<std::string> before = sibling_names("a", 1000);
  const auto first = assign(before);

  // 6000 names: the first 3000 plus 3000 new ones tagged "b", shuffled.
  std::vector<std::string> after = before;
  for (const std::string& n : sibling_names("b", 1000)) after.push_back(n);
  std::mt19937 random(1234);  // fixed test seed
  std::shuffle(after.begin(), after.end(), random);
  const auto second = assign(after);

  // Every old name must keep the alias it had among fewer siblings and in another order.
  for (const std::string& name : before) EXPECT_EQ(second.at(name), first.at(name)) << name;
  std::set<std::string> distinct;
  for (const auto& [real, short_name] : second) distinct.insert(short_name);
  EXPECT_EQ(distinct.size(), after.size());
}

TEST(ShortNames, TwoNamesWithTheSameCandidateAreSplitTheSameWayWhateverTheirOrder) {
  // Search a pair of names whose round-0 candidates collide.
  std::map<std::string, std::string> seen;
  std::string a, b;
  // Tries "abc0.txt", "abc1.txt" and so on, up to 400000 names, until a round-0 candidate repeats.
  // At that point emplace fails and returns the earlier name's entry, which becomes a, while the
  // current name becomes b.
  for (int i = 0; a.empty() && i < 400000; ++i) {
    const std::string name = "abc" + std::to_string(i) + ".txt";
    const auto [at, fresh] = seen.emplace(alias_candidate(name, 0), name);
    if (!fresh) a = at->second, b = name;
  }
  ASSERT_FALSE(a.empty()) << "no colliding pair found";

  const auto ab = assign({a, b});
  // The split must not depend on which of the pair comes first.
  EXPECT_EQ(assign({b, a}), ab);
  EXPECT_NE(ab.at(a), ab.at(b));
  // One keeps the shared candidate; the other still reads "ABC?????.TXT".
  const std::string shared = alias_candidate(a, 0);
  // Two booleans are unequal exactly when one of the pair, and not both, got the shared candidate.
  EXPECT_TRUE((ab.at(a) == shared) != (ab.at(b) == shared));
  for (const std::string& alias : {ab.at(a), ab.at(b)})
    EXPECT_TRUE(alias.rfind("ABC", 0) == 0 && alias.size() == 12 && alias.substr(8) == ".TXT") << alias;
}

TEST(ShortNames, AKeptNameWinsOverAnAliasThatWouldEqualIt) {
  const std::string aliased = "some long name.txt";
  // The round-0 candidate of the long name is itself a plain short name. Passing it as a second
  // real name makes the two compete for it.
  const std::string candidate = alias_candidate(aliased, 0);
  const auto names = assign({aliased, candidate});
  EXPECT_EQ(names.at(candidate), candidate);
  EXPECT_NE(names.at(aliased), candidate);
  EXPECT_TRUE(is_plain_short_name(names.at(aliased)));
}

}  // namespace
}  // namespace kv::scan
