#pragma once

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/serialization/CacheReaderBase.h"

// Reads a local file through one cached block. One reader at a time.
class FileCacherRead : public CacheReaderBase
{
public:
    explicit FileCacherRead(const char* path, size_t blockSize = 64 * 1024);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    bool IsOpen() const { return m_File >= 0; }

    bool DirectRead(void* destination, size_t position, size_t size) override;
    bool LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end) override;
    void UnlockCacheBlock(size_t) override {}
    size_t GetCacheSize() const override { return m_BlockSize; }
    const char* GetPathName() const override { return m_Path.c_str(); }
    size_t GetFileLength() const override { return m_Length; }

private:
    core::string m_Path;
    int m_File = -1;
    size_t m_Length = 0;
    size_t m_BlockSize;
    dynamic_array<uint8_t> m_Block;
    size_t m_LoadedBlock = SIZE_MAX;
    size_t m_LoadedSize = 0;
};
