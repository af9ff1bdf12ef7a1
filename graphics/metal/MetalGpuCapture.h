#pragma once
// GPU captures through Metal's capture manager: into the attached developer
// tools (kind 1) or a GPU trace document at a path (kind 2).

#include <cstdint>

class MTLDevice;

constexpr int32_t kGpuCaptureToDeveloperTools = 1;
constexpr int32_t kGpuCaptureToTraceDocument = 2;

// A failing start logs "Could not start capture: <why>" and rendering goes on uncaptured.
void StartGpuCapture(MTLDevice* device, int32_t kind, const char* path);
// Nothing when no capture runs.
void StopGpuCapture();
