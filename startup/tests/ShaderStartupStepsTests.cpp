/*
 * Runs the startup hooks from GetEngineServiceHooks and GetPlayerServiceHooks by hand and checks
 * what they leave in process-wide state. The hooks take no arguments, so a case first puts its
 * device, manager, path or error shader where they look for it. The two shader cases bring up
 * ShaderModule and then the job system, run createShaderState and unloadGraphicsResources inside
 * that span, and tear down in reverse order. The time case needs none of this: it drives a
 * TimeManager from a fake clock and reads the vectors the hook writes into a stub device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/BuiltinTimeValues.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/ProgramSelectionScratch.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderModule.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/SubShaderSelection.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "scripting/playerloop/TimeManager.h"
#include "startup/EngineServiceHooks.h"
#include "startup/PlayerServiceHooks.h"

// ctest runs each case in a process of its own: the shader module, the job
// system and the global shader state made here stay private to it.

TEST(ShaderStartupSteps, GraphicsStartUpRecreatesTheShaderStateAndShutdownRemovesIt)
{
    ShaderModule::Initialize();
    JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    // The path does not exist, so loadBuiltinResources takes its missing-file branch; the message
    // checked below quotes this remapped path.
    GetPersistentManager().SetPathRemap("Library/zeroza default resources", "/nonexistent/zeroza default resources");
    // The LOD limit and the float property are leftovers for createShaderState to replace:
    // afterwards the limit must be INT32_MAX, not 300, and the property count 0, not 1.
    Shader::SetGlobalMaximumLOD(300);
    CreateGlobalShaderState()->SetFloat(FastPropertyName("_FromAnEarlierRun"), 0, 1.0f);
    const EngineServiceHooks& hooks = GetEngineServiceHooks();

    hooks.createShaderState();
    ASSERT_NE(GetProgramSelectionScratch(), nullptr);
    EXPECT_EQ(GetProgramSelectionScratch()->GetThreadCount(), 4u) << "two workers, the main and the render thread";
    EXPECT_EQ(Shader::GetGlobalMaximumLOD(), INT32_MAX);
    ASSERT_NE(GetGlobalShaderState(), nullptr);
    EXPECT_EQ(GetGlobalShaderState()->GetPropertyCount(), 0) << "a fresh global sheet";

    {
        LogCapture log;
        hooks.loadBuiltinResources();
        EXPECT_TRUE(log.Contains("No builtin resources: '/nonexistent/zeroza default resources' does not exist."));
        EXPECT_EQ(Shader::GetErrorShader(), nullptr);
        EXPECT_EQ(Shader::GetErrorRuntimeShader(), nullptr) << "shaders start without a runtime shader";
        // Looked up while the log is still captured: a null result alone could also come from an
        // empty finder slot, and only the log tells the two apart.
        EXPECT_EQ(FindBuiltinResourceForGraphics(Shader::GetTypeInfo(), "Internal-ErrorShader.shader"), nullptr);
        EXPECT_FALSE(log.Contains("the builtin resources are not registered")) << "the slot is filled, the resource is missing";
    }

    hooks.unloadGraphicsResources();
    EXPECT_EQ(GetProgramSelectionScratch(), nullptr);
    EXPECT_EQ(GetGlobalShaderState(), nullptr);
    hooks.createShaderState(); // graphics can start again
    EXPECT_NE(GetGlobalShaderState(), nullptr);
    hooks.unloadGraphicsResources();

    GetPersistentManager().SetPathRemap("Library/zeroza default resources", "");
    JobSystem::Shutdown();
    ShaderModule::Cleanup();
}

namespace
{
// Writes the waits for the render thread and the programs it destroys, in order.
class ShutdownOrderDevice : public StubGfxDevice
{
public:
    ShutdownOrderDevice() { m_Renderer = kGfxRendererMetal; }
    // The same value serves for every fence, since the test looks at when a wait happens and not
    // at which fence it names.
    GfxCpuFence InsertCPUFence() override { return 1; }
    void WaitOnCPUFence(GfxCpuFence) override { calls.push_back("wait"); }
    void DestroyGpuProgram(GpuProgram* program) override
    {
        // Recorded before the base class gets the program, so the trace adds to the destruction
        // and does not replace it.
        calls.push_back("destroy");
        StubGfxDevice::DestroyGpuProgram(program);
    }
    std::vector<std::string> calls;
};
} // namespace

// Shutting graphics down frees what commands recorded for the render thread may
// still name only once they are done: variants retired since the last frame
// step and the error shader's programs, on the device that made them.
TEST(ShaderStartupSteps, ShutdownWaitsForRecordedWorkThenFreesRetiredAndErrorShaderPrograms)
{
    ShaderModule::Initialize();
    JobSystem::CreateJobQueue("Job", "Worker", 2, true);
    ShutdownOrderDevice device;
    CurrentGfxDeviceScope current(device);
    // The mode is a global setting, independent of the device: the stub has no render thread, and
    // a wait is just an entry in calls.
    SetGfxThreadingMode(kGfxThreadingModeClientThreaded);
    SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    hooks.createShaderState();

    LocalKeywordSpace space(MemLabelId::Shader);
    ShaderProgramCreationRequest request;
    request.programType = kGpuProgramMetalVertex;
    RuntimeShader* error = CreateErrorRuntimeShader();
    ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    pass->state.SetStageProgram(1, SingleVariantProgram(1, space, 0));
    // Makes the GPU program now. A variant that never had one would leave the device nothing to
    // destroy, and the count of 2 below would fall short.
    ASSERT_NE(pass->state.programs[1]->GetSubProgram(0)->EnsureGpuProgram(request), nullptr);
    error->subShaders[0]->passes.push_back(SubShaderPassEntry{pass});
    Shader::SetErrorRuntimeShader(error);
    const uint8_t code[4] = {1, 0, 0, 0};
    ShaderSubProgram* removed = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader);
    ASSERT_NE(removed->EnsureGpuProgram(request), nullptr);
    // No frame step runs in this test, so the variant is still retired when graphics shuts down.
    // The test deletes neither it nor the error shader; both are left to the unload.
    RetireSubProgram(removed, MemLabelId::Shader);

    hooks.unloadGraphicsResources();
    EXPECT_FALSE(HasRetiredPrograms());
    EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "destroy"), 2) << "the retired variant and the error shader's";
    // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
    // Only the first entry is compared: "wait destroy destroy" passes, and so would a second wait
    // between the two.
    ASSERT_FALSE(device.calls.empty());
    EXPECT_EQ(device.calls.front(), "wait") << "nothing is freed before the render thread is done";

    SetCreateGpuProgramMetalHook(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    JobSystem::Shutdown();
    ShaderModule::Cleanup();
}

namespace
{
    // TimeManager is given a plain function as its clock, so the time it returns has to live
    // outside the test body.
    double s_Now = 0.0;
    double FakeClock() { return s_Now; }
}

TEST(ShaderStartupSteps, TheTimeSlotWritesTheTimeManagersCurrentTimeEachCall)
{
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    s_Now = 50.0;
    TimeManager time(MemLabelId::Default, &FakeClock);
    SetManagerInContext(ManagerContext::kTimeManager, &time);
    // Taken once and read after each call, so the hook has to write in place. The indexes 0, 1 and
    // 5 below count from kBuiltinVectorTime.
    const Vector4f* vectors = &device.GetTransformState().builtins.vectors[kBuiltinVectorTime];

    // The clock reads 50.1, 50.2, 50.45 and 50.5. The step of 0.25 is longer than the clamps'
    // upper bound of 0.2; the others lie inside the range.
    for (const double step : {0.1, 0.1, 0.25, 0.05})
    {
        s_Now += step;
        time.Update(s_Now);
        GetPlayerServiceHooks().setTimeShaderValues();
        const TimeRecord& active = time.GetActive();
        SCOPED_TRACE(testing::Message() << "time " << active.time);
        EXPECT_FLOAT_EQ(vectors[0].y, static_cast<float>(active.time));
        EXPECT_FLOAT_EQ(vectors[1].y, static_cast<float>(active.time) - active.delta);
        // A delta of 0.25 is expected as 0.2 and one of 0 as 0.005, while vectors[1].y above uses
        // the delta unclamped.
        EXPECT_FLOAT_EQ(vectors[5].x, std::clamp(active.delta, 0.005f, 0.2f));
        EXPECT_FLOAT_EQ(vectors[5].z, std::clamp(active.smoothDelta, 0.005f, 0.2f));
    }
    EXPECT_GT(vectors[0].y, 0.0f) << "the clock moved game time";
    // The manager is a local, so the context must let go of its address before the test returns.
    SetManagerInContext(ManagerContext::kTimeManager, nullptr);
}
