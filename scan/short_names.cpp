/*
 * Computes 8.3 names as the header lays out. Plain names are kept and reserved first. Every other
 * name tries alias_candidate with seed 0, 1, 2 and so on until it finds a candidate unused in the
 * directory. Contenders take their turn in round-0 hash order, then byte order, so the names given
 * do not depend on the order the directory was read in.
 */
#include "scan/short_names.h"

#include <xxhash.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace kv::scan {

namespace {

constexpr std::size_t STEM_MAX = 8, EXT_MAX = 3, READABLE_STEM = 3;

bool is_short_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Letters (upper-cased) and digits of `text`, at most `limit` of them.
std::string readable(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

std::uint64_t name_hash(std::string_view name, std::uint64_t round) {
  return XXH3_64bits_withSeed(name.data(), name.size(), round);
}

}  // namespace

bool is_plain_short_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > STEM_MAX || ext.size() > EXT_MAX) return false;
  // Examples: "README.TXT" is kept; "readme.txt" (lower case), "A.B.C" (a '.' in the extension)
  // and "NAME." are not.
  if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME."
  return std::all_of(stem.begin(), stem.end(), is_short_name_char) &&
         std::all_of(ext.begin(), ext.end(), is_short_name_char);
}

std::string alias_candidate(std::string_view name, std::uint64_t round) {
  // The extension follows the last '.', unless that '.' starts the name
  // (".bashrc" has none).
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  std::string alias = readable(has_ext ? name.substr(0, dot) : name, READABLE_STEM);
  std::uint64_t hash = name_hash(name, round);
  while (alias.size() < STEM_MAX) {
    // Low-order base-36 digits of the hash come first. For "libc.so.6", the stem "libc.so" gives
    // "LIB", and five hash characters follow.
    alias += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36];
    hash /= 36;
  }
  if (has_ext) {
    const std::string ext = readable(name.substr(dot + 1), EXT_MAX);
    // An extension with no letters or digits, as in "a.__", yields an alias with no '.' at all.
    if (!ext.empty()) alias += '.' + ext;
  }
  return alias;
}

ShortNames assign_short_names(const std::vector<std::string_view>& names) {
  ShortNames out;
  out.names.resize(names.size());
  out.aliased.assign(names.size(), false);
  std::unordered_set<std::string> taken;
  taken.reserve(names.size() * 2);

  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_plain_short_name(names[i])) {
      out.names[i] = std::string(names[i]);
      // Plain names enter `taken` before any alias is chosen, so no alias can take a sibling's own
      // name.
      taken.insert(out.names[i]);
    } else {
      pending.push_back(i);
    }
  }
  // Order of precedence within a round: round-0 hash, then the bytes.
  std::vector<std::uint64_t> first_hash(names.size());
  for (std::size_t i : pending) first_hash[i] = name_hash(names[i], 0);
  std::sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
    if (first_hash[a] != first_hash[b]) return first_hash[a] < first_hash[b];
    return names[a] < names[b];
  });

  for (std::uint64_t round = 0; !pending.empty(); ++round) {
    std::vector<std::size_t> still;
    for (std::size_t i : pending) {
      std::string candidate = alias_candidate(names[i], round);
      // insert() both tests and claims the candidate. Losers retry in the next round with a new
      // seed, so the loop ends once each pending name has won a distinct candidate.
      if (taken.insert(candidate).second) {
        out.names[i] = std::move(candidate);
        out.aliased[i] = true;
      } else {
        still.push_back(i);
      }
    }
    pending.swap(still);
  }
  return out;
}

}  // namespace kv::scan
