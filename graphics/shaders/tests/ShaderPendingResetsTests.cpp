// Pending resets of shaders whose passes failed to draw, drained by the player
// loop each frame, variants removed by selection, a new read on a loading
// thread and shader destruction: none frees programs that commands recorded
// for the render thread still name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPendingResets.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/PassRejectingShaderTest.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "graphics/shaders/tests/PerMaterialBufferProgram.h"
#include "graphics/shaders/tests/RunnableShaderPasses.h"
#include "scripting/playerloop/PlayerLoop.h"

namespace
{
using ShaderPendingResetTest = PassRejectingShaderTest;

// Only the shaders' step fills the loop; every other cell is put back afterwards.
class ShaderPlayerLoopStepTest : public ShaderPendingResetTest
{
protected:
    void SetUp() override
    {
        ShaderPendingResetTest::SetUp();
        std::copy(std::begin(PlayerLoopStepFunctions), std::end(PlayerLoopStepFunctions), m_SavedCells);
        std::fill(std::begin(PlayerLoopStepFunctions), std::end(PlayerLoopStepFunctions), nullptr);
        CleanupPlayerLoop();
    }
    void TearDown() override
    {
        CleanupPlayerLoop();
        std::copy(std::begin(m_SavedCells), std::end(m_SavedCells), PlayerLoopStepFunctions);
        ShaderPendingResetTest::TearDown();
    }
    static void Frame()
    {
        ApplyPendingPlayerLoop();
        PlayerLoop();
    }

private:
    PlayerLoopStepFunction m_SavedCells[kPlayerLoopStepCount] = {};
};
} // namespace

TEST_F(ShaderPlayerLoopStepTest, EachFrameResetsTheShadersQueuedSinceTheLastOne)
{
    RegisterShaderPlayerLoopSteps();
    ASSERT_NE(PlayerLoopStepFunctions[kPlayerLoopStep_PostLateUpdate_ShaderHandleErrors], nullptr);
    Shader& shader = LoadOnePassShader();

    s_RejectPassA = true;
    Frame();
    EXPECT_TRUE(shader.IsSupported()) << "nothing was queued";

    Shader::QueueForPendingReset(&shader);
    Frame();
    EXPECT_FALSE(shader.IsSupported()) << "its only pass cannot run";
}

// Removing subshaders changes what the shader as a whole can batch: here its
// only batchable subshader goes and the other stays.
TEST_F(ShaderPendingResetTest, APartialResetAnalysesTheRemainingProgramsForBatching)
{
    SerializedShader parsed = Named("Test/Batching", {SubShaderOf({NormalPass("A")}), SubShaderOf({NormalPass("B")})});
    SerializedProperty color;
    color.m_Name = "_Color";
    parsed.m_PropInfo.m_Props.push_back(color);
    Shader& shader = Load(parsed);
    GivePerMaterialBufferProgram(shader, {{"_Color", 4}});
    ASSERT_TRUE(shader.IsSRPBatcherCompatible());

    s_RejectPassA = true;
    Shader::QueueForPendingReset(&shader);
    Shader::ProcessPendingResets();
    ASSERT_TRUE(shader.IsSupported());
    ASSERT_EQ(shader.GetRuntimeShader()->subShaders.size(), 1u);
    EXPECT_FALSE(shader.IsSRPBatcherCompatible());
    EXPECT_TRUE(shader.GetBatchingData().perMaterialLayout.empty()) << "no buffer laid out for the programs gone";
}

namespace
{
// Counts the waits for the render thread that resets begin with.
class FenceCountingDevice : public PassRecordingDevice
{
public:
    GfxCpuFence InsertCPUFence() override
    {
        ++fences;
        return 0;
    }
    int32_t fences = 0;
};
} // namespace

// Under jobified rendering a pass whose every variant fails keeps them all; the
// reset its draws queue removes nothing, and the next frames' draws of that
// pass fail the same way: they queue no reset, so no frame waits for the jobs
// and the render thread, until a variant changes.
TEST_F(ShaderPendingResetTest, AResetThatRemovedNothingIsNotQueuedAgainForTheSameFailure)
{
    struct Case
    {
        const char* what;
        int32_t mode;
        bool nativeJobsDisabled;
    };
    const Case cases[] = {
        {"graphics jobs", kGfxThreadingModeLegacyGraphicsJobs, false},
        {"native graphics jobs turned off", kGfxThreadingModeNativeGraphicsJobs, true},
    };
    const int32_t savedMode = GetGfxThreadingMode();
    const bool savedDisabled = GetGraphicsCaps().disableNativeGraphicsJobs;
    SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
    FenceCountingDevice device;
    CurrentGfxDeviceScope current(device);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SetGfxThreadingMode(c.mode);
        GetGraphicsCaps().disableNativeGraphicsJobs = c.nativeJobsDisabled;
        Shader& shader = LoadOnePassShader();
        MakeShaderPassesRunnable(shader);
        ShaderPass& pass = *shader.GetRuntimeShader()->subShaders[0]->passes[0].pass;
        const LocalKeywordSpace& space = shader.GetKeywordSpace();
        ShaderProgram* failing = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, space);
        failing->SetLastGpuProgramType(kGpuProgramMetalVertex);
        const uint8_t code[4] = {0, 0, 0, 0};
        failing->AddSubProgram(VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader),
                               LocalKeywordState(space, MemLabelId::Shader));
        pass.state.SetStageProgram(1, failing);
        const LocalKeywordState none(space, MemLabelId::Shader);

        std::vector<int32_t> waits;
        LogCapture log;
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            PassProgramSelection selection;
            EXPECT_EQ(SelectPassPrograms(pass.state, &shader, none, selection), kPassSelectionDrawNothing);
            device.fences = 0;
            Shader::ProcessPendingResets();
            waits.push_back(device.fences);
        }
        EXPECT_EQ(waits, (std::vector<int32_t>{1, 0, 0})) << "only the first frame's reset waits";
        EXPECT_EQ(log.Count("because jobified rendering is enabled the ShaderProgram can not be removed"), 3) << "one warning per draw";
        EXPECT_TRUE(shader.IsSupported());

        // Another variant generation: the failure may be another one, so it is queued once more.
        AdvanceVariantGeneration();
        PassProgramSelection selection;
        EXPECT_EQ(SelectPassPrograms(pass.state, &shader, none, selection), kPassSelectionDrawNothing);
        device.fences = 0;
        Shader::ProcessPendingResets();
        EXPECT_EQ(device.fences, 1);
    }
    SetGfxThreadingMode(savedMode);
    GetGraphicsCaps().disableNativeGraphicsJobs = savedDisabled;
    SetCreateGpuProgramMetalHook(nullptr);
}

// Reads every program a replayed binding names, as a device binding them
// would; while held, a binding waits before it reads, as a render thread
// behind the main thread does. Outside the unnamed namespace: the library
// checks its type.
class ProgramReadingDevice : public PassRecordingDevice
{
public:
    void SetShadersMainThread(const GfxProgramStages& stages) override
    {
        {
            std::unique_lock<std::mutex> lock(m_GateMutex);
            m_GateOpened.wait(lock, [this] { return !m_Held; });
        }
        for (const GpuProgram* program : stages.programs)
            if (program != nullptr)
                kinds += program->GetKind();
        PassRecordingDevice::SetShadersMainThread(stages);
    }
    void DestroyGpuProgram(GpuProgram* program) override
    {
        ++destroyed;
        PassRecordingDevice::DestroyGpuProgram(program);
    }
    void Hold(bool held)
    {
        {
            std::lock_guard<std::mutex> lock(m_GateMutex);
            m_Held = held;
        }
        m_GateOpened.notify_all();
    }
    int32_t kinds = 0;
    int32_t destroyed = 0;

private:
    std::mutex m_GateMutex;
    std::condition_variable m_GateOpened;
    bool m_Held = false;
};

namespace
{

// A client over the reading device in the test's threading mode, as the
// thread's device; the reading device is the real one programs are freed on.
class ShaderPendingResetThreadingTest : public ShaderPendingResetTest, public testing::WithParamInterface<int32_t>
{
protected:
    void SetUp() override
    {
        ShaderPendingResetTest::SetUp();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        m_SavedMode = GetGfxThreadingMode();
        SetGfxThreadingMode(GetParam());
        const bool threaded = GetParam() == kGfxThreadingModeClientThreaded;
        m_Client = new GfxDeviceClient(threaded, GfxDeviceClient::kWorkerStreamSize);
        m_Client->SetRealDevice(&m_Device);
        if (threaded)
        {
            m_Client->GetWorker().StartGfxDeviceWorkerThread();
            m_Client->AcquireThreadOwnership();
            m_Client->ReleaseThreadOwnership();
        }
        SetGfxDevice(m_Client);
    }
    void TearDown() override
    {
        // A test stopped early leaves no binding waiting.
        m_Device.Hold(false);
        SetGfxDevice(&m_Device);
        // The client's worker would destroy the real device it serves.
        SetRealGfxDevice(nullptr);
        delete m_Client;
        SetRealGfxDevice(&m_Device);
        SetGfxThreadingMode(m_SavedMode);
        SetCreateGpuProgramMetalHook(nullptr);
        ShaderPendingResetTest::TearDown();
    }
    // Binds the pass's programs through the client: a command the render
    // thread has not replayed yet.
    void BindPassPrograms(Shader& shader, ShaderPass& pass)
    {
        GfxProgramStages stages;
        for (int32_t stage : {1, 2})
            stages.programs[stage] = GetSubProgram(*pass.state.programs[stage], 0, &shader)->GetGpuProgram();
        ASSERT_NE(stages.programs[1], nullptr);
        m_Client->SetShadersMainThread(stages);
    }

    // A client without a render thread binds at once.
    void HoldRenderThread() { m_Device.Hold(GetParam() == kGfxThreadingModeClientThreaded); }

    ProgramReadingDevice m_Device;
    CurrentGfxDeviceScope m_Real{m_Device};
    GfxDeviceClient* m_Client = nullptr;

private:
    int32_t m_SavedMode = 0;
};
} // namespace

TEST_P(ShaderPendingResetThreadingTest, AResetWaitsForTheCommandsThatNameTheProgramsItFrees)
{
    struct Case
    {
        const char* what;
        std::vector<SerializedPass> passes;
        bool supportedAfter;
    };
    const Case cases[] = {
        {"the shader's only pass", {NormalPass("A", {{"LightMode", "ForwardBase"}})}, false},
        {"one pass of two", {NormalPass("B", {{"LightMode", "ForwardBase"}}), NormalPass("A", {{"LightMode", "ShadowCaster"}})}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        s_RejectPassA = false;
        Shader& shader = Load(Named("Test/Reset", {SubShaderOf(c.passes)}));
        MakeShaderPassesRunnable(shader);
        ShaderPass* failed = nullptr;
        for (SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            if (entry.pass->name == "A")
                failed = entry.pass;
        ASSERT_NE(failed, nullptr);
        BindPassPrograms(shader, *failed);

        s_RejectPassA = true;
        Shader::QueueForPendingReset(&shader);
        Shader::ProcessPendingResets();
        m_Client->FinishCommands();
        EXPECT_EQ(shader.IsSupported(), c.supportedAfter);
        EXPECT_EQ(shader.GetRuntimeShader()->subShaders[0]->passes.size(), c.supportedAfter ? 1u : 0u);
    }
}

// Selection drops the variants of keywords a stage cannot run, mid-frame: the
// bindings recorded before still name them until the next frame step.
TEST_P(ShaderPendingResetThreadingTest, VariantsSelectionRemovesOutliveTheCommandsThatNameThem)
{
    LocalKeywordSpace space(MemLabelId::Shader);
    const uint16_t fog = space.AddKeyword("FOG", true, false);
    const uint16_t skin = space.AddKeyword("SKIN", true, false);
    auto keywords = [&](std::initializer_list<uint16_t> enabled) {
        LocalKeywordState state(space, MemLabelId::Shader);
        for (uint16_t keyword : enabled)
            state.Enable(keyword);
        return state;
    };
    struct Variant
    {
        LocalKeywordState keywords;
        bool runs;
    };
    auto program = [&](int32_t stage, std::initializer_list<Variant> variants) {
        ShaderProgram* made = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, int32_t(variants.size()), space);
        made->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
        for (const Variant& variant : variants)
        {
            const uint8_t code[4] = {uint8_t(variant.runs ? 1 : 0), 1, 0, 0};
            ShaderSubProgram* sub = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader);
            sub->GetLayout().vertexInputMask = stage == 1 ? 0x5 : -1;
            made->AddSubProgram(sub, variant.keywords);
        }
        return made;
    };
    ShaderPass* pass = VISTREL_NEW(ShaderPass, MemLabelId::Shader)(MemLabelId::Shader, kShaderPassKindNormal);
    pass->state.SetStageProgram(1, program(1, {{keywords({}), true}, {keywords({fog}), true}}));
    pass->state.SetStageProgram(2, program(2, {{keywords({}), true}, {keywords({fog}), false}, {keywords({fog, skin}), true}}));
    const ShaderProgram& vertex = *pass->state.programs[1];

    // FOG SKIN draws with the vertex FOG variant...
    PassProgramSelection drawn;
    ASSERT_EQ(SelectPassPrograms(pass->state, nullptr, keywords({fog, skin}), drawn), kPassSelectionUsePrograms);
    ASSERT_EQ(drawn.programs[1], vertex.GetSubProgram(1));
    GfxProgramStages stages;
    for (int32_t stage : {1, 2})
        stages.programs[stage] = drawn.programs[stage]->GetGpuProgram();
    HoldRenderThread();
    m_Client->SetShadersMainThread(stages);
    // ...then FOG alone meets the fragment variant that cannot run, and FOG goes from both stages.
    PassProgramSelection next;
    EXPECT_EQ(SelectPassPrograms(pass->state, nullptr, keywords({fog}), next), kPassSelectionUsePrograms);
    EXPECT_EQ(vertex.GetVariantCount(), 1);

    // The replayed binding reads the removed vertex program: ASan reports it freed.
    m_Device.Hold(false);
    m_Client->FinishCommands();
    EXPECT_EQ(m_Device.kinds, 2);
    EXPECT_EQ(m_Device.destroyed, 0);
    Shader::ProcessPendingResets();
    EXPECT_EQ(m_Device.destroyed, 2) << "the frame step frees both removed variants";
    ReleaseShaderPass(pass);
}

// A read on a loading thread replaces a built runtime shader while bindings
// recorded for the render thread still name its programs.
TEST_P(ShaderPendingResetThreadingTest, ANewReadOnALoadingThreadKeepsTheProgramsRecordedCommandsName)
{
    Shader& shader = LoadOnePassShader();
    MakeShaderPassesRunnable(shader);
    HoldRenderThread();
    BindPassPrograms(shader, *shader.GetRuntimeShader()->subShaders[0]->passes[0].pass);

    const dynamic_array<uint8_t> bytes = BytesOf(Named("Test/Reread", {SubShaderOf({NormalPass("B")})}));
    bool read = false;
    std::thread loader([&] {
        read = ReadObject(bytes, shader);
        shader.AfterSerializedRead();
    });
    loader.join();
    ASSERT_TRUE(read);
    // The replayed binding reads the replaced programs: ASan reports freed ones.
    m_Device.Hold(false);
    m_Client->FinishCommands();
    EXPECT_EQ(m_Device.destroyed, 0);
    shader.AwakeFromLoad(0);
    EXPECT_STREQ(shader.GetName(), "Test/Reread");
    Shader::ProcessPendingResets();
    EXPECT_EQ(m_Device.destroyed, 2) << "the frame step frees the replaced runtime shader's programs";
}

INSTANTIATE_TEST_SUITE_P(ThreadingModes, ShaderPendingResetThreadingTest,
                         testing::Values(kGfxThreadingModeClientSingleThreaded, kGfxThreadingModeClientThreaded),
                         [](const testing::TestParamInfo<int32_t>& info) { return std::string("Mode") + std::to_string(info.param); });

using ShaderDestroyThreadingTest = ShaderPendingResetThreadingTest;

TEST_P(ShaderDestroyThreadingTest, DestroyingAShaderWaitsForTheCommandsThatNameItsPrograms)
{
    struct Case
    {
        const char* what;
        std::vector<SerializedPass> passes;
    };
    const Case cases[] = {
        {"the shader's only pass bound", {NormalPass("A", {{"LightMode", "ForwardBase"}})}},
        {"every pass of two bound", {NormalPass("A", {{"LightMode", "ForwardBase"}}), NormalPass("B", {{"LightMode", "ShadowCaster"}})}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Shader& shader = Load(Named("Test/Destroy", {SubShaderOf(c.passes)}));
        MakeShaderPassesRunnable(shader);
        for (SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
            BindPassPrograms(shader, *entry.pass);

        // The replayed bindings read the programs: ASan reports freed ones.
        Destroy(shader);
        m_Client->FinishCommands();
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadingModes, ShaderDestroyThreadingTest,
                         testing::Values(kGfxThreadingModeClientSingleThreaded, kGfxThreadingModeClientThreaded),
                         [](const testing::TestParamInfo<int32_t>& info) { return std::string("Mode") + std::to_string(info.param); });
