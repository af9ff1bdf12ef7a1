// The Metal device's property-sheet and constant-buffer operations, written
// through its context into the bound programs' constant buffers.

#include <cstdint>

#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDrawCalls.h"

// The context gets the draw state's propertyScratch along with the sheet, so m_Draw must exist
// before the first call.
void GfxDeviceMetalBase::SetShaderProperties(const ShaderPropertySheet& properties)
{
    m_Context.ApplyProperties(properties, m_Draw->propertyScratch);
}

namespace
{
// The context finds a buffer by number, here the handle's address: the same handle gives the same
// key in the update, resize and invalidate calls below.
uint64_t KeyOf(ConstantBufferHandle* buffer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
}
}  // namespace

void GfxDeviceMetalBase::UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size)
{
    m_Context.UpdateConstantBuffer(KeyOf(buffer), data, size);
}

void GfxDeviceMetalBase::SetConstantBuffers(ConstantBufferHandle* const* buffers, const uint64_t* bindInfos, int32_t count, int32_t stage)
{
    (void)stage;
    if (buffers == nullptr || bindInfos == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        // A local key per handle lets each buffer go as an array of one, without a key array for
        // the whole count.
        const uint64_t key = KeyOf(buffers[i]);
        m_Context.ResizeConstantBuffers(&key, &bindInfos[i], 1);
    }
}

void GfxDeviceMetalBase::InvalidateConstantBuffers(ConstantBufferHandle* const* buffers, int32_t count)
{
    if (buffers == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint64_t key = KeyOf(buffers[i]);
        m_Context.InvalidateConstantBuffers(&key, 1);
    }
}
