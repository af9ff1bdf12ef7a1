#pragma once
// One object's lights for the forward loop: the main directional light, the
// per-pixel lights (their own additive pass), up to four per-vertex lights of
// the base pass (eight for vertex-lit subshaders) and the spherical-harmonics
// lighting the rest folds into. Lists are variable-length records appended to
// one byte buffer; readers keep offsets, never pointers, across appends.

#include <cstddef>
#include <cstdint>

#include "core/math/Vector3f.h"

struct ActiveLight;

struct ForwardLightList
{
    // "zeroza_SHAr" ... "zeroza_SHC".
    Vector4f shVectors[7];
    int32_t ambientMode;
    const ActiveLight* mainLight;
    // The main light's occlusion factor.
    float mainLightFade;
    int32_t pixelLightCount;
    int32_t vertexLightCount;
    float lastPixelLightFade;
    float lastVertexLightFade;
    // Followed by pixelLightCount + vertexLightCount light pointers (pixel
    // lights first), then as many occlusion factors.

    int32_t GetLightCount() const { return pixelLightCount + vertexLightCount; }
    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    const ActiveLight** GetLights() { return reinterpret_cast<const ActiveLight**>(this + 1); }
    const float* GetOcclusionFactors() const { return reinterpret_cast<const float*>(GetLights() + GetLightCount()); }
    float* GetOcclusionFactors() { return reinterpret_cast<float*>(GetLights() + GetLightCount()); }
    // The record's size in the buffer, rounded so that the next one stays aligned.
    static size_t SizeFor(int32_t lightCount)
    {
        const size_t size = sizeof(ForwardLightList) + size_t(lightCount) * (sizeof(const ActiveLight*) + sizeof(float));
        return (size + alignof(ForwardLightList) - 1) & ~(alignof(ForwardLightList) - 1);
    }
    size_t GetSize() const { return SizeFor(GetLightCount()); }
};

// Whether two objects' lists light a draw alike, so that the second may reuse
// the first one's pass set-up: the same lights, main light and counts, ambient
// mode 0 in both or neither, and every fade within 1e-6.
bool ForwardLightListEquals(const ForwardLightList& a, const ForwardLightList& b);
