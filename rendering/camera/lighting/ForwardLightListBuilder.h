#pragma once
// Builds one object's ForwardLightList for the forward loop.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/context/culling/ObjectLightLists.h"

class ShaderPropertySheet;
class SphericalHarmonicsL2;
struct ActiveLight;
struct RenderNode;

// The cull's active lights; the main directional light, when there is one, first.
struct ActiveLightSet
{
    const ActiveLight* lights = nullptr;
    int32_t count = 0;
    bool hasMainLight = false;
};

// What the lists read of the loop's light probes and light probe proxy volumes.
class ForwardLightProbes
{
public:
    virtual ~ForwardLightProbes() = default;
    virtual const SphericalHarmonicsL2& GetAmbientProbe() const = 0;
    // Baked probes with tetrahedra exist.
    virtual bool HasTetrahedra() const = 0;
    // The node's interpolated probe lighting for the ambient mode, added to `sh`.
    virtual void AddInterpolatedSH(const RenderNode& node, int32_t ambientMode, SphericalHarmonicsL2& sh) const = 0;
    virtual float InterpolateLightOcclusion(const RenderNode& node, int32_t probeOcclusionLightIndex) const = 0;
    // A valid proxy volume that lights the node without spherical harmonics.
    virtual bool IsProxyVolumeWithoutSH(int32_t proxyVolumeIndex) const = 0;
};

// The flags byte of a list's settings.
enum ForwardLightListFlags : uint8_t
{
    kForwardLightsLightmapped = 1 << 0,
    kForwardLightsVertexLit = 1 << 1,
    // Bits 2 to 4: the ambient mode (0 none, 1 ambient probe, 2 baked probes,
    // 3 realtime probes, 4 baked and realtime, 5 values supplied with the object).
    kForwardLightsAmbientModeShift = 2,
    kForwardLightsNoForwardAdd = 1 << 5,
    kForwardLightsMainDirectionalOnly = 1 << 6,
};

struct ForwardLightListSettings
{
    uint8_t flags = 0;
    // The quality level's pixel light count; 0 in the vertex-lit path.
    int32_t pixelLightLimit = 0;
    const ForwardLightProbes* probes = nullptr;
};

// Appends the object's list to `buffer`. `lightsUsed`: some pass of the
// subshader takes lights. `properties` (may be null) is the node's property
// block; `shadowmaskFade` is added to every occlusion factor.
void BuildObjectForwardLightList(dynamic_array<uint8_t>& buffer, bool lightsUsed, const ObjectLightEntry* entries, int32_t entryCount,
                                 bool offScreenEntries, const ActiveLightSet& activeLights, const RenderNode& node,
                                 const ShaderPropertySheet* properties, float shadowmaskFade, const ForwardLightListSettings& settings);
