// The early writeback thread: it hands a written file to the kernel with
// no sync from anyone, and it leaves alone a descriptor it was told to
// forget.
#include "db/early_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace kv::test {
namespace {

long handed() { return early_writeback_stats().handed; }

TEST(EarlyWriteback, AWrittenFileIsHandedToTheKernelAndAForgottenOneIsLeftAlone) {
  TempDir dir;
  dir.write("f", std::string(1 << 20, 'x'));
  const int fd = ::open((dir.path() + "/f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const long before = handed();
  writeback_soon(fd);
  // The pass comes within a pause; the deadline only keeps a broken
  // thread from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (handed() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(handed(), before);

  // Asked again and forgotten at once: whatever the thread took before the
  // forget is done when it returns, and nothing follows.
  writeback_soon(fd);
  writeback_forget(fd);
  const long after_forget = handed();
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * EARLY_WRITEBACK_PAUSE_MS));
  EXPECT_EQ(handed(), after_forget);
  ::close(fd);
}

}  // namespace
}  // namespace kv::test
