#pragma once
// The built-in per-draw constants of one draw, written into the blocks a
// pass's "ZerozaPerDraw" layout declares.

#include <cstdint>

#include "core/math/Matrix4x4f.h"

struct PerDrawLayout;
struct RenderNode;
struct Vector4f;

enum PerDrawBlockBits : uint32_t
{
    kPerDrawTransform = 0x1,
    kPerDrawRenderingLayer = 0x2,
    kPerDrawLightmapST = 0x4,
    kPerDrawSH = 0x8,
    kPerDrawProbeVolume = 0x10,
    kPerDrawProbesOcclusion = 0x20,
    kPerDrawMotion = 0x40,
    kPerDrawSpecCube0HDR = 0x80,
    kPerDrawSpecCube1HDR = 0x100,
    kPerDrawLightData = 0x200,
    kPerDrawSpecCube0Box = 0x400,
    kPerDrawSpecCube1Box = 0x800,
};

// Per-object data flags of the drawing settings that the blocks depend on.
enum PerObjectDataBits : uint32_t
{
    kPerObjectLightProbe = 1,
    kPerObjectReflectionProbes = 2,
    kPerObjectLightProbeProxyVolume = 4,
    kPerObjectLightmaps = 8,
    kPerObjectLightData = 16,
    kPerObjectMotionVectors = 32,
    kPerObjectLightIndices = 64,
    kPerObjectReflectionProbeData = 128,
    kPerObjectOcclusionProbe = 256,
    kPerObjectShadowMask = 1024,
};

// The declared blocks that are written for these per-object flags; without
// drawing settings only the transform and rendering layer.
uint32_t ReducePerDrawBlockMask(uint32_t declared, const uint32_t* perObjectData);

// The inverse the shaders read as world-to-object: axes normalised by the
// reciprocal root of their mean squared length; near-singular rotation-scale
// parts fall back to a general inverse; zero axes below 1e-30.
Matrix4x4f PerDrawWorldToObject(const Matrix4x4f& world);

// A node's LOD cross-fade as the draws see it (state 2 and 3 cross-fade).
struct PerDrawLodFade
{
    uint16_t fade = 0;
    uint8_t state = 0;
    uint32_t word = 0;

    bool IsCrossFading() const { return state == 2 || state == 3; }
};

// A node's first lights as the per-object light lists give them.
struct PerDrawLightRange
{
    int32_t start = 0;
    int32_t count = 0;
    bool mainLight = false;
    const int32_t* indices = nullptr; // count entries
};

struct PerDrawNodeInputs
{
    const RenderNode* node = nullptr;
    // The light-probe context's ambient vectors, or null.
    const Vector4f* ambientSH = nullptr;
    PerDrawLodFade lodFade;
    const PerDrawLightRange* lights = nullptr;
    // The node's transform changed in the current motion frame.
    bool movedThisFrame = false;
};

// Writes the blocks of `mask` for one node at `out` (layout.GetDataSize bytes).
void WritePerDrawConstants(const PerDrawLayout& layout, uint32_t mask, uint32_t perObjectData, const PerDrawNodeInputs& inputs, uint8_t* out);
