/*
 * Reads KV_SEED and KV_LONG from the environment. TestSeed takes its value from
 * seed_from_environment and keeps a ScopedTrace that names that seed for as long as it lives.
 */
#include "support/test_seed.h"

#include <cerrno>
#include <cstdlib>

namespace kv::test {

std::uint32_t seed_from_environment(std::uint32_t fixed) {
  const char* text = std::getenv("KV_SEED");
  if (!text || !*text) return fixed;
  char* end = nullptr;
  // errno is cleared first because strtoul only sets it on overflow. Base 0 accepts decimal, 0x
  // hex and leading-0 octal.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0' || errno != 0 || value > UINT32_MAX) {
    ADD_FAILURE() << "KV_SEED=" << text << " is not a seed (a number up to " << UINT32_MAX
                  << "); the test's own seed " << fixed << " is used";
    return fixed;
  }
  return static_cast<std::uint32_t>(value);
}

TestSeed::TestSeed(std::uint32_t fixed, std::source_location where)
    : value_(seed_from_environment(fixed)),
      trace_(where.file_name(), static_cast<int>(where.line()),
             "seed " + std::to_string(value_) + " (KV_SEED=" + std::to_string(value_) +
                 " repeats it)") {}

bool long_run() {
  const char* s = std::getenv("KV_LONG");
  return s && *s && std::string(s) != "0";
}

}  // namespace kv::test
