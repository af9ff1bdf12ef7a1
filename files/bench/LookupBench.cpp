#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "files/archives/ArchiveFileSystem.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/serialization/CacheReaderBase.h"

// What a caller pays per entry for asking about every entry of a storage:
// every listed path of a mounted archive asked whether it is a folder, every
// temporary folder of the memory storage listed, deleted, and the empty ones
// cleared away, as bundles loaded and unloaded one by one leave them. Each
// reports the time per entry; "_vs_first" is that time divided by the one at
// the smallest size in the same run (1 = linear in the entries).
namespace
{
std::map<std::string, double>& Reference()
{
    static std::map<std::string, double> reference;
    return reference;
}

void Report(benchmark::State& state, const char* name, double seconds, int entries, bool first)
{
    const double perEntry = seconds / static_cast<double>(entries) / static_cast<double>(state.iterations());
    state.counters["ns_per_entry"] = perEntry * 1e9;
    if (first)
        Reference()[name] = perEntry;
    else if (Reference().count(name) != 0)
        state.counters["_vs_first"] = perEntry / Reference()[name];
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kSmallest = 1000;

// Ten nodes to a folder, as a bundle's data folder holds them.
dynamic_array<uint8_t> MakeArchive(int nodes)
{
    ArchiveWriter writer;
    for (int i = 0; i < nodes; ++i)
        writer.AddNode(("data/d" + std::to_string(i / 10) + "/n" + std::to_string(i)).c_str(), "x", 1, 0);
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(kCompressionNone, 128 * 1024, bytes);
    return bytes;
}

void WriteSmallFile(const std::string& path)
{
    FileAccessor file;
    size_t written = 0;
    if (file.OpenPath(path.c_str(), kFileOpenWrite))
        file.Write(1, "x", &written);
}

// One folder per entry with one file in it, under a root of its own.
void FillMemory(const std::string& root, int folders)
{
    GetFileSystem().CreateDirectory(root.c_str());
    for (int i = 0; i < folders; ++i)
    {
        const std::string folder = root + "/t" + std::to_string(i);
        GetFileSystem().CreateDirectory(folder.c_str());
        WriteSmallFile(folder + "/__data");
    }
}

// Times `ask` over an archive of the benchmark's node count mounted as "archive:/bench".
void TimeOverMountedArchive(benchmark::State& state, const char* name, const std::function<size_t(int nodes)>& ask)
{
    const int nodes = static_cast<int>(state.range(0));
    const dynamic_array<uint8_t> bytes = MakeArchive(nodes);
    MemoryCacheReader source(bytes.data(), bytes.size());
    ArchiveStorageReader reader;
    if (reader.Initialize(source, 0) != ArchiveStorageReader::kOk)
    {
        state.SkipWithError("archive does not open");
        return;
    }
    ArchiveFileSystem archives;
    GetFileSystem().MountHandler(archives);
    archives.MountArchive("bench", reader);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ask(nodes));
        seconds += Seconds(start);
    }
    archives.UnmountArchive("bench");
    GetFileSystem().RemoveHandler(archives);
    Report(state, name, seconds, nodes, nodes == kSmallest);
}
}

static void BM_ArchiveListingAskedFolderByFolder(benchmark::State& state)
{
    TimeOverMountedArchive(state, "archive folders", [](int) {
        dynamic_array<core::string> listed;
        GetFileSystem().Enumerate("archive:/bench", listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive);
        size_t folders = 0;
        for (const core::string& path : listed)
            folders += FileSystemEntry(path.c_str()).IsDirectory() ? 1 : 0;
        return folders;
    });
}
BENCHMARK(BM_ArchiveListingAskedFolderByFolder)->Arg(kSmallest)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each folder of the archive listed on its own, as a loader asks for the files of one bundle folder at a time.
static void BM_ArchiveFoldersListedOneByOne(benchmark::State& state)
{
    TimeOverMountedArchive(state, "archive folders one by one", [](int nodes) {
        size_t listedTotal = 0;
        for (int folder = 0; folder < nodes / 10; ++folder)
        {
            dynamic_array<core::string> listed;
            GetFileSystem().Enumerate(("archive:/bench/data/d" + std::to_string(folder)).c_str(), listed, kEnumerateFiles);
            listedTotal += listed.size();
        }
        return listedTotal;
    });
}
BENCHMARK(BM_ArchiveFoldersListedOneByOne)->Arg(kSmallest)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_MemoryFoldersListedOneByOne(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    MemoryFileSystemHandler::EnsureMounted();
    FillMemory("mem:/bench-list", folders);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        size_t found = 0;
        for (int i = 0; i < folders; ++i)
        {
            dynamic_array<core::string> listed;
            GetFileSystem().Enumerate(("mem:/bench-list/t" + std::to_string(i)).c_str(), listed, kEnumerateFiles);
            found += listed.size();
        }
        benchmark::DoNotOptimize(found);
        seconds += Seconds(start);
    }
    GetFileSystem().Delete("mem:/bench-list", true);
    Report(state, "memory listings", seconds, folders, folders == kSmallest);
}
BENCHMARK(BM_MemoryFoldersListedOneByOne)->Arg(kSmallest)->Arg(10000)->Unit(benchmark::kMillisecond);

// Half the bundles unloaded have left their folders empty; one clean-up clears them.
static void BM_MemoryEmptyFoldersCleared(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    MemoryFileSystemHandler& memory = MemoryFileSystemHandler::EnsureMounted();
    double seconds = 0;
    for (auto _ : state)
    {
        FillMemory("mem:/bench-clear", folders);
        for (int i = 0; i < folders; i += 2)
            GetFileSystem().Delete(("mem:/bench-clear/t" + std::to_string(i) + "/__data").c_str(), false);
        const auto start = std::chrono::steady_clock::now();
        memory.RemoveEmptyDirectories();
        seconds += Seconds(start);
        GetFileSystem().Delete("mem:/bench-clear", true);
    }
    Report(state, "memory clean-up", seconds, folders, folders == kSmallest);
}
BENCHMARK(BM_MemoryEmptyFoldersCleared)->Arg(kSmallest)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_MemoryFoldersDeletedRecursively(benchmark::State& state)
{
    const int folders = static_cast<int>(state.range(0));
    MemoryFileSystemHandler::EnsureMounted();
    double seconds = 0;
    for (auto _ : state)
    {
        FillMemory("mem:/bench-tree", folders);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < folders; ++i)
            GetFileSystem().Delete(("mem:/bench-tree/t" + std::to_string(i)).c_str(), true);
        seconds += Seconds(start);
        GetFileSystem().Delete("mem:/bench-tree", true);
    }
    Report(state, "memory trees", seconds, folders, folders == kSmallest);
}
BENCHMARK(BM_MemoryFoldersDeletedRecursively)->Arg(kSmallest)->Arg(10000)->Unit(benchmark::kMillisecond);
