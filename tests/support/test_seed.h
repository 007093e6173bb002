// A randomized test's test seed: a fixed one per test, so every run draws
// the same cases, replaced by KV_SEED=<n> to try others or to repeat a
// failure with the random seed it named. While a TestSeed lives, every
// failure of the test names the random seed in use and how to repeat it.
//
//   const test::TestSeed seed(5150);
//   std::mt19937 random(seed.value());
//
// KV_LONG=1 asks the long randomized tests for their long runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <source_location>
#include <string>

namespace kv::test {

class TestSeed {
 public:
  explicit TestSeed(std::uint32_t fixed,
                    std::source_location where = std::source_location::current());
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_;
  ::testing::ScopedTrace trace_;  // every failure names the random seed
};

// The random seed KV_SEED gives, or `fixed` when it is unset or empty. A value
// that is not a number is a test failure (and `fixed` is used).
std::uint32_t seed_from_environment(std::uint32_t fixed);

// True when KV_LONG is set to anything but "0".
bool long_run();

}  // namespace kv::test
