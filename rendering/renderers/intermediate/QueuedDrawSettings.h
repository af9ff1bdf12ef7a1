#pragma once
// What the older script draw calls say about their one-frame renderer besides
// its geometry. Materials and cameras are instance ids (0: none).

#include <cstdint>

class ShaderPropertySheet;

struct QueuedDrawSettings
{
    int32_t materialID = 0;
    int32_t layer = 0;
    uint32_t castShadows = 1;
    bool receiveShadows = true;
    // The mesh kinds' probes; procedural geometry has none.
    int32_t lightProbeUsage = 0;
    int32_t proxyVolumeID = 0;
    // 0: every camera of the frame.
    int32_t cameraID = 0;
    // Copied into the renderer; null: none.
    ShaderPropertySheet* properties = nullptr;
};
