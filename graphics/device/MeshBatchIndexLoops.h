#pragma once
// The rebased index copy, inlined by the plain build and again by the AVX2
// build of the dynamic batch group loop, which copies sixteen at a time.

#include <cstdint>
#include <cstring>

namespace
{
// destination[i] = source[i] + shift, a block at a time, the last block again
// where the count is not a multiple (the overlap rewrites the same values).
// The compiler does not vectorise this itself, as the two may overlap as far
// as it knows. False, with nothing written, when the count is under a block.
template <typename Block>
inline bool AddToIndicesInBlocks(uint16_t* destination, const uint16_t* source, uint32_t count, uint16_t shift)
{
    constexpr uint32_t kLanes = sizeof(Block) / sizeof(uint16_t);
    if (count < kLanes)
        return false;
    const Block shifts = Block{} + shift;
    for (uint32_t i = 0;; i += kLanes)
    {
        if (i + kLanes > count)
            i = count - kLanes;
        Block block;
        std::memcpy(&block, source + i, sizeof(block));
        block += shifts;
        std::memcpy(destination + i, &block, sizeof(block));
        if (i + kLanes == count)
            return true;
    }
}

inline void AddToIndices(uint16_t* destination, const uint16_t* source, uint32_t count, uint16_t shift)
{
#if defined(__AVX2__)
    using Index16 = uint16_t __attribute__((vector_size(32)));
    if (AddToIndicesInBlocks<Index16>(destination, source, count, shift))
        return;
#endif
    using Index8 = uint16_t __attribute__((vector_size(16)));
    if (AddToIndicesInBlocks<Index8>(destination, source, count, shift))
        return;
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = uint16_t(source[i] + shift);
}

// A rebased copy with the join given: the index the strip continues from,
// negative when the strip starts the chunk.
inline uint32_t CopyStripOrListIndicesInline(uint16_t* destination, const uint16_t* source, uint32_t indexCount, int32_t offset, bool strip,
                                             int32_t join)
{
    uint32_t written = 0;
    if (strip && join >= 0 && indexCount > 0)
    {
        destination[written++] = uint16_t(join);
        destination[written++] = uint16_t(source[0] + offset);
    }
    // 16-bit wrap-around gives the same index as the 32-bit sum.
    AddToIndices(destination + written, source, indexCount, uint16_t(offset));
    written += indexCount;
    if (strip && (indexCount & 1) != 0)
    {
        destination[written] = destination[written - 1];
        ++written;
    }
    return written;
}
}  // namespace
