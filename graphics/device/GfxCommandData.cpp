/*
 * Packs variable-length data into the command stream on the writing side and unpacks it on the
 * reading side. Each Write function has a Read function that takes the same fields in the same
 * order, with the same sizes and alignments; no field tags are written, so a change to one side
 * needs the same change to the other. Both sides also choose between inline and streamed transfer
 * by comparing the same size with the same stream limit. Pointers returned by the readers mostly
 * point into the stream itself.
 */
#include "graphics/device/GfxCommandData.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxViewData.h"

namespace
{
// Indices per stream item: one piece never outgrows the ring.
constexpr uint64_t kViewDataIndexPiece = ThreadedStreamBuffer::kStreamingChunkSize / sizeof(uint32_t);
}  // namespace

// The limit itself still passes: 4,294,967,295 bytes are accepted, while 4,294,967,296 would
// become 0 in the casts to uint32_t that the block functions make.
bool CanSendGfxDataBlock(uint64_t size, const char* operation)
{
    if (size <= std::numeric_limits<uint32_t>::max())
        return true;
    LogFormat(kLogError, "%s: %llu bytes of data cannot be sent to the render thread, whose command stream carries 32-bit sizes", operation,
              static_cast<unsigned long long>(size));
    return false;
}

void WriteGfxDataBlock(ThreadedStreamBuffer& stream, const void* data, size_t size)
{
    // ReadGfxDataBlock repeats this test with the size it is given, so both sides must be handed
    // the same size or they take different paths.
    if (size <= stream.GetMaxNonStreamedSize())
    {
        // Commits what was written before the block, such as the record that announces it, before
        // space for the block is requested.
        stream.SubmitWrites();
        if (size > 0)
            std::memcpy(stream.GetWritePointer(static_cast<uint32_t>(size), 4), data, size);
        stream.SubmitWrites();
        return;
    }
    stream.WriteStreamingData(data, static_cast<uint32_t>(size));
}

const void* ReadGfxDataBlock(ThreadedStreamBuffer& stream, size_t size, dynamic_array<unsigned char>& scratch)
{
    // An empty block takes the inline path and gives null, matching the writer, which puts no
    // bytes in the stream for it.
    if (size <= stream.GetMaxNonStreamedSize())
        return size > 0 ? stream.GetReadPointer(static_cast<uint32_t>(size), 4) : nullptr;
    // Every byte is written by the pieces; filling it first would be a second pass.
    scratch.resize_uninitialized(size, true);
    stream.ReadStreamingData(scratch.data(), static_cast<uint32_t>(size));
    return scratch.data();
}

void WriteGfxString(ThreadedStreamBuffer& stream, const char* text)
{
    if (text == nullptr)
        text = "";
    // An item larger than the ring would wait for space for ever; a name is only a label.
    const size_t kept = std::min<size_t>(std::strlen(text), stream.GetMaxNonStreamedSize() - 4u);
    // Counts the terminator: "Blur" keeps 4 characters, gives a length of 5 and takes 8 bytes in
    // the stream. Leaving 4 bytes of the limit free above makes room for the terminator and the
    // padding.
    const uint32_t length = static_cast<uint32_t>(kept) + 1;
    stream.WriteValueType<uint32_t>(length);
    char* destination = static_cast<char*>(stream.GetWritePointer((length + 3u) & ~3u, 4));
    std::memcpy(destination, text, kept);
    destination[kept] = '\0';
}

const char* ReadGfxString(ThreadedStreamBuffer& stream)
{
    const uint32_t length = stream.ReadValueType<uint32_t>();
    // Must round the length up exactly as the writer does, or the next read starts inside this
    // string's padding.
    return static_cast<const char*>(stream.GetReadPointer((length + 3u) & ~3u, 4));
}

void WriteGpuCaptureRecord(ThreadedStreamBuffer& stream, int32_t kind, const char* path)
{
    stream.WriteValueType<uint32_t>(static_cast<uint32_t>(kind));
    // The reader decides by the same test on the kind whether a string follows, so nothing may be
    // written for kind 1.
    if (kind != 1)
        WriteGfxString(stream, path);
}

int32_t ReadGpuCaptureRecord(ThreadedStreamBuffer& stream, const char** path)
{
    const int32_t kind = static_cast<int32_t>(stream.ReadValueType<uint32_t>());
    *path = kind != 1 ? ReadGfxString(stream) : nullptr;
    return kind;
}

void WritePluginEventHeader(ThreadedStreamBuffer& stream, uint64_t callback, int32_t eventId)
{
    stream.WriteValueType<uint64_t>(callback);
    stream.WriteValueType<uint32_t>(static_cast<uint32_t>(eventId));
}

uint64_t ReadPluginEventHeader(ThreadedStreamBuffer& stream, int32_t& eventId)
{
    const uint64_t callback = stream.ReadValueType<uint64_t>();
    eventId = static_cast<int32_t>(stream.ReadValueType<uint32_t>());
    return callback;
}

void WriteGfxViewDataArrays(ThreadedStreamBuffer& stream, const GfxViewDataArrays& arrays)
{
    // Both counts go ahead of their elements because the reader sizes its vectors from them before
    // it copies anything.
    stream.WriteValueType<uint64_t>(arrays.itemCount);
    for (uint64_t i = 0; i < arrays.itemCount; ++i)
        stream.WriteValueType(arrays.items[i]);
    stream.WriteValueType<uint64_t>(arrays.indexCount);
    for (uint64_t done = 0; done < arrays.indexCount; done += kViewDataIndexPiece)
    {
        // The last piece carries the remainder; an index count of 0 skips the loop and writes no
        // piece.
        const uint64_t count = std::min(kViewDataIndexPiece, arrays.indexCount - done);
        std::memcpy(stream.GetWritePointer(static_cast<uint32_t>(count * sizeof(uint32_t)), 4), arrays.indices + done, count * sizeof(uint32_t));
    }
    std::memcpy(stream.GetWritePointer(sizeof(arrays.values), 4), arrays.values, sizeof(arrays.values));
}

void ReadGfxViewDataArrays(ThreadedStreamBuffer& stream, GfxViewDataArrays& arrays, std::vector<GfxViewDataItem>& items,
                           std::vector<uint32_t>& indices)
{
    items.resize(stream.ReadValueType<uint64_t>());
    for (GfxViewDataItem& item : items)
    {
        std::memcpy(&item, stream.GetReadPointer(sizeof(GfxViewDataItem), alignof(GfxViewDataItem)), sizeof(GfxViewDataItem));
        // The item has been copied out by now, so its space can go back to the writer. Holding all
        // items until the end would need the whole array to fit in the ring.
        stream.ReleaseReads();
    }
    indices.resize(stream.ReadValueType<uint64_t>());
    for (uint64_t done = 0; done < indices.size(); done += kViewDataIndexPiece)
    {
        // Splits the indices at the same places as the writer, since each piece is requested as
        // one contiguous stretch of the stream.
        const uint64_t count = std::min<uint64_t>(kViewDataIndexPiece, indices.size() - done);
        std::memcpy(indices.data() + done, stream.GetReadPointer(static_cast<uint32_t>(count * sizeof(uint32_t)), 4), count * sizeof(uint32_t));
        stream.ReleaseReads();
    }
    std::memcpy(arrays.values, stream.GetReadPointer(sizeof(arrays.values), 4), sizeof(arrays.values));
    // The pointers are taken after both vectors have their final size; resizing either vector
    // later would leave `arrays` pointing at old storage.
    arrays.items = items.data();
    arrays.itemCount = items.size();
    arrays.indices = indices.data();
    arrays.indexCount = indices.size();
}
