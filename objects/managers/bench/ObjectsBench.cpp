#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/types/ObjectModelStartup.h"

// Instance-id lookups against std::unordered_map, and the behaviour manager's
// per-behaviour update dispatch against a plain vector of virtual calls, each
// reported with "ratio": the engine's time divided by the plain version's.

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
}

VISTREL_IMPLEMENT_CLASS(CountingBehaviour, 900900, {});

BENCHMARK_MAIN();
