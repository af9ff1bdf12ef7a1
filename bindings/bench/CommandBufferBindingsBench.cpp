// 1,000 command-buffer commands recorded through the internal calls ("ours_ns")
// against the same commands recorded on the native buffer directly
// ("reference_ns"): global values, matrices, mesh draws, viewports and clears
// in a repeating mix, then the buffer cleared (target ratio <= 1.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/Material.h"
#include "objects/types/Object.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/bench/CoreModuleRuntime.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using Self = ScriptingObjectPtr;
// With five commands a turn this makes 200 turns; it has to stay a multiple of kMixLength, or the
// last turn would record more than the stated count.
constexpr int32_t kCommands = 1000;
constexpr int32_t kMixLength = 5;
// Odd, so the sorted results have one middle element, index 4.
constexpr int32_t kRounds = 9;

// The name string lives until the function returns, so its c_str is valid during the lookup. The
// cast checks nothing: Function has to match the native signature.
template<typename Function>
Function Resolve(const char* member)
{
    const std::string name = std::string("ZerozaEngine.Rendering.CommandBuffer::") + member;
    return reinterpret_cast<Function>(const_cast<void*>(rt::ResolveInternalCall(name.c_str())));
}

void BM_CommandBufferRecording(benchmark::State& state)
{
    StartCoreModuleRuntime();
    auto* mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    Material* material = Material::NewMaterialObject(MemLabelId::BaseObject);
    Self managedMesh = GetOrCreateScriptingWrapper(mesh);
    Self managedMaterial = GetOrCreateScriptingWrapper(material);
    if (managedMesh == nullptr || managedMaterial == nullptr)
    {
        state.SkipWithError("no managed mesh or material");
        return;
    }
    const auto initBuffer = Resolve<intptr_t (*)()>("InitBuffer");
    // Struct arguments of the "_Injected" calls go by pointer, while plain numbers go by value.
    const auto clear = Resolve<void (*)(Self)>("Clear");
    const auto setFloat = Resolve<void (*)(Self, int32_t, float)>("SetGlobalFloat");
    const auto setVector = Resolve<void (*)(Self, int32_t, const Vector4f*)>("SetGlobalVector_Injected");
    const auto setMatrix = Resolve<void (*)(Self, int32_t, const Matrix4x4f*)>("SetGlobalMatrix_Injected");
    const auto drawMesh = Resolve<void (*)(Self, Self, const Matrix4x4f*, Self, int32_t, int32_t, Self)>("Internal_DrawMesh_Injected");
    const auto setViewport = Resolve<void (*)(Self, const Rectf*)>("SetViewport_Injected");

    // A plain managed Object serves as the buffer's holder: the calls find the native buffer
    // through its cached pointer, which the next line sets from the integer InitBuffer returns.
    Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(managed, reinterpret_cast<void*>(initBuffer()));
    RenderingCommandBuffer& buffer = *static_cast<RenderingCommandBuffer*>(GetCachedPtrFromScriptingWrapper(managed));
    // A second native buffer, so neither side records into the storage the other has grown.
    RenderingCommandBuffer& direct = *RenderingCommandBuffer::Create();

    const Vector4f vector(1, 2, 3, 4);
    Matrix4x4f matrix;
    matrix.SetIdentity();
    const Rectf viewport{0, 0, 320, 180};
    const auto throughBindings = [&] {
        // The index runs 0, 5, 10 up to 995 and doubles as the property id, so each turn sets a
        // float, a vector and a matrix under the same id.
        for (int32_t i = 0; i < kCommands; i += kMixLength)
        {
            setFloat(managed, i, 0.5f);
            setVector(managed, i, &vector);
            setMatrix(managed, i, &matrix);
            drawMesh(managed, managedMesh, &matrix, managedMaterial, 0, 0, nullptr);
            setViewport(managed, &viewport);
        }
        // Emptying the buffer ends each run, so recordings don't pile up across runs and the cost
        // of clearing is counted on both sides.
        clear(managed);
    };
    const auto native = [&] {
        for (int32_t i = 0; i < kCommands; i += kMixLength)
        {
            direct.SetGlobalFloat(i, 0.5f);
            direct.SetGlobalVector(i, vector);
            direct.SetGlobalMatrix(i, matrix);
            direct.DrawMesh(mesh, matrix, material, 0, 0, nullptr);
            direct.SetViewport(viewport);
        }
        direct.Clear();
    };
    for (auto _ : state)
        throughBindings();
    // The sides take turns, so that a busy machine slows both alike.
    double ours[kRounds], reference[kRounds];
    for (int32_t round = 0; round < kRounds; ++round)
    {
        ours[round] = MedianNanoseconds(throughBindings, 100);
        reference[round] = MedianNanoseconds(native, 100);
    }
    // Sorting puts the median of the nine rounds at index 4, so a few disturbed rounds don't move
    // the result much.
    std::sort(ours, ours + kRounds);
    std::sort(reference, reference + kRounds);
    state.counters["ours_ns"] = ours[kRounds / 2];
    state.counters["reference_ns"] = reference[kRounds / 2];
    // Divides the two medians, so 1.3 means the bindings take 30 percent longer than direct
    // recording.
    state.counters["ratio_to_direct"] = state.counters["ours_ns"] / state.counters["reference_ns"];
    buffer.Release();
    direct.Release();
    Object::DestroyAndUnregister(material);
    Object::DestroyAndUnregister(mesh);
}
BENCHMARK(BM_CommandBufferRecording)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
