#pragma once

#include <cstdint>

#include "core/math/SphericalHarmonicsL2.h"

struct LightProbeData;
struct LightProbeOcclusion;
struct LightProbeSharedData;
struct Tetrahedron;
template<typename T>
class dynamic_array;

// What the context needs of the light-probe store, which lives in the lighting
// code above this layer and fills these slots. While they are empty the context
// has no probe data (said once).
struct LightProbeContextHooks
{
    int32_t (*getActiveProbeCount)() = nullptr;
    // The store's current shared data with a reference taken for the caller.
    LightProbeSharedData* (*acquireSharedData)() = nullptr;
    // The realtime coefficients attached to the store, or null.
    const dynamic_array<SphericalHarmonicsL2>* (*getRealtimeCoefficients)() = nullptr;
    // The tetrahedron search from `cellIndex`, which it updates; writes four weights.
    void (*findTetrahedron)(const LightProbeData& data, const Vector3f& position, int32_t& cellIndex, float weights[4]) = nullptr;
};
LightProbeContextHooks& GetLightProbeContextHooks();

// Where an object samples the probes: a cell and its four weights, or one probe.
struct LightProbeInterpolation
{
    float weights[4] = {};
    int32_t index = -1;
    bool isTetrahedral = false;
};

// The light-probe lighting of one frame: the ambient probe and a counted
// reference to the store's probe data, so the frame keeps the data it began with.
class LightProbeContext
{
public:
    enum Flags : uint8_t
    {
        kHasProbes = 1,
        kHasTetrahedra = 2,
    };

    LightProbeContext();
    virtual ~LightProbeContext();
    LightProbeContext(const LightProbeContext&) = delete;
    LightProbeContext& operator=(const LightProbeContext&) = delete;

    // The render settings' ambient probe and the lighting settings' indirect output scale.
    void SetupFromSettings(const SphericalHarmonicsL2& ambientProbe, float realtimeProbeScale);
    void CopySetup(const LightProbeContext& other);
    void AcquireProbeData();
    void ReleaseProbeData();

    // Light-probe kinds 2 (baked), 3 (realtime) and 4 (both) blend coefficients; others give zero.
    SphericalHarmonicsL2 InterpolateSH(const LightProbeInterpolation& interpolation, int32_t kind) const;
    // The per-channel probe occlusion; 1 for a channel no probe feeds.
    void InterpolateOcclusion(const LightProbeInterpolation& interpolation, float out[4]) const;
    float InterpolateLightOcclusion(const LightProbeInterpolation& interpolation, int32_t bakedLightIndex) const;
    bool FindProbeInterpolation(const Vector3f& position, int32_t tetrahedronHint, LightProbeInterpolation& out) const;

    uint8_t GetFlags() const { return m_Flags; }
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_AmbientProbe; }
    const Vector4f* GetAmbientProbeVectors() const { return m_AmbientProbeVectors; }

private:
    // The probes an interpolation blends and their weights; false when it names no cell.
    bool GetBlendedProbes(const LightProbeInterpolation& interpolation, int32_t probes[4], float weights[4], int32_t& count) const;

    SphericalHarmonicsL2 m_AmbientProbe{};
    Vector4f m_AmbientProbeVectors[SphericalHarmonicsL2::kShaderVectorCount];
    float m_RealtimeProbeScale = 1.0f;
    LightProbeSharedData* m_ProbeData = nullptr;
    const dynamic_array<Tetrahedron>* m_Tetrahedra = nullptr;
    const dynamic_array<SphericalHarmonicsL2>* m_BakedCoefficients = nullptr;
    const dynamic_array<LightProbeOcclusion>* m_Occlusion = nullptr;
    const dynamic_array<SphericalHarmonicsL2>* m_RealtimeCoefficients = nullptr;
    uint8_t m_Flags = 0;
};

// A record that samples one probe: no weights, not tetrahedral.
void SetExplicitProbeInterpolation(int32_t probeIndex, LightProbeInterpolation& out);
