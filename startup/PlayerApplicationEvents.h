#pragma once

#include "core/utilities/CallbackArray.h"

// What the platform tells the player about the application, passed on to the
// engine and to managed code.

// The application was opened with a link: it becomes the player settings'
// absolute URL, then managed code hears of it.
void HandleDeepLink(const char* url);

// Native code that can give memory back registers here.
CallbackArray<>& GetLowMemoryCallbacks();
// Runs the native low-memory callbacks, then managed code's.
void HandleLowMemory();

// Asks managed code whether to quit (a forced quit cannot be refused), then
// tells it that the player quits or, with `unloadInstead`, is unloaded.
// False when the quit was cancelled.
bool HandleQuitRequest(bool forced, bool unloadInstead);
