// Linked into every unit-test executable: tests find the source and build
// trees through the environment variables KV_SOURCE_DIR and KV_BINARY_DIR,
// which ctest's end-to-end scripts get from CTest and a test binary run by
// hand gets from here (the directories it was configured with).
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("KV_SOURCE_DIR", KV_SOURCE_DIR, 0);
    setenv("KV_BINARY_DIR", KV_BINARY_DIR, 0);
  }
} const test_environment;
}  // namespace
