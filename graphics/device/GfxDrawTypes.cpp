/*
 * Converts a draw's element count into complete primitives: leftover elements are dropped, 8
 * triangle elements giving 2, and an unlisted topology gives 0.
 */
#include "graphics/device/GfxDrawTypes.h"

uint32_t GetPrimitiveCount(int32_t topology, uint32_t count)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return count / 3;
        // The guard stops unsigned wrap-around: a count of 1 would otherwise become 4294967295.
        case kPrimitiveTriangleStrip: return count < 2 ? 0 : count - 2;
        case kPrimitiveQuads: return 2 * (count / 4);
        case kPrimitiveLines: return count / 2;
        case kPrimitiveLineStrip: return count == 0 ? 0 : count - 1;
        case kPrimitivePoints: return count;
        default: return 0;
    }
}
