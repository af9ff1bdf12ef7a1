#pragma once
// The player's ways out of the process, in one place so that tests can
// watch them (death tests see the status and the printed text).

#include <chrono>

// A fatal start-up failure: prints "   <message>" and ends the process with status 1.
[[noreturn]] void PlayerFatalStartupFailure(const char* message);
// The player quit without a quit handler.
[[noreturn]] void PlayerExitProcess(int status);
// A broken assumption of the player layer: prints it and aborts.
[[noreturn]] void PlayerAssertionFailed(const char* condition, const char* function, const char* source);
// Once per process, when the player's graphics start: a process that ends while the
// player still renders first lets the render thread finish its frame and stop on the
// thread that started them, so that thread no longer runs when statics are destroyed.
// A render thread held in a host's frame callback past a few seconds is not waited for.
void StopRenderingAtProcessExit();
// A test's exit that outlasts a held frame callback on purpose need not wait the few seconds.
void SetHostCallExitWaitForTesting(std::chrono::milliseconds wait);
