// The Metal device's property-sheet and constant-buffer operations, written
// through its context into the bound programs' constant buffers.

#include <cstdint>

#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDrawCalls.h"

void GfxDeviceMetalBase::SetShaderProperties(const ShaderPropertySheet& properties)
{
    m_Context.ApplyProperties(properties, m_Draw->propertyScratch);
}

void GfxDeviceMetalBase::UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size)
{
    m_Context.UpdateConstantBuffer(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)), data, size);
}
