#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/loading/PreloadManager.h"
#include "assets/loading/PreloadManagerOperation.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/BuildSettings.h"
#include "objects/types/ObjectModelStartup.h"
#include "sdk/tests/TempFolder.h"

// A 10,000-object level loaded through a scene load operation against the
// persistent manager reading the same file on the calling thread, and the cost
// of the preload queue itself with empty operations. Work crosses threads, so
// every figure is wall-clock time.
namespace
{
    constexpr int kLevelObjects = 10000;

    // A folder of this run's own among the test files.
    std::string MakeBenchFolder()
    {
        const std::string path = MakeUniqueFolder(TestFilesRoot(), "vistrel_scene_bench");
        if (path.empty())
        {
            std::perror("cannot make the level's folder");
            std::exit(1);
        }
        return path;
    }

    struct Fixture
    {
        std::string folder;
        core::string levelPath;
        PreloadManager queue;

        Fixture()
        {
            SilenceConsole();
            StartObjectModel();
            folder = MakeBenchFolder();
            auto* settings = static_cast<BuildSettings*>(Object::CreateOfType(
                BuildSettings::GetTypeInfo(), &BuildSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            settings->scenes.push_back(core::string("Assets/Big.scene"));
            SetManagerInContext(ManagerContext::kBuildSettings, settings);
            RuntimeSceneManager& scenes = GetRuntimeSceneManager();
            scenes.SetPlayerDataFolder(folder.c_str());
            scenes.SetPreloadManager(&queue);
            levelPath = scenes.GetLevelPath(0);

            PersistentManager writer;
            std::vector<Object*> objects;
            for (int i = 0; i < kLevelObjects; ++i)
            {
                auto* gameObject = static_cast<GameObject*>(Object::CreateOfType(
                    GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
                gameObject->SetName(("object " + std::to_string(i)).c_str());
                writer.MakeObjectPersistent(*gameObject, levelPath, i + 1);
                objects.push_back(gameObject);
            }
            writer.WriteFile(levelPath);
            for (Object* object : objects)
            {
                Object::SetIsPersistent(*object, false);
                Object::DestroyAndUnregister(object);
            }

            // One load each way first, so that neither side's first timed load
            // opens the file or starts the loading thread, whatever runs first.
            LoadSceneOperation* warmUp = GetRuntimeSceneManager().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
            queue.WaitForAllAsyncOperationsToComplete();
            warmUp->Release();
            DestroyLoaded();
            GetPersistentManager().LoadFileCompletely(levelPath);
            DestroyLoaded();
        }
        // Destroys what a load brought in. The file stays open, so the next
        // load reads it again, but its ids are forgotten: a scene load's objects
        // leave their file, so the reference must assign fresh ids too, as on a
        // level's first load, instead of finding last iteration's.
        void DestroyLoaded()
        {
            GetRuntimeSceneManager().UnloadAllScenes();
            GetRuntimeSceneManager().Reset();
            dynamic_array<int32_t> ids;
            GetPersistentManager().GetInstanceIDsOfFile(levelPath, ids);
            for (int32_t id : ids)
                Object::DestroyByInstanceID(id);
            GetPersistentManager().DropFileInstanceIDMappings(levelPath);
        }
    };

    // Made by the first benchmark that runs and kept to the end of the process.
    Fixture* s_Fixture = nullptr;

    Fixture& GetFixture()
    {
        if (s_Fixture == nullptr)
            s_Fixture = new Fixture();
        return *s_Fixture;
    }

    void BM_LevelThroughLoadSceneOperation(benchmark::State& state)
    {
        Fixture& fixture = GetFixture();
        double background = 0.0, integrate = 0.0, sliced = 0.0;
        for (auto _ : state)
        {
            LoadSceneOperation* operation = GetRuntimeSceneManager().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
            fixture.queue.WaitForAllAsyncOperationsToComplete();
            if (operation->GetLoadedObjects().instanceIDs.size() != kLevelObjects)
                state.SkipWithError("the level did not load completely");
            background += operation->GetTimingRecord().backgroundTime;
            integrate += operation->GetTimingRecord().integrateTime;
            sliced += operation->GetTimingRecord().timeSlicedIntegrateTime;
            operation->Release();
            state.PauseTiming();
            fixture.DestroyLoaded();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kLevelObjects);
        state.counters["background_ms"] = benchmark::Counter(background * 1e3, benchmark::Counter::kAvgIterations);
        state.counters["integrate_ms"] = benchmark::Counter(integrate * 1e3, benchmark::Counter::kAvgIterations);
        // Registering parts while the loading thread reads, and the rest before activation.
        state.counters["sliced_ms"] = benchmark::Counter(sliced * 1e3, benchmark::Counter::kAvgIterations);
    }
    BENCHMARK(BM_LevelThroughLoadSceneOperation)->Unit(benchmark::kMillisecond)->UseRealTime();

    void BM_LevelThroughPersistentManager(benchmark::State& state)
    {
        Fixture& fixture = GetFixture();
        for (auto _ : state)
        {
            GetPersistentManager().LoadFileCompletely(fixture.levelPath);
            state.PauseTiming();
            fixture.DestroyLoaded();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kLevelObjects);
    }
    BENCHMARK(BM_LevelThroughPersistentManager)->Unit(benchmark::kMillisecond)->UseRealTime();


    // Both loads in every iteration, in alternating order, so a busy machine
    // slows both alike: the ratio is the reference's time over ours.
    void BM_LevelLoadPairedWithPersistentManager(benchmark::State& state)
    {
        Fixture& fixture = GetFixture();
        using Clock = std::chrono::steady_clock;
        double ours = 0.0, reference = 0.0;
        bool oursFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                const Clock::time_point start = Clock::now();
                if ((side == 0) == oursFirst)
                {
                    LoadSceneOperation* operation = GetRuntimeSceneManager().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
                    fixture.queue.WaitForAllAsyncOperationsToComplete();
                    operation->Release();
                    ours += std::chrono::duration<double>(Clock::now() - start).count();
                }
                else
                {
                    GetPersistentManager().LoadFileCompletely(fixture.levelPath);
                    reference += std::chrono::duration<double>(Clock::now() - start).count();
                }
                fixture.DestroyLoaded();
            }
            oursFirst = !oursFirst;
        }
        state.counters["ours_ns"] = benchmark::Counter(ours * 1e9, benchmark::Counter::kAvgIterations);
        state.counters["reference_ns"] = benchmark::Counter(reference * 1e9, benchmark::Counter::kAvgIterations);
        state.counters["reference_over_ours"] = reference / ours;
    }
    BENCHMARK(BM_LevelLoadPairedWithPersistentManager)->Unit(benchmark::kMillisecond)->UseRealTime();

    class EmptyOperation final : public PreloadManagerOperation
    {
    public:
        EmptyOperation() : PreloadManagerOperation(MemLabelId::SceneLoad) {}
    };

    void BM_TenThousandEmptyPreloadOperations(benchmark::State& state)
    {
        Fixture& fixture = GetFixture();
        constexpr int kOperations = 10000;
        for (auto _ : state)
        {
            for (int i = 0; i < kOperations; ++i)
            {
                EmptyOperation* operation = VISTREL_NEW(EmptyOperation, MemLabelId::SceneLoad)();
                fixture.queue.AddToQueue(operation);
                operation->Release();
            }
            fixture.queue.WaitForAllAsyncOperationsToComplete();
        }
        state.SetItemsProcessed(state.iterations() * kOperations);
    }
    BENCHMARK(BM_TenThousandEmptyPreloadOperations)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture's objects outlive the run, its level folder does not.
    std::error_code error;
    if (s_Fixture != nullptr && std::filesystem::remove_all(s_Fixture->folder, error) == static_cast<std::uintmax_t>(-1))
        std::fprintf(stderr, "could not remove %s: %s\n", s_Fixture->folder.c_str(), error.message().c_str());
    return 0;
}
