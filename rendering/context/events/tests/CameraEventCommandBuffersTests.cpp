// Command buffers at camera and light events: attachment order, masks,
// removal and references, empty events, and the fence before asynchronous work.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/tests/GPUFenceManagerScope.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/events/CameraCommandBuffers.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// Each executed buffer clears with its own depth; profile events and fences go into the same trace.
class EventTraceDevice : public RenderTargetDevice
{
public:
    // The marker's name goes into the trace, so a test sees both where the event opens and which
    // one it is.
    void BeginProfileEvent(ProfilerMarker* marker) override { trace.push_back(std::string("begin ") + marker->name); }
    void EndProfileEvent(ProfilerMarker* marker) override { trace.push_back(std::string("end ") + marker->name); }
    void InsertGPUFence(GfxGpuFence& fence) override
    {
        // A fixed handle, so the trace shows by its number that the fence waited on is the one
        // inserted.
        fence = 7;
        trace.push_back("fence " + std::to_string(fence));
    }
    void WaitOnGPUFence(GfxGpuFence fence) override { trace.push_back("wait " + std::to_string(fence)); }
    // The depth names the buffer: 0.5 is noted as "draw 50". The cast cuts off any fraction, so a
    // percentage used in a test has to come back whole from its division by 100.
    void Clear(uint32_t, const ColorRGBA&, float depth, int32_t) override { trace.push_back("draw " + std::to_string(int(depth * 100))); }

    std::vector<std::string> trace;
};

// Makes the trace device current and provides a global shader state, so that running a list leaves
// its markers, fences and draws in m_Device.trace. The trace is not cleared between runs; a test
// that runs several times either clears it or expects the sum.
class CameraEventCommandBuffersTest : public testing::Test
{
protected:
    CameraEventCommandBuffersTest()
    {
        // Has to be asked before the state is created: afterwards the fixture could not tell a
        // state of its own, which it destroys, from one that was already there.
        m_OwnsState = GetGlobalShaderState() == nullptr;
        m_State = CreateGlobalShaderState();
        m_Device.SetViewport(RectInt{ 0, 0, 640, 480 });
    }
    ~CameraEventCommandBuffersTest() override
    {
        // Lists local to a test body are destroyed before the fixture, so their references are
        // already back by now.
        for (RenderingCommandBuffer* buffer : m_Buffers)
            buffer->Release();
        if (m_OwnsState)
            DestroyGlobalShaderState();
    }
    // A buffer that clears with depth percent/100; the test keeps one reference.
    RenderingCommandBuffer& Buffer(int32_t percent)
    {
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create();
        // Buffer(25) records a clear to depth 0.25, which the device notes as "draw 25".
        buffer->ClearRenderTarget(2, ColorRGBA(0, 0, 0, 0), percent / 100.0f, 0);
        m_Buffers.push_back(buffer);
        return *buffer;
    }
    // The default markers are the camera's. A light list has to pass GetLightEventMarkers, or its
    // event 4 would be traced as BeforeGBuffer instead of BeforeShadowMapPass.
    void Run(const CameraEventCommandBuffers& list, int32_t event, int32_t mask, const ProfilerMarker* markers = GetCameraEventMarkers())
    {
        list.ExecuteCommandBuffers(event, mask, *m_State, markers);
    }

    // Declared before the scope that makes it current, so it is built earlier and outlives that
    // scope.
    EventTraceDevice m_Device;
    CurrentGfxDeviceScope m_CurrentDevice{ m_Device };
    GlobalShaderState* m_State = nullptr;
    std::vector<RenderingCommandBuffer*> m_Buffers;

private:
    bool m_OwnsState = false;
};

using Trace = std::vector<std::string>;
}

TEST_F(CameraEventCommandBuffersTest, BuffersRunInAttachmentOrderInsideTheEventsMarker)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
    RenderingCommandBuffer& a = Buffer(25);
    list.AddCommandBuffer(14, a, -1);
    list.AddCommandBuffer(14, Buffer(50), -1);
    // The same buffer again makes a third entry, so it draws both before and after the 50.
    list.AddCommandBuffer(14, a, -1);

    EXPECT_EQ(list.GetCommandBufferCount(), 3);
    Run(list, 14, -1);
    EXPECT_EQ(m_Device.trace, (Trace{ "begin CommandBuffer.BeforeSkybox", "draw 25", "draw 50", "draw 25", "end CommandBuffer.BeforeSkybox" }));

    // One removal takes every entry of the buffer.
    m_Device.trace.clear();
    list.RemoveCommandBuffer(14, a);
    EXPECT_EQ(list.GetCommandBufferCount(), 1);
    Run(list, 14, -1);
    EXPECT_EQ(m_Device.trace, (Trace{ "begin CommandBuffer.BeforeSkybox", "draw 50", "end CommandBuffer.BeforeSkybox" }));
}

// Removing a buffer takes all of its entries wherever they sit and gives back
// one reference each; the others keep their order and each its own mask.
TEST_F(CameraEventCommandBuffersTest, RemovalKeepsTheOtherEntriesInOrderWithTheirMasks)
{
    struct Entry
    {
        int32_t buffer; // 0 is the one removed
        int32_t mask;
    };
    struct Case
    {
        std::vector<Entry> entries;
        int32_t pass;
        Trace draws; // of the entries left
    };
    // The second and third cases share their entries. Without buffer 0 they are 1 with mask 2, 2
    // with mask 1, 3 with mask 2 and 1 with mask 1: pass 2 draws 11 and 13, pass 1 draws 12 and
    // 11. Masks left in their old places would read 2, 2, 1, 2 and make both passes draw something
    // else.
    const Case cases[] = {
        { { { 0, 1 }, { 1, 1 }, { 0, 1 }, { 2, 1 }, { 0, 1 } }, 1, { "draw 11", "draw 12" } },
        { { { 1, 2 }, { 0, 2 }, { 2, 1 }, { 0, 2 }, { 3, 2 }, { 1, 1 } }, 2, { "draw 11", "draw 13" } },
        { { { 1, 2 }, { 0, 2 }, { 2, 1 }, { 0, 2 }, { 3, 2 }, { 1, 1 } }, 1, { "draw 12", "draw 11" } },
        { { { 0, 3 }, { 0, 3 } }, 3, {} },
        { { { 2, 4 }, { 1, 4 } }, 4, { "draw 12", "draw 11" } },
    };
    for (const Case& c : cases)
    {
        // The index in an entry is the last digit of its draw: buffer 2 shows as "draw 12".
        RenderingCommandBuffer* buffers[4] = { &Buffer(10), &Buffer(11), &Buffer(12), &Buffer(13) };
        CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kLightEventCount);
        for (const Entry& entry : c.entries)
            list.AddCommandBuffer(5, *buffers[entry.buffer], entry.mask);
        // In the last case buffer 0 was never attached, so the removal must change nothing.
        list.RemoveCommandBuffer(5, *buffers[0]);
        // In the first case three entries had raised the count to 4. Only the reference kept in
        // m_Buffers may be left.
        EXPECT_EQ(buffers[0]->GetReferenceCount(), 1);
        m_Device.trace.clear();
        Run(list, 5, c.pass, GetLightEventMarkers());
        Trace draws;
        // The marker lines are left out of the comparison: they are missing in the fourth case,
        // whose event ends up empty, and present in the others.
        for (const std::string& line : m_Device.trace)
            if (line.rfind("draw ", 0) == 0)
                draws.push_back(line);
        EXPECT_EQ(draws, c.draws) << "pass " << c.pass;
    }
}

TEST_F(CameraEventCommandBuffersTest, AnEmptyEventRunsNothingAndOpensNoMarker)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
    list.AddCommandBuffer(3, Buffer(10), -1);
    // The first event, the one next to the filled event 3, and the last: a buffer must not run at
    // an event it was not attached to.
    for (int32_t event : { 0, 4, 24 })
        Run(list, event, -1);
    // An event filled and emptied again has to behave like one never used.
    list.RemoveCommandBuffers(3);
    Run(list, 3, -1);
    EXPECT_TRUE(m_Device.trace.empty());
    EXPECT_EQ(list.GetCommandBufferCount(), 0);
}

TEST_F(CameraEventCommandBuffersTest, LightBuffersRunOnlyForTheShadowPassesOfTheirMask)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kLightEventCount);
    list.AddCommandBuffer(4, Buffer(10), 0x1);
    // 0x6 joins the bits 0x2 and 0x4, so this buffer draws in two of the passes below.
    list.AddCommandBuffer(4, Buffer(20), 0x6);
    struct Case
    {
        int32_t pass;
        Trace draws;
    };
    // Pass 0x8 meets neither mask. The event still has entries, so its marker opens and closes
    // around nothing.
    for (const Case& c : { Case{ 0x1, { "draw 10" } }, Case{ 0x2, { "draw 20" } }, Case{ 0x4, { "draw 20" } }, Case{ 0x8, {} } })
    {
        m_Device.trace.clear();
        Run(list, 4, c.pass, GetLightEventMarkers());
        Trace expected{ "begin CommandBuffer.BeforeShadowMapPass" };
        expected.insert(expected.end(), c.draws.begin(), c.draws.end());
        expected.push_back("end CommandBuffer.BeforeShadowMapPass");
        EXPECT_EQ(m_Device.trace, expected) << "pass " << c.pass;
    }
}

TEST_F(CameraEventCommandBuffersTest, EntriesKeepTheirBuffersAliveUntilRemoved)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
    RenderingCommandBuffer& buffer = Buffer(30);
    list.AddCommandBuffer(0, buffer, -1);
    list.AddCommandBuffer(1, buffer, -1);
    // The test's own reference and one for each of the two entries, although both name the same
    // buffer.
    EXPECT_EQ(buffer.GetReferenceCount(), 3);
    list.RemoveCommandBuffers(0);
    EXPECT_EQ(buffer.GetReferenceCount(), 2);

    // The managed side lets go first: the list's entry is the last reference.
    m_Buffers.clear();
    // m_Buffers was emptied first, so the fixture does not release this reference a second time at
    // the end.
    buffer.Release();
    Run(list, 1, -1);
    // The begin line, one draw and the end line: the buffer could still be executed.
    EXPECT_EQ(m_Device.trace.size(), 3u);
    list.RemoveAll();
    EXPECT_EQ(list.GetCommandBufferCount(), 0);
}

TEST_F(CameraEventCommandBuffersTest, ACopyHoldsTheBuffersWithTheirMasksAfterTheSourceLetsGo)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kLightEventCount);
    RenderingCommandBuffer& buffer = Buffer(40);
    list.AddCommandBuffer(2, buffer, 0x2);
    const CameraEventCommandBuffers copy(list);
    // Emptying the source releases only the source's reference, so the copy is tested on what it
    // holds by itself.
    list.RemoveAll();

    // An assertion that stops the test, because the next line reads element 0.
    ASSERT_EQ(copy.GetCommandBuffers(2).size(), 1u);
    EXPECT_EQ(copy.GetCommandBuffers(2)[0], &buffer);
    EXPECT_EQ(buffer.GetReferenceCount(), 2) << "the test's and the copy's";
    // Pass 0x1 does not meet the copied mask 0x2 and gives an empty marker pair; pass 0x2 draws. A
    // copy that lost the mask could not give both results.
    Run(copy, 2, 0x1, GetLightEventMarkers());
    Run(copy, 2, 0x2, GetLightEventMarkers());
    EXPECT_EQ(m_Device.trace, (Trace{ "begin CommandBuffer.BeforeScreenspaceMask", "end CommandBuffer.BeforeScreenspaceMask",
                                      "begin CommandBuffer.BeforeScreenspaceMask", "draw 40", "end CommandBuffer.BeforeScreenspaceMask" }));
}

// A light's list is copied whenever the light changes while rendering holds its
// record: the copy must go on naming the buffers the managed side attached, or
// removing one finds nothing and what is recorded into it later never runs.
TEST_F(CameraEventCommandBuffersTest, ACopyNamesTheAttachedBuffersSoTheyCanBeRemovedAndRecordedInto)
{
    CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kLightEventCount);
    RenderingCommandBuffer& kept = Buffer(10);
    RenderingCommandBuffer& removed = Buffer(20);
    list.AddCommandBuffer(0, kept, -1);
    list.AddCommandBuffer(0, removed, -1);
    CameraEventCommandBuffers copy(list);

    // Finds its entry by comparing addresses, which works only if the copy points at the very
    // buffers that were attached.
    copy.RemoveCommandBuffer(0, removed);
    EXPECT_EQ(copy.GetCommandBufferCount(), 1);
    EXPECT_EQ(list.GetCommandBufferCount(), 2) << "the record held elsewhere keeps its entries";
    // Recorded after the copy was made. The run below draws 10 and then 50 because the copy shares
    // the buffer; a duplicate of its contents would draw only 10.
    kept.ClearRenderTarget(2, ColorRGBA(0, 0, 0, 0), 0.5f, 0);
    Run(copy, 0, -1, GetLightEventMarkers());
    EXPECT_EQ(m_Device.trace, (Trace{ "begin CommandBuffer.BeforeShadowMap", "draw 10", "draw 50", "end CommandBuffer.BeforeShadowMap" }));
    // Until here kept has three references, from the test and both lists, and removed has two,
    // from the test and the source.
    list.RemoveAll();
    copy.RemoveAll();
    EXPECT_EQ(kept.GetReferenceCount(), 1);
    EXPECT_EQ(removed.GetReferenceCount(), 1);
}

TEST_F(CameraEventCommandBuffersTest, AnAsynchronousBufferWaitsOnAFenceWhenThePoolGivesOne)
{
    struct Case
    {
        bool pool;
        int32_t queue;
        Trace expected;
    };
    // Queue 0 is not the graphics queue, so its buffer waits when a fence can be made; without the
    // pool it draws with no wait. Queue 3 is the graphics queue and needs no fence even with the
    // pool there.
    const Case cases[] = {
        { true, 0, { "begin CommandBuffer.AfterEverything", "fence 7", "wait 7", "draw 60", "end CommandBuffer.AfterEverything" } },
        { false, 0, { "begin CommandBuffer.AfterEverything", "draw 60", "end CommandBuffer.AfterEverything" } },
        { true, 3, { "begin CommandBuffer.AfterEverything", "draw 60", "end CommandBuffer.AfterEverything" } },
    };
    for (const Case& c : cases)
    {
        // Lives for one round of the loop, so the pool of the first case is gone when the second
        // runs without one.
        std::optional<GPUFenceManagerScope> pool;
        if (c.pool)
            pool.emplace();
        CameraEventCommandBuffers list(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
        RenderingCommandBuffer& buffer = Buffer(60);
        buffer.SetExecutionFlags(RenderingCommandBuffer::kExecutionFlagAsyncCompute);
        buffer.SetQueueType(c.queue);
        list.AddCommandBuffer(20, buffer, -1);
        // The trace still holds the lines of the case before.
        m_Device.trace.clear();
        Run(list, 20, -1);
        EXPECT_EQ(m_Device.trace, c.expected) << "pool " << c.pool << " queue " << c.queue;
    }
}

TEST_F(CameraEventCommandBuffersTest, CameraNativesSetTheQueueAndRefuseNull)
{
    Camera& camera = MakeDetachedCamera();
    RenderingCommandBuffer& buffer = Buffer(70);
    ScriptingExceptionPtr exception;
    CameraAddCommandBufferAsync(camera, 15, &buffer, 1, &exception);
    EXPECT_EQ(buffer.GetQueueType(), 1);
    // Attaches the same buffer a second time and sets its queue back to the graphics one, which
    // then holds for both entries.
    CameraAddCommandBuffer(camera, 15, &buffer, &exception);
    EXPECT_EQ(buffer.GetQueueType(), 3);
    EXPECT_TRUE(exception.IsEmpty());
    EXPECT_EQ(CameraGetCommandBufferCount(camera), 2);

    CameraAddCommandBuffer(camera, 15, nullptr, &exception);
    EXPECT_FALSE(exception.IsEmpty());
    // No managed caller takes the exception here, so the test frees its native record itself.
    if (exception.native != nullptr)
        FreeDeferredExceptionRecord(exception.native);
    // Null is refused before the list is touched, so the two earlier entries are all there is.
    EXPECT_EQ(CameraGetCommandBufferCount(camera), 2);

    // The camera's sky step runs the buffers after the (here absent) sky; the loops reach the same lists.
    EXPECT_EQ(GetBuiltinRenderLoopHooks().executeCameraEvent, &ExecuteCameraEvent);
    camera.SetClearFlags(1);
    camera.RenderSkybox();
    // Nothing is attached at event 14, so no BeforeSkybox marker appears; the buffer attached
    // twice draws twice.
    EXPECT_EQ(m_Device.trace, (Trace{ "begin CommandBuffer.AfterSkybox", "draw 70", "draw 70", "end CommandBuffer.AfterSkybox" }));

    // Destroying the camera drops its references.
    DestroyCamera(camera);
    // The two entries had raised the count to 3; the test's own reference is left.
    EXPECT_EQ(buffer.GetReferenceCount(), 1);
}

// Managed code passes any integer as the event: one outside the camera's
// lists is refused and leaves the lists and the buffer as they were.
TEST_F(CameraEventCommandBuffersTest, CameraNativesRefuseAnEventOutsideTheLists)
{
    Camera& camera = MakeDetachedCamera();
    RenderingCommandBuffer& buffer = Buffer(70);
    ScriptingExceptionPtr exception;
    // One valid entry first, so that the camera has a list which a refused call could disturb. It
    // sets the count of 1 and the two references checked below.
    CameraAddCommandBuffer(camera, 4, &buffer, &exception);
    // The values next to the valid range, -1 and 25, one further out, and both ends of the integer
    // type.
    for (int32_t event : { -1, int32_t(CameraEventCommandBuffers::kCameraEventCount), 64, INT32_MIN, INT32_MAX })
    {
        SCOPED_TRACE(event);
        // A new capture for each event, so a message logged for the one before cannot satisfy the
        // check.
        LogCapture log;
        CameraAddCommandBuffer(camera, event, &buffer, &exception);
        CameraAddCommandBufferAsync(camera, event, &buffer, 1, &exception);
        CameraRemoveCommandBuffer(camera, event, buffer);
        CameraRemoveCommandBuffers(camera, event);
        EXPECT_TRUE(exception.IsEmpty());
        EXPECT_TRUE(log.Contains("Invalid CameraEvent value"));
        // The asynchronous call asked for queue 1; the event is checked before the queue is set,
        // so the buffer keeps the graphics queue.
        EXPECT_EQ(buffer.GetQueueType(), RenderingCommandBuffer::kGraphicsQueue);
        EXPECT_EQ(CameraGetCommandBufferCount(camera), 1);
        EXPECT_EQ(buffer.GetReferenceCount(), 2);
    }
    DestroyCamera(camera);
}

// A pipeline's DrawSkybox is the camera's sky step: the buffers around the sky
// run for a camera that clears with its sky, and nothing for one that does not.
TEST_F(CameraEventCommandBuffersTest, APipelinesSkyboxRunsTheCamerasSkyStep)
{
    Camera& camera = MakeDetachedCamera();
    ScriptingExceptionPtr exception;
    // Events 14 and 15 are those before and after the sky, so the order of 30 and 70 shows on
    // which side each ran.
    CameraAddCommandBuffer(camera, 14, &Buffer(30), &exception);
    CameraAddCommandBuffer(camera, 15, &Buffer(70), &exception);
    ASSERT_TRUE(exception.IsEmpty());
    struct Case
    {
        int32_t clearFlags;
        Trace expected;
    };
    // Both cases use the same camera and the same two buffers, so the empty trace of the second
    // comes from the clear flags alone.
    const Case cases[] = {
        { 1,
          { "begin CommandBuffer.BeforeSkybox", "draw 30", "end CommandBuffer.BeforeSkybox", "begin CommandBuffer.AfterSkybox", "draw 70",
            "end CommandBuffer.AfterSkybox" } },
        { 2, {} },
    };
    for (const Case& c : cases)
    {
        camera.SetClearFlags(c.clearFlags);
        m_Device.trace.clear();
        {
            // The inner scope ends the context before the trace is compared, so anything drawn on
            // its destruction would show up too.
            ScriptableRenderContext context;
            context.DrawSkybox(&camera);
            EXPECT_TRUE(m_Device.trace.empty()) << "recording draws nothing";
            // The sky step with its buffers runs here, not at the DrawSkybox call.
            context.ExecuteCommands();
        }
        EXPECT_EQ(m_Device.trace, c.expected) << "clear flags " << c.clearFlags;
    }
    DestroyCamera(camera);
}
