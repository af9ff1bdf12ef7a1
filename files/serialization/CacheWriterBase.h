#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// A sink of bytes cut into blocks of equal size.
class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() = default;
    // Makes block `block` writable as [*start, *end); blocks are asked in order.
    virtual bool LockCacheBlock(size_t block, uint8_t** start, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(size_t block) = 0;
    // Called once at the end with the total number of bytes written.
    virtual bool CompleteWriting(size_t size) = 0;
    virtual size_t GetCacheSize() const = 0;
    // Names the destination in error messages.
    virtual const char* GetPathName() const = 0;
    // Writers that cannot hand out their bytes as one block log an error and answer null.
    virtual void* GetAddressOfMemory();
};

// Writes into a growing byte array.
class MemoryCacheWriter : public CacheWriterBase
{
public:
    explicit MemoryCacheWriter(dynamic_array<uint8_t>& output, size_t blockSize = 4096);

    bool LockCacheBlock(size_t block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(size_t) override {}
    bool CompleteWriting(size_t size) override;
    size_t GetCacheSize() const override { return m_BlockSize; }
    const char* GetPathName() const override { return "memory"; }

private:
    dynamic_array<uint8_t>& m_Output;
    size_t m_BlockSize;
};
