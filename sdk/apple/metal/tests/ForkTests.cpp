#include "sdk/apple/metal/tests/MetalFixture.h"
#include "sdk/tests/ForkedChild.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Runs `body` in a forked child that reports its failed checks through its exit
// status; a child still running after half a minute is stopped by SIGALRM.
void inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    LeaveLeakChecksToTheParent();
    alarm(30);
    const int failures = body();
    std::fflush(nullptr);
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the child waited for good";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A child check: prints what failed, counts 1.
int failed(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "in the child: %s\n", what);
  return ok ? 0 : 1;
}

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
    LeaveLeakChecksToTheParent();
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

// The driver's locks are copied into the child as they were at the fork: one
// that another thread of the parent held stays taken for good, so a child
// releasing the parent's objects through the driver could wait at exit forever.
TEST_F(Metal, AForkedChildExitsWhileAnotherThreadOfTheParentUsesTheDevice) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator takes no lock around a fork: a child may wait for one the other thread held";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer each fork of this process takes about a second";
#endif
  auto target = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
  commitClear(target, {0, 0, 0, 1})->waitUntilCompleted();
  std::atomic<bool> stop{false};
  std::thread user([&] {
    while (!stop) {
      auto buffer = device->newBufferWithLength(4096, MTLResourceStorageModeShared);
      auto made = texture(MTLPixelFormatBGRA8Unorm, 8, 8);
    }
  });
  // About one fork in forty catches such a lock taken.
  for (int attempt = 0; attempt < 100 && !HasFailure(); ++attempt) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == -1) {
      ADD_FAILURE() << "no fork";
      break;
    }
    if (child == 0) {
      LeaveLeakChecksToTheParent();
      alarm(10);
      target.reset();
      queue.reset();
      device.reset();
      std::exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the child's exit waited for good (fork " << attempt << ")";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  stop = true;
  user.join();
}

// A forked child (a helper process of a test or a tool) asking for the system
// device gets one of its own that runs work: the parent's belongs to threads
// and driver state the child does not have.
TEST_F(Metal, AForkedChildGetsADeviceOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer stops a child of a threaded process that starts threads, as the child's device does";
#endif
  commitClear(texture(MTLPixelFormatBGRA8Unorm, 4, 4), {0, 0, 0, 1})->waitUntilCompleted();
  MTLDevice* const parent = device.get();
  inChild([parent] {
    const std::shared_ptr<MTLDevice> own = MTLCopySystemDefaultDevice();
    if (failed(own && own.get() != parent, "the child got the parent's device or none")) return 1;
    if (failed(MTLCopySystemDefaultDevice() == own, "the child's device changed between calls")) return 1;
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 2, 2, false);
    d.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    auto target = own->newTextureWithDescriptor(d);
    auto queue = own->newCommandQueue();
    if (failed(target && queue, "no texture or queue on the child's device")) return 1;
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = {1, 0, 0, 1};
    auto cb = queue->commandBuffer();
    cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    uint32_t pixels[4] = {};
    target->getBytes(pixels, 8, MTLRegionMake2D(0, 0, 2, 2), 0);
    return failed(cb->status() == MTLCommandBufferStatusCompleted, "the child's clear did not complete") +
           failed(pixels[0] == rgba(255, 0, 0, 255) && pixels[3] == rgba(255, 0, 0, 255), "the child read no red");
  });
}

// Objects of the parent's device used in a forked child fail at once: work
// committed there ends in an error, uploads and readbacks report failure.
TEST_F(Metal, TheParentsDeviceFailsInAForkedChildWithoutWaiting) {
  auto target = texture(MTLPixelFormatBGRA8Unorm, 2, 2);
  commitClear(target, {0, 0, 0, 1})->waitUntilCompleted();
  inChild([&] {
    auto cb = commitClear(target, {1, 1, 1, 1});
    cb->waitUntilCompleted();
    uint32_t pixels[4] = {7, 7, 7, 7};
    target->getBytes(pixels, 8, MTLRegionMake2D(0, 0, 2, 2), 0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    return failed(cb->status() == MTLCommandBufferStatusError, "work committed on the parent's queue did not fail") +
           failed(pixels[0] == 7 && pixels[3] == 7, "a readback on the parent's device wrote the caller's bytes") +
           failed(!device->newBufferWithBytes(bytes, sizeof bytes, MTLResourceStorageModePrivate),
                  "a private buffer was made from bytes it could not upload");
  });
}

}  // namespace
