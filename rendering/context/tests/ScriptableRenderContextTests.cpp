// The render context records what a pipeline asks for and executes it at
// Submit: every draw and shadow pass prepared first, then the commands in
// recording order, then everything of that Submit released.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/CullThroughContext.h"
#include "rendering/context/CullingGroup.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ShadowDrawingSettings.h"
#include "rendering/context/tests/RenderContextTestFixture.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"
#include "rendering/renderers/intermediate/MeshIntermediateRenderer.h"

using Events = std::vector<std::string>;

namespace
{
    // A record the fake preparation knows by `id`, with copied tag values the
    // context must free.
    DrawRenderersRecord DrawRecord(int32_t id, CullResults* culling = nullptr)
    {
        // The filter bound and the single tag value both carry `id`, so the event "prepare draw 7"
        // can be traced back to the record made with DrawRecord(7).
        DrawRenderersRecord record;
        record.cullResults = culling;
        record.filtering.renderQueueLowerBound = id;
        record.stateCount = 1;
        // One int is allocated to match stateCount 1. The record is returned by value with this
        // raw pointer in it, so each record should be handed to one context, once; recording the
        // same record twice would leave two owners of one block.
        record.tagValues = static_cast<int32_t*>(VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(int32_t)));
        record.tagValues[0] = id;
        return record;
    }

    // Gives each test a camera that renders into part of a 200x100 texture. The recorded events
    // then show whether a viewport was applied and which target a command buffer was given.
    class ScriptableRenderContextTest : public RenderContextTest
    {
    protected:
        // The normalized rect on the 200x100 target gives x = 0.25 * 200 = 50, y = 0.5 * 100 = 50,
        // width 100 and height 50. This is the "50,50 100x50" that draws report after a camera
        // set-up.
        ScriptableRenderContextTest()
        {
            m_Target = &NewTexture(200, 100);
            m_Camera = &MakeSceneCamera();
            m_Camera->SetTargetTexture(m_Target);
            m_Camera->SetNormalizedViewportRect(Rectf{ 0.25f, 0.5f, 0.5f, 0.5f });
        }
        ~ScriptableRenderContextTest() override
        {
            // A test that destroys the camera itself must set m_Camera to null, or it would be
            // destroyed a second time here.
            if (m_Camera != nullptr)
                DestroyCamera(*m_Camera);
        }

        // As a member it is initialised before the constructor body makes the camera. The size
        // differs from the target's on purpose: a viewport taken from the screen would read
        // 160,240 320x240 and fail the comparison.
        ScreenSizeScope m_Screen{ 640, 480 };
        RenderTexture* m_Target;
        Camera* m_Camera;
    };
}

TEST_F(ScriptableRenderContextTest, SubmitPreparesAllDrawsThenExecutesInRecordingOrderThenReleases)
{
    ScriptableRenderContext context;
    CullResults* culling = CullThroughContext(context, *m_Camera);
    ASSERT_NE(culling, nullptr);
    FakeCommandBuffer buffer{ "A" };

    context.DrawRenderers(DrawRecord(1, culling));          // before the camera set-up: the device viewport is untouched
    context.SetupCameraProperties(m_Camera, false, 0);
    // The two neighbouring splits of light 0 are prepared together, as "x2", but still execute as
    // two commands, split 0 and split 1.
    context.DrawShadows(ShadowSplit(0));
    context.DrawShadows(ShadowSplit(0));
    context.DrawRenderers(DrawRecord(2, culling));
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.DrawSkybox(m_Camera);
    context.InvokeOnRenderObjectCallback();
    context.DrawUIOverlay(m_Camera);
    // The event below still says "execute A", which shows that recording took a copy of the buffer
    // and did not keep a reference to it.
    buffer.name = "changed after recording";
    EXPECT_TRUE(TakeEvents().empty()) << "recording executes nothing";

    context.ExecuteCommands();
    // Shadows are prepared before the draws although draw 1 was recorded first, and the casters
    // are scheduled before the first command runs. Draw 1 sees an empty viewport and draw 2 the
    // camera's, because the set-up is itself a command that runs between them.
    EXPECT_EQ(TakeEvents(), (Events{
                                "prepare shadows light 0 x2",
                                "prepare draw 1",
                                "prepare draw 2",
                                "schedule casters light 0",
                                "draw 1 at 0,0 0x0",
                                "shadows light 0 split 0",
                                "shadows light 0 split 1",
                                "draw 2 at 50,50 100x50",
                                "execute A queue 3 target texture",
                                "skybox",
                                "render-object callbacks",
                                "overlay 0",
                                "second overlay 0",
                                "release shadows light 0",
                                "release buffer A",
                                "refresh batcher flag",
                            }));
    EXPECT_EQ(context.GetSubmitCount(), 1u);
    EXPECT_TRUE(context.GetCommands().empty());
    EXPECT_TRUE(context.GetDrawRenderersRecords().empty());
    EXPECT_EQ(context.GetCullResults().size(), 1u) << "cull results live as long as the context";
    // The getter still reports the target once Submit has returned. The next Submit nevertheless
    // starts without it, as the "target none" below shows.
    EXPECT_EQ(context.GetCameraTargetOverride(), m_Target);

    // The camera override does not outlive its Submit.
    context.ExecuteCommandBufferAsync(AsCommandBuffer(buffer), 1);
    context.ExecuteCommands();
    // The queue is the number passed to the async call, while the plain call above reported queue
    // 3. The new name appears because this copy was taken after the rename.
    EXPECT_EQ(TakeEvents(), (Events{ "execute changed after recording queue 1 target none", "release buffer changed after recording",
                                     "refresh batcher flag" }));
}

// A pass takes consecutive splits with the same light and the same filter, up to eight of them. A
// split that differs closes the pass, and an equal split that comes later opens a new one.
TEST_F(ScriptableRenderContextTest, ShadowSplitsOfOneLightAndFilterInARowShareOnePass)
{
    struct Case
    {
        const char* name;
        std::vector<ShadowDrawingSettings> splits;
        Events preparation;
    };
    // Worked numbers: lights 0, 1, 0 give three passes of one split each, since the two splits of
    // light 0 are not neighbours. Nine equal splits give 8 + 1, and twelve give 8 + 4.
    const std::vector<Case> cases = {
        { "two splits of one light", { ShadowSplit(0), ShadowSplit(0) }, { "prepare shadows light 0 x2" } },
        { "another light between them",
          { ShadowSplit(0), ShadowSplit(1), ShadowSplit(0) },
          { "prepare shadows light 0 x1", "prepare shadows light 1 x1", "prepare shadows light 0 x1" } },
        { "another filter", { ShadowSplit(0, 0), ShadowSplit(0, 2) }, { "prepare shadows light 0 x1", "prepare shadows light 0 x1" } },
        { "nine splits: a pass holds eight", std::vector<ShadowDrawingSettings>(9, ShadowSplit(0)),
          { "prepare shadows light 0 x8", "prepare shadows light 0 x1" } },
        { "twelve splits", std::vector<ShadowDrawingSettings>(12, ShadowSplit(0)),
          { "prepare shadows light 0 x8", "prepare shadows light 0 x4" } },
        { "jobs first, before the next group only",
          { ShadowSplit(4, 0, true), ShadowSplit(4, 0, true), ShadowSplit(5, 0, true) },
          { "prepare shadows light 4 x2", "wait casters light 4", "prepare shadows light 5 x1" } },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // A new context for each case keeps the splits of one case from joining a pass of the case
        // before.
        ScriptableRenderContext context;
        for (const ShadowDrawingSettings& split : test.splits)
            context.DrawShadows(split);
        context.ExecuteCommands();
        Events events = TakeEvents();
        // Preparation comes first in a Submit, so cutting the list to the expected length leaves
        // just that part. If too few events arrived, resize pads with empty strings and the
        // comparison fails.
        events.resize(test.preparation.size());
        EXPECT_EQ(events, test.preparation);
    }
}

TEST_F(ScriptableRenderContextTest, WhatWasRecordedAfterTheLastSubmitIsDroppedUnexecuted)
{
    {
        // The inner scope ends the context before the last check, so what its destructor releases
        // can be seen in the events.
        ScriptableRenderContext context;
        EXPECT_EQ(context.GetPageCount(), 1u);
        context.ExecuteCommands();
        EXPECT_EQ(TakeEvents(), (Events{ "refresh batcher flag" })) << "an empty Submit only counts and recycles";
        EXPECT_EQ(context.GetSubmitCount(), 1u);
        EXPECT_EQ(context.GetPageCount(), 1u);

        // Declared after the context, this buffer is destroyed before it. The release reported
        // below therefore comes from the context's own copy.
        FakeCommandBuffer buffer{ "late" };
        context.DrawRenderers(DrawRecord(7));
        context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
        context.SetupCameraProperties(m_Camera, false, 0);
        // Each of the three calls adds one command, so there is a pending draw, buffer and camera
        // set-up for the destructor to drop.
        ASSERT_EQ(context.GetCommands().size(), 3u);
    }
    // The copy is released, the record's copies are freed (the leak check sees them), nothing ran.
    EXPECT_EQ(TakeEvents(), (Events{ "release buffer late" }));
}

TEST_F(ScriptableRenderContextTest, CommandsOfCamerasThatAreGoneAreSkipped)
{
    ScriptableRenderContext context;
    FakeCommandBuffer buffer{ "B" };
    context.SetupCameraProperties(m_Camera, true, 1); // no XR device: the mono set-up
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.DrawSkybox(m_Camera);
    context.StereoEndRender(m_Camera, 1, true);
    // The null set-up does not clear the earlier override either: the second buffer still gets the
    // texture.
    context.SetupCameraProperties(nullptr, false, 0);
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.ExecuteCommands();
    EXPECT_EQ(TakeEvents(), (Events{ "execute B queue 3 target texture", "skybox", "execute B queue 3 target texture",
                                     "release buffer B", "release buffer B", "refresh batcher flag" }))
        << "without XR the stereo end keeps the override; a null camera sets nothing up";

    context.DrawSkybox(m_Camera);
    context.SetupCameraProperties(m_Camera, false, 0);
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    // The camera goes after its commands were recorded but before they run. Submit has to notice
    // this at execution time: the skybox is not drawn, and the set-up gives the buffer no target.
    DestroyCamera(*m_Camera);
    // Keeps the fixture's destructor from destroying the camera again.
    m_Camera = nullptr;
    // An overlay needs no camera, unlike the skybox: with null it still runs, for display 0.
    context.DrawUIOverlay(nullptr);
    context.ExecuteCommands();
    EXPECT_EQ(TakeEvents(), (Events{ "execute B queue 3 target none", "overlay 0", "second overlay 0", "release buffer B",
                                     "refresh batcher flag" }));
}

namespace
{
    // What a script's render-object callback does, and the targets command buffers were handed (read through).
    std::function<void()> s_OnRenderObject;
    // Static because the hook lambdas capture nothing and so cannot reach a test's members or
    // locals. The contents outlive a test, so a test clears the list before using it.
    std::vector<std::string> s_TargetsSeen;
}

TEST_F(ScriptableRenderContextTest, ACameraTargetDestroyedAfterTheCameraSetUpIsNotHandedToLaterCommandBuffers)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.invokeRenderObjectCallbacks = [] { s_OnRenderObject(); };
    // The target has two levels. A null `target` means that no camera override is in force, while
    // a non-null `target` pointing at null means an override whose texture is the screen or no
    // longer exists.
    hooks.executeCommandBuffer = [](ScriptableRenderContext&, RenderingCommandBuffer&, int32_t, const RenderTexture* const* target) {
        s_TargetsSeen.push_back(target == nullptr ? "none" : *target == nullptr ? "screen" : std::string("texture ") + (*target)->GetName());
    };
    m_Target->SetName("target");
    // Runs in the middle of the Submit, between the two command buffers, so the same override has
    // to be read as a live texture first and as null afterwards.
    s_OnRenderObject = [this] { DestroyTexture(*m_Target); };
    s_TargetsSeen.clear();
    ScriptableRenderContext context;
    FakeCommandBuffer buffer{ "B" };
    context.SetupCameraProperties(m_Camera, false, 0);
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.InvokeOnRenderObjectCallback();
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.ExecuteCommands();
    // The second entry is "screen" and not "none": the override stays in force, but the texture
    // behind it is gone.
    EXPECT_EQ(s_TargetsSeen, (std::vector<std::string>{ "texture target", "screen" }));
    EXPECT_EQ(context.GetCameraTargetOverride(), nullptr);
    // The callback captured `this`, and the static would otherwise keep it after the fixture is
    // destroyed.
    s_OnRenderObject = nullptr;
}

// A pipeline script may keep its context and use it from a callback that the
// context's own Submit runs.
TEST_F(ScriptableRenderContextTest, ACallbackRecordingIntoOrSubmittingTheContextDuringItsSubmitChangesNothingOfThatSubmit)
{
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    hooks.invokeRenderObjectCallbacks = [] { s_OnRenderObject(); };
    ScriptableRenderContext context;
    FakeCommandBuffer late{ "late" };
    // Everything here runs inside context.ExecuteCommands() below, while that call is still
    // walking the command list.
    s_OnRenderObject = [&] {
        // The fixture's own hook was replaced, so the callback logs this event itself to keep its
        // place in the order visible.
        m_Events.push_back("render-object callbacks");
        // More than the list holds before it grows.
        for (uint32_t i = 0; i < ScriptableRenderContext::kReservedCommands; ++i)
            context.DrawSkybox(m_Camera);
        // The record's tag values and the copy of the buffer arrive in the middle of the Submit,
        // and still have to be freed when that Submit ends.
        context.DrawRenderers(DrawRecord(8));
        context.ExecuteCommandBuffer(AsCommandBuffer(late));
        // The nested Submit is refused with a message. It executes nothing and is not counted, so
        // the submit count below stays 1.
        context.ExecuteCommands();
    };
    FakeCommandBuffer buffer{ "B" };
    context.DrawRenderers(DrawRecord(1));
    context.InvokeOnRenderObjectCallback();
    // Recorded after the callback, so the outer Submit still has a command to find and run once
    // the list has grown.
    context.ExecuteCommandBuffer(AsCommandBuffer(buffer));
    context.ExecuteCommands();
    // The callback refers to this test's locals and must not remain set when they go out of scope.
    s_OnRenderObject = nullptr;
    EXPECT_EQ(TakeEvents(), (Events{ "prepare draw 1", "draw 1 at 0,0 0x0", "render-object callbacks", "execute B queue 3 target none",
                                     "release buffer B", "release buffer late", "refresh batcher flag" }))
        << "what the callback recorded is dropped with the Submit's records, unexecuted";
    EXPECT_EQ(CountMessages("Submit was called while the same context was submitting"), 1);
    EXPECT_EQ(context.GetSubmitCount(), 1u);
    EXPECT_TRUE(context.GetCommands().empty());
    EXPECT_TRUE(context.GetDrawRenderersRecords().empty());

    // Shows that the mark for a running Submit was cleared again and that nothing the callback
    // recorded is left over.
    context.DrawRenderers(DrawRecord(2));
    context.ExecuteCommands();
    EXPECT_EQ(TakeEvents(), (Events{ "prepare draw 2", "draw 2 at 0,0 0x0", "refresh batcher flag" })) << "the next Submit works as ever";
}

TEST_F(ScriptableRenderContextTest, RenderPassValidationWalksTheListWithoutExecuting)
{
    enum Step
    {
        kBegin,
        kEnd,
        kRestricted,
        kPlain,
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool valid;
    };
    // Only the position of a restricted buffer decides. The last case closes a valid pass first,
    // so the walk must leave the pass at its end, enter the second one and still find the buffer
    // there.
    const std::vector<Case> cases = {
        { "nothing recorded", {}, true },
        { "restricted buffer inside a pass", { kBegin, kRestricted, kEnd }, false },
        { "restricted buffer after the pass", { kBegin, kEnd, kRestricted }, true },
        { "plain buffer inside a pass", { kBegin, kPlain, kEnd }, true },
        { "second pass", { kBegin, kEnd, kPlain, kBegin, kRestricted, kEnd }, false },
    };
    const FakeCommandBuffer restricted{ "R", 0, true };
    const FakeCommandBuffer plain{ "P" };
    const int32_t description = 42;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The context of the previous case ended without a Submit and logged the release of its
        // buffer copies. Unless these events are taken here, the emptiness check below would see
        // them.
        TakeEvents(); // the last case's copies were released
        ScriptableRenderContext context;
        for (Step step : test.steps)
        {
            if (step == kBegin)
                context.BeginRenderPass(&description, sizeof(description));
            else if (step == kEnd)
                context.EndRenderPass();
            else
                context.ExecuteCommandBuffer(AsCommandBuffer(step == kRestricted ? restricted : plain));
        }
        EXPECT_EQ(context.SubmitForRenderPassValidation(), test.valid);
        EXPECT_EQ(context.GetCommands().size(), test.steps.size()) << "validation keeps the list";
        EXPECT_TRUE(TakeEvents().empty());
    }
}

TEST_F(ScriptableRenderContextTest, SubpassesAndPassEndsOutsideAPassAreReportedEachTime)
{
    ScriptableRenderContext context;
    const int32_t description = 7;
    // The second round would stay silent if the messages were logged once per context or once per
    // process. Both counts below must be 2, one for each Submit.
    for (int32_t submit = 0; submit < 2; ++submit)
    {
        // This call and the next come while no pass is open. They are reported and leave no event,
        // so the list below starts with "begin render pass".
        context.BeginSubPass(&description, sizeof(description));
        context.EndRenderPass();
        context.BeginRenderPass(&description, sizeof(description));
        context.BeginSubPass(&description, sizeof(description));
        // Closing a subpass adds no event of its own: "begin subpass" is followed directly by "end
        // render pass".
        context.EndSubPass();
        context.EndRenderPass();
        context.ExecuteCommands();
        EXPECT_EQ(TakeEvents(), (Events{ "begin render pass", "begin subpass", "end render pass", "refresh batcher flag" }));
    }
    EXPECT_EQ(CountMessages("BeginSubPass: Not inside a Renderpass"), 2);
    EXPECT_EQ(CountMessages("EndRenderPass: Not inside a Renderpass"), 2);
}

TEST_F(ScriptableRenderContextTest, PayloadsFillWholePagesAndRecordingStopsCleanlyWhenPagesRunOut)
{
    ScriptableRenderContext context;
    // Camera payloads take 16 bytes: 2,048 fit a page.
    for (int32_t command = 0; command < 2048; ++command)
        context.DrawSkybox(m_Camera);
    EXPECT_EQ(context.GetPageCount(), 1u);
    // The first page is exactly full after 2,048 * 16 = 32,768 bytes, so this one payload more
    // needs a second page.
    context.DrawSkybox(m_Camera);
    EXPECT_EQ(context.GetPageCount(), 2u);
    const dynamic_array<RenderLoopCommand>& commands = context.GetCommands();
    // Payloads lie directly behind one another with no header between them, which the count of
    // 2,048 to a page depends on.
    EXPECT_EQ(static_cast<const uint8_t*>(commands[1].payload) - static_cast<const uint8_t*>(commands[0].payload), 16);
    context.ExecuteCommands();
    EXPECT_EQ(context.GetPageCount(), 1u) << "Submit releases the pages and takes a fresh first one";
    TakeEvents();

    // Descriptions of more than half a page take a page each.
    std::vector<uint8_t> description(ScriptableRenderContext::kPageSize / 2 + 16, 0xAB);
    const uint32_t size = static_cast<uint32_t>(description.size());
    // Each description is 16 bytes over half a page, so two cannot share one. The first uses the
    // page the context already has, and kMaxPages descriptions use up the pool without a failed
    // request.
    for (uint32_t page = 0; page < ScratchPagePool::kMaxPages; ++page)
        context.BeginRenderPass(description.data(), size);
    ASSERT_EQ(context.GetCommands().size(), ScratchPagePool::kMaxPages);
    EXPECT_EQ(CountMessages("Page Allocator out of memory"), 0);
    context.BeginRenderPass(description.data(), size);
    // Even this 16-byte payload is dropped, although the last description left nearly half a page
    // unused. Together with the call before it, this makes the two messages expected below.
    context.DrawSkybox(m_Camera);
    EXPECT_EQ(context.GetCommands().size(), ScratchPagePool::kMaxPages) << "commands without a page are dropped";
    EXPECT_EQ(CountMessages("ScriptableRenderContext Page Allocator out of memory. Maximum allowed memory: 256.0 MB"), 2);

    context.ExecuteCommands();
    EXPECT_EQ(context.GetPageCount(), 1u);
    // The command count starts from zero here because Submit emptied the list as well as giving
    // back the pages.
    context.DrawSkybox(m_Camera);
    EXPECT_EQ(context.GetCommands().size(), 1u) << "recording works again after the Submit";
}

TEST_F(ScriptableRenderContextTest, CommandsAddedByHandThatPointNowhereAreSkipped)
{
    ScriptableRenderContext context;
    const int32_t description = 1;
    // Opens a pass, so that validation is inside one when it reaches the buffer commands with bad
    // indices.
    context.BeginRenderPass(&description, sizeof(description));
    // The one draw record in the context, so index 0 is valid for draws, while 5 and -1 are not.
    // The shadow and buffer lists are empty.
    context.DrawRenderers(DrawRecord(3));
    const int32_t pastTheEnd = 5;
    for (int32_t kind : { kRenderLoopDrawRenderers, kRenderLoopDrawShadows, kRenderLoopExecuteCommandBuffer,
                          kRenderLoopExecuteCommandBufferAsync })
    {
        context.AddCommand(kind, nullptr, pastTheEnd);
        context.AddCommand(kind, nullptr, -1);
    }
    // These kinds read a camera from their payload and not from an index, so here the null payload
    // is what must be caught.
    for (int32_t kind : { kRenderLoopSetupCameraProperties, kRenderLoopDrawSkybox, kRenderLoopSetupCameraPropertiesStereo })
        context.AddCommand(kind, nullptr, -1);
    // Validation looks up the buffers too, so it needs the same index check as execution. Skipped
    // commands do not make the list invalid.
    EXPECT_TRUE(context.SubmitForRenderPassValidation());
    context.ExecuteCommands();
    EXPECT_EQ(TakeEvents(), (Events{ "prepare draw 3", "begin render pass", "draw 3 at 0,0 0x0", "refresh batcher flag" }));
}

TEST_F(ScriptableRenderContextTest, OverlaysGoToTheCamerasDisplayOnlyOnTheMetalDevice)
{
    // A stub device that differs in the type it reports, which is enough to choose the overlay's
    // display.
    class DeviceOfType : public StubGfxDevice
    {
    public:
        explicit DeviceOfType(GfxDeviceType type) { m_Renderer = type; }
    };
    struct Case
    {
        GfxDeviceType device;
        Events overlays;
    };
    // Display 2 makes the choice visible: Metal reports "overlay 2" and the null device "overlay
    // 0". The second overlay goes to display 0 on both.
    m_Camera->SetTargetDisplay(2);
    for (const Case& test : { Case{ kGfxRendererMetal, { "overlay 2", "second overlay 0" } },
                              Case{ kGfxRendererNull, { "overlay 0", "second overlay 0" } } })
    {
        SCOPED_TRACE(test.device);
        DeviceOfType device(test.device);
        // Declared after the device and before the context, so the context ends first, then the
        // scope, and the device is destroyed last.
        CurrentGfxDeviceScope scope(device);
        ScriptableRenderContext context;
        context.DrawUIOverlay(m_Camera);
        context.ExecuteCommands();
        Events events = TakeEvents();
        events.resize(test.overlays.size());
        EXPECT_EQ(events, test.overlays);
    }
}

TEST_F(ScriptableRenderContextTest, OnlyCullsOfCamerasThatCanRenderAreKept)
{
    ScriptableRenderContext context;
    ASSERT_NE(CullThroughContext(context, *m_Camera), nullptr);
    m_Camera->SetNormalizedViewportRect(Rectf{ 0, 0, 0, 0 });
    EXPECT_EQ(CullThroughContext(context, *m_Camera), nullptr) << "an empty viewport cannot render";
    // The failed cull added no entry. The one that remains is from the first cull, and is still
    // valid after the viewport was changed.
    ASSERT_EQ(context.GetCullResults().size(), 1u);
    EXPECT_EQ(context.GetCullResults()[0]->ownerInstanceID, m_Camera->GetInstanceID());
    EXPECT_TRUE(context.GetCullResults()[0]->valid);
}

namespace
{
    // A layer used as a mark: the count takes renderers on it for the queued ones and passes over
    // the rest of the scene.
    constexpr int32_t kQueuedLayer = 7;
    int32_t s_QueuedSeen = 0;
    Camera* s_Culled = nullptr;
    // The fixture's own fake, kept so that the counting hook can call on to it and the usual
    // "prepare draw" events still appear.
    decltype(ScriptableRenderContextHooks::prepareDraw) s_FakePrepare = nullptr;

    // Every visible renderer of the draw's cull is read, so a freed one shows under the sanitizers.
    void CountQueuedRenderers(const CullResults& results)
    {
        for (int32_t list = 0; list < results.listCount; ++list)
        {
            for (int32_t index : results.visible[list])
            {
                // visible[list] holds indices into sources[list].nodes, so both are read with the
                // same `list`. A source without nodes is skipped.
                if (results.sources[list].nodes != nullptr && results.sources[list].nodes[index].renderer->GetLayer() == kQueuedLayer)
                    ++s_QueuedSeen;
            }
        }
    }

    // Draws that count the renderers queued for a camera which their cull reads;
    // a culling group event disables the camera under test.
    class QueuedRenderersContextTest : public ScriptableRenderContextTest
    {
    protected:
        QueuedRenderersContextTest()
        {
            InstallIntermediateRendererListHooks();
            s_FakePrepare = GetScriptableRenderContextHooks().prepareDraw;
            // Replaces the fake by one that counts first and then calls it. It dereferences the
            // record's cull results without a check, so draws in these tests need real ones and
            // not the null default of DrawRecord.
            GetScriptableRenderContextHooks().prepareDraw = [](const DrawRenderersRecord& record, JobBatch& batch) {
                CountQueuedRenderers(*record.cullResults);
                return s_FakePrepare(record, batch);
            };
            s_QueuedSeen = 0;
        }
        ~QueuedRenderersContextTest() override
        {
            SetCullingGroupEventSender(m_SavedSender);
            GetIntermediateRendererListHooks() = m_SavedListHooks;
            s_Culled = nullptr;
        }

        static bool QueueRendererFor(const Camera& camera)
        {
            // Placed 10 units along z, in view of the scene camera, so that the cull finds the
            // renderer. The camera's instance ID ties it to that camera's list.
            Matrix4x4f inView;
            inView.SetTranslate(Vector3f(0, 0, 10));
            return MeshIntermediateRenderer::Create(inView, nullptr, 0, kQueuedLayer, 0, false, 0, camera.GetInstanceID()) != nullptr;
        }

        // Seen by the draws of one Submit of `context`.
        static int32_t QueuedSeenByDraws(ScriptableRenderContext& context, CullResults* results)
        {
            // Starting from zero with one draw record, the result is the number of queued
            // renderers in `results`: 1 if the camera's list was still there, with one renderer
            // queued.
            s_QueuedSeen = 0;
            context.DrawRenderers(DrawRecord(1, results));
            context.ExecuteCommands();
            return s_QueuedSeen;
        }

        InstanceRenderDataCache& m_Lists = *GetInstanceRenderDataCache();
        // Member initialisers run before the constructor body, so this saves the hooks as they
        // were before the body installs the real ones.
        IntermediateRendererListHooks m_SavedListHooks = GetIntermediateRendererListHooks();
        // Installs the test's sender and keeps the one it returns for the destructor. The event's
        // contents are ignored: whatever it reports, the camera in s_Culled is disabled.
        CullingGroupEventSender m_SavedSender =
            SetCullingGroupEventSender([](CullingGroup&, CullingGroupEvent*, int32_t) {
                if (s_Culled != nullptr)
                    s_Culled->SetEnabled(false);
            });
    };
}

// A camera that leaves the manager after a render context culled it keeps the
// renderers queued for it while that context's cull results read them; the
// list goes when the context ends. Left outside any context, it goes at once.
TEST_F(QueuedRenderersContextTest, ACameraLeavingTheManagerAfterAContextCulledItKeepsItsQueuedRenderersUntilTheContextEnds)
{
    BoundingSphere sphere{ Vector3f(0, 0, 10), 1 };
    struct Case
    {
        // Returns the cull results of the outer `context`, which the test then draws with. A case
        // that destroys the camera must set destroysCamera, or the loop would destroy it twice.
        const char* name;
        // Culls `camera` through `context` and takes it out of the manager on the way.
        CullResults* (*cullAndLeave)(ScriptableRenderContext& context, Camera& camera, CullingGroup& group);
        bool destroysCamera = false;
    };
    const Case cases[] = {
        { "disabled between the cull and the draws",
          [](ScriptableRenderContext& context, Camera& camera, CullingGroup&) {
              CullResults* results = CullThroughContext(context, camera);
              camera.SetEnabled(false);
              return results;
          } },
        { "its game object deactivated between the cull and the draws",
          [](ScriptableRenderContext& context, Camera& camera, CullingGroup&) {
              CullResults* results = CullThroughContext(context, camera);
              camera.GetGameObjectPtr()->SetActive(false);
              return results;
          } },
        { "disabled by a culling group while the context culls it",
          [](ScriptableRenderContext& context, Camera& camera, CullingGroup& group) {
              // The camera is disabled from within CullThroughContext: the group sends its event
              // and the fixture's sender acts on s_Culled. The cull has to finish with a camera
              // that has already left the manager.
              group.SetTargetCamera(camera.GetInstanceID());
              return CullThroughContext(context, camera);
          } },
        // The inner context's end must not take what the outer one's cull still reads.
        { "disabled while an inner context that culled it too ends first",
          [](ScriptableRenderContext& context, Camera& camera, CullingGroup&) {
              CullResults* results = CullThroughContext(context, camera);
              // Lives until the lambda returns, so it ends after the camera was disabled but
              // before the outer context draws.
              ScriptableRenderContext inner;
              EXPECT_NE(CullThroughContext(inner, camera), nullptr);
              camera.SetEnabled(false);
              return results;
          } },
        { "destroyed between the cull and the draws",
          [](ScriptableRenderContext& context, Camera& camera, CullingGroup&) {
              CullResults* results = CullThroughContext(context, camera);
              DestroyCamera(camera);
              return results;
          },
          true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& camera = MakeSceneCamera();
        s_Culled = &camera;
        CullingGroup* group = CreateCullingGroup(nullptr);
        group->SetBoundingSpheres(nullptr, &sphere, 1);
        // Taken before the renderer is queued, as queuing adds the camera's list. Hence one more
        // while the context lives, and this number again afterwards.
        const size_t listsBefore = m_Lists.GetListCount();
        // Already includes the new camera, so leaving the manager makes it one less.
        const int32_t camerasBefore = GetCameraManagerPtr()->GetAllCamerasCount();
        EXPECT_TRUE(QueueRendererFor(camera));
        {
            ScriptableRenderContext context;
            CullResults* results = c.cullAndLeave(context, camera, *group);
            EXPECT_NE(results, nullptr);
            EXPECT_EQ(GetCameraManagerPtr()->GetAllCamerasCount(), camerasBefore - 1) << "out of the manager at once";
            EXPECT_EQ(QueuedSeenByDraws(context, results), 1) << "the draws read the renderers of the cull";
            EXPECT_EQ(m_Lists.GetListCount(), listsBefore + 1) << "kept past Submit: the cull results live on";
        }
        EXPECT_EQ(m_Lists.GetListCount(), listsBefore) << "its list is gone with the context";
        DisposeCullingGroup(group);
        if (!c.destroysCamera)
            DestroyCamera(camera);
    }

    const size_t listsBefore = m_Lists.GetListCount();
    EXPECT_TRUE(QueueRendererFor(*m_Camera));
    // This context exists while the camera is disabled but never culled it. An existing context
    // alone must not delay the removal of the list.
    ScriptableRenderContext context;
    m_Camera->SetEnabled(false);
    EXPECT_EQ(m_Lists.GetListCount(), listsBefore) << "a context that did not cull it holds nothing of it";
}

// A camera rendered from inside the pipeline culls through a context of its
// own, which ends first: the queued renderers stay for the outer cull, and the
// last context to end empties the list.
TEST_F(QueuedRenderersContextTest, TheLastContextThatCulledACameraEmptiesItsQueuedRenderers)
{
    EXPECT_TRUE(QueueRendererFor(*m_Camera));
    // The reference is kept across both contexts, so the checks at the end tell a list that was
    // emptied from one that was removed and made anew.
    IntermediateRenderers& queued = *m_Lists.GetOrCreate(m_Camera->GetInstanceID());
    {
        ScriptableRenderContext outer;
        CullResults* results = CullThroughContext(outer, *m_Camera);
        {
            ScriptableRenderContext inner;
            // The inner context goes through a whole cull, Submit and end of its own, and none of
            // these may empty the list the outer cull still points into.
            EXPECT_EQ(QueuedSeenByDraws(inner, CullThroughContext(inner, *m_Camera)), 1);
        }
        EXPECT_EQ(queued.GetCount(), 1);
        EXPECT_EQ(QueuedSeenByDraws(outer, results), 1);
    }
    EXPECT_EQ(queued.GetCount(), 0);
    // Unlike a camera that has left the manager, an enabled one loses the queued renderers but not
    // the list object: the address is the same.
    EXPECT_EQ(m_Lists.GetOrCreate(m_Camera->GetInstanceID()), &queued) << "an enabled camera keeps its list";
}
