/*
 * Measures how registering, finding, collecting and adding resources scale with table size. The
 * two benchmarks of builtin resources write a real file into a temporary folder, point the builtin
 * path at it through the global persistent manager, and undo that before deleting the folder. The
 * other two work on a table in memory. Since the path remap is shared state, a benchmark that sets
 * it must also clear it, or the next one would start with a stale path. The object model has to be
 * started before any benchmark creates an object.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/resources/BuiltinResourceManager.h"
#include "assets/resources/DefaultResourceRegistration.h"
#include "assets/resources/ResourceManager.h"
#include "core/log/Console.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/ObjectModelStartup.h"
#include "scripting/calls/TextAsset.h"
#include "sdk/tests/TempFolder.h"

// Tables of resources are outside input, and the time per entry must stay
// flat as they grow: registering a builtin resources file whose table gives
// one text asset many names (each checked against those before it), and
// collecting what a resource needs loaded when its stored dependency lists
// form a chain (each list found among all of them).
namespace
{
    // Returns a reference to an object the caller must end with DestroyAndUnregister; nothing here
    // frees it automatically.
    template<typename T>
    T& New()
    {
        return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    // Writes one text asset and a table naming it many times, then returns the folder, which the
    // caller must delete. A failure ends the whole process, so callers need not check the result.
    std::string WriteTable(int names)
    {
        const std::string folder = MakeUniqueFolder(TestFilesRoot(), "vistrel_resources_bench");
        if (folder.empty())
        {
            std::perror("cannot make the resources' folder");
            std::exit(1);
        }
        const std::string path = folder + "/default resources";
        TextAsset& text = New<TextAsset>();
        text.SetName("text");
        ResourceManager& table = New<ResourceManager>();
        // All names share one instance id, so the table grows while the number of assets stays at
        // one.
        for (int i = 0; i < names; ++i)
            table.AddResource(("Name-" + std::to_string(i)).c_str(), text.GetInstanceID());
        PersistentManager writer;
        writer.MakeObjectPersistent(text, path.c_str(), 1);
        writer.MakeObjectPersistent(table, path.c_str(), 2);
        if (!writer.WriteFile(path.c_str()))
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        // The source objects are destroyed once the file is written, so they don't pile up across
        // benchmark runs.
        Object::SetIsPersistent(text, false);
        Object::DestroyAndUnregister(&text);
        Object::SetIsPersistent(table, false);
        Object::DestroyAndUnregister(&table);
        return folder;
    }

    void BM_RegisterDefaultResourcesOfManyNames(benchmark::State& state)
    {
        const int names = static_cast<int>(state.range(0));
        const std::string folder = WriteTable(names);
        PersistentManager& manager = GetPersistentManager();
        manager.SetPathRemap(BuiltinResourceManager::kResourcePath, (folder + "/default resources").c_str());
        for (auto _ : state)
        {
            // A fresh registry per iteration means that names never meet those of an earlier pass;
            // its construction and destruction are timed too.
            BuiltinResourceManager registry;
            if (!RegisterDefaultResourcesFromFile(registry))
            {
                state.SkipWithError("the table was refused");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * names);
        state.SetComplexityN(names);
        // The file is unloaded while the path still maps to it, then the mapping is cleared, and
        // only then is the folder deleted.
        manager.UnloadSerializedFile(BuiltinResourceManager::kResourcePath);
        manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
        // With an error code the removal doesn't throw, so a failed cleanup won't abort the run.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    // Scripts and the graphics look builtin resources up by name, each of a large table once.
    void BM_FindEveryBuiltinResourceByName(benchmark::State& state)
    {
        const int names = static_cast<int>(state.range(0));
        const std::string folder = WriteTable(names);
        PersistentManager& manager = GetPersistentManager();
        manager.SetPathRemap(BuiltinResourceManager::kResourcePath, (folder + "/default resources").c_str());
        BuiltinResourceManager registry;
        // There is no return here: after an error the timed loop runs zero times, and the cleanup
        // below still happens.
        if (!RegisterDefaultResourcesFromFile(registry))
            state.SkipWithError("the table was refused");
        registry.InitializeResources();
        // The names are built ahead so that string formatting stays out of the measured time.
        std::vector<std::string> lookups;
        for (int i = 0; i < names; ++i)
            lookups.push_back("Name-" + std::to_string(i));
        for (auto _ : state)
        {
            for (const std::string& name : lookups)
                benchmark::DoNotOptimize(registry.FindBuiltinResource(TextAsset::GetTypeInfo(), name.c_str()));
        }
        state.SetItemsProcessed(state.iterations() * names);
        state.SetComplexityN(names);
        registry.UnloadAllResources();
        manager.UnloadSerializedFile(BuiltinResourceManager::kResourcePath);
        manager.SetPathRemap(BuiltinResourceManager::kResourcePath, "");
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    // Runs with 1024, 2048, 4096 and 8192 names and fits a growth curve to the times; a flat cost
    // per name shows up as linear.
    BENCHMARK(BM_FindEveryBuiltinResourceByName)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity()->Unit(benchmark::kMillisecond);

    void BM_CollectAChainOfDependencies(benchmark::State& state)
    {
        const int lists = static_cast<int>(state.range(0));
        ResourceManager& resources = New<ResourceManager>();
        for (int i = 0; i < lists; ++i)
        {
            dynamic_array<int32_t> next;
            // Each id depends on the next: with 1024 lists, 1000 leads to 1001 and so on up to
            // 2024, which has no list of its own.
            next.push_back(1000 + i + 1);
            resources.AddDependencies(1000 + i, next);
        }
        for (auto _ : state)
        {
            dynamic_array<int32_t> collected;
            // Starting from the head makes the collection follow the whole chain.
            resources.CollectWithDependencies(1000, collected);
            benchmark::DoNotOptimize(collected.data());
        }
        state.SetItemsProcessed(state.iterations() * lists);
        state.SetComplexityN(lists);
        Object::DestroyAndUnregister(&resources);
    }
    // A packed table is built one resource at a time, in any order of paths.
    void BM_AddResourcesOfManyPaths(benchmark::State& state)
    {
        const int paths = static_cast<int>(state.range(0));
        std::vector<std::string> names;
        // The sizes used are powers of two and 7919 is odd, so each path appears exactly once, in
        // scattered order: with 1024 paths the first are 0, 751 and 478. A size that is a multiple
        // of 7919 would give duplicates. At 8192 paths the product stays near 65 million, well
        // within int.
        for (int i = 0; i < paths; ++i)
            names.push_back("Path-" + std::to_string((i * 7919) % paths));
        for (auto _ : state)
        {
            // The table must start empty in each iteration, so creating and destroying it counts
            // towards the measured time.
            ResourceManager& resources = New<ResourceManager>();
            for (int i = 0; i < paths; ++i)
                resources.AddResource(names[i].c_str(), 1000 + i);
            benchmark::DoNotOptimize(resources.GetContainer().data());
            Object::DestroyAndUnregister(&resources);
        }
        state.SetItemsProcessed(state.iterations() * paths);
        state.SetComplexityN(paths);
    }
    BENCHMARK(BM_AddResourcesOfManyPaths)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity()->Unit(benchmark::kMillisecond);

    BENCHMARK(BM_CollectAChainOfDependencies)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity()->Unit(benchmark::kMillisecond);

    BENCHMARK(BM_RegisterDefaultResourcesOfManyNames)->RangeMultiplier(2)->Range(1 << 10, 1 << 13)->Complexity()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    SilenceConsole();
    StartObjectModel();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left over is a mistake and ends the
    // program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
