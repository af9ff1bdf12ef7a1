#include "scripting/calls/ScriptingApplicationEvents.h"

#include "core/strings/String.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/classes/CoreScriptingClasses.h"

void ScriptingApplicationFocusChanged(bool focus)
{
    if (IsScriptingRuntimeRunning())
        InvokeApplicationFocusChanged(focus, nullptr);
}

void ScriptingApplicationDeepLinkActivated(const char* url)
{
    if (IsScriptingRuntimeRunning())
        InvokeApplicationDeepLinkActivated(core::string(url), nullptr);
}

// Without the managed handler nothing objects to quitting.
bool ScriptingApplicationWantsToQuit()
{
    return !IsScriptingRuntimeRunning() || GetCoreScriptingClasses()->application_Internal_ApplicationWantsToQuit == nullptr ||
           InvokeApplicationWantsToQuit(nullptr);
}

void ScriptingApplicationQuit()
{
    if (IsScriptingRuntimeRunning())
        InvokeApplicationQuit(nullptr);
}

void ScriptingApplicationUnload()
{
    if (IsScriptingRuntimeRunning())
        InvokeApplicationUnload(nullptr);
}
