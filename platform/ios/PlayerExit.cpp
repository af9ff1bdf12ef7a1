#include "platform/ios/PlayerExit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "graphics/device/GfxDeviceSetup.h"
#include "platform/ios/HostCallsAtExit.h"

namespace
{
pid_t s_StartingProcess = 0;
std::thread::id s_StartingThread;

// Ample for a frame callback that copies the frame out; one that waits for the
// main thread, which runs the exit, never ends.
std::chrono::milliseconds s_HostCallExitWait{5000};

// An exit from another thread, or in a forked child without the render thread, leaves it be.
void StopRenderingIfOnStartingThread()
{
    if (getpid() != s_StartingProcess || std::this_thread::get_id() != s_StartingThread)
        return;
    if (EndHostCallsForExit(s_HostCallExitWait))
        StopGfxDeviceRenderThread();
    else
        std::fputs("the host's frame callback did not return: the process ends without the graphics thread\n", stderr);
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

void SetHostCallExitWaitForTesting(std::chrono::milliseconds wait)
{
    s_HostCallExitWait = wait;
}
