/*
 * Reads single values out of the loaded player settings for the platform layer. Each getter
 * fetches the settings pointer anew and keeps nothing, so it may be called before the settings
 * exist and follows them once they are loaded. The four edge tests share one mask getter, and an
 * incoming link goes straight to the deep-link handler without touching the settings.
 */
#include "platform/ios/PlayerSettingsAccess.h"

#include "objects/settings/PlayerSettings.h"
#include "startup/PlayerApplicationEvents.h"

int32_t GetAccelerometerFrequency()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->accelerometerFrequency : 0;
}

bool GetUseCustomAppBackgroundBehavior()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->iosUseCustomAppBackgroundBehavior;
}

int32_t GetDeferSystemGesturesEdges()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings ? settings->deferSystemGesturesMode : 0;
}

// One bit of the shared mask: a mode of 5 (1 + 4) defers the top and bottom edges, and without
// settings the mask is 0, so no edge is deferred.
bool DeferSystemGesturesTop()
{
    return (GetDeferSystemGesturesEdges() & 1) != 0;
}

bool DeferSystemGesturesLeft()
{
    return (GetDeferSystemGesturesEdges() & 2) != 0;
}

bool DeferSystemGesturesBottom()
{
    return (GetDeferSystemGesturesEdges() & 4) != 0;
}

bool DeferSystemGesturesRight()
{
    return (GetDeferSystemGesturesEdges() & 8) != 0;
}

bool GetHideHomeButton()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->hideHomeButton;
}

bool GetUseOSAutorotation()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings == nullptr || settings->useOSAutorotation;
}

bool GetUseAnimatedAutorotation()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings == nullptr || settings->useAnimatedAutorotation;
}

// A link the platform hands over is the player's URL and is told to scripts.
void SetAbsoluteURL(const char* url)
{
    HandleDeepLink(url);
}
