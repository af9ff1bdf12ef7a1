#pragma once
// Resolving a pass's render state against property sheets into the device's
// blend, depth, raster and stencil descriptions.

#include <cstdint>

#include "graphics/device/GfxRenderStates.h"

class ShaderPropertySheet;
struct PassBlendTarget;
struct PassStateValue;
struct ShaderPassState;

struct PassDeviceStateDescriptions
{
    GfxBlendState blend;
    GfxDepthState depth;
    GfxRasterState raster;
    GfxStencilState stencil;
};

// Replacement state objects for one application of a pass.
struct DeviceRenderStateOverride
{
    enum Mask : uint32_t
    {
        kBlend = 1u << 0,
        kRaster = 1u << 1,
        kDepth = 1u << 2,
        kStencil = 1u << 3, // the stencil object and the reference
    };
    uint32_t mask = 0;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;
    int32_t stencilRef = 0;
};

// A constant gives its value; a property name reads the float (or else the
// integer) property from `sheet`, then `globalSheet`; a missing value is 0.
float ResolvePassStateValue(const PassStateValue& value, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet);

// One target's colour and alpha blend operations, clamped as the device takes them.
void ResolveBlendOperations(const PassBlendTarget& target, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                            uint8_t& colorOp, uint8_t& alphaOp);

void ResolvePassDeviceStates(const ShaderPassState& state, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet,
                             PassDeviceStateDescriptions& out);

// The stencil reference as the device takes it: the resolved value truncated.
int32_t ResolveStencilReference(const ShaderPassState& state, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet);
