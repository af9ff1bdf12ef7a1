#include "platform/ios/PlayerExit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "graphics/device/GfxDeviceSetup.h"

namespace
{
pid_t s_StartingProcess = 0;
std::thread::id s_StartingThread;

// An exit from another thread, or in a forked child without the render thread, leaves it be.
void StopRenderingIfOnStartingThread()
{
    if (getpid() == s_StartingProcess && std::this_thread::get_id() == s_StartingThread)
        StopGfxDeviceRenderThread();
}
}  // namespace

void PlayerFatalStartupFailure(const char* message)
{
    std::printf("   %s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

void PlayerExitProcess(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

void PlayerAssertionFailed(const char* condition, const char* function, const char* source)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s.\n", condition, function, source);
    std::abort();
}

void StopRenderingAtProcessExit()
{
    if (s_StartingProcess != 0)
        return;
    s_StartingProcess = getpid();
    s_StartingThread = std::this_thread::get_id();
    std::atexit(StopRenderingIfOnStartingThread);
}
