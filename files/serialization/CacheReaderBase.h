#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// A source of bytes cut into blocks of equal size (the last may be shorter).
class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() = default;
    // Copies `size` bytes from `position`; false when the range is not inside the source.
    virtual bool DirectRead(void* destination, size_t position, size_t size) = 0;
    // Makes block `block` readable as [*start, *end); false for a block past the end.
    virtual bool LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end) = 0;
    virtual void UnlockCacheBlock(size_t block) = 0;
    virtual size_t GetCacheSize() const = 0;
    virtual const char* GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;

    // Changes whenever bytes of a block handed out before may have been
    // overwritten; a reader whose block is older locks it again.
    uint32_t BlockGeneration() const { return m_BlockGeneration; }

protected:
    void InvalidateLockedBlocks() { ++m_BlockGeneration; }

private:
    uint32_t m_BlockGeneration = 0;
};

// Reads a list of memory blocks, each `blockSize` long but the last.
class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    MemoryCacherReadBlocks(const uint8_t* const* blocks, size_t length, size_t blockSize);

    bool DirectRead(void* destination, size_t position, size_t size) override;
    bool LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end) override;
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return m_BlockSize; }
    const char* GetPathName() const override { return "memory"; }
    size_t GetFileLength() const override { return m_Length; }

private:
    const uint8_t* const* m_Blocks;
    size_t m_Length;
    size_t m_BlockSize;
};

// One contiguous memory range read as a single block.
class MemoryCacheReader : public MemoryCacherReadBlocks
{
public:
    MemoryCacheReader(const void* data, size_t length);

private:
    const uint8_t* m_Data;
};

// A source read through one cached block: subclasses supply DirectRead, the
// length and the path. Readers may nest (an object read while the outer one
// resolves a reference): refilling the block invalidates the blocks handed
// out before, so the outer reader reloads its own when it goes on.
class SingleBlockCacher : public CacheReaderBase
{
public:
    explicit SingleBlockCacher(size_t blockSize);

    bool LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end) override;
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return m_BlockSize; }

private:
    size_t m_BlockSize;
    dynamic_array<uint8_t> m_Block;
    size_t m_LoadedBlock = SIZE_MAX;
    size_t m_LoadedSize = 0;
};
