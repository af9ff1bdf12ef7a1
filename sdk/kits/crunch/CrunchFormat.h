#pragma once
// The container layout shared by the reader and the writer.

#include <cstddef>
#include <cstdint>

constexpr uint8_t kCrunchMagic[4] = {'V', 'C', 'R', 'N'};
constexpr size_t kCrunchHeaderSize = 12;
constexpr uint32_t kCrunchMaxLevels = 16;
constexpr uint32_t kCrunchCubeFaces = 6;

inline uint32_t CrunchLevelSide(uint32_t size, uint32_t level)
{
    return size >> level > 0 ? size >> level : 1;
}

// Bytes of one face of a level: rows of ceil(w / 4) blocks, ceil(h / 4) rows.
inline uint64_t CrunchLevelBytes(uint32_t width, uint32_t height, uint32_t level, uint32_t bytesPerBlock)
{
    const uint64_t across = (CrunchLevelSide(width, level) + 3) / 4, down = (CrunchLevelSide(height, level) + 3) / 4;
    return across * down * bytesPerBlock;
}
