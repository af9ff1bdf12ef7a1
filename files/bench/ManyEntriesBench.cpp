/*
 * Measures whether the cost per entry stays flat as archives, serialized files and type trees
 * grow. The input for the archive and object benchmarks is built in memory before the loop, so
 * only opening and reading it is timed; the type tree benchmark times the building itself. Each
 * one adds up its own seconds and passes them to a shared report, which keeps the result at 10,000
 * entries in a static map. The smaller size therefore has to run before the larger one in the same
 * process for the ratio to appear.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <type_traits>

#include "files/archives/ArchiveFormat.h"
#include "files/archives/ArchiveStorageReader.h"
#include "files/archives/ArchiveWriter.h"
#include "files/serialization/SerializedFile.h"
#include "files/serialization/SerializedFileWriter.h"
#include "files/serialization/Transfer.h"

// Opening an archive of many nodes, reading a file of many small objects and
// building a type tree of many field names must cost the same per node and
// per object at 10,000 as at 100,000. Each
// benchmark reports the time per entry; the "_vs_10k" counter is that time
// divided by the time per entry at 10,000 measured in the same run (1 = linear).
namespace
{
// The layout the reading side asks for, whichever layout was stored. Transfer serves the type tree
// builder, the writer and both readers, so the order of its calls is also the order of the stored
// bytes, and the streamed reader depends on that order.
struct SmallObject
{
    core::string m_Name;
    int32_t m_Value = 0;
    float m_Weight = 0;
    dynamic_array<int32_t> m_Links;
    static const char* GetTypeString() { return "SmallObject"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Weight, "m_Weight");
        transfer.Transfer(m_Links, "m_Links");
    }
};

// The same data as one field less, so the type-checked reader finds fields by name.
struct OlderSmallObject
{
    core::string m_Name;
    int32_t m_Value = 0;
    dynamic_array<int32_t> m_Links;
    // Stored but never asked for by SmallObject, while SmallObject's m_Weight is missing here, so
    // the two layouts differ in both directions.
    int32_t m_Dropped = 0;
    // The same type name as SmallObject, so that the two layouts differ in their fields and not in
    // the name of the root type.
    static const char* GetTypeString() { return "SmallObject"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Links, "m_Links");
        transfer.Transfer(m_Dropped, "m_Dropped");
    }
};

// Every node carries the same 64 bytes, so 10,000 nodes hold 640,000 bytes, a little under five
// blocks of 128 KiB, and the number of nodes grows much faster than the number of blocks.
dynamic_array<uint8_t> MakeArchive(int nodes)
{
    ArchiveWriter writer;
    const std::string payload(64, 'p');
    for (int i = 0; i < nodes; ++i)
        writer.AddNode(("assets/node" + std::to_string(i)).c_str(), payload.data(), payload.size(), 0);
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(kCompressionLz4, 128 * 1024, bytes);
    return bytes;
}

// Builds a file of equal objects that share one type. The type tree is recorded from the same
// Transfer that writes the data, which keeps the description and the bytes in step.
template<class Stored>
dynamic_array<uint8_t> MakeFile(int objects)
{
    Stored object;
    object.m_Name = core::string("small object");
    object.m_Links.push_back(1);
    object.m_Links.push_back(2);
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", Stored::GetTypeString(), &object, kNoTransferFlags);
    object.Transfer(builder);
    builder.EndTransfer();
    SerializedFileWriter writer;
    const uint32_t type = writer.AddType(114, tree);
    for (int i = 0; i < objects; ++i)
    {
        // Only this field differs between objects; the reading side adds it up.
        object.m_Value = i;
        dynamic_array<uint8_t> data;
        MemoryCacheWriter sink(data);
        StreamedBinaryWrite write;
        write.BeginWriting(sink);
        object.Transfer(write);
        write.EndWriting();
        // Path IDs run from 1 to the number of objects.
        writer.AddObject(i + 1, type, data.data(), data.size());
    }
    dynamic_array<uint8_t> bytes;
    writer.WriteToMemory(bytes);
    return bytes;
}

// Seconds per entry at 10,000 entries, per benchmark name, from this run.
std::map<std::string, double>& Reference()
{
    static std::map<std::string, double> reference;
    return reference;
}

void Report(benchmark::State& state, const char* name, double seconds, int entries)
{
    // For example, 0.5 s over 10 iterations of 10,000 entries is 5e-6 s, reported as 5000 ns per
    // entry.
    const double perEntry = seconds / static_cast<double>(entries) / static_cast<double>(state.iterations());
    state.counters["ns_per_entry"] = perEntry * 1e9;
    // The library may call a benchmark several times while it settles the iteration count; each
    // call overwrites the reference, so the last one at this size stays. If a filter leaves this
    // size out, the larger one gets no ratio.
    if (entries == 10000)
        Reference()[name] = perEntry;
    else if (Reference().count(name) != 0)
        state.counters["_vs_10k"] = perEntry / Reference()[name];
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}

static void BM_OpenArchiveOfManyNodes(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const dynamic_array<uint8_t> bytes = MakeArchive(nodes);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        MemoryCacheReader source(bytes.data(), bytes.size());
        ArchiveStorageReader reader;
        if (reader.Initialize(source, 0) != ArchiveStorageReader::kOk)
        {
            state.SkipWithError("archive does not open");
            return;
        }
        benchmark::DoNotOptimize(reader.FindNode("assets/node7"));
        // Taken before the reader goes out of scope, so its destruction is not part of the time
        // per entry, though it is part of the library's own loop time.
        seconds += Seconds(start);
    }
    Report(state, "archive", seconds, nodes);
}
BENCHMARK(BM_OpenArchiveOfManyNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Stored picks the layout in the file and with it the reader: the matching layout is read in
// stream order, the other one through the type-checked reader. The target is a SmallObject in both
// cases.
template<class Stored>
void ReadManyObjects(benchmark::State& state, const char* name)
{
    const int objects = static_cast<int>(state.range(0));
    const dynamic_array<uint8_t> bytes = MakeFile<Stored>(objects);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        MemoryCacheReader source(bytes.data(), bytes.size());
        SerializedFile file;
        if (!file.InitializeRead(source))
        {
            state.SkipWithError("file does not open");
            return;
        }
        int64_t sum = 0;
        for (size_t i = 0; i < file.ObjectCount(); ++i)
        {
            SmallObject object;
            if constexpr (std::is_same_v<Stored, SmallObject>)
            {
                StreamedBinaryRead read;
                // Objects are fetched by path ID and not by index, so the lookup is part of the
                // measured cost per object.
                file.BeginStreamedRead(file.Object(i).pathID, read);
                object.Transfer(read);
                read.EndReading();
            }
            else
            {
                SafeBinaryRead read;
                file.BeginSafeRead(file.Object(i).pathID, read);
                object.Transfer(read);
                read.EndReading();
            }
            // The values 0 to 99,999 add up to 4,999,950,000, which does not fit in 32 bits.
            sum += object.m_Value;
        }
        benchmark::DoNotOptimize(sum);
        seconds += Seconds(start);
    }
    Report(state, name, seconds, objects);
}

static void BM_ReadFileOfManySmallObjects(benchmark::State& state)
{
    ReadManyObjects<SmallObject>(state, "streamed");
}
BENCHMARK(BM_ReadFileOfManySmallObjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_ReadFileOfManySmallObjectsTypeChecked(benchmark::State& state)
{
    ReadManyObjects<OlderSmallObject>(state, "type-checked");
}
BENCHMARK(BM_ReadFileOfManySmallObjectsTypeChecked)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Each field its own name, as in a large stored layout copied node by node.
static void BM_BuildTypeTreeOfManyNames(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        TypeTree tree;
        tree.AddNode(0, "Base", "Wide");
        // Starts at 1 because the root counts as a node: a size of 10,000 means the root and 9,999
        // fields.
        for (int i = 1; i < nodes; ++i)
            tree.AddNode(1, ("field" + std::to_string(i)).c_str(), "int");
        benchmark::DoNotOptimize(tree.StringBuffer().size());
        seconds += Seconds(start);
    }
    Report(state, "type tree", seconds, nodes);
}
BENCHMARK(BM_BuildTypeTreeOfManyNames)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
