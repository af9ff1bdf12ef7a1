/*
 * Pauses start-up with a message, at most once for each kind of debugger, when an option or the
 * environment asks for it. The free functions forward to one process-wide object that keeps the
 * done flags. The message handler is shared state: SetBlockingDebugMessage has to run before a
 * wait for that wait to use it.
 */
#include "startup/DebuggerWaits.h"

#include <cstdlib>

#include "core/config/BootConfig.h"
#include "core/log/Log.h"
#include "core/memory/Groundlib.h"

namespace
{
    BootConfigParameter<bool> s_WaitForNativeDebugger("wait-for-native-debugger", false);
    BootConfigParameter<bool> s_WaitForManagedDebugger("wait-for-managed-debugger", false);

    DebuggerWaits::BlockingMessage s_BlockingMessage = nullptr;

    void ShowInstalledBlockingMessage(const char* text)
    {
        if (s_BlockingMessage != nullptr)
            s_BlockingMessage(text);
        else
            LogFormat(kLogMessage, "%s", text);
    }

    DebuggerWaits& ProcessWaits()
    {
        // Built on first use with the forwarding function, not the handler itself, so a handler
        // installed later still takes effect.
        static DebuggerWaits waits(ShowInstalledBlockingMessage, Groundlib_Debug_IsDebuggerAttached);
        return waits;
    }
}

bool ShouldWaitForManagedDebugger()
{
    if (std::getenv("ZEROZA_GIVE_CHANCE_TO_ATTACH_DEBUGGER") != nullptr)
        return true;
    return s_WaitForManagedDebugger();
}

void DebuggerWaits::WaitForNativeDebuggerIfRequested()
{
    // The option is read again on every call until a wait happened.
    if (m_NativeWaitDone || !s_WaitForNativeDebugger())
        return;
    if (!m_IsDebuggerAttached())
        m_ShowMessage("You can attach a native debugger now if you want");
    // Also set when a debugger was already attached, so detaching it later brings up no message.
    m_NativeWaitDone = true;
}

void DebuggerWaits::WaitForManagedDebuggerIfRequested()
{
    if (m_ManagedWaitDone || !ShouldWaitForManagedDebugger())
        return;
    // A managed debugger cannot be detected from here: always offer the pause.
    m_ShowMessage("You can attach a managed debugger now if you want");
    m_ManagedWaitDone = true;
}

void WaitForNativeDebuggerIfRequested()
{
    ProcessWaits().WaitForNativeDebuggerIfRequested();
}

void WaitForManagedDebuggerIfRequested()
{
    ProcessWaits().WaitForManagedDebuggerIfRequested();
}

void SetBlockingDebugMessage(DebuggerWaits::BlockingMessage showMessage)
{
    s_BlockingMessage = showMessage;
}
