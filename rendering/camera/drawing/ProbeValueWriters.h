#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "core/strings/DynamicArray.h"

class DrawBatcher;
struct BuiltinShaderParamValues;

// A light-probe proxy volume as its draws read it.
struct ProbeVolumeParams
{
    TextureID texture = 0;
    TextureID secondTexture = 0; // for light-probe usage kind 3
    float parameter = 1;
    Vector3f boxCenter{ 0, 0, 0 };
    Vector3f boxExtents{ 0, 0, 0 };
    Matrix4x4f worldToObject;
    uint8_t flags[2] = { 1, 1 };
};

// The record a draw without a proxy volume uses: default 3D textures, an
// unbounded box at the origin, identity matrix, both flags set.
void SetDefaultProxyVolumeParams(ProbeVolumeParams& params);
// Volume `index` of the array, or the defaults for -1 or an index outside it.
void GetProxyVolumeParams(const dynamic_array<ProbeVolumeParams>& volumes, int32_t index, ProbeVolumeParams& out);

class ProbeVolumeWriter
{
public:
    // Writes the default volume into the device values directly.
    ProbeVolumeWriter(DrawBatcher& batcher, const ProbeVolumeParams& defaults);
    void Set(const ProbeVolumeParams& volume, int32_t kind, bool enabled);

private:
    DrawBatcher& m_Batcher;
};

struct ReflectionProbeSample
{
    Vector3f boxCenter;
    Vector3f boxExtents;
    uint32_t cubeTexture;
    Vector4f hdrDecode;
    Vector4f position;
    int32_t order;
    float boxMaxW;
};

// The two reflection probes of one object, compared byte by byte.
struct ReflectionProbeData
{
    ReflectionProbeSample probes[2];
    float blend; // probe 0's box-min w
};
static_assert(sizeof(ReflectionProbeData) == 140, "compared byte-wise: no padding");

// Both probes' vectors and cube textures into the device values, without a batcher.
void ApplyReflectionProbeState(BuiltinShaderParamValues& builtins, const ReflectionProbeData& data);

class ReflectionProbeWriter
{
public:
    explicit ReflectionProbeWriter(DrawBatcher& batcher) : m_Batcher(batcher) {}
    void Set(const ReflectionProbeData& data);

private:
    DrawBatcher& m_Batcher;
    ReflectionProbeData m_Last{};
    bool m_HasLast = false;
};
