#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/SerializedTagMap.h"

// One render-state value, fixed or taken from the material property `name`.
struct SerializedShaderFloatValue
{
    DECLARE_SERIALIZE(SerializedShaderFloatValue)

    SerializedShaderFloatValue() = default;
    explicit SerializedShaderFloatValue(float value) : val(value) {}

    float val = 0;
    FastPropertyName name;
};

// A vector state value; `name` supplies the whole vector.
struct SerializedShaderVectorValue
{
    DECLARE_SERIALIZE(SerializedShaderVectorValue)

    SerializedShaderFloatValue x, y, z, w;
    FastPropertyName name;
};

struct SerializedStencilOp
{
    DECLARE_SERIALIZE(SerializedStencilOp)

    SerializedShaderFloatValue pass, fail, zFail, comp;
};

// The blend state of one render target.
struct SerializedShaderRTBlendState
{
    DECLARE_SERIALIZE(SerializedShaderRTBlendState)

    SerializedShaderFloatValue srcBlend{1.0f};
    SerializedShaderFloatValue destBlend;
    SerializedShaderFloatValue srcBlendAlpha{1.0f};
    SerializedShaderFloatValue destBlendAlpha;
    SerializedShaderFloatValue blendOp;
    SerializedShaderFloatValue blendOpAlpha;
    SerializedShaderFloatValue colMask{15.0f};
};

// The fixed-function render state of a pass, and the name a normal pass takes.
struct SerializedShaderState
{
    DECLARE_SERIALIZE(SerializedShaderState)

    static constexpr int kRenderTargetCount = 8;

    core::string m_Name;
    SerializedShaderRTBlendState rtBlend[kRenderTargetCount];
    bool rtSeparateBlend = false;
    SerializedShaderFloatValue zClip, zTest, zWrite, culling, conservative;
    SerializedShaderFloatValue offsetFactor, offsetUnits, alphaToMask;
    SerializedStencilOp stencilOp, stencilOpFront, stencilOpBack;
    SerializedShaderFloatValue stencilReadMask, stencilWriteMask, stencilRef;
    SerializedShaderFloatValue fogStart, fogEnd, fogDensity;
    SerializedShaderVectorValue fogColor;
    int32_t fogMode = -1;
    int32_t gpuProgramID = -1;
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;
    bool lighting = false;
};
