#pragma once
// Fills the capability record from the Metal device the player runs on.

#include <cstdint>

struct GraphicsCaps;
class MTLDevice;

// What the capability decisions read besides the device.
struct MetalCapsInputs
{
    // major x 10000 + minor x 100 + patch.
    int32_t osVersion = 0;
    float videoMemoryMB = 0.0f;
    bool wideColorGamutDisplay = false;
    // 0 gamma, 1 linear; -1 when none is set.
    int32_t activeColorSpace = -1;
    // The value of "ZEROZA_METAL_SPLITTING_CB_COMMITS", null when unset.
    const char* splittingVariable = nullptr;
};

// The inputs of this process: OS version, memory, environment.
MetalCapsInputs GetMetalCapsInputs();

// 1 below 9.0, 2 for 9.x ... 6 for 13.x, 7 from 14.0.
int32_t GetMetalOSVersionClass(int32_t osVersion);
// 0 for a GPU that answers none of the feature-set and family queries.
int32_t GetMetalGPUFamily(const MTLDevice& device, int32_t osVersion);

void InitializeMetalCaps(GraphicsCaps& caps, const MTLDevice& device, const MetalCapsInputs& inputs);
