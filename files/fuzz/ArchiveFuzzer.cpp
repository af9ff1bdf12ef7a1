#include <cstddef>
#include <cstdint>
#include <cstring>

#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveStorageConverter.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/fuzz/FuzzSample.h"
#include "files/serialization/SerializedFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    return 0;
}

namespace
{
// The archive as a download delivers it: in pieces whose size the first byte
// picks. True when the whole stream decoded.
bool Convert(ArchiveStorageConverter& converter, const uint8_t* data, size_t size)
{
    const size_t piece = size == 0 ? 1 : 1 + (data[0] % 32) * 257;
    for (size_t at = 0; at < size; at += piece)
    {
        if (converter.Feed(data + at, size - at < piece ? size - at : piece) < 0)
            return false;
    }
    uint32_t crc = 0;
    return converter.Finish(crc);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ArchiveStorageConverter converter;
    const bool converted = Convert(converter, data, size);
    MemoryCacheReader source(data, size);
    ArchiveStorageReader archive;
    if (archive.Initialize(source, 0) != ArchiveStorageReader::kOk)
        return 0;
    static uint8_t chunk[64 * 1024];
    static uint8_t decoded[sizeof(chunk)];
    // Every block decodes through the same code, and a 64 KB input of LZMA blocks
    // can stand for gigabytes that take seconds to decode: a few of the largest
    // blocks' worth is read, so one such input costs what the others do.
    uint64_t budget = 4 * uint64_t{archive::kMaxBlockSize};
    for (const ArchiveNode& node : archive.GetNodes())
    {
        for (uint64_t at = 0; at < node.size && budget > 0; at += sizeof(chunk))
        {
            const size_t count = node.size - at < sizeof(chunk) ? static_cast<size_t>(node.size - at) : sizeof(chunk);
            budget -= count < budget ? count : budget;
            if (!archive.Read(node.offset + at, chunk, count))
                break;
            // The streamed decode and the reader's own are of the same blocks.
            if (converted && (!converter.ReadDecoded(node.offset + at, decoded, count) || std::memcmp(chunk, decoded, count) != 0))
                __builtin_trap();
        }
        ArchiveNodeCacher cacher(archive, node, 4096);
        SerializedFile file;
        if (file.InitializeRead(cacher))
            ReadEveryObject(file);
    }
    return 0;
}
