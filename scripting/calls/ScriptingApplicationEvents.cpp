#include "scripting/calls/ScriptingApplicationEvents.h"

#include "core/log/Log.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/strings/String.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
// The runtime outlives the scripting manager at shutdown; with the assemblies
// closed there is no handler, and its table would be looked up in none of them.
bool HandlersReachable() { return IsScriptingRuntimeRunning() && IsScriptingManagerActive(); }
}

void ScriptingApplicationFocusChanged(bool focus)
{
    if (HandlersReachable())
        InvokeApplicationFocusChanged(focus, nullptr);
}

void ScriptingApplicationDeepLinkActivated(const char* url)
{
    // The link comes from the platform; an absent one has no string to pass.
    if (url == nullptr)
    {
        LogFormat(kLogError, "A deep link without a URL was ignored");
        return;
    }
    if (HandlersReachable())
        InvokeApplicationDeepLinkActivated(core::string(url), nullptr);
}

// Without the managed handler nothing objects to quitting.
bool ScriptingApplicationWantsToQuit()
{
    return !HandlersReachable() || GetCoreScriptingClasses()->application_Internal_ApplicationWantsToQuit == nullptr ||
           InvokeApplicationWantsToQuit(nullptr);
}

void ScriptingApplicationQuit()
{
    if (HandlersReachable())
        InvokeApplicationQuit(nullptr);
}

void ScriptingApplicationUnload()
{
    if (HandlersReachable())
        InvokeApplicationUnload(nullptr);
}
