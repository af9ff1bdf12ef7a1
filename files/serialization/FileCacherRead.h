#pragma once

#include "files/filesystem/FileAccessor.h"
#include "files/serialization/CacheReaderBase.h"

// Reads a file of the file system (any mounted handler) through one cached block.
class FileCacherRead : public SingleBlockCacher
{
public:
    explicit FileCacherRead(const char* path, size_t blockSize = 64 * 1024);

    bool IsOpen() const { return m_File.IsOpen(); }

    bool DirectRead(void* destination, size_t position, size_t size) override;
    const char* GetPathName() const override { return m_File.Entry().Path(); }
    size_t GetFileLength() const override { return m_Length; }

private:
    FileAccessor m_File;
    size_t m_Length = 0;
};
