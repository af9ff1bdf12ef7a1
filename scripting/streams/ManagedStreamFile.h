#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scripting/ManagedGCHandle.h"
#include "files/serialization/CacheReaderBase.h"

// A managed System.IO.Stream read as a file (an asset bundle loaded from a
// stream): reads seek and read through the static callbacks of the core
// module's ManagedStreamHelpers, in pieces of the read-buffer size (never
// longer than the stream).
class ManagedStreamFile : public SingleBlockCacher
{
public:
    ManagedStreamFile(ScriptingObjectPtr stream, size_t readBufferSize = 64 * 1024);
    ~ManagedStreamFile() override;
    ManagedStreamFile(const ManagedStreamFile&) = delete;
    ManagedStreamFile& operator=(const ManagedStreamFile&) = delete;

    // False when the callbacks are missing or the stream refused (logged either way).
    bool IsOpen() const { return m_Open; }

    bool DirectRead(void* destination, size_t position, size_t size) override;
    const char* GetPathName() const override { return "managed stream"; }
    size_t GetFileLength() const override { return m_Length; }

private:
    // `length` is what the stream answered, or -1 when it refused.
    ManagedStreamFile(ScriptingObjectPtr stream, size_t readBufferSize, int64_t length);
    static bool HasHelpers();
    // The stream's length, or -1 when the helpers are missing or the stream refused or answered a negative length (logged).
    static int64_t QueryLength(ScriptingObjectPtr stream);
    static size_t ReadBufferSize(size_t requested, int64_t length);
    bool Seek(int64_t position);
    // Bytes the stream gave into the buffer, or -1 on an exception.
    int32_t ReadIntoBuffer(int32_t count);

    ManagedGCHandle m_Stream;
    ManagedGCHandle m_Buffer;
    size_t m_BufferSize;
    size_t m_Length = 0;
    bool m_Open = false;
};
