#include "graphics/device/GfxCommandData.h"

#include <cstring>

#include "core/threads/ThreadedStreamBuffer.h"

void WriteGfxDataBlock(ThreadedStreamBuffer& stream, const void* data, size_t size)
{
    if (size <= stream.GetMaxNonStreamedSize())
    {
        stream.SubmitWrites();
        if (size > 0)
            std::memcpy(stream.GetWritePointer(static_cast<uint32_t>(size), 4), data, size);
        stream.SubmitWrites();
        return;
    }
    stream.WriteStreamingData(data, static_cast<uint32_t>(size));
}

const void* ReadGfxDataBlock(ThreadedStreamBuffer& stream, size_t size, std::vector<unsigned char>& scratch)
{
    if (size <= stream.GetMaxNonStreamedSize())
        return size > 0 ? stream.GetReadPointer(static_cast<uint32_t>(size), 4) : nullptr;
    scratch.resize(size);
    stream.ReadStreamingData(scratch.data(), static_cast<uint32_t>(size));
    return scratch.data();
}

void WriteGfxString(ThreadedStreamBuffer& stream, const char* text)
{
    if (text == nullptr)
        text = "";
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    stream.WriteValueType<uint32_t>(length);
    std::memcpy(stream.GetWritePointer((length + 3u) & ~3u, 4), text, length);
}

const char* ReadGfxString(ThreadedStreamBuffer& stream)
{
    const uint32_t length = stream.ReadValueType<uint32_t>();
    return static_cast<const char*>(stream.GetReadPointer((length + 3u) & ~3u, 4));
}

void WriteGpuCaptureRecord(ThreadedStreamBuffer& stream, int32_t kind, const char* path)
{
    stream.WriteValueType<uint32_t>(static_cast<uint32_t>(kind));
    if (kind != 1)
        WriteGfxString(stream, path);
}

int32_t ReadGpuCaptureRecord(ThreadedStreamBuffer& stream, const char** path)
{
    const int32_t kind = static_cast<int32_t>(stream.ReadValueType<uint32_t>());
    *path = kind != 1 ? ReadGfxString(stream) : nullptr;
    return kind;
}
