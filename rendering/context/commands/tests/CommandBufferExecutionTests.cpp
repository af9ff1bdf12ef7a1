// Execution against a device that binds real surface records: targets and
// temporary textures, global values, restoration, and the messages of foreign
// streams and asynchronous queues.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/math/Rectf.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/textures/GPUFenceManager.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/GPUFenceManagerScope.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/gameobjects/DestroyObject.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/commands/CommandBufferExecution.h"
#include "rendering/context/commands/CommandKinds.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/renderers/BillboardCameraParams.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
// Each test records into one buffer, runs it with Execute and then reads the result from three
// places: the surfaces and built-in values of m_Device, the sheet and keywords of m_State, and the
// logged messages. The buffer and the render buffer manager live exactly as long as one test,
// while the global shader state may outlive it.
class CommandBufferExecutionTest : public RenderTextureTest
{
protected:
    CommandBufferExecutionTest()
    {
        RenderBufferManager::Create();
        // This has to be asked before the next line creates the state, as afterwards the pointer
        // no longer tells who made it. The destructor destroys the state only if there was none
        // here.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        m_State = CreateGlobalShaderState();
        // Messages quote the buffer's name, so the texts counted below contain "Frame".
        buffer->SetName("Frame");
        // Messages logged once are remembered beyond a single test. Without clearing them, a
        // warning that an earlier test already caused would be missing from this test's log.
        ClearLogMessageOnce();
    }
    ~CommandBufferExecutionTest() override
    {
        buffer->Release();
        // The pooled textures are given up while their manager still exists, and only then is the
        // manager destroyed.
        GetRenderBufferManager()->Cleanup();
        RenderBufferManager::Destroy();
        if (m_OwnsState)
            DestroyGlobalShaderState();
    }
    // By default the device is restored afterwards and temporaries go back when the execution
    // ends. A test that looks at the target the buffer bound has to pass keepState as true, and
    // one that inspects a temporary has to pass a shared list as well, which then holds it.
    void Execute(bool keepState = false, TemporaryRenderTextureList* shared = nullptr, int32_t queue = 3)
    {
        ExecuteCommandBuffer(*buffer, *m_State, keepState, shared, queue, nullptr);
    }
    static RenderTargetIdentifier Named(int32_t nameID) { return Identifier(0, nameID, 0); }
    static RenderTargetIdentifier ObjectTarget(const Object& object) { return Identifier(0, -1, object.GetInstanceID()); }
    // The three fields are alternatives: a name goes with type 0 and instance 0, an object with
    // type 0 and name -1, and a built-in target with its type, name -1 and instance 0.
    static RenderTargetIdentifier Identifier(int32_t type, int32_t nameID, int32_t instanceID)
    {
        RenderTargetIdentifier identifier;
        identifier.type = type;
        identifier.nameID = nameID;
        identifier.instanceID = instanceID;
        return identifier;
    }
    void SetTarget(const RenderTargetIdentifier& target) { buffer->SetRenderTarget(target, 0, 0, 0, 0, 0, -1, 0); }
    RenderSurfaceBase* BoundColor() const { return m_Device.active.color[0]; }
    // Counts the messages that contain the text, not its occurrences, so a message repeating the
    // text still adds one. A short fragment matches every message that shares it.
    int32_t Count(const std::string& text) const
    {
        int32_t count = 0;
        for (const std::string& message : Messages())
            count += message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // Member initializers run before the constructor's body, which is why the constructor can
    // already name the buffer.
    RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
    GlobalShaderState* m_State = nullptr;

private:
    bool m_OwnsState = false;
};

// One name serves for creating the temporary, for binding it as a target and for finding it as a
// global texture; the "not found" warnings spell it out.
const FastPropertyName kTempName("_CommandBufferTemp");
}

TEST_F(CommandBufferExecutionTest, AnEmptyBufferChangesNothing)
{
    // Four different, unusual numbers make it visible if the execution sets or resets the
    // viewport.
    m_Device.SetViewport(RectInt{ 1, 2, 3, 4 });
    RenderSurfaceBase* before = BoundColor();
    Execute();
    EXPECT_EQ(BoundColor(), before);
    EXPECT_EQ(m_Device.viewport.width, 3);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(CommandBufferExecutionTest, ARecordedFencePassesOnlyAfterTheBufferExecuted)
{
    // The fence manager has to exist before the buffer asks for a fence, and the scope keeps it
    // until the test ends.
    const GPUFenceManagerScope pool;
    GPUFenceRecord* fence = buffer->CreateGPUFence(0, 2);
    ASSERT_NE(fence, nullptr);
    // A passed fence shows as a version number one higher, so the number at creation is the value
    // to compare with.
    const int32_t created = fence->GetVersionNumber();
    // This device reports every inserted fence as passed at once.
    ProcessPendingGPUFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), created) << "nothing was inserted yet";
    Execute();
    ProcessPendingGPUFences(m_Device);
    EXPECT_EQ(fence->GetVersionNumber(), created + 1);
    EXPECT_EQ(fence->referenceCount, 1) << "the buffer still holds it";
}

TEST_F(CommandBufferExecutionTest, AnUnknownKindStopsTheWalkAndNamesThePreviousCommand)
{
    buffer->SetGlobalFloat(FastPropertyName("_Before").index, 2.0f);
    const int32_t payload = 0;
    // A raw record with a kind that has no command. It sits between two valid commands, so that
    // the test can tell what ran before it from what was left out after it.
    buffer->AppendRawRecord(74, &payload, sizeof(payload));
    buffer->SetGlobalFloat(FastPropertyName("_After").index, 3.0f);
    Execute();
    EXPECT_EQ(Count("Unknown RenderingCommandBuffer command: 74 (previous command: SetGlobalFloat) in Frame"), 1);
    EXPECT_EQ(m_State->GetFloatAt(m_State->FindPropertyIndex(FastPropertyName("_Before"), kShaderPropertyFloat)), 2.0f);
    // A negative index means that the sheet has no such property: the walk ended at the unknown
    // record and did not skip over it to the next command.
    EXPECT_LT(m_State->FindPropertyIndex(FastPropertyName("_After"), kShaderPropertyFloat), 0);
}

TEST_F(CommandBufferExecutionTest, AsyncQueuesReportTheMissingFlagOnceAndEachUnsuitableKindOnce)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    buffer->SetGlobalFloat(1, 1.0f);
    buffer->DrawMesh(nullptr, matrix, nullptr, 0, 0, nullptr);
    // The second draw differs from the first only in its predecessor. The first is reported after
    // SetGlobalFloat and the second after DrawMesh, which gives two different texts, each expected
    // once.
    buffer->DrawMesh(nullptr, matrix, nullptr, 0, 0, nullptr);
    buffer->DispatchCompute(nullptr, 0, 1, 1, 1);
    RenderTextureDescriptor descriptor;
    InitRenderTextureDesc(descriptor);
    buffer->GetTemporaryRT(kTempName.index, descriptor, 0);
    Execute(false, nullptr, 0);
    // Running the same buffer again must add nothing: every count below stays what one execution
    // gives.
    Execute(false, nullptr, 0);
    EXPECT_EQ(Count("CommandBuffer 'Frame' is being executed on an async compute queue but does not have the CommandBufferExecutionFlag AsyncCompute."), 1);
    EXPECT_EQ(Count("Command buffer Frame contains at least one command (command type: DrawMesh) that is not suitable to be executed in async compute: (previous command: SetGlobalFloat)"), 1);
    EXPECT_EQ(Count("Command buffer Frame contains at least one command (command type: DrawMesh) that is not suitable to be executed in async compute: (previous command: DrawMesh)"), 1);
    EXPECT_EQ(Count("command type: DispatchCompute"), 0);
    EXPECT_EQ(Count("command type: GetTemporaryRT"), 0);
    EXPECT_EQ(Count("command type: SetGlobalFloat"), 0);

    RenderingCommandBuffer* flagged = RenderingCommandBuffer::Create();
    flagged->SetName("Flagged");
    flagged->SetExecutionFlags(RenderingCommandBuffer::kExecutionFlagAsyncCompute);
    flagged->SetGlobalFloat(1, 1.0f);
    // The same queue as above, but the buffer carries the async flag and holds only a suitable
    // command, so no message may name it.
    ExecuteCommandBuffer(*flagged, *m_State, false, nullptr, 0, nullptr);
    EXPECT_EQ(Count("CommandBuffer 'Flagged'"), 0);
    flagged->Release();
}

// Each command kind behind an empty slot says so once, over repeated commands
// and executions, and again once the remembered messages are cleared.
TEST_F(CommandBufferExecutionTest, ACommandWhoseSlotIsEmptySaysSoOncePerKindUntilTheMessagesAreCleared)
{
    CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
    // The hooks are shared by the whole process, so a full copy is kept and put back at the end.
    // Otherwise later tests would run with the emptied slots.
    const CommandBufferExecutionHooks saved = hooks;
    hooks.dispatchCompute = nullptr;
    hooks.setComputeConstantBuffer = nullptr;
    buffer->DispatchCompute(nullptr, 0, 1, 1, 1);
    buffer->SetComputeConstantBufferParam(nullptr, 1, 2, 0, 16);
    // The same kind with other arguments: the message depends on the kind alone, so this command
    // must not add a second one.
    buffer->DispatchCompute(nullptr, 0, 2, 2, 2);
    // The log itself is not emptied between the rounds, so the counts add up: two executions give
    // 1 message, and two more after the clearing give 2 in total.
    for (int32_t clears = 0; clears < 2; ++clears)
    {
        Execute();
        Execute();
        EXPECT_EQ(Count("CommandBuffer: DispatchCompute is not available yet; the command is skipped."), clears + 1) << clears << " clears";
        EXPECT_EQ(Count("CommandBuffer: SetComputeConstantBufferParam is not available yet; the command is skipped."), clears + 1)
            << clears << " clears";
        ClearLogMessageOnce();
    }
    hooks = saved;
}

TEST_F(CommandBufferExecutionTest, ATemporaryTargetIsBoundByNameAndReturnedWhenExecutionEnds)
{
    RenderSurfaceBase* backBuffer = BoundColor();
    buffer->GetTemporaryRT(kTempName.index, 32, 16, 0, 0, GraphicsFormat(8), 1, false, 0, false);
    SetTarget(Named(kTempName.index));
    buffer->SetGlobalFloat(FastPropertyName("_Probe").index, 1.0f);

    // A shared list takes over the temporaries still alive when the execution ends. That keeps the
    // texture available for the checks below until the list is released.
    TemporaryRenderTextureList shared(MemLabelId::DynamicArray);
    Execute(true, &shared);
    ASSERT_EQ(shared.size(), 1u);
    RenderTexture* texture = shared[0].GetTexture();
    EXPECT_EQ(texture->GetImageWidth(), 32);
    EXPECT_EQ(BoundColor(), texture->GetColorSurface()) << "keep-state leaves the temporary target bound";
    EXPECT_EQ(m_State->GetTexture(kTempName), texture) << "the temporary is also the global texture of its name";
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 1u);
    ReleaseTemporaryRenderTargetList(shared);
    // Releasing the list is what gives the texture back to the manager: the taken count falls from
    // 1 to 0.
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);

    // Without a shared list the texture goes back at the end, and the targets are restored.
    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    // The same recording runs again, now with neither a kept state nor a shared list, so both the
    // texture and the target have to be back where they were before.
    Execute();
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    EXPECT_EQ(BoundColor(), backBuffer);
}

// A script reaches a context's temporary through the global texture of its name,
// may clear its hide flags and destroy it before the context's later buffers run
// or the context ends. Those then find no texture under the name, and give back none.
TEST_F(CommandBufferExecutionTest, ATemporaryDestroyedBetweenBuffersIsNeitherBoundNorReturnedLater)
{
    RenderSurfaceBase* backBuffer = BoundColor();
    for (const bool releasedByBuffer : { false, true })
    {
        SCOPED_TRACE(releasedByBuffer ? "released by a later buffer" : "released with the context's list");
        // Both rounds expect the same warning once. If only the log were cleared, the second round
        // would count 0, as the message is still remembered; if only the memory were cleared, it
        // would count 2.
        ClearLogMessageOnce();
        m_Log.Clear();
        buffer->Clear();
        buffer->GetTemporaryRT(kTempName.index, 32, 16, 0, 0, GraphicsFormat(8), 1, false, 0, false);
        // This list stands for the context's: it is handed to both buffers of the round, so the
        // second starts with the entry the first one left.
        TemporaryRenderTextureList shared(MemLabelId::DynamicArray);
        Execute(true, &shared);
        ASSERT_EQ(shared.size(), 1u);
        // The temporary is unbound before it is destroyed, so that the target checked later can
        // only come from the second buffer.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        Texture* global = m_State->GetTexture(kTempName);
        ASSERT_NE(global, nullptr);
        global->SetHideFlags(0);
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(global, exception);

        buffer->Clear();
        SetTarget(Named(kTempName.index));
        if (releasedByBuffer)
            buffer->ReleaseTemporaryRT(kTempName.index);
        // The list still has an entry for the name while its texture is gone. The lookup has to
        // notice this and leave the back buffer bound.
        Execute(true, &shared);
        EXPECT_EQ(BoundColor(), backBuffer);
        EXPECT_EQ(Count("CommandBuffer: temporary render texture _CommandBufferTemp not found while executing Frame (SetRenderTarget)"), 1);
        // Releasing by name removes the entry even though its texture no longer exists, leaving 0.
        // Without that command the entry stays, and the list's own release below has to cope with
        // it.
        EXPECT_EQ(shared.size(), releasedByBuffer ? 0u : 1u);
        ReleaseTemporaryRenderTargetList(shared);
        EXPECT_TRUE(shared.empty());
        // The collection runs after the texture's destruction, and the count then shows that the
        // manager does not list it as taken any more.
        GetRenderBufferManager()->GarbageCollect(15);
        EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    }
}

// Sizes of 0 or less follow the back buffer (640 x 480 here, no camera):
// -n takes 1/n of it, never less than one pixel, for any negative n.
TEST_F(CommandBufferExecutionTest, RelativeTemporarySizesDivideTheBackBuffer)
{
    struct Case
    {
        int32_t width, height;
        int32_t expectedWidth, expectedHeight;
    };
    // Worked through: -1 gives 640 / 1 and 0 the full 480; -2 and -4 give 640 / 2 = 320 and 480 /
    // 4 = 120; 640 / 1000 would be 0 and is raised to 1. INT32_MIN has no positive counterpart in
    // 32 bits, so a plain negation would overflow before the division.
    const Case cases[] = {
        { -1, 0, 640, 480 },
        { -2, -4, 320, 120 },
        { -1000, -480, 1, 1 },
        { INT32_MIN, INT32_MIN, 1, 1 },
    };
    for (const Case& c : cases)
    {
        buffer->Clear();
        buffer->GetTemporaryRT(kTempName.index, c.width, c.height, 0, 0, GraphicsFormat(8), 1, false, 0, false);
        TemporaryRenderTextureList shared(MemLabelId::DynamicArray);
        Execute(true, &shared);
        ASSERT_EQ(shared.size(), 1u) << c.width << " x " << c.height;
        EXPECT_EQ(shared[0].GetTexture()->GetImageWidth(), c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(shared[0].GetTexture()->GetImageHeight(), c.expectedHeight) << c.width << " x " << c.height;
        // Given back in each round, so that no texture is still taken when the next size is
        // requested.
        ReleaseTemporaryRenderTargetList(shared);
    }
}

TEST_F(CommandBufferExecutionTest, AReleasedOrMissingTemporaryLeavesTheTargetsAndWarnsOnce)
{
    RenderSurfaceBase* backBuffer = BoundColor();
    RenderTextureDescriptor descriptor;
    InitRenderTextureDesc(descriptor);
    buffer->GetTemporaryRT(kTempName.index, descriptor, 0);
    // The order of the records matters: the release comes before the binding, so the name is
    // already unknown when the target is set.
    buffer->ReleaseTemporaryRT(kTempName.index);
    SetTarget(Named(kTempName.index));
    TemporaryRenderTextureList shared(MemLabelId::DynamicArray);
    Execute(true, &shared);
    // The second execution creates and releases the temporary anew and misses it again, yet the
    // warning is expected only once.
    Execute(true, &shared);
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(BoundColor(), backBuffer);
    EXPECT_EQ(Count("CommandBuffer: temporary render texture _CommandBufferTemp not found while executing Frame (SetRenderTarget)"), 1);
}

TEST_F(CommandBufferExecutionTest, BuiltinTargetsOfTheTableWarnExceptTheCameraTarget)
{
    // With no camera rendering, type 2 falls back to the back buffer without a word, while type 5
    // in the next line has nothing to resolve to and warns.
    SetTarget(Identifier(2, -1, 0));
    SetTarget(Identifier(5, -1, 0));
    Execute();
    EXPECT_EQ(Count("built-in render texture type 2"), 0);
    EXPECT_EQ(Count("CommandBuffer: built-in render texture type 5 not found while executing Frame (SetRenderTarget)"), 1);
}

// While a camera renders, its event buffers name by type the camera's target and
// the textures its stack made (G-buffers, resolved depth and the like).
TEST_F(CommandBufferExecutionTest, BuiltinTargetsComeFromTheRenderingCameraAndItsStack)
{
    CreateCameraManager();
    CameraManager& cameras = *GetCameraManagerPtr();
    Camera& camera = MakeSceneCamera();
    RenderTexture& target = NewTexture(32, 32);
    target.Create();
    camera.SetTargetTexture(&target);
    CameraStackRenderingState state;
    // Initializing the state also makes the texture the camera's current target, which the next
    // line checks because the cases for type 2 depend on it.
    state.InitFromCamera(camera);
    ASSERT_EQ(camera.GetCurrentTargetTexture(), &target);
    // Only the first of these types is given a texture below. The second is never made, so it
    // shows what a missing texture does while a camera is rendering.
    constexpr int32_t kGBuffer0 = 10, kResolvedDepth = 5;
    RenderTexture* gbuffer = state.GetTemporaryBuiltinRenderTexture(kGBuffer0, 16, 16, 92, 8, 0, 0, 1);
    ASSERT_NE(gbuffer, nullptr);
    RenderSurfaceBase* backBuffer = BoundColor();
    struct Case
    {
        int32_t type;
        bool rendering;
        RenderSurfaceBase* bound;
        bool warns;
    };
    // Type 10 finds its texture only through the current stack state: without it, the same type
    // warns and leaves the back buffer. Type 2 gives the camera's target or, with no camera, the
    // back buffer, and is silent in both cases.
    const Case cases[] = {
        { kGBuffer0, true, gbuffer->GetColorSurface(), false },
        { 2, true, target.GetColorSurface(), false },
        { kResolvedDepth, true, backBuffer, true },
        { kGBuffer0, false, backBuffer, true },
        { 2, false, backBuffer, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.rendering ? ", camera rendering" : ", no camera"));
        // The current camera and the current stack state are set and cleared together, as the
        // lookups need both: one for the camera's target, the other for the textures of its stack.
        cameras.SetCurrentCameraID(c.rendering ? camera.GetInstanceID() : 0);
        cameras.SetCurrentStackState(c.rendering ? &state : nullptr);
        buffer->Clear();
        SetTarget(Identifier(c.type, -1, 0));
        ClearLogMessageOnce();
        m_Log.Clear();
        Execute(true);
        EXPECT_EQ(BoundColor(), c.bound);
        EXPECT_EQ(Count("not found while executing"), c.warns ? 1 : 0);
        // The execution kept its state, so the back buffer is bound again here. A target left over
        // from this case could otherwise pass for the result of the next one.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    }
    // The manager lets go of the camera and of the local state before either ends. Then the state
    // returns its textures, the camera gives up its target and is destroyed, and the manager goes
    // last.
    cameras.SetCurrentCameraID(0);
    cameras.SetCurrentStackState(nullptr);
    state.ReleaseTemporaryTextures();
    camera.SetTargetTexture(nullptr);
    DestroyCamera(camera);
    DestroyCameraManager();
}

TEST_F(CommandBufferExecutionTest, ATargetThatChangedOrWasDestroyedIsResolvedAgainAtEachExecution)
{
    // The test destroys this texture itself further down, so it is created directly instead of
    // through the fixture's NewTexture.
    auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                     MemLabelId::Texture, kCreateObjectDefault));
    texture->SetWidth(16);
    texture->SetHeight(16);
    texture->Create();
    RenderSurfaceBase* backBuffer = BoundColor();
    // Recorded once and executed three times. The record holds the texture's instance id, so each
    // run has to look the object up again.
    SetTarget(ObjectTarget(*texture));
    Execute(true);
    EXPECT_EQ(BoundColor(), texture->GetColorSurface());

    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    // The surfaces are released before the width changes, and Create then makes new ones of the
    // new size. A surface remembered from the first execution would be out of date.
    texture->Release();
    texture->SetWidth(32);
    texture->Create();
    Execute(true);
    EXPECT_EQ(BoundColor(), texture->GetColorSurface()) << "the id resolves to the changed texture";
    EXPECT_EQ(BoundColor()->width, 32);

    Object::DestroyAndUnregister(texture);
    Execute(true);
    EXPECT_EQ(BoundColor(), backBuffer) << "a destroyed texture resolves to nothing: the back buffer";
}

TEST_F(CommandBufferExecutionTest, GlobalValuesGoToTheSheetOrTheDevicesBuiltins)
{
    const FastPropertyName builtin("zeroza_FogColor");
    const FastPropertyName plain("_Tint");
    // BuiltinIndex is used as an array index below, which makes sense only for a name tagged as a
    // built-in vector.
    ASSERT_TRUE(builtin.IsBuiltinVector());
    buffer->SetGlobalVector(builtin.index, Vector4f(1, 2, 3, 4));
    buffer->SetGlobalVector(plain.index, Vector4f(5, 6, 7, 8));
    const float values[3] = { 1, 2, 3 };
    buffer->SetGlobalFloatArray(FastPropertyName("_Weights").index, values, 3);
    buffer->SetGlobalInteger(FastPropertyName("_Count").index, 7);
    Execute();
    EXPECT_EQ(m_Device.GetTransformState().builtins.vectors[builtin.BuiltinIndex()].z, 3.0f);
    // The built-in value went to the device's table alone; a negative index shows that the sheet
    // did not get a second copy.
    EXPECT_LT(m_State->FindPropertyIndex(builtin, kShaderPropertyVector), 0);
    EXPECT_EQ(m_State->GetVectorAt(m_State->FindPropertyIndex(plain, kShaderPropertyVector)).y, 6.0f);
    EXPECT_EQ(m_State->GetFloatArraySize(FastPropertyName("_Weights")), 3);
    EXPECT_GE(m_State->FindPropertyIndex(FastPropertyName("_Count"), kShaderPropertyInt), 0);
}

// Scripts record any id: one tagged built-in whose index lies past the device's
// tables names nothing and must write nothing.
TEST_F(CommandBufferExecutionTest, BuiltinIdsPastTheDevicesTablesWriteNothing)
{
    // What executing a buffer of global values leaves in the tables by itself.
    buffer->SetGlobalVector(FastPropertyName("_Tint").index, Vector4f(1, 2, 3, 4));
    Execute();
    // A copy, taken after a first execution, so that whatever an execution writes by itself is
    // part of the comparison. The values after the second run are read through a reference.
    const BuiltinShaderParamValues before = m_Device.GetTransformState().builtins;
    buffer->Clear();
    Matrix4x4f scale;
    // Three different factors, so that a stray write cannot go unnoticed by matching an identity
    // matrix.
    scale.SetScale(Vector3f(2, 3, 4));
    // The high bits tag the id as a built-in vector and the rest is the index. The count itself is
    // the first index past the table, which catches a bound that is off by one.
    for (uint32_t index : { uint32_t(kBuiltinVectorParamCount), 200u, 5000u })
        buffer->SetGlobalVector(int32_t(0x40000000u | index), Vector4f(1, 2, 3, 4));
    for (uint32_t index : { uint32_t(kBuiltinMatrixParamCount), 200u, 5000u })
        buffer->SetGlobalMatrix(int32_t(0x80000000u | index), scale);
    Execute();
    const BuiltinShaderParamValues& after = m_Device.GetTransformState().builtins;
    EXPECT_EQ(std::memcmp(after.vectors, before.vectors, sizeof(before.vectors)), 0);
    EXPECT_EQ(std::memcmp(after.matrices, before.matrices, sizeof(before.matrices)), 0);
}

TEST_F(CommandBufferExecutionTest, KeywordsToggleAndUnknownIndicesChangeNothing)
{
    buffer->EnableShaderKeyword("COMMAND_BUFFER_TEST_ON");
    buffer->DisableShaderKeyword("COMMAND_BUFFER_NEVER_REGISTERED");
    // Looked up only after the enable was recorded, and before the execution whose effect is
    // tested.
    const uint32_t on = GetGlobalShaderKeywordSpace()->FindKeyword("COMMAND_BUFFER_TEST_ON");
    const uint64_t bits = m_State->GetKeywords().GetBitCount();
    std::vector<bool> before;
    // The global state may have existed before this test with keywords already on, so every bit is
    // compared with its own earlier value instead of with off.
    for (uint64_t i = 0; i < bits; ++i)
        before.push_back(m_State->GetKeywords().IsEnabled(i));
    Execute();
    for (uint64_t i = 0; i < bits; ++i)
        EXPECT_EQ(m_State->GetKeywords().IsEnabled(i), i == on ? true : bool(before[i])) << i;
}

TEST_F(CommandBufferExecutionTest, WithoutKeepStateTheDeviceIsRestoredButTheViewportStays)
{
    RenderTexture& texture = NewTexture(16, 16);
    texture.Create();
    RenderSurfaceBase* backBuffer = BoundColor();
    // Bias, view and projection get values of their own before the execution, so that restoring
    // them can be told apart from resetting them to defaults.
    m_Device.SetGlobalDepthBias(0.5f, 1.5f);
    Matrix4x4f view, projection;
    view.SetTranslate(Vector3f(0, 0, -10));
    projection.SetScale(Vector3f(2, 2, 1));
    m_Device.SetViewMatrix(view);
    m_Device.SetProjectionMatrix(projection);

    Matrix4x4f other;
    other.SetTranslate(Vector3f(5, 5, 5));
    SetTarget(ObjectTarget(texture));
    buffer->SetViewport(Rectf{ 1, 1, 8, 8 });
    buffer->EnableScissor(Rectf{ 2, 2, 4, 4 });
    buffer->SetGlobalDepthBias(9, 9);
    buffer->SetViewProjectionMatrices(&other, &other);
    Execute();
    EXPECT_EQ(BoundColor(), backBuffer);
    EXPECT_FALSE(m_Device.IsScissorEnabled());
    float bias = 0, slope = 0;
    m_Device.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 0.5f);
    EXPECT_EQ(slope, 1.5f);
    // Row 2, column 3 holds the translation along z. The buffer's matrix would give 5 here, and an
    // identity 0.
    EXPECT_EQ(m_Device.GetViewMatrix()->Get(2, 3), -10.0f);
    EXPECT_EQ(m_Device.GetProjectionMatrix()->Get(0, 0), 2.0f);
    EXPECT_EQ(m_Device.viewport.x, 1) << "the viewport stays as the buffer left it";
}

// A script's float rectangle reaches the device rounded, and NaN or values past the
// integer range stay within it instead of turning into whatever the cast gives.
TEST_F(CommandBufferExecutionTest, ViewportAndScissorRectanglesAreRoundedIntoTheIntegerRange)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // For the fractions, 0.5 and 1.4 both become 1, while 8.2 and 7.6 both become 8. The size 3e9
    // exceeds the largest 32-bit integer, 2147483647, and is held at it; NaN becomes 0. In C++,
    // casting such floats directly is undefined.
    const struct
    {
        const char* what;
        Rectf rect;
        RectInt expected;
    } cases[] = {
        { "whole pixels", { 1, 2, 8, 6 }, { 1, 2, 8, 6 } },
        { "fractions", { 0.5f, 1.4f, 8.2f, 7.6f }, { 1, 1, 8, 8 } },
        { "NaN", { nan, nan, nan, nan }, { 0, 0, 0, 0 } },
        { "past the range", { 0, 0, 3e9f, 1e20f }, { 0, 0, kMax, kMax } },
        { "infinite size", { 0, 0, inf, inf }, { 0, 0, kMax, kMax } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        buffer->Clear();
        buffer->SetViewport(c.rect);
        buffer->EnableScissor(c.rect);
        // The state is kept because restoring it would switch the scissor off again before the
        // rectangle is read.
        Execute(true);
        EXPECT_EQ(m_Device.GetViewport(), c.expected);
        EXPECT_EQ(m_Device.GetScissorRect(), c.expected);
    }
}

TEST_F(CommandBufferExecutionTest, RenderPassRestrictionsAreReportedPerKind)
{
    EXPECT_FALSE(ReportRenderPassRestrictions(*buffer));
    buffer->SetGlobalFloat(1, 1);
    // Neither an empty buffer nor one that only sets a global value is restricted, so the function
    // returns false and logs nothing that is counted here.
    EXPECT_FALSE(ReportRenderPassRestrictions(*buffer));
    SetTarget(Named(1));
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    buffer->Blit(Named(1), Named(2), nullptr, 0, scale, offset, 0, 0);
    // The buffer is only inspected and never executed, so the names need not refer to existing
    // textures. Each restricted kind gets its own message.
    EXPECT_TRUE(ReportRenderPassRestrictions(*buffer));
    EXPECT_EQ(Count("The rendering command SetRenderTarget is not supported inside a renderpass (CommandBuffer Frame)"), 1);
    EXPECT_EQ(Count("The rendering command Blit is not supported inside a renderpass (CommandBuffer Frame)"), 1);
}

// Both eyes of a single-pass stereo texture pair sit in the slices of one array:
// a blit from one such array into another copies every slice, not the recorded one.
TEST_F(CommandBufferExecutionTest, ABlitBetweenStereoTextureArraysCoversEverySlice)
{
    // The counters are static so that the hook's lambda can write to them without capturing
    // anything.
    static int32_t s_Slice;
    static int32_t s_Blits;
    CommandBufferExecutionHooks& hooks = GetCommandBufferExecutionHooks();
    const CommandBufferExecutionHooks saved = hooks;
    // Stands in for the real blit: nothing is copied, only the destination slice that the
    // execution decided on is noted.
    hooks.blit = [](Texture*, RenderTexture*, Material*, int32_t, const float*, const float*, int32_t, int32_t destinationSlice, uint32_t) {
        s_Slice = destinationSlice;
        ++s_Blits;
    };
    auto texture = [&](int32_t dimension, int32_t vrUsage) -> RenderTexture& {
        RenderTexture& made = NewTexture(16, 16);
        made.SetDimension(dimension);
        // The arrays get two slices, so slice 1, which the blits record, exists in them.
        made.SetVolumeDepth(dimension == kTexDim2DArray ? 2 : 1);
        made.SetVRUsage(vrUsage);
        made.Create();
        return made;
    };
    struct Case
    {
        const char* name;
        int32_t sourceDimension, sourceUsage, destinationDimension, destinationUsage;
        int32_t expected;
    };
    // -1 stands for every slice and 1 is the slice that was recorded. Only the first case, where
    // both textures are arrays and both have usage 2, may replace the recorded slice; if any one
    // of these conditions is missing, it is kept.
    const Case cases[] = {
        { "stereo arrays", kTexDim2DArray, 2, kTexDim2DArray, 2, -1 },
        { "plain arrays", kTexDim2DArray, 0, kTexDim2DArray, 0, 1 },
        { "stereo source only", kTexDim2DArray, 2, kTexDim2DArray, 0, 1 },
        { "stereo destination only", kTexDim2DArray, 0, kTexDim2DArray, 2, 1 },
        { "2D stereo source", kTexDim2D, 2, kTexDim2DArray, 2, 1 },
        { "2D stereo destination", kTexDim2DArray, 2, kTexDim2D, 2, 1 },
    };
    const float scale[2] = { 1, 1 }, offset[2] = { 0, 0 };
    for (const Case& c : cases)
    {
        RenderTexture& source = texture(c.sourceDimension, c.sourceUsage);
        RenderTexture& destination = texture(c.destinationDimension, c.destinationUsage);
        buffer->Clear();
        buffer->Blit(ObjectTarget(source), ObjectTarget(destination), nullptr, 0, scale, offset, 0, 1);
        // 99 is neither of the expected results, so a value left from the previous case cannot
        // pass for this one's.
        s_Slice = 99;
        s_Blits = 0;
        Execute();
        EXPECT_EQ(s_Blits, 1) << c.name;
        EXPECT_EQ(s_Slice, c.expected) << c.name;
    }
    hooks = saved;
}

TEST_F(CommandBufferExecutionTest, ViewChangesRecomputeTheClipPlanesAndRestoringPutsThemBack)
{
    const FastPropertyName plane("zeroza_CameraWorldClipPlanes0");
    ASSERT_TRUE(plane.IsBuiltinVector());
    Matrix4x4f projection;
    projection.SetScale(Vector3f(1, 1, -1));
    m_Device.SetProjectionMatrix(projection);
    m_Device.SetViewMatrix(Matrix4x4f().SetIdentity());
    // The planes are computed once from the matrices just set, which gives the reference value for
    // the comparison at the end.
    SetCameraWorldClipPlanes(m_Device);
    const Vector4f before = m_Device.GetTransformState().builtins.vectors[plane.BuiltinIndex()];

    Matrix4x4f moved;
    moved.SetTranslate(Vector3f(7, 0, 0));
    // Only the view is changed; the projection is passed as null.
    buffer->SetViewProjectionMatrices(&moved, nullptr);
    Execute(true);
    const Vector4f during = m_Device.GetTransformState().builtins.vectors[plane.BuiltinIndex()];
    // Moving the view by 7 along x shifts the plane, which shows in w, its distance term.
    EXPECT_NE(during.w, before.w);
    // The original view is set by hand because the run before kept its state. The next execution
    // then saves this view, replaces it and restores it, and the planes have to match it again.
    m_Device.SetViewMatrix(Matrix4x4f().SetIdentity());
    Execute();
    const Vector4f after = m_Device.GetTransformState().builtins.vectors[plane.BuiltinIndex()];
    EXPECT_EQ(after.w, before.w);
}

// Billboard shaders face the view the buffer set while its later draws run,
// and face the camera's again once the execution restores its view.
TEST_F(CommandBufferExecutionTest, BillboardValuesFollowTheBuffersViewAndComeBackWithTheCameras)
{
    BuiltinShaderParamValues& builtins = m_Device.GetTransformState().builtins;
    // Copies the compared components into a vector, so that a result taken now does not change
    // when the device's table is written later.
    const auto read = [](const BuiltinShaderParamValues& values) {
        return std::vector<float>{ values.vectors[kBuiltinVectorBillboardNormal].x,       values.vectors[kBuiltinVectorBillboardNormal].z,
                                   values.vectors[kBuiltinVectorBillboardTangent].x,      values.vectors[kBuiltinVectorBillboardTangent].z,
                                   values.vectors[kBuiltinVectorBillboardCameraParams].x, values.vectors[kBuiltinVectorBillboardCameraParams].z,
                                   values.vectors[kBuiltinVectorBillboardCameraParams].w };
    };
    Matrix4x4f cameraView;
    cameraView.SetIdentity();
    m_Device.SetViewMatrix(cameraView);
    SetBillboardCameraParams(m_State->GetKeywords(), builtins, false, cameraView, Vector3f(0, 0, 0));
    const std::vector<float> cameras = read(builtins);

    // A view from (5, 0, 0) turned a quarter about the up axis.
    Matrix4x4f turn;
    turn.SetIdentity();
    turn.Get(0, 0) = 0;
    turn.Get(0, 2) = -1;
    turn.Get(2, 0) = 1;
    turn.Get(2, 2) = 0;
    Matrix4x4f away;
    away.SetTranslate(Vector3f(-5, 0, 0));
    Matrix4x4f view = turn;
    // The translation is applied first and the turn second: the point (5, 0, 0) goes to the
    // origin, which is where a view puts its own camera, and (5, 0, 1) goes to (-1, 0, 0).
    view.MultiplyInPlace(away);
    // The expected values are computed in a separate table, so that the device's own still holds
    // the camera's values when the buffer runs.
    BuiltinShaderParamValues expected;
    InitBuiltinShaderParamValues(expected);
    SetBillboardCameraParams(m_State->GetKeywords(), expected, false, view, Vector3f(5, 0, 0));
    // If both views gave the same values, the checks below would pass even if the buffer's view
    // were ignored.
    ASSERT_NE(read(expected), cameras);

    buffer->SetViewProjectionMatrices(&view, nullptr);
    Execute(true);
    const std::vector<float> during = read(builtins), wanted = read(expected);
    ASSERT_EQ(during.size(), wanted.size());
    // The buffer is given only the view matrix, not the position (5, 0, 0) used for the expected
    // values, so small rounding differences are allowed.
    for (size_t i = 0; i < wanted.size(); ++i)
        EXPECT_NEAR(during[i], wanted[i], 1e-5f) << i;

    // The view and the billboard values are both put back to the camera's, as the run before kept
    // the buffer's. The last execution thus starts from the camera's state and has to end with it.
    m_Device.SetViewMatrix(cameraView);
    SetBillboardCameraParams(m_State->GetKeywords(), builtins, false, cameraView, Vector3f(0, 0, 0));
    Execute();
    EXPECT_EQ(read(builtins), cameras);
}
