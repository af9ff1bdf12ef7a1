#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ObjectModelStartup.h"

// Instance-id lookups against std::unordered_map, objects made with run-time
// ids against the same objects registered under ids taken beforehand, the
// behaviour manager's per-behaviour update dispatch against a plain vector of
// virtual calls, and the first batch of a level holding one chain against that
// of a level of as many roots, each reported with "ratio": the engine's time
// divided by the plain version's. Apart from those, the deactivation of a game
// object whose first component takes its last one off, so that the walk must
// tell the components it reached from the others for the rest of the list,
// a game object built of many components added one by one, and destroys
// started while a deep game object is told of its own.

// Outside the unnamed namespace and out of line, so the compiler can neither
// prove the object's class nor inline the call: the reference is a real call.
struct PlainUpdatable
{
    virtual ~PlainUpdatable() = default;
    __attribute__((noinline)) virtual void Update() { ++calls; }
    int64_t calls = 0;
};

namespace
{
    constexpr int kCount = 10000;

    class CountingBehaviour : public Behaviour
    {
        VISTREL_CLASS(CountingBehaviour, Behaviour)
    public:
        explicit CountingBehaviour(MemLabelId label) : Behaviour(label) { m_Node.owner = this; }
        void NotifyScriptHook0() override { ++calls; }
        void AddToManager() override { GetBehaviourManager()->JoinPending(m_Node, 0); }
        void RemoveFromManager() override { m_Node.Unlink(); }
        int64_t calls = 0;

    private:
        BehaviourListNode m_Node;
    };

    // Nothing but the object: its making is the registration's cost.
    class BareObject : public Object
    {
        VISTREL_CLASS(BareObject, Object)
    public:
        explicit BareObject(MemLabelId label) : Object(label) {}
    };

    template<typename T>
    T* New()
    {
        return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    template<typename Work>
    double NanosecondsPerRound(Work&& work, int rounds)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            work();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    }

    void BM_IDToPointer(benchmark::State& state)
    {
        StartObjectModelOnce();
        std::vector<Object*> objects;
        std::vector<int32_t> ids;
        std::unordered_map<int32_t, Object*> plain;
        for (int i = 0; i < kCount; ++i)
        {
            objects.push_back(New<GameObject>());
            ids.push_back(objects.back()->GetInstanceID());
            plain.emplace(ids.back(), objects.back());
        }
        std::shuffle(ids.begin(), ids.end(), std::mt19937(3));

        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            engine += NanosecondsPerRound([&] {
                for (int32_t id : ids)
                    benchmark::DoNotOptimize(Object::IDToPointer(id));
            }, 10);
            reference += NanosecondsPerRound([&] {
                for (int32_t id : ids)
                    benchmark::DoNotOptimize(plain.find(id)->second);
            }, 10);
        }
        state.counters["ours_ns"] = engine / state.iterations() / kCount;
        state.counters["reference_ns"] = reference / state.iterations() / kCount;
        state.counters["ratio"] = engine / reference;
        for (Object* object : objects)
            Object::DestroyAndUnregister(object);
    }
    BENCHMARK(BM_IDToPointer)->Unit(benchmark::kMillisecond);

    // The run-time id's cost over the registration of the object under it.
    void BM_RunTimeIDAssignment(benchmark::State& state)
    {
        StartObjectModelOnce();
        std::vector<Object*> objects(kCount);
        std::vector<int32_t> ids(kCount);
        const auto make = [&](bool givenIDs) {
            for (int i = 0; i < kCount; ++i)
                objects[i] = Object::CreateOfType(BareObject::GetTypeInfo(), &BareObject::GetTypeInfo(), givenIDs ? ids[i] : 0,
                                                  MemLabelId::BaseObject, kCreateObjectDefault);
        };
        const auto destroy = [&] {
            for (Object* object : objects)
                Object::DestroyAndUnregister(object);
        };
        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            engine += NanosecondsPerRound([&] { make(false); }, 1);
            destroy();
            for (int32_t& id : ids)
                id = AllocateNextLowestInstanceID();
            reference += NanosecondsPerRound([&] { make(true); }, 1);
            destroy();
        }
        state.counters["ours_ns"] = engine / state.iterations() / kCount;
        state.counters["reference_ns"] = reference / state.iterations() / kCount;
        state.counters["ratio"] = engine / reference;
    }
    BENCHMARK(BM_RunTimeIDAssignment)->Unit(benchmark::kMillisecond);

    void BM_BehaviourUpdateDispatch(benchmark::State& state)
    {
        StartObjectModelOnce();
        GameObject* host = New<GameObject>();
        std::vector<CountingBehaviour*> behaviours;
        for (int i = 0; i < kCount; ++i)
        {
            behaviours.push_back(New<CountingBehaviour>());
            host->AppendComponent(*behaviours.back());
        }
        host->Activate();
        std::vector<std::unique_ptr<PlainUpdatable>> plain;
        for (int i = 0; i < kCount; ++i)
            plain.push_back(std::make_unique<PlainUpdatable>());

        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            engine += NanosecondsPerRound([] { GetBehaviourManager()->Update(); }, 10);
            reference += NanosecondsPerRound([&] {
                for (auto& updatable : plain)
                    updatable->Update();
            }, 10);
        }
        state.counters["ours_ns"] = engine / state.iterations() / kCount;
        state.counters["reference_ns"] = reference / state.iterations() / kCount;
        state.counters["ratio"] = engine / reference;
        host->Deactivate(0);
        for (CountingBehaviour* behaviour : behaviours)
            Object::DestroyAndUnregister(behaviour);
        Object::DestroyAndUnregister(host);
    }
    BENCHMARK(BM_BehaviourUpdateDispatch)->Unit(benchmark::kMillisecond);

    // Takes its game object's last component off when it is deactivated.
    class TrimmingComponent : public Zeroza::Component
    {
        VISTREL_CLASS(TrimmingComponent, Zeroza::Component)
    public:
        explicit TrimmingComponent(MemLabelId label) : Zeroza::Component(label) {}
        void Deactivate(int32_t) override
        {
            GameObject* host = GetGameObjectPtr();
            if (!trims || host->GetComponentCount() < 2)
                return;
            taken = host->ComponentAt(host->GetComponentCount() - 1);
            host->EraseComponentAt(host->GetComponentCount() - 1, false);
        }
        bool trims = false;
        Zeroza::Component* taken = nullptr;
    };

    void BM_DeactivationWalkAfterAChange(benchmark::State& state)
    {
        StartObjectModelOnce();
        const int count = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            state.PauseTiming();
            GameObject* host = New<GameObject>();
            std::vector<TrimmingComponent*> components;
            for (int i = 0; i < count; ++i)
            {
                components.push_back(New<TrimmingComponent>());
                host->AppendComponent(*components.back());
            }
            components.front()->trims = true;
            host->Activate();
            state.ResumeTiming();
            host->Deactivate(0);
            state.PauseTiming();
            Object::DestroyAndUnregister(components.front()->taken);
            while (host->GetComponentCount() > 0)
            {
                Zeroza::Component* component = host->ComponentAt(host->GetComponentCount() - 1);
                host->EraseComponentAt(host->GetComponentCount() - 1, false);
                Object::DestroyAndUnregister(component);
            }
            Object::DestroyAndUnregister(host);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
    // Few rounds: making the game object costs more than the walk.
    BENCHMARK(BM_DeactivationWalkAfterAChange)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(3)->Unit(benchmark::kMillisecond);

    // A game object built of `count` components added one by one, as a
    // script's AddComponent calls do, against pushing them to a plain vector.
    void BM_AppendManyComponents(benchmark::State& state)
    {
        StartObjectModelOnce();
        const int count = static_cast<int>(state.range(0));
        std::vector<Zeroza::Component*> components;
        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            GameObject* host = New<GameObject>();
            components.clear();
            for (int i = 0; i < count; ++i)
                components.push_back(New<TrimmingComponent>());
            state.ResumeTiming();
            engine += NanosecondsPerRound([&] {
                for (Zeroza::Component* component : components)
                    host->AppendComponent(*component);
            }, 1);
            reference += NanosecondsPerRound([&] {
                std::vector<Zeroza::Component*> plain;
                for (Zeroza::Component* component : components)
                    plain.push_back(component);
                benchmark::DoNotOptimize(plain.data());
            }, 1);
            state.PauseTiming();
            while (host->GetComponentCount() > 0)
            {
                Zeroza::Component* component = host->ComponentAt(host->GetComponentCount() - 1);
                host->EraseComponentAt(host->GetComponentCount() - 1, false);
                Object::DestroyAndUnregister(component);
            }
            Object::DestroyAndUnregister(host);
            state.ResumeTiming();
        }
        state.counters["ours_ns"] = engine / state.iterations() / count;
        state.counters["reference_ns"] = reference / state.iterations() / count;
        state.counters["ratio"] = engine / reference;
    }
    BENCHMARK(BM_AppendManyComponents)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(3)->Unit(benchmark::kMillisecond);

    // Destroys another game object when told it is about to be removed.
    class DestroyingComponent : public Zeroza::Component
    {
        VISTREL_CLASS(DestroyingComponent, Zeroza::Component)
    public:
        explicit DestroyingComponent(MemLabelId label) : Zeroza::Component(label) {}
        void BeforeRemove() override { DestroyObjectWithChecks(target, 0); }
        Object* target = nullptr;
    };

    // The destroy of the last game object of a chain `range(0)` deep whose
    // kDestroyers components each destroy another game object while it is
    // told: each of those destroys asks whether it would free what is still
    // being told, against the same with the game object a root. The other game
    // objects have no Transform, or, as in a loaded scene, are roots with one
    // and the chain has its hierarchy.
    constexpr int kDestroyers = 1000;

    GameObject* NewGameObjectWithTransform()
    {
        GameObject* gameObject = New<GameObject>();
        gameObject->Reset();
        gameObject->InsertTransformFirst(*New<Transform>());
        return gameObject;
    }

    double DestroyWhileTellingNanoseconds(int depth, bool inScene)
    {
        std::vector<GameObject*> chain;
        for (int i = 0; i < depth; ++i)
        {
            GameObject* gameObject = NewGameObjectWithTransform();
            if (!chain.empty())
                gameObject->GetTransform()->SetParent(chain.back()->GetTransform());
            chain.push_back(gameObject);
        }
        if (inScene)
            chain.front()->GetTransform()->EnsureHierarchy();
        GameObject* leaf = chain.back();
        for (int i = 0; i < kDestroyers; ++i)
        {
            auto* destroyer = New<DestroyingComponent>();
            destroyer->target = inScene ? NewGameObjectWithTransform() : New<GameObject>();
            leaf->AppendComponent(*destroyer);
        }
        const double nanoseconds = NanosecondsPerRound([&] { DestroyObjectWithChecks(leaf, 0); }, 1);
        if (chain.front() != leaf)
            DestroyObjectWithChecks(chain.front(), 0);
        return nanoseconds;
    }

    void DestroysWhileTelling(benchmark::State& state, bool inScene)
    {
        StartObjectModelOnce();
        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            engine += DestroyWhileTellingNanoseconds(static_cast<int>(state.range(0)), inScene);
            reference += DestroyWhileTellingNanoseconds(1, inScene);
        }
        state.counters["ours_ns"] = engine / state.iterations() / kDestroyers;
        state.counters["reference_ns"] = reference / state.iterations() / kDestroyers;
        state.counters["ratio"] = engine / reference;
    }

    void BM_DestroysWhileTellingADeepObject(benchmark::State& state) { DestroysWhileTelling(state, false); }
    BENCHMARK(BM_DestroysWhileTellingADeepObject)->Arg(100)->Arg(1000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond);

    void BM_DestroysOfRootsWhileTellingADeepObjectInAScene(benchmark::State& state) { DestroysWhileTelling(state, true); }
    BENCHMARK(BM_DestroysOfRootsWhileTellingADeepObjectInAScene)->Arg(100)->Arg(1000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond);

    // A level of kLevelObjects game objects, each stored before its transform:
    // one chain, or as many roots.
    constexpr int kLevelObjects = 2000;

    std::string WriteLevel(bool chain)
    {
        const std::string path = (TestProcessFolder() / (chain ? "level-chain" : "level-roots")).string();
        std::vector<GameObject*> gameObjects;
        {
            PersistentManager writer;
            int64_t localID = 1;
            for (int i = 0; i < kLevelObjects; ++i)
            {
                GameObject* gameObject = New<GameObject>();
                gameObject->Reset();
                gameObject->InsertTransformFirst(*New<Transform>());
                if (chain && !gameObjects.empty())
                    gameObject->GetTransform()->SetParent(gameObjects.back()->GetTransform());
                gameObjects.push_back(gameObject);
                writer.MakeObjectPersistent(*gameObject, path.c_str(), localID++);
                writer.MakeObjectPersistent(*gameObject->GetTransform(), path.c_str(), localID++);
            }
            writer.WriteFile(path.c_str());
        }
        for (auto gameObject = gameObjects.rbegin(); gameObject != gameObjects.rend(); ++gameObject)
        {
            Object::DestroyAndUnregister((*gameObject)->GetTransform());
            Object::DestroyAndUnregister(*gameObject);
        }
        return path;
    }

    // Nanoseconds from the start of a batched read of the level on a loading
    // thread to the end of its first batch: how long the main thread's
    // registration of what is read may wait for it.
    double FirstBatchNanoseconds(const std::string& path)
    {
        struct Timing
        {
            std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            double firstBatch = -1;
        } timing;
        std::thread loader([&] {
            GetPersistentManager().LoadFileInBatches(path.c_str(), 64, [](void* user) {
                auto& timing = *static_cast<Timing*>(user);
                if (timing.firstBatch < 0)
                    timing.firstBatch = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - timing.start).count();
            }, &timing);
        });
        loader.join();
        dynamic_array<int32_t> loaded(MemLabelId::TempAlloc);
        dynamic_array<Object*> objects(MemLabelId::TempAlloc);
        GetPersistentManager().IntegrateSceneObjects(path.c_str(), loaded, objects);
        for (int32_t id : loaded)
        {
            if (auto* gameObject = dynamic_cast<GameObject*>(Object::IDToPointer(id)))
                gameObject->Deactivate(0);
        }
        for (size_t i = loaded.size(); i-- > 0;)
            Object::DestroyByInstanceID(loaded[i]);
        return timing.firstBatch;
    }

    void BM_LevelChainFirstBatch(benchmark::State& state)
    {
        StartObjectModelOnce();
        const std::string chain = WriteLevel(true);
        const std::string roots = WriteLevel(false);
        double engine = 0, reference = 0;
        for (auto _ : state)
        {
            engine += FirstBatchNanoseconds(chain);
            reference += FirstBatchNanoseconds(roots);
        }
        state.counters["ours_ns"] = engine / state.iterations();
        state.counters["reference_ns"] = reference / state.iterations();
        state.counters["ratio"] = engine / reference;
        ::unlink(chain.c_str());
        ::unlink(roots.c_str());
    }
    BENCHMARK(BM_LevelChainFirstBatch)->Unit(benchmark::kMillisecond);
}

VISTREL_IMPLEMENT_CLASS(CountingBehaviour, 900900, {});
VISTREL_IMPLEMENT_CLASS(BareObject, 900901, {});
VISTREL_IMPLEMENT_CLASS(TrimmingComponent, 900902, {});
VISTREL_IMPLEMENT_CLASS(DestroyingComponent, 900903, {});

BENCHMARK_MAIN();
