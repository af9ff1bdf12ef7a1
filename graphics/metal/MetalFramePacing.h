#pragma once
// Frame pacing of the Metal device: at most a fixed number of frames in
// flight. The display layer releases a slot at each presentation and stores
// the presentation time that the main loop's wait returns.

#include <cstdint>

void InitializeMetalFramePacing(int32_t maxFramesInFlight);
void ShutdownMetalFramePacing();

// The display layer, at each presentation: stores the presentation time
// (engine clock, seconds) and releases one slot, never above the maximum.
void FramePacingTick(double presentationTime);

// Takes one slot, waiting while every slot is taken, and returns the last
// presentation time; results never decrease.
double WaitForNextMetalFrame();
// Free slots (negative: threads waiting).
int32_t GetMetalFramePacingCount();
