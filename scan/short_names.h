// 8.3 short names for the entries of one Linux directory.
//
// A name that already is a plain upper-case 8.3 name (1 to 8 characters,
// optionally '.' and 1 to 3 more, each an upper-case letter, a digit or
// one of ! # $ % & ' ( ) - @ ^ _ ` { } ~) is kept. Every other name gets an
// alias computed from the name alone:
//
//   stem  up to 3 readable characters of the name before its last '.'
//         (letters upper-cased, digits; everything else skipped), then
//         base-36 characters (0-9, A-Z) of a 64-bit XXH3 hash of the whole
//         name, filling the stem to 8 characters (so 5 to 8 of them)
//   ext   up to 3 readable characters of what follows the last '.' (none
//         when the name has no '.' after its first character)
//
// e.g. "libc.so.6" -> "LIB?????.6", ".bashrc" -> "BAS?????", "日本.txt" ->
// "????????.TXT" (? a hash character). Because the alias depends on the
// name only, a name keeps its alias whatever its siblings do.
//
// Collisions within a directory are broken in rounds: kept names first;
// then in round k every name still without a short name, in order of its
// round-0 hash and then its bytes, takes its round-k candidate (the hash
// seeded with k) if nobody holds it yet. So an alias changes only when a
// new sibling has the very same round-0 candidate (same readable stem and
// extension and the same 5 or more hash characters, a chance below 1 in
// 60 million for a pair) and sorts ahead of it, or when a new sibling's
// real name is that alias.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::scan {

// "NAME" or "NAME.EXT", upper-case ASCII.
struct ShortName {
  std::string text;
  std::string_view name() const { return std::string_view(text).substr(0, text.find('.')); }
  std::string_view ext() const {
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
  }
};

// True for a name kept as it is (see above).
bool is_plain_short_name(std::string_view name);

// The alias candidate of `name` in collision round `round` (0 first).
std::string alias_candidate(std::string_view name, std::uint64_t round);

// Short names for all names of one directory (distinct real names), in
// the order given; no two are equal. `aliased[i]` tells whether name i got
// an alias rather than keeping its own name.
struct ShortNames {
  std::vector<std::string> names;
  std::vector<bool> aliased;
};
ShortNames assign_short_names(const std::vector<std::string_view>& names);

}  // namespace kv::scan
