#pragma once
// The player settings the application controller and its views read; each
// answers its default while no settings are loaded.

#include <cstdint>

int32_t GetAccelerometerFrequency();
bool GetUseCustomAppBackgroundBehavior();
// Bits 1 top, 2 left, 4 bottom, 8 right of the deferred system-gesture edges.
bool DeferSystemGesturesTop();
bool DeferSystemGesturesLeft();
bool DeferSystemGesturesBottom();
bool DeferSystemGesturesRight();
int32_t GetDeferSystemGesturesEdges();
bool GetHideHomeButton();
// True without settings.
bool GetUseOSAutorotation();
// Whether the views animate while the interface rotates; true without settings.
bool GetUseAnimatedAutorotation();
void SetAbsoluteURL(const char* url);
