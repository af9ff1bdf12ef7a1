// Vertex data kept beside a mesh in its own LZ4-compressed file.
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/utilities/FileModes.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/FileAccessor.h"
#include "graphics/meshes/VertexData.h"

namespace
{
constexpr size_t kStackBufferLimit = 2000;
constexpr uint64_t kHeaderSize = 8;

bool ReadExactly(FileAccessor& file, size_t count, void* buffer)
{
    size_t read = 0;
    return file.Read(count, buffer, &read) && read == count;
}

bool Decompress(const void* source, size_t sourceSize, void* destination, size_t destinationSize)
{
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, MemLabelIdentifier::TempAlloc);
    if (decompressor == nullptr)
        return false;
    size_t produced = destinationSize;
    const bool ok = decompressor->Decompress(source, &sourceSize, destination, &produced) && produced == destinationSize;
    VISTREL_DELETE(decompressor, MemLabelIdentifier::TempAlloc);
    return ok;
}
} // namespace

bool VertexData::ReadCompressedFile(const char* path)
{
    FileAccessor file;
    if (!file.OpenPath(path, kFileOpenRead))
        return false;
    uint32_t sizes[2] = {};
    const uint64_t fileSize = file.Size();
    // The header's sizes are outside input: the compressed bytes must be in the file, and
    // the block must be the one the layout describes, or the streams would run past it.
    bool ok = ReadExactly(file, sizeof(sizes), sizes) && sizes[1] <= fileSize - kHeaderSize && sizes[0] == m_DataSize;
    if (ok)
    {
        uint8_t onStack[kStackBufferLimit];
        dynamic_array<uint8_t> onHeap(MemLabelIdentifier::TempAlloc);
        uint8_t* compressed = onStack;
        if (sizes[1] >= kStackBufferLimit)
        {
            onHeap.resize_uninitialized(sizes[1]);
            compressed = onHeap.data();
        }
        AllocateBlock();
        ok = ReadExactly(file, sizes[1], compressed) && (m_DataSize == 0 || (m_Data != nullptr && Decompress(compressed, sizes[1], m_Data, m_DataSize)));
        if (!ok)
            FreeBlock();
    }
    file.Close();
    return ok;
}
