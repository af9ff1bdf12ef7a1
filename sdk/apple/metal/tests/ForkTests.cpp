#include "sdk/apple/metal/tests/MetalFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

// A forked child leaves the device's state to the parent, which leak checks
// would count against it.
bool gForkedChild = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return gForkedChild ? 1 : 0; }

namespace {

// A process that forks after using the device (a death test, a helper
// process) and exits normally releases the system device in the child, where
// neither the device's threads nor the driver's exist.
TEST_F(Metal, AForkedChildExitsAfterTheDeviceWasUsed) {
  auto target = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
  commitClear(target, {0, 0, 0, 1})->waitUntilCompleted();
  read(*target);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    gForkedChild = true;
    alarm(60);
    target.reset();
    queue.reset();
    device.reset();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the child's exit waited for good";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
