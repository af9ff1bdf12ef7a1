// Paths into a mounted archive, as scene and resource names from outside reach
// them: every query and a read at a fuzzed place. Input: the path after
// "archive:/", then after a NUL byte 8 bytes of position and 4 of count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "files/archives/ArchiveFileSystem.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "files/archives/Decompressor.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/fuzz/FuzzSample.h"
#include "files/serialization/CacheReaderBase.h"

namespace
{
struct MountedBundle
{
    dynamic_array<uint8_t> bytes;
    std::unique_ptr<MemoryCacheReader> source;
    ArchiveStorageReader reader;
    ArchiveFileSystem archives;
};

MountedBundle* g_Bundle = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    g_Bundle = new MountedBundle();
    ArchiveWriter writer;
    static uint8_t payload[10000];
    for (size_t i = 0; i < sizeof(payload); ++i)
        payload[i] = static_cast<uint8_t>(i * 31);
    writer.AddNode("data/level0", payload, sizeof(payload), 0);
    writer.AddNode("data/sub/sharedassets0.assets", payload, 300, 0);
    writer.AddNode("top", "abc", 3, 0);
    writer.WriteToMemory(kCompressionLz4, 4096, g_Bundle->bytes);
    g_Bundle->source = std::make_unique<MemoryCacheReader>(g_Bundle->bytes.data(), g_Bundle->bytes.size());
    if (g_Bundle->reader.Initialize(*g_Bundle->source, 0) != ArchiveStorageReader::kOk)
        std::abort();
    GetFileSystem().MountHandler(g_Bundle->archives);
    g_Bundle->archives.MountArchive("bundle", g_Bundle->reader);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string path = ArchiveFileSystem::kPrefix + input.substr(0, split);
    uint64_t position = 0;
    uint32_t count = 0;
    if (split != std::string::npos && size - split - 1 >= sizeof(position) + sizeof(count))
    {
        std::memcpy(&position, data + split + 1, sizeof(position));
        std::memcpy(&count, data + split + 1 + sizeof(position), sizeof(count));
    }

    FileSystemEntry entry(path.c_str());
    entry.Exists();
    entry.IsDirectory();
    const bool isFile = entry.IsFile();
    const int64_t fileSize = entry.Size();
    dynamic_array<core::string> found;
    GetFileSystem().Enumerate(path.c_str(), found, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive);
    // Listed below the folder as it was spelled, as callers strip that spelling
    // off again, and each name listed is there.
    const std::string below = path.back() == '/' ? path : path + "/";
    for (const core::string& name : found)
    {
        const std::string_view listed(name.c_str(), name.size());
        if (!listed.starts_with(below) || (listed.size() <= FileSystemEntry::kMaxPathLength && !FileSystemEntry(name).Exists()))
            std::abort();
    }

    FileAccessor file;
    if (file.Open(entry, kFileOpenRead))
    {
        static uint8_t buffer[1 << 16];
        size_t read = 0;
        if (file.ReadAt(position, count % sizeof(buffer), buffer, &read) && read > count % sizeof(buffer))
            std::abort();
        // A trailing separator names a folder only: never a node to read.
        if (!isFile || path.back() == '/' || (fileSize >= 0 && position < static_cast<uint64_t>(fileSize) && read > static_cast<uint64_t>(fileSize) - position))
            std::abort();
        file.Close();
    }
    return 0;
}
