#include "rendering/context/srpbatcher/RenderStateBlock.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/PassDeviceStates.h"

DeviceRenderStateOverride CreateRenderStateObjects(GfxDevice& device, const RenderStateBlock& block)
{
    DeviceRenderStateOverride out;
    if (block.mask & RenderStateBlock::kBlend)
    {
        out.mask |= DeviceRenderStateOverride::kBlend;
        out.blend = device.CreateBlendState(block.blend);
    }
    if (block.mask & RenderStateBlock::kRaster)
    {
        out.mask |= DeviceRenderStateOverride::kRaster;
        out.raster = device.CreateRasterState(block.raster);
    }
    if (block.mask & RenderStateBlock::kDepth)
    {
        out.mask |= DeviceRenderStateOverride::kDepth;
        out.depth = device.CreateDepthState(block.depth);
    }
    if (block.mask & RenderStateBlock::kStencil)
    {
        out.mask |= DeviceRenderStateOverride::kStencil;
        out.stencil = device.CreateStencilState(block.stencil);
        out.stencilRef = block.stencilReference;
    }
    return out;
}
