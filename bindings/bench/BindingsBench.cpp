/*
 * Times two internal calls, a raw texture upload with its apply and a component lookup, against
 * the native functions behind them. Each benchmark starts the core-module runtime, builds a native
 * object with a managed wrapper, resolves the internal call by name and checks once that it works
 * before timing anything. The benchmark loop times only the runtime route; both counters come from
 * separate MedianNanoseconds runs afterwards, over the same objects and inputs.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "bindings/textures/Texture2DScripting.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/bench/CoreModuleRuntime.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/ComponentQueries.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/fixture/CoreModule.h"

// Wrappers against the native calls they make, in one run: "ours_ns" is the
// call through the runtime's internal-call table, "reference_ns" the same native
// work called directly.

namespace
{
constexpr int32_t kWidth = 1280, kHeight = 720;
// 1280 * 720 * 4 is 3,686,400 bytes; the cast on the width makes the whole product size_t
// arithmetic.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

// The caller's Function type must match the registered native signature exactly, since the cast
// checks nothing. The const_cast is there because reinterpret_cast can't drop const.
template<typename Function>
Function InternalCall(const char* name)
{
    return reinterpret_cast<Function>(const_cast<void*>(rt::ResolveInternalCall(name)));
}

void BM_VideoFrameLoadAndApply(benchmark::State& state)
{
    StartCoreModuleRuntime();
    StubGfxDevice device;
    // Declared after the device, so it is destroyed first and the stub stays alive as long as it
    // is current.
    CurrentGfxDeviceScope current(device);
    ScriptingObjectPtr managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    auto create = InternalCall<bool (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, GraphicsFormat, uint32_t, void*)>(
        "ZerozaEngine.Texture2D::Internal_CreateImpl");
    if (!create(managed, kWidth, kHeight, 1, GetGraphicsFormatFromTextureFormat(4, false), kTextureCreateNoFill, nullptr))
    {
        state.SkipWithError("the texture was not created");
        return;
    }
    // The direct route needs the native texture itself, which the create call attached to the
    // managed object.
    auto* texture = static_cast<Texture2D*>(GetCachedPtrFromScriptingWrapper(managed));
    auto frame = rt::Array<uint8_t>::New(kFrameBytes);
    // Fills the frame with a varying byte pattern: index 37 gives 259, which is stored as 3.
    for (size_t i = 0; i < kFrameBytes; ++i)
        frame[static_cast<int64_t>(i)] = static_cast<uint8_t>(i * 7);

    auto load = InternalCall<bool (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("ZerozaEngine.Texture2D::LoadRawTextureDataImplArray");
    auto apply = InternalCall<void (*)(ScriptingObjectPtr, bool, bool)>("ZerozaEngine.Texture2D::ApplyImpl");
    const auto throughRuntime = [&] {
        benchmark::DoNotOptimize(load(managed, frame.get()));
        apply(managed, false, false);
    };
    // Does the same load and apply on the same texture and bytes, so the two counters differ only
    // by the route.
    const auto direct = [&] {
        benchmark::DoNotOptimize(Texture2DScripting::LoadRawTextureDataArray(*texture, frame.begin(), kFrameBytes));
        texture->Apply(false, false);
    };
    for (auto _ : state)
        throughRuntime();
    state.counters["ours_ns"] = MedianNanoseconds(throughRuntime, 20);
    state.counters["reference_ns"] = MedianNanoseconds(direct, 20);
    // Runs while the stub device is still current, because the locals are destroyed only after it.
    Object::DestroyAndUnregister(texture);
}
BENCHMARK(BM_VideoFrameLoadAndApply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetComponent(benchmark::State& state)
{
    StartCoreModuleRuntime();
    GameObject& gameObject = CreateGameObjectWithComponents("Queried", {"Transform"});
    ScriptingObjectPtr self = GetOrCreateScriptingWrapper(&gameObject);
    ScriptingObjectPtr type = ScriptingClassToSystemType(GetCoreScriptingClasses()->component);
    auto getComponent = InternalCall<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("ZerozaEngine.GameObject::GetComponent");
    // The type is tested first, so the call is not made with a null type.
    if (type == nullptr || getComponent(self, type) == nullptr)
    {
        state.SkipWithError("no component found through the wrapper");
        return;
    }
    const auto throughWrapper = [&] { benchmark::DoNotOptimize(getComponent(self, type)); };
    // The arguments are filled inside the lambda, so building them counts as part of the native
    // cost.
    const auto native = [&] {
        ScriptingGetComponentsArgs args;
        args.gameObject = &gameObject;
        args.type = type;
        args.single = true;
        args.includeInactive = true;
        args.elementTypeFromSearch = true;
        ScriptingExceptionPtr exception;
        benchmark::DoNotOptimize(ScriptingGetComponentsOfType(args, exception));
    };
    for (auto _ : state)
        throughWrapper();
    state.counters["ours_ns"] = MedianNanoseconds(throughWrapper, 20000);
    state.counters["reference_ns"] = MedianNanoseconds(native, 20000);
}
BENCHMARK(BM_GetComponent);
}

BENCHMARK_MAIN();
