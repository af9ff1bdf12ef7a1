/*
 * Builds a container in memory by writing the 12-byte header and appending the blocks unchanged,
 * so their order and size are up to the caller.
 */
#include "sdk/kits/crunch/CrunchWriter.h"

#include "sdk/kits/crunch/CrunchFormat.h"

std::vector<uint8_t> WriteCrunchContainer(uint32_t formatCode, uint32_t width, uint32_t height, uint32_t levels, uint32_t faces,
                                          const std::vector<uint8_t>& blocks, uint8_t containerMarker)
{
    std::vector<uint8_t> out(kCrunchMagic, kCrunchMagic + 4);
    out.push_back(containerMarker);
    out.push_back(static_cast<uint8_t>(formatCode));
    out.push_back(static_cast<uint8_t>(levels));
    out.push_back(static_cast<uint8_t>(faces));
    // Low byte first, as ReadHeader expects: 260 becomes 4, 1. Sides must fit in 16 bits.
    for (uint32_t side : {width, height})
    {
        out.push_back(static_cast<uint8_t>(side));
        out.push_back(static_cast<uint8_t>(side >> 8));
    }
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}
