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
    // The callbacks are found once, when the file opens: it may be read after the
    // assemblies have closed, when the class table is no longer there to ask.
    struct Opening
    {
        // Both null when the helpers are missing.
        ScriptingMethodPtr read = nullptr;
        ScriptingMethodPtr seek = nullptr;
        // What the stream answered, or -1 when it refused.
        int64_t length = -1;
    };
    ManagedStreamFile(ScriptingObjectPtr stream, size_t readBufferSize, const Opening& opening);
    static Opening Open(ScriptingObjectPtr stream);
    // The stream's length, or -1 when the stream refused or answered a negative length (logged).
    static int64_t QueryLength(ScriptingMethodPtr lengthCallback, ScriptingObjectPtr stream);
    static size_t ReadBufferSize(size_t requested, int64_t length);
    bool Seek(int64_t position);
    // Bytes the stream gave into the buffer, or -1 on an exception.
    int32_t ReadIntoBuffer(int32_t count);

    ManagedGCHandle m_Stream;
    ManagedGCHandle m_Buffer;
    ScriptingMethodPtr m_ReadCallback = nullptr;
    ScriptingMethodPtr m_SeekCallback = nullptr;
    size_t m_BufferSize;
    size_t m_Length = 0;
    bool m_Open = false;
};
