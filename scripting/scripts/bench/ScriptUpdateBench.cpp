#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/BehaviourManager.h"
#include "objects/types/ObjectModelStartup.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "sdk/runtime/fixture/CoreModule.h"

// One Update pass over 10,000 script components (the behaviour manager calling
// each component's hook, which calls the script's Update through the script
// method cache) in nanoseconds, with "ratio": its time divided
// by the time of 10,000 direct C++ virtual calls to an equally small Update, the
// floor native behaviours stand on.

namespace BenchScripts {
constinit rt::Image gBenchImage{"BenchScripts", "BenchScripts.dll"};

class Ticker : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(Ticker, ZerozaEngine::MonoBehaviour)

 public:
  void Update() { ++ticks; }
  int32_t ticks;
};
}  // namespace BenchScripts

RT_REFLECT(BenchScripts::Ticker) {
  b.Describe("BenchScripts", "Ticker", BenchScripts::gBenchImage, rt::kTypePublic);
  b.Field("ticks", &BenchScripts::Ticker::ticks);
  b.Method("Update", &BenchScripts::Ticker::Update);
}

// Outside the unnamed namespace and out of line, so the compiler can neither
// prove the object's class nor inline the call: the reference is a real call.
class NativeTicker
{
public:
    virtual ~NativeTicker() = default;
    __attribute__((noinline)) virtual void Update() { ++ticks; }
    int32_t ticks = 0;
};

namespace
{
    constexpr int kUpdateCalls = 50;
    constexpr int kComponents = 10000;
    constexpr int kPerGameObject = 100;

    std::vector<std::unique_ptr<NativeTicker>> s_NativeTickers;

    __attribute__((noinline)) void UpdateNativeTickers()
    {
        for (const std::unique_ptr<NativeTicker>& ticker : s_NativeTickers)
            ticker->Update();
        benchmark::ClobberMemory();
    }

    void UpdateScripts()
    {
        GetBehaviourManager()->Update();
    }

    template<typename T>
    T* NewObject()
    {
        return static_cast<T*>(
            Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }

    void StartEngine()
    {
        StartObjectModel();
        ScriptCallsAbortOnException = false;
        const char* argv[] = {""};
        InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv);
        dynamic_array<core::string> names;
        names.push_back(core::string("ZerozaEngine.CoreModule.dll"));
        names.push_back(core::string("BenchScripts.dll"));
        dynamic_array<int32_t> types;
        types.push_back(0);
        types.push_back(2);
        SetScriptingAssemblyList(names, types);
        static ScriptingAssemblies assemblies;
        OpenScriptingAssemblies(assemblies);
    }

    void MakeScriptComponents()
    {
        for (int created = 0; created < kComponents;)
        {
            GameObject* gameObject = NewObject<GameObject>();
            gameObject->Reset();
            gameObject->InsertTransformFirst(*NewObject<Transform>());
            for (int i = 0; i < kPerGameObject; ++i, ++created)
            {
                MonoBehaviour* behaviour = NewObject<MonoBehaviour>();
                behaviour->SetClass(BenchScripts::Ticker::StaticClass());
                gameObject->AppendComponent(*behaviour);
            }
            gameObject->Activate();
        }
        // The first pass runs Start; what is measured is the steady state.
        UpdateScripts();
    }


    void ScriptUpdate(benchmark::State& state)
    {
        for (auto _ : state)
            UpdateScripts();
        const double ours = MedianNanoseconds(&UpdateScripts, kUpdateCalls);
        const double reference = MedianNanoseconds(&UpdateNativeTickers, kUpdateCalls);
        state.counters["ours_ns"] = ours / kComponents;
        state.counters["reference_ns"] = reference / kComponents;
        state.counters["ratio"] = ours / reference;
    }

    void VirtualUpdate(benchmark::State& state)
    {
        for (auto _ : state)
            UpdateNativeTickers();
    }
}

BENCHMARK(ScriptUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(VirtualUpdate)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    StartEngine();
    MakeScriptComponents();
    for (int i = 0; i < kComponents; ++i)
        s_NativeTickers.push_back(std::make_unique<NativeTicker>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
