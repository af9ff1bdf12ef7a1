#pragma once
// The Metal memory behind the dynamic VBO: every chunk is a piece of the
// device memory's dynamic-geometry scratch buffer, so it is reused only after
// the GPU completed the frame that read it.

#include "graphics/device/DynamicVBO.h"
#include "graphics/metal/MetalScratchBufferArea.h"

class MetalScratchBuffer;

class MetalDynamicVBOScratchMemory : public DynamicVBOChunkMemory
{
public:
    explicit MetalDynamicVBOScratchMemory(MetalScratchBuffer& scratch) : m_Scratch(scratch) {}

    // Points `buffer` (a BufferMetal) at a new 64-byte aligned area of `size` bytes.
    bool AcquireChunk(GfxBuffer& buffer, uint64_t size) override;
    void* GetChunkAddress() const override { return m_Area.Data(); }
    const MetalScratchBufferArea& GetArea() const { return m_Area; }

private:
    MetalScratchBuffer& m_Scratch;
    MetalScratchBufferArea m_Area;
};
