#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "files/serialization/CacheWriterBase.h"

// Writes into small blocks that stay allocated from one write to the next, so
// that the objects of one clone share them; MemoryCacherReadBlocks reads them.
class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    static constexpr size_t kBlockSize = 256;

    explicit BlockMemoryCacheWriter(MemLabelId label);
    ~BlockMemoryCacheWriter() override;
    BlockMemoryCacheWriter(const BlockMemoryCacheWriter&) = delete;
    BlockMemoryCacheWriter& operator=(const BlockMemoryCacheWriter&) = delete;

    bool LockCacheBlock(size_t block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(size_t) override { --m_LockedBlocks; }
    // Keeps the blocks the written bytes need and frees the rest.
    bool CompleteWriting(size_t size) override;
    size_t GetCacheSize() const override { return kBlockSize; }
    const char* GetPathName() const override { return "MemoryStream"; }

    const uint8_t* const* blocks() const { return m_Blocks.data(); }
    size_t length() const { return m_Length; }

private:
    void SetBlockCount(size_t count);

    size_t m_Length = 0;
    int32_t m_LockedBlocks = 0;
    MemLabelId m_Label;
    dynamic_array<uint8_t*> m_Blocks;
};
