#pragma once
// Light probe proxy volumes as the render loops see them: whether they are
// usable this frame, which volume lights an object, and the per-frame array
// of volume parameters a camera's snapshot copies. The volumes themselves
// belong to the lighting code, which answers through ProxyVolumeHooks.

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"

// One volume's values for the shaders.
struct ProxyVolumeParams
{
    ProxyVolumeParams() { worldToObject.SetIdentity(); }

    uint32_t volumeTexture = 0;
    // Used by realtime-probe objects.
    uint32_t secondVolumeTexture = 0;
    float parameter = 1.0f;
    Vector3f boxCenter;
    Vector3f boxExtents;
    Matrix4x4f worldToObject;
    uint8_t flags[2] = { 1, 1 };
};

struct ProxyVolumeParamsArray
{
    explicit ProxyVolumeParamsArray(MemLabelId label) : params(label) {}

    dynamic_array<ProxyVolumeParams> params;
    bool enabled = false;
};

// Slots the lighting code fills; while one is empty proxy volumes are off (said once).
struct ProxyVolumeHooks
{
    int32_t (*lightProbeCount)() = nullptr;
    bool (*isProxyVolumeSupported)() = nullptr;
    // The index in the frame's array of the volume component on that game object, or -1.
    int32_t (*findVolumeIndex)(int32_t gameObjectInstanceID) = nullptr;
};
ProxyVolumeHooks& GetProxyVolumeHooks();

// At the start of the manager's per-frame rebuild: empty, and enabled when
// the scene has light probes, the device supports volumes and the current
// graphics tier enables them.
void BeginProxyVolumeFrame(ProxyVolumeParamsArray& array);
// The renderer's own volume, else that of its override game object (0: none).
int32_t GetRendererProxyVolumeIndex(const ProxyVolumeParamsArray& array, int32_t lightProbeUsage, int32_t gameObjectInstanceID,
                                    int32_t overrideGameObjectInstanceID);
// For intermediate renderers, which have no renderer component.
int32_t GetProxyVolumeIndexForObject(const ProxyVolumeParamsArray& array, int32_t gameObjectInstanceID);
void CopyProxyVolumeParams(ProxyVolumeParamsArray& destination, const ProxyVolumeParamsArray& source);
