#pragma once
// Render state a draw loop puts in place of a pass's own: the parts named by
// the mask, created as device state objects once per draw-loop call.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/shaders/PassDeviceStates.h"

class GfxDevice;
struct DrawRenderersRecord;
struct DrawSortRecord;

struct RenderStateBlock
{
    enum Mask : int32_t
    {
        kBlend = 1,
        kRaster = 2,
        kDepth = 4,
        kStencil = 8,
    };
    GfxBlendState blend;
    GfxRasterState raster;
    GfxDepthState depth;
    GfxStencilState stencil;
    int32_t stencilReference = 0;
    int32_t mask = 0;
};

// The device state objects of the masked parts, with the stencil reference.
DeviceRenderStateOverride CreateRenderStateObjects(GfxDevice& device, const RenderStateBlock& block);

// The device state objects of a draw's state blocks, for one draw-loop call:
// on the stack while the table takes less than 2,000 bytes.
class RenderStateBlockObjects
{
public:
    RenderStateBlockObjects(const DrawRenderersRecord* draw, GfxDevice& device);
    RenderStateBlockObjects(const RenderStateBlockObjects&) = delete;
    RenderStateBlockObjects& operator=(const RenderStateBlockObjects&) = delete;

    // The first block whose tag value is the record's pass's or empty; null when none.
    const DeviceRenderStateOverride* Select(const DrawSortRecord& record) const;

private:
    static constexpr size_t kStackCount = 1999 / sizeof(DeviceRenderStateOverride);
    const DrawRenderersRecord* m_Draw;
    DeviceRenderStateOverride m_Local[kStackCount];
    dynamic_array<DeviceRenderStateOverride> m_Heap{MemLabelId::TempAlloc};
    DeviceRenderStateOverride* m_States = m_Local;
    int32_t m_Count = 0;
};
