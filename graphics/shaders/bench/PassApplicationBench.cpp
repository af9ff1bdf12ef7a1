/*
 * Times one cached pass application two ways and reports the ratio: through ApplyShaderPass, and
 * as the bare device calls made with the programs and states which that application selects.
 * MeasureCachedApplication does the work for both benchmarks: it builds a two-stage pass, applies
 * it once untimed to fill a selection, then measures both sides with the same call count. The
 * benchmarks differ in the device, the program creation hook and the program code they supply.
 * Each must install its hook and make its device current before measuring, because creating
 * programs and states needs both.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

// Applying a pass whose state set is cached, with the keywords of the last
// draw, against the device calls that application makes, made directly with
// what it would pass ("ratio_to_device_calls", target <= 1.5): on the Metal
// stand-in, and on a device that only keeps what it is given.

namespace
{
constexpr int kCalls = 200000;

// Setters only store what they are given, so a direct call costs little more than the virtual
// dispatch. There is one object per kind of state: a second creation of that kind overwrites the
// first and returns the same address. The pointers stay valid as long as the device lives, so the
// device must outlive the pass that holds them.
class StateKeepingDevice : public StubGfxDevice
{
public:
    // The stage programs carry Metal program types and are made through the Metal creation hook,
    // so the device has to name Metal as its renderer.
    StateKeepingDevice() { m_Renderer = kGfxRendererMetal; }
    void SetBlendState(const DeviceBlendState* state) override { m_Blend = state; }
    void SetDepthState(const DeviceDepthState* state) override { m_Depth = state; }
    void SetRasterState(const DeviceRasterState* state) override { m_Raster = state; }
    void SetStencilState(const DeviceStencilState* state, int32_t ref) override { m_Stencil = state, m_Ref = ref; }
    void SetShadersMainThread(const GfxProgramStages& stages) override { m_Stages = stages; }
    void IncrementSetPassCalls() override { ++m_SetPasses; }
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override { return &(m_BlendObject = {state}); }
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override { return &(m_DepthObject = {state}); }
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override { return &(m_RasterObject = {state}); }
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override { return &(m_StencilObject = {state}); }

private:
    DeviceBlendState m_BlendObject;
    DeviceDepthState m_DepthObject;
    DeviceRasterState m_RasterObject;
    DeviceStencilState m_StencilObject;
    const DeviceBlendState* m_Blend = nullptr;
    const DeviceDepthState* m_Depth = nullptr;
    const DeviceRasterState* m_Raster = nullptr;
    const DeviceStencilState* m_Stencil = nullptr;
    int32_t m_Ref = 0;
    GfxProgramStages m_Stages;
    int64_t m_SetPasses = 0;
};

// Borrowed from the shared pointer in ApplyCachedPassOnMetal. The creation hook is a plain
// function pointer and can capture nothing, so the device reaches it through this global, which
// must be set before the hook is installed.
MTLDevice* g_Metal = nullptr;
GpuProgram* CreateMetalProgram(int32_t type, const void* blob, size_t size, const GpuProgramCreationData& data)
{
    return CreateGpuProgramMetal(type, blob, size, data, MetalProgramDeviceInfo{g_Metal});
}

const char* kShaders = R"(
#version 450
#pragma stage(vertex) benchVertex
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }

#pragma stage(fragment) benchFragment
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.5, 0.25, 1.0); }
)";

// Four variants, one per keyword; the code is a Metal program blob or four placeholder bytes.
ShaderProgram* MakeProgram(int32_t stage, const LocalKeywordSpace& space, bool metalCode)
{
    ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 4, space);
    program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
    std::vector<uint8_t> code{1, 2, 3, 4};
    if (metalCode)
        code = MakeProgramBlob(std::string(stage == 1 ? "benchVertex" : "benchFragment"), std::string(kShaders), kMetalProgramSeparateCounters);
    // Each state holds exactly one keyword, so a draw with one keyword enabled has an exact match:
    // keyword 2 alone matches the third variant added.
    for (uint16_t keyword = 0; keyword < 4; ++keyword)
    {
        LocalKeywordState keywords(space, MemLabelId::Shader);
        keywords.Enable(keyword);
        program->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code.data(), code.size(), MemLabelId::Shader), keywords);
    }
    return program;
}

// Times the application of a two-stage pass on `device` (the thread's device)
// and the device calls it makes, with the same arguments.
void MeasureCachedApplication(benchmark::State& state, GfxDevice& device, bool metalCode)
{
    InitPropertyNameTable();
    // The global keyword space outlives a single run, and both benchmarks come through here in one
    // process, so only the first to arrive creates it.
    if (GetGlobalShaderKeywordSpace() == nullptr)
        InitGlobalShaderKeywordSpace();
    LocalKeywordSpace space(MemLabelId::Shader);
    // MakeProgram enables keyword indexes 0 to 3, so the space needs at least four keywords before
    // the stage programs are built.
    for (const char* name : {"FOG", "SKIN", "RIM", "WIND"})
        space.AddKeyword(name, true, false);
    GlobalShaderState global(MemLabelId::Shader);
    ShaderPropertySheet sheet(MemLabelId::Shader);
    ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    pass->state.SetStageProgram(1, MakeProgram(1, space, metalCode));
    pass->state.SetStageProgram(2, MakeProgram(2, space, metalCode));
    // The global set is made first and the material's second, which is why the reference side
    // reads its states from deviceStates[1] below. Swapping the two calls would make it pass the
    // wrong set.
    pass->state.EnsureDeviceStates(0, global, global);
    // A material's set besides the global one, as a drawn pass has.
    pass->state.EnsureDeviceStates(1234, sheet, global);
    LocalKeywordState keywords(space, MemLabelId::Shader);
    keywords.Enable(2);

    PassProgramSelection selection;
    // This untimed application does the first-time work and records the chosen programs. A result
    // of -1 alone does not count as failure here: the run is skipped only if no vertex program was
    // selected either.
    if (ApplyShaderPass(*pass, 1234, sheet, global, keywords, nullptr, 0, 0, nullptr, &selection, nullptr) == -1 &&
        selection.programs[1] == nullptr)
        state.SkipWithError("the pass cannot be drawn");
    // The reference side starts from finished stages, so its time holds no variant selection. A
    // stage without a selected program is passed as null.
    GfxProgramStages stages;
    for (int32_t stage : {1, 2})
        stages.programs[stage] = selection.programs[stage] != nullptr ? selection.programs[stage]->GetGpuProgram() : nullptr;
    const PassDeviceStateSet& set = pass->state.deviceStates[1];

    auto apply = [&] { benchmark::DoNotOptimize(ApplyShaderPass(*pass, 1234, sheet, global, keywords, nullptr, 0, 0, nullptr, nullptr, nullptr)); };
    // Uses the same arguments on every call, with 0 as the stencil reference. The clobber at the
    // end makes the compiler treat the stored state as read, so that the inlined setters are not
    // dropped.
    auto deviceCalls = [&] {
        device.IncrementSetPassCalls();
        SetGfxProgramStages(device, stages);
        device.SetBlendState(set.blend);
        device.SetDepthState(set.depth);
        device.SetRasterState(set.raster);
        device.SetStencilState(set.stencil, 0);
        benchmark::ClobberMemory();
    };
    for (auto _ : state)
        apply();
    // The loop above feeds the framework's own timing, while the counters come from these two
    // medians, taken one after the other with equal call counts. With 30 ns for the application
    // and 20 ns for the device calls the ratio is 1.5, just on the target.
    const double ours = MedianNanoseconds(apply, kCalls);
    const double reference = MedianNanoseconds(deviceCalls, kCalls);
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = reference;
    state.counters["ratio_to_device_calls"] = ours / reference;
    // Released here, while the caller's device is still alive and current, since the pass holds
    // programs and states made by that device.
    ReleaseShaderPass(pass);
}

// The Metal stand-in: the device the engine draws with here.
void ApplyCachedPassOnMetal(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    g_Metal = metal.get();
    SetCreateGpuProgramMetalHook(&CreateMetalProgram);
    {
        // The inner block ends the scope and the device before the hook is cleared and the current
        // device reset. FinishCommands runs first, so no commands are left open when the device
        // goes.
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        CurrentGfxDeviceScope scope(device);
        MeasureCachedApplication(state, device, true);
        device.FinishCommands();
    }
    SetCreateGpuProgramMetalHook(nullptr);
    SetGfxDevice(nullptr);
}
BENCHMARK(ApplyCachedPassOnMetal);

// A device that only keeps what it is given: the least any device call costs.
void ApplyCachedPass(benchmark::State& state)
{
    // The code here is four placeholder bytes rather than a Metal blob, so the programs must come
    // from the tests' creation function and not from CreateMetalProgram.
    SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
    StateKeepingDevice device;
    CurrentGfxDeviceScope scope(device);
    MeasureCachedApplication(state, device, false);
    SetCreateGpuProgramMetalHook(nullptr);
}
BENCHMARK(ApplyCachedPass);
} // namespace

BENCHMARK_MAIN();
