#pragma once

#include <cstdint>

class Material;

// What the last managed material.SetPass left for immediate draws.
struct LastSetPassRecord
{
    // The vertex channels the applied pass reads; -1 when that SetPass failed.
    int32_t channelMask = -1;
    int32_t materialInstanceID = 0;
};
LastSetPassRecord& GetLastSetPass();

// Material.SetPass: applies the pass with the global shader state and records the result; false when it failed.
bool MaterialSetPassForImmediateDraws(Material& material, int32_t pass);

// True when an immediate draw named `operation` may draw; otherwise logs why.
bool CheckLastSetPass(const char* operation);
