/*
 * Turns the state blocks of a draw call into device state objects once, at construction, and then
 * picks one per sort record by tag value. The draw record is kept by pointer and read again at
 * each selection, so it must outlive this object.
 */
#include "rendering/context/srpbatcher/RenderStateBlock.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"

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
        // The reference value is not part of the stencil state object and has to travel beside it.
        out.stencilRef = block.stencilReference;
    }
    return out;
}

RenderStateBlockObjects::RenderStateBlockObjects(const DrawRenderersRecord* draw, GfxDevice& device) : m_Draw(draw)
{
    // A missing draw, missing blocks or a negative count all become zero, and selection then
    // returns null.
    m_Count = draw != nullptr && draw->stateBlocks != nullptr && draw->stateCount > 0 ? draw->stateCount : 0;
    if (size_t(m_Count) > kStackCount)
    {
        m_Heap.resize_initialized(size_t(m_Count), DeviceRenderStateOverride());
        m_States = m_Heap.data();
    }
    for (int32_t i = 0; i < m_Count; ++i)
        m_States[i] = CreateRenderStateObjects(device, draw->stateBlocks[i]);
}

const DeviceRenderStateOverride* RenderStateBlockObjects::Select(const DrawSortRecord& record) const
{
    if (m_Count == 0)
        return nullptr;
    int32_t value = 0;
    if (m_Draw->tagValues != nullptr)
    {
        if (m_Draw->isPassTagName)
            value = record.pass != nullptr ? record.pass->tags.ValueOf(m_Draw->tagName) : 0;
        else
            value = record.shader != nullptr ? record.shader->FindPassByTag(m_Draw->tagName, true) : 0;
    }
    for (int32_t i = 0; i < m_Count; ++i)
    {
        const int32_t blockValue = m_Draw->tagValues != nullptr ? m_Draw->tagValues[i] : 0;
        // The first match wins and a block value of 0 matches everything: with values {7, 0} a
        // record of value 7 takes block 0 and one of value 3 takes block 1. Without tag values the
        // first block is chosen.
        if (blockValue == 0 || blockValue == value)
            return &m_States[i];
    }
    return nullptr;
}
