#pragma once

#include <cstdint>

class Material;

// What the last managed material.SetPass left for immediate draws.
struct LastSetPassRecord
{
    // The vertex channels the applied pass reads; -1 when that SetPass failed.
    int32_t channelMask = -1;
    int32_t materialInstanceID = 0;
    int32_t pass = 0;
    // The world transform sign the pass's programs took with their values.
    float transformSign = 0.0f;
};
LastSetPassRecord& GetLastSetPass();

// Material.SetPass: applies the pass with the global shader state and records the result; false when it failed.
bool MaterialSetPassForImmediateDraws(Material& material, int32_t pass);

// Sets the last pass again when its programs took another world transform sign
// than the device's: they read the one they were bound with, not the draw's.
// Answers the vertex channels the bound programs read; `channelMask` when none were bound anew.
uint32_t SetLastPassAgainForTransformSign(uint32_t channelMask);

// True when an immediate draw named `operation` may draw; otherwise logs why.
bool CheckLastSetPass(const char* operation);
