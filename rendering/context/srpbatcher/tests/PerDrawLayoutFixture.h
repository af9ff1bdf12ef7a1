#pragma once
// Per-draw layouts as a shader's analysis would give them: every block of
// the mask, packed in block order.

#include "graphics/shaders/BuiltinBatchingNames.h"
#include "graphics/shaders/PerDrawLayout.h"

inline PerDrawLayout PackedPerDrawLayout(uint32_t blocks, bool half = false)
{
    PerDrawLayout layout;
    layout.blockMask = blocks;
    layout.halfPrecision = half;
    int32_t offset = 0;
    for (int32_t block = 0; block < kPerDrawBlockCount; ++block)
    {
        if ((blocks & (1u << block)) == 0)
            continue;
        layout.blockOffsets[block] = offset;
        layout.blockSizes[block] = GetPerDrawBlockSize(block, half);
        offset += (layout.blockSizes[block] + 15) & ~15;
    }
    layout.bufferSize = offset;
    return layout;
}
