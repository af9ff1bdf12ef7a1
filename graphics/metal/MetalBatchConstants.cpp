/*
 * Takes scratch memory for a batch's constants, first as tightly packed slots that rely on bytes
 * left in the buffer for the extra read, then with wider slots if those are missing.
 */
#include "graphics/metal/MetalBatchConstants.h"

#include <algorithm>

#include "graphics/metal/MetalScratchBuffer.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "sdk/apple/metal/MTLResource.h"

uint32_t BatchConstantSlotSize(uint32_t size)
{
    // Sizes 1 and 64 give 64, and 65 gives 128.
    return (size + 63u) & ~63u;
}

bool AllocateBatchConstantArea(MetalScratchBuffer& scratch, uint32_t drawCount, uint32_t size, uint32_t extraSize,
                               MetalScratchBufferArea& area)
{
    const uint64_t slot = BatchConstantSlotSize(size);
    const uint64_t total = uint64_t(drawCount) * slot;
    if (scratch.Allocate(total, &area, 64) == nullptr || area.buffer == nullptr)
        return false;
    // Ten draws of 100 bytes take 10 x 128 = 1280; with 256 extra the buffer must reach 1536 past
    // the offset, or 10 x 256 = 2560 are taken.
    if (area.buffer->length() >= area.offset + total + extraSize)
        return true;
    const uint64_t replacement = uint64_t(drawCount) * BatchConstantSlotSize(std::max(size, extraSize));
    return scratch.Allocate(replacement, &area, 64) != nullptr && area.buffer != nullptr;
}
