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
