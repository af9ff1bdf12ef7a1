/*
 * Backs the dynamic VBO's chunks with areas of the Metal scratch buffer: CreateDynamicChunkBuffer
 * makes a buffer without memory and a memory object bound to the scratch, and AcquireChunk later
 * gives such a buffer an area to use.
 */
#include "graphics/metal/MetalDynamicVBOScratchMemory.h"

#include "core/memory/MemoryManager.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalScratchBuffer.h"

namespace
{
constexpr uint64_t kChunkAlignment = 64;
}

bool MetalDynamicVBOScratchMemory::AcquireChunk(GfxBuffer& buffer, uint64_t size)
{
    // Cleared first so that the null test below cannot pass on the previous chunk's area; when it
    // fails, `buffer` is left as it was.
    m_Area = {};
    m_Scratch.Allocate(size, &m_Area, kChunkAlignment);
    if (m_Area.buffer == nullptr)
        return false;
    static_cast<BufferMetal&>(buffer).AdoptArea(m_Area);
    return true;
}

GfxBuffer* GfxDeviceMetalBase::CreateDynamicChunkBuffer(DynamicVBOChunkMemory** memory, uint64_t size, uint32_t stride, uint32_t target,
                                                       int32_t usage)
{
    MetalDeviceMemory* deviceMemory = GetMetalDeviceMemory();
    if (deviceMemory == nullptr)
        return GfxDevice::CreateDynamicChunkBuffer(memory, size, stride, target, usage);
    // The size asked for is not used: each chunk takes the size of its area.
    GfxBufferDesc desc;
    desc.stride = stride;
    desc.target = target;
    desc.usage = usage;
    desc.flags = kGfxBufferFlagDynamicChunk;
    BufferMetal* buffer = VISTREL_NEW(BufferMetal, m_MemLabel)(*this, desc);
    // The buffer starts on an empty area and has no memory until AcquireChunk succeeds for it.
    buffer->AdoptArea(MetalScratchBufferArea{});
    *memory = VISTREL_NEW(MetalDynamicVBOScratchMemory, MemLabelId::GfxDevice)(deviceMemory->dynamicVBOScratch);
    return buffer;
}
