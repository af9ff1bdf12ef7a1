/*
 * Keeps its own position for one open file and passes it with each positional read and write to
 * the storage that owns the path. Open picks that storage and Close resets the state. A non-null
 * handle means the storage pointer is set too, which is why the other operations test only the
 * handle.
 */
#include "core/utilities/File.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/log/Log.h"
#include "core/utilities/FileStorage.h"

bool File::Open(core::string_ref path, FileOpenMode mode, uint32_t options)
{
    // The object can be opened again; without this the earlier handle would be lost unclosed.
    Close();
    FileStorage& storage = FileStorageFor(path);
    m_EntryPath = storage.ToAbsolutePath(path);
    // Four retries mean up to five tries, with 0.8 s of sleeping in the calling thread.
    const int retries = (options & kFileOpenRetry) != 0 ? 4 : 0;
    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        if (attempt != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_File = storage.Open(m_EntryPath.c_str(), mode);
        if (m_File != nullptr)
        {
            // Must be set before GetFileLength below, which goes through it.
            m_Storage = &storage;
            m_Append = mode == kFileOpenAppend;
            m_Position = m_Append ? GetFileLength() : 0;
            return true;
        }
    }
    Close();
    return false;
}

bool File::Close()
{
    bool closed = true;
    if (m_File != nullptr && !m_Storage->Close(m_File))
    {
        LogFormat(kLogError, "Closing file %s", m_EntryPath.c_str());
        closed = false;
    }
    m_File = nullptr;
    m_Storage = nullptr;
    m_Position = 0;
    m_Append = false;
    return closed;
}

// A single read that may deliver less than asked; 0 stands for the end, a failure or no open file
// alike.
size_t File::Read(void* buffer, size_t count)
{
    if (m_File == nullptr)
        return 0;
    const int64_t got = m_Storage->ReadAt(m_File, m_Position, buffer, count);
    if (got <= 0)
        return 0;
    m_Position += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

size_t File::ReadAt(uint64_t position, void* buffer, size_t count)
{
    if (m_File == nullptr)
        return 0;
    // The position moves even if nothing is read: 50 bytes asked for at 100 of a 120-byte file
    // return 20 and leave it at 120.
    m_Position = position;
    size_t total = 0;
    while (total < count)
    {
        const int64_t got = m_Storage->ReadAt(m_File, m_Position, static_cast<char*>(buffer) + total, count - total);
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
        m_Position += static_cast<uint64_t>(got);
    }
    return total;
}

bool File::Write(const void* data, size_t count)
{
    if (m_File == nullptr)
        return false;
    if (m_Append)
    {
        // Others may append too: the position follows where the bytes went.
        const int64_t appended = m_Storage->Append(m_File, data, count, m_Position);
        return appended >= 0 && static_cast<size_t>(appended) == count;
    }
    // One write may take less (the kernel caps one at just under 2 GiB): the rest follows it.
    size_t total = 0;
    while (total < count)
    {
        const int64_t written = m_Storage->WriteAt(m_File, m_Position, static_cast<const char*>(data) + total, count - total);
        // Zero counts as failure too, or the loop might not end; the position stays after what was
        // already written.
        if (written <= 0)
            return false;
        total += static_cast<size_t>(written);
        m_Position += static_cast<uint64_t>(written);
    }
    return true;
}

bool File::Seek(int64_t offset, FileSeekOrigin origin)
{
    if (m_File == nullptr)
        return false;
    uint64_t base = 0;
    if (origin == kFileSeekCurrent)
        base = m_Position;
    else if (origin == kFileSeekEnd)
        base = GetFileLength();
    // Worked out unsigned and refused before adding: a positional read may have left the
    // position past the signed range, and INT64_MIN has no positive counterpart.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    const uint64_t distance = offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
    // From base 10 an offset of -10 gives 0, and -11 is refused with the position left alone. The
    // file's length is no limit, so a position past the end is accepted.
    if (offset < 0 ? distance > base || base - distance > limit : base > limit || distance > limit - base)
        return false;
    m_Position = offset < 0 ? base - distance : base + distance;
    return true;
}

uint64_t File::GetFileLength() const
{
    return m_File != nullptr ? m_Storage->Length(m_File) : 0;
}

bool File::Lock(FileLockMode mode)
{
    return m_File != nullptr && m_Storage->Lock(m_File, mode);
}
