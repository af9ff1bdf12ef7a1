#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/Vector3f.h"

class DrawBatcher;
class Matrix4x4f;
class ShaderPropertySheet;

// A node's lightmap placement as the lightmap writers read it.
struct NodeLightmapST
{
    bool hasLightmap = false; // a baked or realtime index below 0xFFFE
    bool staticallyBatched = false;
    Vector4f staticST{ 1, 1, 0, 0 };
    Vector4f dynamicST{ 1, 1, 0, 0 };
    const void* extraVertexStream = nullptr; // the realtime GI stream of a mesh renderer, or null
};

class LightmapScaleOffsetWriter
{
public:
    explicit LightmapScaleOffsetWriter(DrawBatcher& batcher);
    void SetForNode(const NodeLightmapST& node);
    // Someone else wrote the device values: the next node writes its own.
    void Forget() { m_DefaultsWritten = false; }

private:
    void Write(const Vector4f& staticST, const Vector4f& dynamicST, const void* extraStream);

    bool m_DefaultsWritten = false;
    const void* m_LastExtraStream = nullptr;
    DrawBatcher& m_Batcher;
};

// "zeroza_LightmapMatrix" of vertex-lit passes: the static scale and offset, or identity.
void SetVertexLitLightmapMatrix(DrawBatcher& batcher, const NodeLightmapST& node);

// An object's probe occlusion: none for unlit objects and ambient modes below 2;
// with custom probes (mode 5) the block's "zeroza_ProbesOcclusion" when it has
// one; otherwise `interpolated`, the value at the object's probe position.
Vector4f SelectProbeOcclusion(bool lit, int32_t ambientMode, const ShaderPropertySheet* block, const Vector4f& interpolated);

class ProbeOcclusionWriter
{
public:
    explicit ProbeOcclusionWriter(DrawBatcher& batcher);
    // Within 1e-5 of the last value nothing is written.
    void Set(const Vector4f& occlusion);

private:
    DrawBatcher& m_Batcher;
    Vector4f m_Last{ 0, 0, 0, 0 };
};

class MainLightColorWriter
{
public:
    explicit MainLightColorWriter(DrawBatcher& batcher) : m_Batcher(batcher) {}
    // Within 1e-6 of the last fade nothing is written.
    void SetBeforeDraw(bool hasMainLight, float fade, const ColorRGBA& color);
    void SetAfterPass(const ColorRGBA& color);

private:
    DrawBatcher& m_Batcher;
    float m_Fade = 0;
};
