#pragma once

#include <cstdint>

struct ShaderPass;

// The light modes of shader passes, by the shader system's pass type number.
enum ForwardPassType : uint32_t
{
    kForwardPassAlways = 0,
    kForwardPassVertex = 1,
    kForwardPassVertexLM = 2,
    kForwardPassForwardBase = 4,
    kForwardPassForwardAdd = 5,
    kForwardPassGrab = 15,
};

// The pass word: pass index in bits 0-7, pass type in bits 8-15, then these.
enum ForwardPassWordBits : uint32_t
{
    kForwardPassFirstOfObject = 1u << 24,
    kForwardPassMultiPass = 1u << 25,
};

// One shader pass of one object, as the forward loop sorts and draws it.
struct ForwardPassEntry
{
    ShaderPass* pass = nullptr;
    uint32_t objectIndex = 0;
    uint32_t passWord = 0;
    uint32_t lightmapIndices = 0xFFFFFFFFu; // baked index low 16 bits, realtime high 16
    uint32_t staticBatchWord = 0;           // first sub-mesh low 16 bits, sub-mesh count high 16 (0: not batched)
    int32_t staticBatchGroup = 0;
    uint16_t canvasOrder = 0;

    uint32_t PassIndex() const { return passWord & 0xFFu; }
    uint32_t PassType() const { return (passWord >> 8) & 0xFFu; }
    bool IsFirstOfObject() const { return (passWord & kForwardPassFirstOfObject) != 0; }
    bool IsStaticallyBatched() const { return (staticBatchWord >> 16) != 0; }
};
