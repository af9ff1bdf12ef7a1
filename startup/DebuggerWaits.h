#pragma once

// Start-up pauses that let a developer attach a debugger before the engine
// runs. Each wait happens at most once per process; both run on the main thread.
class DebuggerWaits
{
public:
    // Shows a message and returns once the user dismissed it.
    using BlockingMessage = void (*)(const char* text);
    using DebuggerAttachedQuery = bool (*)();

    DebuggerWaits(BlockingMessage showMessage, DebuggerAttachedQuery isDebuggerAttached)
        : m_ShowMessage(showMessage), m_IsDebuggerAttached(isDebuggerAttached)
    {
    }

    // "wait-for-native-debugger": without a debugger attached, blocks on a message.
    void WaitForNativeDebuggerIfRequested();
    // "wait-for-managed-debugger" or the attach environment variable: blocks on a message.
    void WaitForManagedDebuggerIfRequested();

private:
    BlockingMessage m_ShowMessage;
    DebuggerAttachedQuery m_IsDebuggerAttached;
    bool m_NativeWaitDone = false;
    bool m_ManagedWaitDone = false;
};

// True when the environment asks for a managed debugger (its mere presence
// counts), else the "wait-for-managed-debugger" option.
bool ShouldWaitForManagedDebugger();

// The process-wide waits used by player start-up.
void WaitForNativeDebuggerIfRequested();
void WaitForManagedDebuggerIfRequested();
// The player layer installs its blocking dialog here; without one the message
// is only logged.
void SetBlockingDebugMessage(DebuggerWaits::BlockingMessage showMessage);
