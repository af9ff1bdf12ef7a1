/*
 * Connects the player's service hooks to the functions that raise application events in managed
 * code and clean up the runtime, and disconnects them again. Installing and removing go through
 * the same six fields, so a hook added to one belongs in the other.
 */
#include "scripting/calls/ScriptingPlayerHooks.h"

#include "startup/PlayerServiceHooks.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
// Without the managed handler nothing objects to quitting.
bool ApplicationWantsToQuit()
{
    // Tested first, so that a missing handler means yes; otherwise the invoke's answer decides.
    return GetCoreScriptingClasses()->application_Internal_ApplicationWantsToQuit == nullptr ||
           InvokeApplicationWantsToQuit(nullptr);
}
}

void InstallScriptingPlayerHooks()
{
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.cleanupScriptingRuntime = CleanupScriptingRuntime;
    hooks.invokeFocusChanged = [](bool focus) { InvokeApplicationFocusChanged(focus, nullptr); };
    // The temporary string lives until the invoke returns.
    hooks.invokeDeepLinkActivated = [](const char* url) { InvokeApplicationDeepLinkActivated(core::string(url), nullptr); };
    hooks.applicationWantsToQuit = ApplicationWantsToQuit;
    hooks.applicationQuit = [] { InvokeApplicationQuit(nullptr); };
    hooks.applicationUnload = [] { InvokeApplicationUnload(nullptr); };
}

void RemoveScriptingPlayerHooks()
{
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.cleanupScriptingRuntime = nullptr;
    hooks.invokeFocusChanged = nullptr;
    hooks.invokeDeepLinkActivated = nullptr;
    hooks.applicationWantsToQuit = nullptr;
    hooks.applicationQuit = nullptr;
    hooks.applicationUnload = nullptr;
}
