#pragma once
// The start-up splash screen's state: 0 not started, 1 showing logos,
// 2 fading out, 3 done. This player draws no splash, so a splash never starts.

#include <cstdint>

enum SplashScreenState : int32_t
{
    kSplashNotStarted = 0,
    kSplashShowingLogos = 1,
    kSplashFadingOut = 2,
    kSplashDone = 3,
};

// Stores a new state and tells the splash-state callbacks; nothing when unchanged.
void SetSplashScreenState(SplashScreenState state);
// Ends a splash that has not started: at once when the settings ask for none,
// and, said once in the log, when they ask for one (it cannot be drawn here).
// True once the state is done.
bool IsSplashScreenFinished();
