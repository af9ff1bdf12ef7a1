/*
 * Describes blend, depth, stencil and raster state as plain values with usable defaults, and wraps
 * each in a device struct that keeps the description it came from. Descriptions compare member by
 * member, so a new field joins the comparison by itself.
 */
#pragma once
// Render-state descriptions (value records) and the device's state objects made
// from them. A device keeps one object per distinct description.

#include <cstdint>

struct GfxBlendState
{
    // One mask per render target, with the low four bits set by default.
    uint8_t renderTargetWriteMask[8] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
    uint8_t sourceBlend = 1, destinationBlend = 0, sourceBlendAlpha = 1, destinationBlendAlpha = 0;
    uint8_t blendOp = 0, blendOpAlpha = 0;
    bool separateMRTBlend = false;
    bool alphaToMask = false;
    bool operator==(const GfxBlendState&) const = default;
};

struct GfxDepthState
{
    bool depthWrite = true;
    int8_t depthFunc = 4;  // less-equal
    bool operator==(const GfxDepthState&) const = default;
};

struct GfxStencilState
{
    bool stencilEnable = false;
    uint8_t readMask = 0xFF, writeMask = 0xFF;
    // Front and back faces have separate settings, while the enable flag and both masks apply to
    // both.
    uint8_t stencilFuncFront = 8, stencilPassOpFront = 0, stencilFailOpFront = 0, stencilZFailOpFront = 0;
    uint8_t stencilFuncBack = 8, stencilPassOpBack = 0, stencilFailOpBack = 0, stencilZFailOpBack = 0;
    bool operator==(const GfxStencilState&) const = default;
};

struct GfxRasterState
{
    int32_t cullMode = 2;  // back
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
    bool depthClip = true;
    bool conservative = false;
    // Compares values, not bytes: padding is ignored, and a slope bias of 0.0 equals -0.0.
    bool operator==(const GfxRasterState&) const = default;
};

struct DeviceBlendState
{
    GfxBlendState sourceState;
};
struct DeviceDepthState
{
    GfxDepthState sourceState;
};
struct DeviceStencilState
{
    GfxStencilState sourceState;
};
struct DeviceRasterState
{
    GfxRasterState sourceState;
};
