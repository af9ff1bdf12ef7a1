// Property sheets and whole constant buffers written into the constant
// buffers the bound programs declare.

#include <algorithm>

#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalContext.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"

// Index 0 is the vertex program and 1 the fragment program. Each gets its own value stream, built
// from its own parameters, so scratch is emptied in between; the caller supplies it so that its
// memory can be reused.
void MetalContext::ApplyProperties(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& scratch)
{
    if (sheet.GetPropertyCount() == 0)
        return;
    for (int32_t i = 0; i < 2; ++i)
    {
        if (m_BoundPrograms[i] == nullptr || m_BoundParams[i] == nullptr)
            continue;
        scratch.clear();
        BuildValueStreamFromSheet(*m_BoundParams[i], sheet, scratch, nullptr);
        m_BoundPrograms[i]->ApplyParameters(*this, *m_BoundParams[i], scratch.data());
    }
}

// A key with no binding is ignored, as is a null source. The data is written from offset 0.
void MetalContext::UpdateConstantBuffer(uint64_t key, const void* source, uint32_t length)
{
    if (source == nullptr)
        return;
    const int32_t binding = m_BindingState.FindConstantBuffer(key);
    if (binding >= 0)
        m_BindingState.WriteConstants(binding, 0, source, length);
}

void MetalContext::ResizeConstantBuffers(const uint64_t* keys, const uint64_t* bindInfos, int32_t count)
{
    // The new size is the upper half of the bind info: 0x0000010000000002 gives 0x100, or 256
    // bytes.
    for (int32_t i = 0; i < count; ++i)
        m_BindingState.ResizeConstantBuffer(keys[i], static_cast<uint32_t>(bindInfos[i] >> 32));
}

// Looks up where the bound programs declare each buffer and sets those slots on its binding again.
// A key declared in several slots is set for each.
void MetalContext::InvalidateConstantBuffers(const uint64_t* keys, int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
    {
        const int32_t binding = m_BindingState.FindConstantBuffer(keys[k]);
        if (binding < 0)
            continue;
        for (int32_t i = 0; i < 2; ++i)
        {
            const GpuProgramParamBlock* params = m_BoundParams[i];
            if (m_BoundPrograms[i] == nullptr || params == nullptr)
                continue;
            // Limited to the slots the binding state has, even if the program declares more.
            for (size_t slot = 0; slot < std::min<size_t>(params->constantBuffers.size(), kMetalBufferSlotCount); ++slot)
                if (params->constantBuffers[slot].Key() == keys[k])
                    m_BindingState.SetBindingStageIndex(binding, kMetalStageVertex + i, static_cast<int32_t>(slot));
        }
    }
}
