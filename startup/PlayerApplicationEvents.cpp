#include "startup/PlayerApplicationEvents.h"

#include "core/log/Log.h"
#include "core/utilities/FirstThrow.h"
#include "objects/settings/PlayerSettings.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/RunHook.h"

void HandleDeepLink(const char* url)
{
    // The platform may hand over no link: there is no URL to keep or pass on.
    if (url == nullptr)
    {
        LogFormat(kLogError, "A deep link without a URL was ignored");
        return;
    }
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->SetAbsoluteURL(url);
    static LogMessageOnceSite s_Site;
    auto invoke = GetPlayerServiceHooks().invokeDeepLinkActivated;
    if (ReportEmptySlotOnce(s_Site, invoke != nullptr, "Deep link", "the managed deep-link event", "step"))
        invoke(url);
}

CallbackArray<>& GetLowMemoryCallbacks()
{
    static CallbackArray<> callbacks;
    return callbacks;
}

void HandleLowMemory()
{
    // Scripts free what they hold even when a native clean-up threw: the memory is short all the same.
    FirstThrow first;
    first.Run([] { GetLowMemoryCallbacks().Invoke(); });
    static LogMessageOnceSite s_Site;
    first.Run([] { RunPendingHook(GetPlayerServiceHooks().callLowMemory, s_Site, "Low memory", "the managed low-memory event"); });
    first.Rethrow();
}

bool HandleQuitRequest(bool forced, bool unloadInstead)
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    // A forced quit is made whatever the scripts answer, a throw too: they still hear of it.
    FirstThrow first;
    bool wanted = false;
    first.Run([&] { wanted = hooks.applicationWantsToQuit == nullptr || hooks.applicationWantsToQuit(); });
    if (!wanted && !forced)
    {
        first.Rethrow();
        return false;
    }
    static LogMessageOnceSite s_QuitSite, s_UnloadSite;
    first.Run([&] {
        if (unloadInstead)
            RunPendingHook(hooks.applicationUnload, s_UnloadSite, "Quit", "the managed unload event");
        else
            RunPendingHook(hooks.applicationQuit, s_QuitSite, "Quit", "the managed quit event");
    });
    first.Rethrow();
    return true;
}
