/*
 * Holds one splash state and moves it straight from not started to done the first time something
 * asks whether the splash is over.
 */
#include "rendering/context/SplashScreen.h"

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
    SplashScreenState g_State = kSplashNotStarted;

    bool IsSplashScreenEnabled()
    {
        // Without a settings object no splash counts as asked for.
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        return settings != nullptr && settings->GetSplashScreenSettings().GetShowSplashScreen();
    }
}

void SetSplashScreenState(SplashScreenState state)
{
    if (state == g_State)
        return;
    // Stored before the callbacks run, so one that asks for the state gets the new one.
    g_State = state;
    GetGlobalCallbacks().splashScreenStateChanged.Invoke(uint32_t(state));
}

bool IsSplashScreenFinished()
{
    if (g_State == kSplashNotStarted)
    {
        if (IsSplashScreenEnabled())
            LogMessageOnce("The player settings ask for a start-up splash screen, which this player cannot draw; it ends at once", kLogMessage, 0);
        SetSplashScreenState(kSplashDone);
    }
    return g_State == kSplashDone;
}
