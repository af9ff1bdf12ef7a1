// The device client's render surfaces: the real device sees only its own
// surfaces, in the order the engine used the client's, whether the client
// forwards or its render thread replays; the engine's questions about bound
// targets are answered with the client's surfaces; a surface deallocated right
// after a command lives until the render thread ran it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/tests/BackBufferRewriteDevice.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/SurfaceLogDevice.h"
#include "graphics/device/tests/ThreadingModeTest.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;

struct SurfaceClient
{
    explicit SurfaceClient(bool threaded) : client(StartRecordingClient(device, threaded)) {}
    ~SurfaceClient() { client.reset(); }
    std::vector<std::string> Replayed() { return TakeReplayedCalls(*client, device); }
    // Without the hand-overs around the calls the client still forwards.
    std::vector<std::string> ReplayedOperations()
    {
        std::vector<std::string> operations;
        for (std::string& call : Replayed())
            if (call != "AcquireThreadOwnership()" && call != "ReleaseThreadOwnership()")
                operations.push_back(std::move(call));
        return operations;
    }

    SurfaceLogDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

RenderSurfaceBase* Color(GfxDevice& device, TextureID texture, int32_t width)
{
    return device.CreateRenderColorSurface(texture, width, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
}
RenderSurfaceBase* Depth(GfxDevice& device, TextureID texture)
{
    return device.CreateRenderDepthSurface(texture, 64, 32, 1, 1, kTexDim2D, kDepth32, 0);
}

// A pass of one subpass drawing into the given colour attachments, its depth at attachment 1.
struct OneSubPass
{
    OneSubPass(const RenderPassAttachment* attachments, int32_t attachmentCount, std::initializer_list<int32_t> colors)
    {
        for (const int32_t color : colors)
            subPass.colors.push_back(color);
        pass.subPasses = &subPass;
        pass.subPassCount = 1;
        pass.attachments = attachments;
        pass.attachmentCount = attachmentCount;
        pass.depthAttachment = 1;
    }
    OneSubPass(const OneSubPass&) = delete;
    OneSubPass& operator=(const OneSubPass&) = delete;

    RenderSubPass subPass;
    RenderPassSetup pass;
};

// Every surface operation once, each surface made, used and destroyed in one
// go; the engine's resolve target is set on a surface after it was created.
void PlaySurfaceScript(GfxDevice& device)
{
    RenderSurfaceBase* color = Color(device, 5, 64);
    RenderSurfaceBase* resolved = Color(device, 6, 64);
    RenderSurfaceBase* depth = Depth(device, 7);
    color->resolveSurface = resolved;
    RenderSurfaceBase* native = device.AllocRenderSurface(true);
    native->textureID = 8;
    device.CreateColorSurfaceResourcesFromNative(native, reinterpret_cast<void*>(uintptr_t(0x77)));
    RenderSurfaceBase* nativeDepth = device.AllocRenderSurface(false);
    device.CreateDepthSurfaceResourcesFromNative(nativeDepth, reinterpret_cast<void*>(uintptr_t(0x78)));

    RenderTargetSetup targets;
    targets.colorCount = 2;
    targets.color[0] = color;
    targets.color[1] = native;
    targets.depth = depth;
    device.SetRenderTargets(targets);
    device.ResolveColorSurface(color, resolved);
    device.ResolveDepthSurface(depth, nativeDepth);
    device.DiscardContents(color);
    device.GrabIntoRenderTexture(resolved, nullptr, 1, 2, 30, 40);
    device.BlitToBackBuffer(resolved);

    const RenderPassAttachment attachments[] = {{color}, {depth}};
    OneSubPass onePass(attachments, 2, {0});
    RenderPassSetup& pass = onePass.pass;
    pass.substituteColor = resolved;
    device.StartRenderPass(pass);
    device.FinishRenderPass();

    device.ReleaseTempColorSurface(color, 3);
    device.ReleaseTempDepthSurface(depth, 4);
    device.AcquireTempColorSurface(color, 5);
    device.AcquireTempDepthSurface(depth, true, 6);
    device.ResizeRenderSurface(color, 0.5f, 0.25f);
    device.BindDepthSurfaceTextureResources(9, depth, 2);
    device.UnbindDepthSurfaceTexture(9, depth);
    device.BindDepthSurfaceTexture(depth, 10);
    device.RegisterRenderSurfaceTexture(native, 11);
    device.SetRenderSurfaceName(native, "Native");
    device.DiscardRenderSurfaceContents(native, 12);
    device.CopyRenderSurfaceDesc(native, color);
    device.SetBackBufferColorDepthSurface(color, depth);
    device.DestroyRenderSurfaceResources(native);
    device.CreateColorSurfaceResources(native, 13);

    device.DestroyRenderSurface(color);
    device.DestroyRenderSurface(resolved);
    device.DestroyRenderSurface(depth);
    device.DestroyRenderSurface(native);
    device.DestroyRenderSurface(nativeDepth);
}

// Render passes reach the device only where it has native ones.
class NativeRenderPassScope
{
public:
    explicit NativeRenderPassScope(bool native) : m_Saved(GetGraphicsCaps().hasNativeRenderPass) { GetGraphicsCaps().hasNativeRenderPass = native; }
    ~NativeRenderPassScope() { GetGraphicsCaps().hasNativeRenderPass = m_Saved; }

private:
    bool m_Saved;
};

TEST(GfxDeviceClientSurfaces, EverySurfaceOperationReachesTheDeviceWithItsOwnSurfacesInEachMode)
{
    const NativeRenderPassScope native(true);
    SurfaceLogDevice reference;
    PlaySurfaceScript(reference);
    const std::vector<std::string> expected = reference.Calls();
    EXPECT_EQ(reference.LiveSurfaces(), 0);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        PlaySurfaceScript(*harness.client);
        EXPECT_EQ(harness.ReplayedOperations(), expected);
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
}

// A surface deallocated right after a command, before the render thread ran
// either: the command still finds it, and nothing is left afterwards.
TEST(GfxDeviceClientSurfaces, ASurfaceDeallocatedRightAfterUseLivesUntilTheRenderThreadUsedIt)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* source = client.AllocRenderSurface(true);
        RenderSurfaceBase* destination = client.AllocRenderSurface(true);
        client.CreateColorSurfaceResources(source, 0);
        client.ResolveColorSurface(source, destination);
        client.DeallocRenderSurface(source);
        client.GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
        client.DeallocRenderSurface(destination);
        EXPECT_EQ(harness.Replayed(),
                  (std::vector<std::string>{"AllocRenderSurface(1)", "AllocRenderSurface(1)", "CreateColorSurfaceResources(1,0,0,0,0,0)",
                                            "ResolveColorSurface(1,2)", "DeallocRenderSurface(1)", "GrabIntoRenderTexture(2,0,0,0,4,4)",
                                            "DeallocRenderSurface(2)"}));
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
}

// A colour entry without a surface binds the device's back buffer; a missing
// depth stays missing.
TEST(GfxDeviceClientSurfaces, AColourEntryWithoutASurfaceBindsTheBackBuffer)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        harness.device.backBufferColor = harness.device.AllocRenderSurface(true);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, 64);
        RenderTargetSetup targets;
        targets.colorCount = 2;
        targets.color[1] = color;
        client.SetRenderTargets(targets);
        const std::vector<std::string> calls = harness.ReplayedOperations();
        EXPECT_EQ(calls.back(), "SetRenderTargets(2,1,2,0,0)");
        EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr);
        client.DestroyRenderSurface(color);
        harness.Replayed();
        harness.device.DeallocRenderSurface(harness.device.backBufferColor);
    }
}

struct SizeCheckCase
{
    const char* what;
    int32_t colorWidth;
    bool backBufferColor;
    bool logged;
};

// Mismatched colour and depth are reported and bound all the same; the back buffer is not checked.
TEST(GfxDeviceClientSurfaces, AColourSurfaceOfAnotherSizeThanTheDepthIsReportedAndStillBound)
{
    const SizeCheckCase cases[] = {
        {"same size", 64, false, false},
        {"narrower colour", 32, false, true},
        {"narrower back buffer", 32, true, false},
    };
    for (const SizeCheckCase& test : cases)
    {
        SCOPED_TRACE(test.what);
        SurfaceClient harness(true);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, test.colorWidth);
        RenderSurfaceBase* depth = Depth(client, 2);
        color->backBuffer = test.backBufferColor ? 1 : 0;
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = color;
        targets.depth = depth;
        {
            const LogCapture log;
            client.SetRenderTargets(targets);
            EXPECT_EQ(log.Contains("Dimensions of color surface does not match dimensions of depth surface"), test.logged);
        }
        EXPECT_EQ(harness.ReplayedOperations().back(), "SetRenderTargets(1,1,0,2,0)");
        color->backBuffer = 0;
        client.DestroyRenderSurface(color);
        client.DestroyRenderSurface(depth);
        harness.Replayed();
    }
}

// A pass of more colours than one encoder binds is emulated by the device,
// which binds each subpass's own colours: the client answers those too.
TEST(GfxDeviceClientSurfaces, APassOfMoreThanEightColoursAnswersEachSubpasssColours)
{
    const int32_t savedTargets = GetGraphicsCaps().maxMRTs;
    GetGraphicsCaps().maxMRTs = kMaxColorRenderTargets;
    for (const bool threaded : {true, false})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        const NativeRenderPassScope passes(true);
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        constexpr int32_t kCount = kMaxColorRenderTargets + 2;
        RenderPassAttachment attachments[kCount];
        for (int32_t i = 0; i < kCount; ++i)
            attachments[i].surface = Color(client, TextureID(i + 1), 64);
        harness.Replayed();
        RenderSubPass subPasses[2];
        subPasses[0].colors.push_back(kCount - 1);
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(kCount - 2);
        RenderPassSetup pass;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        pass.attachments = attachments;
        pass.attachmentCount = kCount;
        EXPECT_TRUE(client.StartRenderPass(pass));
        EXPECT_EQ(client.GetActiveRenderTargetCount(), 2);
        EXPECT_EQ(client.GetActiveRenderColorSurface(0), attachments[kCount - 1].surface);
        EXPECT_EQ(client.GetActiveRenderColorSurface(1), attachments[0].surface);
        EXPECT_TRUE(client.StartNextSubPass());
        EXPECT_EQ(client.GetActiveRenderTargetCount(), 1);
        EXPECT_EQ(client.GetActiveRenderColorSurface(0), attachments[kCount - 2].surface);
        client.FinishRenderPass();
        for (const RenderPassAttachment& attachment : attachments)
            client.DestroyRenderSurface(attachment.surface);
        harness.Replayed();
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
    GetGraphicsCaps().maxMRTs = savedTargets;
}

// Two subpasses, the surfaces destroyed right after the pass ended: the device
// gets its own surfaces, steps its own subpass and ends, in order.
// Without native passes the client binds each subpass itself and no pass reaches the device.
TEST(GfxDeviceClientSurfaces, ARenderPassReachesTheDeviceOnlyWhenItHasNativePasses)
{
    for (const auto& [native, threaded] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}, std::pair{false, false}})
    {
        SCOPED_TRACE(std::string(native ? "native passes, " : "emulated passes, ") + (threaded ? "threaded" : "forwarding"));
        const NativeRenderPassScope passes(native);
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, 64);
        RenderSurfaceBase* depth = Depth(client, 2);
        harness.Replayed();
        const RenderPassAttachment attachments[] = {{color}, {depth}};
        RenderSubPass subPasses[2];
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(0);
        RenderPassSetup pass;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        pass.attachments = attachments;
        pass.attachmentCount = 2;
        pass.depthAttachment = 1;
        ASSERT_TRUE(client.StartRenderPass(pass));
        EXPECT_TRUE(client.StartNextSubPass());
        client.FinishRenderPass();
        client.DestroyRenderSurface(color);
        client.DestroyRenderSurface(depth);
        std::vector<std::string> passCalls;
        for (std::string& call : harness.ReplayedOperations())
            if (call.find("Pass") != std::string::npos || call.rfind("SetRenderTargets", 0) == 0)
                passCalls.push_back(std::move(call));
        if (native)
            EXPECT_EQ(passCalls, (std::vector<std::string>{"BeginRenderPass(2,1,2,0)", "NextSubPass(1)", "EndRenderPass()"}));
        else
            EXPECT_EQ(passCalls, (std::vector<std::string>{"SetRenderTargets(1,1,0,2,0)", "SetRenderTargets(1,1,0,2,0)"}));
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
}

// Surfaces destroyed inside a native pass, one of them bound before it: the
// client no longer answers with them, inside the pass or after it.
TEST(GfxDeviceClientSurfaces, SurfacesDestroyedInsideAPassAreNoLongerAnsweredAsBound)
{
    const NativeRenderPassScope passes(true);
    const int32_t savedTargets = GetGraphicsCaps().maxMRTs;
    GetGraphicsCaps().maxMRTs = 2;
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, 64);
        RenderSurfaceBase* kept = Color(client, 2, 64);
        RenderSurfaceBase* depth = Depth(client, 3);
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = color;
        targets.depth = depth;
        client.SetRenderTargets(targets);
        const RenderPassAttachment attachments[] = {{color}, {depth}, {kept}};
        OneSubPass onePass(attachments, 3, {0, 2});
        RenderPassSetup& pass = onePass.pass;
        ASSERT_TRUE(client.StartRenderPass(pass));
        client.DestroyRenderSurface(color);
        client.DestroyRenderSurface(depth);
        harness.Replayed();
        RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
        RenderSurfaceBase* boundDepth = depth;
        EXPECT_EQ(client.GetActiveRenderTargets(colors, &boundDepth), 2);
        EXPECT_EQ(colors[0], nullptr);
        EXPECT_EQ(colors[1], kept);
        EXPECT_EQ(boundDepth, nullptr);
        client.FinishRenderPass();
        EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr) << "bound before the pass";
        EXPECT_EQ(client.GetActiveRenderDepthSurface(), nullptr);
        client.DestroyRenderSurface(kept);
        harness.Replayed();
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
    GetGraphicsCaps().maxMRTs = savedTargets;
}

struct EmulatedPassCase
{
    const char* what;
    bool destroyLaterColour;
};

// An emulated subpass whose colour is gone (destroyed inside the pass, or a
// depth-only subpass without a substitute) binds no colour: the host's back
// buffer is neither bound nor cleared in its place.
TEST(GfxDeviceClientSurfaces, AnEmulatedSubpassWithoutItsColourLeavesTheBackBufferAlone)
{
    const NativeRenderPassScope passes(false);
    const EmulatedPassCase cases[] = {{"colour destroyed inside the pass", true}, {"depth only, no substitute", false}};
    for (const EmulatedPassCase& test : cases)
    {
        for (bool threaded : {false, true})
        {
            SCOPED_TRACE(std::string(test.what) + (threaded ? ", threaded" : ", forwarding"));
            SurfaceClient harness(threaded);
            harness.device.backBufferColor = harness.device.AllocRenderSurface(true);
            const int32_t backBuffer = harness.device.Id(harness.device.backBufferColor);
            GfxDeviceClient& client = *harness.client;
            RenderSurfaceBase* first = Color(client, 1, 64);
            RenderSurfaceBase* depth = Depth(client, 2);
            RenderSurfaceBase* later = Color(client, 3, 64);
            harness.Replayed();
            RenderPassAttachment attachments[] = {{first}, {depth}, {later}};
            attachments[2].loadAction = kRenderLoadClear;
            RenderSubPass subPasses[2];
            subPasses[0].colors.push_back(0);
            if (test.destroyLaterColour)
                subPasses[1].colors.push_back(2);
            RenderPassSetup pass;
            pass.subPasses = subPasses;
            pass.subPassCount = 2;
            pass.attachments = attachments;
            pass.attachmentCount = 3;
            pass.depthAttachment = 1;
            ASSERT_TRUE(client.StartRenderPass(pass));
            harness.Replayed();
            if (test.destroyLaterColour)
                client.DestroyRenderSurface(later);
            EXPECT_TRUE(client.StartNextSubPass());
            std::vector<std::string> binds;
            for (std::string& call : harness.ReplayedOperations())
                if (call.rfind("SetRenderTargets", 0) == 0)
                    binds.push_back(std::move(call));
            const std::string depthId = std::to_string(harness.device.Id(RealRenderSurface(depth)));
            EXPECT_EQ(binds, std::vector<std::string>{"SetRenderTargets(1,0,0," + depthId + ",0)"});
            EXPECT_NE(harness.device.Id(harness.device.boundTargets.color[0]), backBuffer);
            EXPECT_EQ(client.GetViewport().width, 64) << "sized from the depth";
            client.FinishRenderPass();
            client.DestroyRenderSurface(first);
            client.DestroyRenderSurface(depth);
            if (!test.destroyLaterColour)
                client.DestroyRenderSurface(later);
            harness.Replayed();
            harness.device.DeallocRenderSurface(harness.device.backBufferColor);
            EXPECT_EQ(harness.device.LiveSurfaces(), 0);
        }
    }
}

// A plain bind of a null colour after a pass's bind that left the same colour
// unbound binds the back buffer: the viewport follows it, not the pass's depth.
TEST(GfxDeviceClientSurfaces, APlainBindAfterAnEmulatedSubpassWithoutItsColourSizesFromTheBackBuffer)
{
    const NativeRenderPassScope passes(false);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        harness.device.backBufferColor = harness.device.AllocRenderSurface(true);
        harness.device.backBufferColor->width = harness.device.backBufferColor->scaledWidth = 128;
        harness.device.backBufferColor->height = harness.device.backBufferColor->scaledHeight = 96;
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* first = Color(client, 1, 64);
        RenderSurfaceBase* depth = Depth(client, 2);
        RenderSurfaceBase* later = Color(client, 3, 64);
        // Bound once before, the depth has given up its requests.
        SetRenderTargetsSimple(client, 1, &first, depth, 0, -1, 0, 0);
        harness.Replayed();
        RenderPassAttachment attachments[] = {{first}, {depth}, {later}};
        for (RenderPassAttachment& attachment : attachments)
            attachment.target = RenderPassTarget::Pack(0, -1, 0);
        RenderSubPass subPasses[2];
        subPasses[0].colors.push_back(0);
        subPasses[1].colors.push_back(2);
        RenderPassSetup pass;
        pass.subPasses = subPasses;
        pass.subPassCount = 2;
        pass.attachments = attachments;
        pass.attachmentCount = 3;
        pass.depthAttachment = 1;
        ASSERT_TRUE(client.StartRenderPass(pass));
        client.DestroyRenderSurface(later);
        EXPECT_TRUE(client.StartNextSubPass());
        client.FinishRenderPass();
        RenderSurfaceBase* none = nullptr;
        SetRenderTargetsSimple(client, 1, &none, depth, 0, -1, 0, 0);
        EXPECT_EQ(client.GetViewport().width, 128);
        EXPECT_EQ(client.GetViewport().height, 96);
        harness.Replayed();
        EXPECT_EQ(harness.device.Id(harness.device.boundTargets.color[0]), harness.device.Id(harness.device.backBufferColor));
        client.DestroyRenderSurface(first);
        client.DestroyRenderSurface(depth);
        harness.Replayed();
        harness.device.DeallocRenderSurface(harness.device.backBufferColor);
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
}

struct CreationCase
{
    bool threaded;
    bool deviceSucceeds;
    bool expected;
};

// Threaded, creation reports success at once: the device's answer comes later.
TEST(GfxDeviceClientSurfaces, CreationAnswersAtOnceWhenThreadedAndWithTheDeviceWhenForwarding)
{
    const CreationCase cases[] = {{false, true, true}, {false, false, false}, {true, true, true}, {true, false, true}};
    for (const CreationCase& test : cases)
    {
        SCOPED_TRACE(std::string(test.threaded ? "threaded" : "forwarding") + (test.deviceSucceeds ? ", device succeeds" : ", device fails"));
        SurfaceClient harness(test.threaded);
        harness.device.createSucceeds = test.deviceSucceeds;
        RenderSurfaceBase* color = harness.client->AllocRenderSurface(true);
        RenderSurfaceBase* depth = harness.client->AllocRenderSurface(false);
        EXPECT_EQ(harness.client->CreateColorSurfaceResources(color, 0), test.expected);
        EXPECT_EQ(harness.client->CreateDepthSurfaceResources(depth, 0), test.expected);
        EXPECT_EQ(harness.client->GetRenderSurfaceSize(true), 72u);
        harness.client->DeallocRenderSurface(color);
        harness.client->DeallocRenderSurface(depth);
        harness.Replayed();
    }
}

// The contents-state byte changes on the calling thread at once.
TEST(GfxDeviceClientSurfaces, DiscardAndGrabMarkTheSurfaceAtOnceAndADiscardOfNothingRecordsNothing)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    RenderSurfaceBase* surface = client.AllocRenderSurface(true);
    harness.Replayed();
    client.DiscardContents(surface);
    EXPECT_EQ(surface->status, 2);
    client.DiscardContents(nullptr);
    client.GrabIntoRenderTexture(surface, nullptr, 0, 0, 1, 1);
    EXPECT_EQ(surface->status, 0);
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"DiscardContents(1)", "GrabIntoRenderTexture(1,0,0,0,1,1)"}));
    client.DeallocRenderSurface(surface);
}

// A surface of the real device itself (a display's) gets its requests on the
// render thread, in command order: a bind takes what the commands before it left.
TEST(GfxDeviceClientSurfaces, ABindTakesTheRequestsTheRenderThreadLeftOnTheRealDevicesOwnSurfaces)
{
    struct Request
    {
        RenderSurfaceBase* surface;
        std::atomic<bool> go{false};
    };
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* display = harness.device.AllocRenderSurface(true);
        RenderSurfaceBase* standIn = Color(client, 1, 64);
        standIn->storeAction = kRenderStoreDontCare;
        harness.Replayed();
        Request request{display};
        request.go = !threaded;
        // Held until the bind is recorded, so the request cannot be there early.
        client.InvokeDeviceCallback(
            [](GfxDevice*, bool renderThread, void* data) {
                auto& held = *static_cast<Request*>(data);
                while (renderThread && !held.go.load())
                    std::this_thread::yield();
                if (renderThread)
                    held.surface->loadAction = kRenderLoadClear;
            },
            &request);
        RenderSurfaceBase* colors[] = {display, standIn};
        SetRenderTargetsSimple(client, 2, colors, nullptr, 0, -1, 0, 0);
        request.go = true;
        client.FinishCommands();
        EXPECT_EQ(harness.device.boundTargets.colorLoadAction[0], kRenderLoadClear);
        EXPECT_EQ(harness.device.boundTargets.colorStoreAction[1], kRenderStoreDontCare);
        EXPECT_EQ(display->loadAction, kRenderLoadLoad) << "taken";
        EXPECT_EQ(standIn->storeAction, kRenderStoreStore) << "taken";
        harness.Replayed();
        client.DestroyRenderSurface(standIn);
        harness.Replayed();
        harness.device.DeallocRenderSurface(display);
    }
}

// A list that recorded a surface command holds references it gives back once:
// it runs once and is not kept.
TEST(GfxDeviceClientSurfaces, ADisplayListWithASurfaceCommandRunsOnce)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    RenderSurfaceBase* surface = client.AllocRenderSurface(true);
    ASSERT_TRUE(client.BeginDisplayListRecording());
    client.DiscardContents(surface);
    ThreadedDisplayList* list = nullptr;
    EXPECT_FALSE(client.EndDisplayListRecording(&list, nullptr));
    EXPECT_EQ(list, nullptr);
    client.DeallocRenderSurface(surface);
    EXPECT_EQ(harness.Replayed(), (std::vector<std::string>{"AllocRenderSurface(1)", "DiscardContents(1)", "DeallocRenderSurface(1)"}));
}

// Mode 0 is the device itself, 1 a client forwarding each call, 2 a client
// whose render thread replays.
std::unique_ptr<GfxDeviceClient> StartClientForMode(SurfaceLogDevice& device, int32_t mode)
{
    return mode == 0 ? nullptr : StartRecordingClient(device, mode == 2);
}

struct RefreshCase
{
    int32_t mode;
    // The device's lines after a recorded command and the refresh (%s: the target).
    std::vector<std::string> lines;
    // A later change of the device's back buffer goes unseen until the next refresh.
    bool keepsItsRecords;
};

// The refresh runs once, after what was recorded before it and while the main
// thread owns the device; the back buffer it leaves is what the client answers.
TEST(GfxDeviceClientSurfaces, ARefreshRunsAfterEarlierCommandsAndTheClientKeepsTheBackBufferItLeft)
{
    const RefreshCase cases[] = {
        {0, {"main InvalidateState()", "main RefreshBackBufferSurfaces(%s)"}, false},
        {1, {"main InvalidateState()", "main RefreshBackBufferSurfaces(%s)"}, true},
        {2,
         {"other InvalidateState()", "other ReleaseThreadOwnership()", "main AcquireThreadOwnership()", "main RefreshBackBufferSurfaces(%s)",
          "main ReleaseThreadOwnership()", "other AcquireThreadOwnership()"},
         true},
    };
    int32_t targetObject = 0;
    for (const RefreshCase& test : cases)
        for (void* target : {static_cast<void*>(nullptr), static_cast<void*>(&targetObject)})
        {
            SCOPED_TRACE(::testing::Message() << "mode " << test.mode << (target != nullptr ? ", a target" : ", no target"));
            SurfaceLogDevice device;
            RenderSurfaceBase* before = device.AllocRenderSurface(true);
            device.refreshedColor = device.AllocRenderSurface(true);
            device.refreshedDepth = device.AllocRenderSurface(false);
            RenderSurfaceBase* later = device.AllocRenderSurface(true);
            device.backBufferColor = before;
            std::unique_ptr<GfxDeviceClient> client = StartClientForMode(device, test.mode);
            GfxDevice& tested = client ? static_cast<GfxDevice&>(*client) : device;
            EXPECT_EQ(tested.GetBackBufferColorSurface(), before);
            EXPECT_EQ(tested.GetBackBufferDepthSurface(), nullptr);
            device.ClearLines();

            tested.InvalidateState();
            tested.RefreshBackBufferSurfaces(target);
            std::vector<std::string> expected;
            const std::string targetText = std::to_string(reinterpret_cast<uintptr_t>(target));
            for (std::string line : test.lines)
            {
                const size_t slot = line.find("%s");
                if (slot != std::string::npos)
                    line.replace(slot, 2, targetText);
                expected.push_back(line);
            }
            EXPECT_EQ(device.Lines(), expected);
            EXPECT_EQ(tested.GetBackBufferColorSurface(), device.refreshedColor);
            EXPECT_EQ(tested.GetBackBufferDepthSurface(), device.refreshedDepth);

            device.backBufferColor = later;
            EXPECT_EQ(tested.GetBackBufferColorSurface(), test.keepsItsRecords ? device.refreshedColor : later);
            client.reset();
            for (RenderSurfaceBase* surface : {before, device.refreshedColor, device.refreshedDepth, later})
                device.DeallocRenderSurface(surface);
        }
}

// The back buffer a render thread slow to reach the frame start attaches.
struct Attach
{
    SurfaceLogDevice* device;
    RenderSurfaceBase* color;
    RenderSurfaceBase* depth;
};
void AttachBackBufferLate(GfxDevice*, bool renderThread, void* data)
{
    if (!renderThread)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto& attached = *static_cast<Attach*>(data);
    attached.device->backBufferColor = attached.color;
    attached.device->backBufferDepth = attached.depth;
}

// Before any refresh the client asks the device for its back buffer in command
// order, so a back buffer the render thread attaches late is still the answer;
// once there it is kept, and while there is none the device is asked once a frame.
TEST(GfxDeviceClientSurfaces, BeforeARefreshTheBackBufferIsAskedForInCommandOrder)
{
    for (int32_t mode : {1, 2})
    {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        SurfaceLogDevice device;
        RenderSurfaceBase* color = device.AllocRenderSurface(true);
        RenderSurfaceBase* depth = device.AllocRenderSurface(false);
        std::unique_ptr<GfxDeviceClient> client = StartClientForMode(device, mode);
        EXPECT_EQ(client->GetBackBufferColorSurface(), nullptr);
        const size_t afterFirstQuestion = device.LineCount();
        EXPECT_EQ(client->GetBackBufferDepthSurface(), nullptr);
        EXPECT_EQ(device.LineCount(), afterFirstQuestion) << "asked twice in one frame";

        client->BeginFrame();
        Attach attach{&device, color, depth};
        client->InvokeDeviceCallback(AttachBackBufferLate, &attach);
        EXPECT_EQ(client->GetBackBufferColorSurface(), color);
        EXPECT_EQ(client->GetBackBufferDepthSurface(), depth);
        const size_t afterAnswer = device.LineCount();
        EXPECT_EQ(client->GetBackBufferColorSurface(), color);
        EXPECT_EQ(device.LineCount(), afterAnswer) << "asked again once answered";
        client->EndFrame();
        client.reset();
        device.DeallocRenderSurface(color);
        device.DeallocRenderSurface(depth);
    }
}

// Back-buffer surfaces kept from one device are never answered for another.
TEST(GfxDeviceClientSurfaces, ANewRealDeviceIsAskedForItsOwnBackBuffer)
{
    SurfaceLogDevice first;
    first.refreshedColor = first.AllocRenderSurface(true);
    SurfaceLogDevice second;
    second.backBufferColor = second.AllocRenderSurface(true);
    std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(first, false);
    client->RefreshBackBufferSurfaces(nullptr);
    ASSERT_EQ(client->GetBackBufferColorSurface(), first.refreshedColor);
    client->SetRealDevice(&second);
    EXPECT_EQ(client->GetBackBufferColorSurface(), second.backBufferColor);
    client.reset();
    first.DeallocRenderSurface(first.refreshedColor);
    second.DeallocRenderSurface(second.backBufferColor);
}

// The main thread asks about the bound back buffer and begins a pass on it
// while the render thread rewrites the real records: it is answered from what
// it was last shown, never from a record half rewritten (held) nor one being
// written (late: ThreadSanitizer), and learns the new size once the frame began.
TEST(GfxDeviceClientSurfaces, TheBackBufferIsNotReadFromTheRecordsTheRenderThreadRewrites)
{
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GetGraphicsCaps().hasNativeRenderPass = true;
    GetGraphicsCaps().maxMRTs = 8;
    for (const bool held : {true, false})
    {
        SCOPED_TRACE(held ? "held half-way" : "late");
        BackBufferRewriteDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
        RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
        RenderSurfaceBase* backBufferDepth = client->GetBackBufferDepthSurface();
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = backBuffer;
        targets.depth = backBufferDepth;
        client->SetRenderTargets(targets);
        EXPECT_EQ(client->GetCurrentTargetHeight(), 64);

        device.nextWidth = 80;
        device.nextHeight = 40;
        device.BeginRewritingFrame(*client, held);
        const int32_t width = client->GetCurrentTargetWidth();
        const int32_t height = client->GetCurrentTargetHeight();
        const bool isBackBuffer = client->IsCurrentTargetBackBuffer();
        const RenderPassAttachment attachments[] = {{backBuffer}, {backBufferDepth}};
        OneSubPass onePass(attachments, 2, {0});
        RenderPassSetup& pass = onePass.pass;
        const bool passStarted = client->StartRenderPass(pass);
        const int32_t passHeight = client->GetActiveTargetHeight();
        device.Resume();
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 64);
        EXPECT_TRUE(isBackBuffer);
        EXPECT_TRUE(passStarted);
        EXPECT_EQ(passHeight, 64);
        if (passStarted)
        {
            client->FinishRenderPass();
        }

        client->FinishCommands();
        EXPECT_EQ(client->GetCurrentTargetWidth(), 80);
        EXPECT_EQ(client->GetCurrentTargetHeight(), 40);
        client->EndFrame();
        client.reset();
    }
    GetGraphicsCaps() = savedCaps;
}

// The engine's use of the back buffer while the render thread rewrites the
// real records (`stand-in`: a surface of the client's of the same kind).
struct BackBufferUse
{
    const char* what;
    void (*use)(GfxDeviceClient& client, RenderSurfaceBase* backBuffer, RenderSurfaceBase* standIn);
};

// A bind of the back buffer taking its requests leaves them to the render
// thread without reading the records, and a copy of its description onto a
// stand-in is the description the client was last shown: neither reads a
// record being written (late: ThreadSanitizer) nor one half rewritten (held).
TEST(GfxDeviceClientSurfaces, BindsAndCopiesOfTheBackBufferDoNotReadTheRecordsTheRenderThreadRewrites)
{
    const BackBufferUse uses[] = {
        {"bind taking requests", [](GfxDeviceClient& client, RenderSurfaceBase* backBuffer, RenderSurfaceBase*) {
             SetRenderTargetsSimple(client, 1, &backBuffer, nullptr, 0, -1, 0, 0);
         }},
        {"bind asked about", [](GfxDeviceClient& client, RenderSurfaceBase* backBuffer, RenderSurfaceBase*) {
             EXPECT_TRUE(client.TakesSurfaceRequestsAtBind(*backBuffer));
         }},
        {"description copied", [](GfxDeviceClient& client, RenderSurfaceBase* backBuffer, RenderSurfaceBase* standIn) {
             client.CopyRenderSurfaceDesc(standIn, backBuffer);
         }},
    };
    for (const BackBufferUse& use : uses)
        for (const bool held : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << use.what << (held ? ", held half-way" : ", late"));
            BackBufferRewriteDevice device;
            std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
            RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
            RenderSurfaceBase* standIn = client->AllocRenderSurface(true);
            standIn->width = standIn->height = 64;

            device.nextWidth = 80;
            device.nextHeight = 40;
            device.BeginRewritingFrame(*client, held);
            use.use(*client, backBuffer, standIn);
            const int32_t standInWidth = standIn->width;
            const int32_t standInHeight = standIn->height;
            device.Resume();
            EXPECT_EQ(standInWidth, 64);
            EXPECT_EQ(standInHeight, 64);

            client->FinishCommands();
            client->EndFrame();
            client->DeallocRenderSurface(standIn);
            client.reset();
        }
}

// Notes which surface the device's pass resolves its first attachment into, as
// it begins and as it ends (-1: a surface the device no longer has).
class PassResolveDevice : public BackBufferRewriteDevice
{
public:
    int32_t passResolve = 0;
    int32_t endResolve = 0;
    void BeginRenderPass(const RenderPassSetup& pass) override
    {
        m_First = pass.attachments[0].surface;
        passResolve = Id(m_First->resolveSurface);
        BackBufferRewriteDevice::BeginRenderPass(pass);
    }
    void EndRenderPass() override
    {
        endResolve = Id(m_First->resolveSurface);
        BackBufferRewriteDevice::EndRenderPass();
    }

private:
    RenderSurfaceBase* m_First = nullptr;
};

// A pass, and a bind, of the real back buffer that the engine gave a texture
// to resolve into, while the engine's thread holds the real device (the client
// forwards, or the main thread took the device from the render thread): the
// device resolves into the texture's own surface, not the client's stand-in.
TEST(GfxDeviceClientSurfaces, TheBackBufferResolvesIntoTheTexturesRealSurfaceWhereTheEngineHoldsTheDevice)
{
    const NativeRenderPassScope native(true);
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "owned by the main thread" : "forwarding");
        PassResolveDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, threaded);
        RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
        RenderSurfaceBase* backBufferDepth = client->GetBackBufferDepthSurface();
        RenderSurfaceBase* texture = Color(*client, 5, 64);
        client->AcquireThreadOwnership();
        const int32_t real = device.Id(RealRenderSurface(texture));
        ASSERT_GT(real, 0);

        backBuffer->resolveSurface = texture;
        const RenderPassAttachment attachments[] = {{backBuffer}, {backBufferDepth}};
        OneSubPass onePass(attachments, 2, {0});
        EXPECT_TRUE(client->StartRenderPass(onePass.pass));
        client->FinishRenderPass();
        EXPECT_EQ(device.passResolve, real);
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = backBuffer;
        targets.depth = backBufferDepth;
        client->SetRenderTargets(targets);
        EXPECT_EQ(device.boundTargets.color[0]->resolveSurface, RealRenderSurface(texture));
        backBuffer->resolveSurface = nullptr;

        client->ReleaseThreadOwnership();
        client->DestroyRenderSurface(texture);
        client.reset();
    }
}

// A threaded native pass resolves the real back buffer into a texture, which the
// engine destroys inside the pass after the render thread began it: the client
// takes the target away without reading the back buffer's record (which the
// render thread gave the texture's real surface: ThreadSanitizer), and later
// binds of the back buffer and the engine's restore at the pass end no longer
// meet the texture, by then freed (AddressSanitizer).
TEST(GfxDeviceClientSurfaces, AResolveTextureDestroyedInsideAThreadedPassOnTheBackBufferIsNoLongerItsTarget)
{
    const NativeRenderPassScope native(true);
    PassResolveDevice device;
    std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
    const CurrentGfxDeviceScope scope(*client);
    RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
    RenderSurfaceBase* backBufferDepth = client->GetBackBufferDepthSurface();
    RenderSurfaceBase* texture = Color(*client, 5, 64);
    EXPECT_EQ(ReplacePassResolveTarget(*backBuffer, texture), nullptr);
    const RenderPassAttachment attachments[] = {{backBuffer}, {backBufferDepth}};
    OneSubPass onePass(attachments, 2, {0});
    ASSERT_TRUE(client->StartRenderPass(onePass.pass));
    client->SubmitStream(true);
    // The render thread reaches the pass first, without telling this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    client->DestroyRenderSurface(texture);
    client->FinishCommands();
    EXPECT_GT(device.passResolve, 0);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = backBuffer;
    targets.depth = backBufferDepth;
    client->SetRenderTargets(targets);
    client->FinishRenderPass();
    EXPECT_EQ(ReplacePassResolveTarget(*backBuffer, nullptr), nullptr) << "the target the pass had";
    client->FinishCommands();
    EXPECT_EQ(device.LiveSurfaces(), 2) << "the back buffer's records alone";
    client.reset();
}

// A pass resolving the real back buffer into a texture the engine destroys
// inside the pass: the device's pass ends resolving into nothing, not into the
// texture's real surface it freed, and the back buffer gets back its own target.
// The texture may also go while the main thread holds the device inside a pass
// the render thread began.
TEST(GfxDeviceClientSurfaces, TheDevicesPassOnTheBackBufferEndsWithoutTheResolveTextureDestroyedInsideIt)
{
    const NativeRenderPassScope native(true);
    struct Case
    {
        const char* name;
        bool threaded;
        bool destroyedHoldingTheDevice;
    };
    for (const Case& c : {Case{"forwarding", false, false}, Case{"threaded", true, false},
                          Case{"threaded, device held", true, true}})
    {
        SCOPED_TRACE(c.name);
        PassResolveDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, c.threaded);
        const CurrentGfxDeviceScope scope(*client);
        RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
        RenderSurfaceBase* backBufferDepth = client->GetBackBufferDepthSurface();
        RenderSurfaceBase* texture = Color(*client, 5, 64);
        ReplacePassResolveTarget(*backBuffer, texture);
        const RenderPassAttachment attachments[] = {{backBuffer}, {backBufferDepth}};
        OneSubPass onePass(attachments, 2, {0});
        ASSERT_TRUE(client->StartRenderPass(onePass.pass));
        if (c.destroyedHoldingTheDevice)
        {
            client->FinishCommands();
            client->AcquireThreadOwnership();
            client->DestroyRenderSurface(texture);
            client->ReleaseThreadOwnership();
        }
        else
            client->DestroyRenderSurface(texture);
        client->FinishRenderPass();
        ReplacePassResolveTarget(*backBuffer, nullptr);
        client->FinishCommands();
        EXPECT_GT(device.passResolve, 0);
        EXPECT_EQ(device.endResolve, 0);
        EXPECT_EQ(backBuffer->resolveSurface, nullptr);
        client.reset();
    }
}

// Without native passes the client emulates a pass on the real back buffer that
// the engine gave a texture to resolve into, while the render thread begins a
// frame that describes the back buffer anew (a copy of the display's record,
// which resolves into nothing): the pass still resolves the back buffer into the
// texture. Written on the record by the main thread, the target was lost to the
// copy (and the write raced it: ThreadSanitizer).
TEST(GfxDeviceClientSurfaces, AnEmulatedPassResolvesTheBackBufferIntoItsTextureWhileTheFrameBegins)
{
    const NativeRenderPassScope emulated(false);
    for (const bool held : {true, false})
    {
        SCOPED_TRACE(held ? "held half-way" : "late");
        PassResolveDevice device;
        device.nextSamples = 2;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
        const CurrentGfxDeviceScope scope(*client);
        // A first frame describes the back buffer multisampled.
        client->BeginFrame();
        client->EndFrame();
        RenderSurfaceBase* backBuffer = client->GetBackBufferColorSurface();
        RenderSurfaceBase* backBufferDepth = client->GetBackBufferDepthSurface();
        RenderSurfaceBase* texture = Color(*client, 5, 64);
        client->FinishCommands();
        const int32_t real = device.Id(RealRenderSurface(texture));

        device.BeginRewritingFrame(*client, held);
        ReplacePassResolveTarget(*backBuffer, texture);
        RenderPassAttachment attachments[] = {{backBuffer}, {backBufferDepth}};
        attachments[0].storeAction = kRenderStoreResolve;
        OneSubPass onePass(attachments, 2, {0});
        const LogCapture log;
        ASSERT_TRUE(client->StartRenderPass(onePass.pass));
        // Ended before the frame start finishes, so its sample check races a read of the record.
        client->FinishRenderPass();
        device.Resume();
        client->FinishCommands();
        ReplacePassResolveTarget(*backBuffer, nullptr);
        const std::vector<std::string> calls = TakeReplayedCalls(*client, device);
        EXPECT_FALSE(log.Contains("no resolve target specified"));
        const std::string resolve = "ResolveColorSurface(" + std::to_string(device.Id(backBuffer)) + "," + std::to_string(real) + ")";
        EXPECT_NE(std::find(calls.begin(), calls.end(), resolve), calls.end()) << resolve;
        client->EndFrame();
        client->DestroyRenderSurface(texture);
        client.reset();
    }
}

// An unthreaded client begins the frame on the device at once: a display list it
// records in that frame is answered for the back buffer that frame described.
TEST(GfxDeviceClientSurfaces, AnUnthreadedClientRecordingAListSeesTheBackBufferItsFrameDescribed)
{
    BackBufferRewriteDevice device;
    std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, false);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = client->GetBackBufferColorSurface();
    client->SetRenderTargets(targets);
    device.nextWidth = 80;
    device.nextHeight = 40;
    client->BeginFrame();
    EXPECT_TRUE(client->BeginDisplayListRecording());
    EXPECT_EQ(client->GetCurrentTargetWidth(), 80);
    EXPECT_EQ(client->GetCurrentTargetHeight(), 40);
    ThreadedDisplayList* list = nullptr;
    if (client->EndDisplayListRecording(&list, nullptr))
        list->Release();
    client->EndFrame();
}

// Through a threaded client, binds eight colour surfaces of `width` just made,
// one after another, asking `askSize` after each bind; every surface is gone at the end.
void BindEachNewColourTarget(int32_t width, const std::function<void(GfxDeviceClient&)>& askSize)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    std::vector<RenderSurfaceBase*> made;
    for (TextureID texture = 1; texture <= 8; ++texture)
    {
        RenderSurfaceBase* color = Color(client, texture, width);
        made.push_back(color);
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = color;
        client.SetRenderTargets(targets);
        askSize(client);
    }
    client.SetRenderTargets(RenderTargetSetup{});
    for (RenderSurfaceBase* surface : made)
        client.DestroyRenderSurface(surface);
    harness.Replayed();
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// The engine asks the bound target's size right after making it, while the
// render thread still links the stand-in to its real surface: a surface with a
// size of its own answers it without touching the link (ThreadSanitizer sees a
// read of the link racing the render thread's write otherwise).
TEST(GfxDeviceClientSurfaces, ASizedTargetIsAnsweredWhileTheRenderThreadLinksIt)
{
    BindEachNewColourTarget(48, [](GfxDeviceClient& client) {
        client.SubmitStream(true);
        EXPECT_EQ(client.GetCurrentTargetWidth(), 48);
        EXPECT_EQ(client.GetCurrentTargetHeight(), 32);
    });
}

// Without a size of its own the bound target answers its real surface's, which
// the render thread makes: asked at once, the main client waits for it rather
// than answer 0 from a link not yet written.
TEST(GfxDeviceClientSurfaces, AnUnsizedTargetAnswersTheRealSizeWhenAskedAtOnce)
{
    BindEachNewColourTarget(0, [](GfxDeviceClient& client) {
        EXPECT_EQ(client.GetCurrentTargetWidth(), SurfaceLogDevice::kFallbackWidth);
    });
}

// The bind itself sizes the viewport and scissor from that real surface, so it
// waits for it too rather than read a link the render thread is still writing.
TEST(GfxDeviceClientSurfaces, AnUnsizedTargetsBindSizesTheViewportFromTheRealSurface)
{
    BindEachNewColourTarget(0, [](GfxDeviceClient& client) {
        EXPECT_EQ(client.GetViewport().width, SurfaceLogDevice::kFallbackWidth);
        EXPECT_EQ(client.GetScissorRect().width, SurfaceLogDevice::kFallbackWidth);
    });
}

// Binding an unsized target each frame, between binds of another, waits for
// the render thread once; making its real surface again makes the next bind
// wait once more for the new one.
TEST(GfxDeviceClientSurfaces, AnUnsizedTargetBoundEachFrameWaitsOnceForItsRealSurface)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    RenderSurfaceBase* unsized = Color(client, 1, 0);
    RenderSurfaceBase* sized = Color(client, 2, 16);
    harness.Replayed();
    const auto bindEachFrame = [&] {
        for (int32_t frame = 0; frame < 4; ++frame)
        {
            RenderTargetSetup targets;
            targets.colorCount = 1;
            targets.color[0] = unsized;
            client.SetRenderTargets(targets);
            EXPECT_EQ(client.GetCurrentTargetWidth(), SurfaceLogDevice::kFallbackWidth);
            EXPECT_EQ(client.GetViewport().width, SurfaceLogDevice::kFallbackWidth);
            targets.color[0] = sized;
            client.SetRenderTargets(targets);
        }
        const std::vector<std::string> calls = harness.Replayed();
        return std::count(calls.begin(), calls.end(), "FinishCommands()");
    };
    EXPECT_EQ(bindEachFrame(), 1);
    client.DestroyRenderSurfaceResources(unsized);
    client.CreateColorSurfaceResources(unsized, 0);
    EXPECT_EQ(bindEachFrame(), 1);
    client.SetRenderTargets(RenderTargetSetup{});
    client.DestroyRenderSurface(unsized);
    client.DestroyRenderSurface(sized);
    harness.Replayed();
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// Holds the render thread inside a colour surface's creation, after the
// client's description reached the real surface and before the device sizes
// it, until released; a client that waits for it goes on after a while.
class HeldCreateDevice : public SurfaceLogDevice
{
public:
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held = false;
        }
        m_Released.notify_all();
    }
    bool CreateColorSurfaceResources(RenderSurfaceBase* surface, uint32_t flags) override
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Released.wait_for(lock, std::chrono::milliseconds(300), [this] { return !m_Held; });
        }
        return SurfaceLogDevice::CreateColorSurfaceResources(surface, flags);
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_Held = false;
};

struct HeldCreateClient
{
    HeldCreateClient() : client(StartRecordingClient(device, true)) {}
    ~HeldCreateClient() { client.reset(); }
    HeldCreateDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};

// A display list cannot finish the render thread's work, yet an unsized target
// bound in it is sized from its real surface: the list waits for the surface
// rather than read it while the render thread is still making it.
TEST(GfxDeviceClientSurfaces, AnUnsizedTargetBoundInADisplayListAnswersItsRealSize)
{
    HeldCreateClient harness;
    GfxDeviceClient& client = *harness.client;
    harness.device.Hold();
    RenderSurfaceBase* color = Color(client, 1, 0);
    client.SubmitStream(true);
    ASSERT_TRUE(client.BeginDisplayListRecording());
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = color;
    client.SetRenderTargets(targets);
    const int32_t width = client.GetCurrentTargetWidth();
    const int32_t viewportWidth = client.GetViewport().width;
    harness.device.Release();
    ThreadedDisplayList* list = nullptr;
    if (client.EndDisplayListRecording(&list, nullptr))
        list->Release();
    EXPECT_EQ(width, SurfaceLogDevice::kFallbackWidth);
    EXPECT_EQ(viewportWidth, SurfaceLogDevice::kFallbackWidth);
    client.SetRenderTargets(RenderTargetSetup{});
    client.DestroyRenderSurface(color);
    TakeReplayedCalls(client, harness.device);
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// Without a render thread a display list has nothing to wait for: an unsized
// target bound in it answers its real surface's size all the same.
TEST(GfxDeviceClientSurfaces, AnUnsizedTargetBoundInADisplayListWithoutARenderThreadAnswersItsRealSize)
{
    for (const bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped ? "render thread stopped" : "forwarding");
        SurfaceClient harness(stopped);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, 0);
        if (stopped)
            client.StopThreading();
        ASSERT_TRUE(client.BeginDisplayListRecording());
        RenderTargetSetup targets;
        targets.colorCount = 1;
        targets.color[0] = color;
        client.SetRenderTargets(targets);
        EXPECT_EQ(client.GetCurrentTargetWidth(), SurfaceLogDevice::kFallbackWidth);
        EXPECT_EQ(client.GetViewport().width, SurfaceLogDevice::kFallbackWidth);
        ThreadedDisplayList* list = nullptr;
        if (client.EndDisplayListRecording(&list, nullptr))
            list->Release();
        client.SetRenderTargets(RenderTargetSetup{});
        client.DestroyRenderSurface(color);
        harness.Replayed();
        EXPECT_EQ(harness.device.LiveSurfaces(), 0);
    }
}

class ActiveTargetTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasDynamicResolution = true;
    }
    void TearDown() override
    {
        GetScalableBufferManager().ResizeBuffers(1.0f, 1.0f);
        GetGraphicsCaps() = m_SavedCaps;
    }
    SurfaceClient harness{GetParam()};
    GraphicsCaps m_SavedCaps;
};

TEST_P(ActiveTargetTest, TheBoundTargetsAreAnsweredWithTheClientsSurfaces)
{
    GfxDeviceClient& client = *harness.client;
    // The scale reaches the real device directly.
    const CurrentGfxDeviceScope scope(harness.device);
    EXPECT_EQ(client.GetCurrentTargetWidth(), 0);
    EXPECT_EQ(client.GetActiveRenderTargetCount(), 0);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr);
    EXPECT_FALSE(client.IsCurrentTargetBackBuffer());

    RenderSurfaceBase* sized = Color(client, 1, 101);
    RenderSurfaceBase* unsized = Color(client, 2, 0);
    RenderSurfaceBase* depth = Depth(client, 3);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = unsized;
    targets.depth = depth;
    client.SetRenderTargets(targets);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), unsized);
    EXPECT_EQ(client.GetActiveRenderColorSurface(1), nullptr);
    EXPECT_EQ(client.GetActiveRenderDepthSurface(), depth);
    // Without a size of its own the real surface's counts, once the render thread made it.
    harness.Replayed();
    EXPECT_EQ(client.GetCurrentTargetWidth(), SurfaceLogDevice::kFallbackWidth);
    EXPECT_EQ(client.GetCurrentTargetHeight(), 32);

    targets.color[0] = sized;
    client.SetRenderTargets(targets);
    EXPECT_EQ(client.GetCurrentTargetWidth(), 101);
    sized->flags |= kSurfaceCreateDynamicScale;
    GetScalableBufferManager().ResizeBuffers(0.5f, 0.5f);
    EXPECT_EQ(client.GetCurrentTargetWidth(), 51);
    EXPECT_EQ(client.GetCurrentTargetHeight(), 16);
    sized->flags &= ~kSurfaceCreateDynamicScale;

    GetGraphicsCaps().hasNativeRenderPass = true;
    GetGraphicsCaps().maxMRTs = 8;
    RenderSurfaceBase* first = Color(client, 4, 64);
    RenderSurfaceBase* second = Color(client, 5, 64);
    const RenderPassAttachment attachments[] = {{first}, {depth}, {second}};
    OneSubPass onePass(attachments, 3, {0, 2});
    RenderPassSetup& pass = onePass.pass;
    ASSERT_TRUE(client.StartRenderPass(pass));
    EXPECT_EQ(client.GetActiveRenderTargetCount(), 2);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), first);
    EXPECT_EQ(client.GetActiveRenderColorSurface(1), second);
    EXPECT_EQ(client.GetActiveRenderColorSurface(2), nullptr);
    EXPECT_EQ(client.GetActiveRenderDepthSurface(), depth);
    RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
    RenderSurfaceBase* boundDepth = nullptr;
    EXPECT_EQ(client.GetActiveRenderTargets(colors, &boundDepth), 2);
    EXPECT_EQ(colors[1], second);
    EXPECT_EQ(boundDepth, depth);
    client.FinishRenderPass();
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), sized);

    RenderSurfaceBase* backBuffer = client.AllocRenderSurface(true);
    backBuffer->backBuffer = 1;
    targets.color[0] = backBuffer;
    client.SetRenderTargets(targets);
    EXPECT_TRUE(client.IsCurrentTargetBackBuffer());
    targets.color[0] = sized;
    client.SetRenderTargets(targets);
    client.DeallocRenderSurface(backBuffer);
    for (RenderSurfaceBase* surface : {sized, unsized, depth, first, second})
        client.DestroyRenderSurface(surface);
    harness.Replayed();
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// A job asked about the target resolves what it was told, whether it runs on
// the client or records on a job client of its own.
struct ResolveBoundTargetJob : GfxParallelRenderItem
{
    RenderSurfaceBase* destination = nullptr;
    RenderSurfaceBase* answered = nullptr;
};
void RunResolveBoundTargetJob(void* item, void*)
{
    auto* job = static_cast<ResolveBoundTargetJob*>(item);
    job->answered = job->device->GetActiveRenderColorSurface(0);
    job->device->ResolveColorSurface(job->answered, job->destination);
}

using JobTargetTest = ThreadingModeTest;

TEST_P(JobTargetTest, AGraphicsJobIsAnsweredWithItsOwnersTargets)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    RenderSurfaceBase* source = Color(client, 1, 8);
    RenderSurfaceBase* destination = Color(client, 2, 8);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = source;
    client.SetRenderTargets(targets);
    harness.ReplayedOperations();
    ResolveBoundTargetJob job;
    job.destination = destination;
    GfxParallelRenderItem* items[] = {&job};
    client.ExecuteParallelRenderJobs(1, &RunResolveBoundTargetJob, items, nullptr, JobFence());
    std::vector<std::string> resolves;
    for (const std::string& call : harness.ReplayedOperations())
        if (call.rfind("Resolve", 0) == 0)
            resolves.push_back(call);
    EXPECT_EQ(job.answered, source);
    EXPECT_EQ(resolves, (std::vector<std::string>{"ResolveColorSurface(1,2)"}));
    client.DestroyRenderSurface(source);
    client.DestroyRenderSurface(destination);
    harness.Replayed();
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// A job asked for the back buffer in the frame the render thread attaches it
// (late) gets what its owner would answer: the attached surfaces.
struct BackBufferJob : GfxParallelRenderItem
{
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
};
void RunBackBufferJob(void* item, void*)
{
    auto* job = static_cast<BackBufferJob*>(item);
    job->color = job->device->GetBackBufferColorSurface();
    job->depth = job->device->GetBackBufferDepthSurface();
}

TEST_P(JobTargetTest, AGraphicsJobSeesTheBackBufferTheRenderThreadAttachesAtTheFrameStart)
{
    SurfaceClient harness(true);
    GfxDeviceClient& client = *harness.client;
    SurfaceLogDevice& device = harness.device;
    Attach attach{&device, device.AllocRenderSurface(true), device.AllocRenderSurface(false)};
    client.BeginFrame();
    client.InvokeDeviceCallback(AttachBackBufferLate, &attach);
    BackBufferJob jobs[2];
    GfxParallelRenderItem* items[] = {&jobs[0], &jobs[1]};
    client.ExecuteParallelRenderJobs(2, &RunBackBufferJob, items, nullptr, JobFence());
    client.WaitForFrameJobs();
    for (const BackBufferJob& job : jobs)
    {
        EXPECT_EQ(job.color, attach.color);
        EXPECT_EQ(job.depth, attach.depth);
    }
    client.EndFrame();
    harness.Replayed();
    device.DeallocRenderSurface(attach.color);
    device.DeallocRenderSurface(attach.depth);
}

// A job cannot wait for the render thread: the unsized target it renders into
// answers the size its owner learnt when it handed the job out, even while the
// render thread is still making the target's real surface again.
struct TargetWidthJob : GfxParallelRenderItem
{
    HeldCreateDevice* held = nullptr;
    int32_t width = -1;
};
void RunTargetWidthJob(void* item, void*)
{
    auto* job = static_cast<TargetWidthJob*>(item);
    job->width = job->device->GetCurrentTargetWidth();
    job->held->Release();
}

TEST_P(JobTargetTest, AGraphicsJobAnswersTheRealSizeOfAnUnsizedTargetBeingMadeAgain)
{
    HeldCreateClient harness;
    GfxDeviceClient& client = *harness.client;
    // With a back buffer kept, handing the job out waits for nothing else.
    harness.device.backBufferColor = harness.device.AllocRenderSurface(true);
    ASSERT_NE(client.GetBackBufferColorSurface(), nullptr);
    RenderSurfaceBase* color = Color(client, 1, 0);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = color;
    client.SetRenderTargets(targets);
    harness.device.Hold();
    client.DestroyRenderSurfaceResources(color);
    client.CreateColorSurfaceResources(color, 0);
    client.SubmitStream(true);
    TargetWidthJob job;
    job.held = &harness.device;
    GfxParallelRenderItem* items[] = {&job};
    client.ExecuteParallelRenderJobs(1, &RunTargetWidthJob, items, nullptr, JobFence());
    client.WaitForFrameJobs();
    harness.device.Release();
    EXPECT_EQ(job.width, SurfaceLogDevice::kFallbackWidth);
    client.SetRenderTargets(RenderTargetSetup{});
    client.DestroyRenderSurface(color);
    TakeReplayedCalls(client, harness.device);
    harness.device.DeallocRenderSurface(harness.device.backBufferColor);
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}

// A target the owner never bound has no learnt size: a job on a client of its
// own binding it answers the stand-in's own description, without reading what
// the render thread links into the stand-in meanwhile.
struct BindingWidthJob : TargetWidthJob
{
    RenderSurfaceBase* target = nullptr;
};
void RunBindingWidthJob(void* item, void*)
{
    auto* job = static_cast<BindingWidthJob*>(item);
    RenderTargetSetup targets;
    targets.colorCount = 1;
    targets.color[0] = job->target;
    job->device->SetRenderTargets(targets);
    job->width = job->device->GetCurrentTargetWidth();
    job->held->Release();
}

TEST_P(JobTargetTest, AGraphicsJobBindingAnUnsizedTargetBeingMadeAnswersItsOwnDescription)
{
    HeldCreateClient harness;
    GfxDeviceClient& client = *harness.client;
    harness.device.backBufferColor = harness.device.AllocRenderSurface(true);
    ASSERT_NE(client.GetBackBufferColorSurface(), nullptr);
    harness.device.Hold();
    RenderSurfaceBase* color = Color(client, 1, 0);
    client.SubmitStream(true);
    BindingWidthJob job;
    job.held = &harness.device;
    job.target = color;
    GfxParallelRenderItem* items[] = {&job};
    client.ExecuteParallelRenderJobs(1, &RunBindingWidthJob, items, nullptr, JobFence());
    client.WaitForFrameJobs();
    harness.device.Release();
    // Run on the owner itself, the job waits and is answered the real size.
    EXPECT_EQ(job.width, GetParam() == kGfxThreadingModeLegacyGraphicsJobs ? 0 : SurfaceLogDevice::kFallbackWidth);
    client.SetRenderTargets(RenderTargetSetup{});
    client.DestroyRenderSurface(color);
    TakeReplayedCalls(client, harness.device);
    harness.device.DeallocRenderSurface(harness.device.backBufferColor);
    EXPECT_EQ(harness.device.LiveSurfaces(), 0);
}
// Native jobs get the real device itself.
INSTANTIATE_TEST_SUITE_P(Modes, JobTargetTest, ::testing::Values(kGfxThreadingModeClientThreaded, kGfxThreadingModeLegacyGraphicsJobs));

INSTANTIATE_TEST_SUITE_P(Modes, ActiveTargetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "Forwarding"; });

// A setup naming more colours than a device binds answers and binds only the
// colours there are room for: the caller's array holds that many.
TEST(GfxDeviceClientSurfaces, MoreColoursThanTheDeviceBindsAreCutToItsLimit)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "forwarding");
        SurfaceClient harness(threaded);
        GfxDeviceClient& client = *harness.client;
        RenderSurfaceBase* color = Color(client, 1, 64);
        RenderTargetSetup targets;
        targets.colorCount = kMaxColorRenderTargets + 1;
        for (RenderSurfaceBase*& entry : targets.color)
            entry = color;
        client.SetRenderTargets(targets);
        int untouched = 0;
        RenderSurfaceBase* const marker = reinterpret_cast<RenderSurfaceBase*>(&untouched);
        RenderSurfaceBase* colors[kMaxColorRenderTargets + 2];
        std::fill(std::begin(colors), std::end(colors), marker);
        EXPECT_EQ(client.GetActiveRenderTargets(colors, nullptr), kMaxColorRenderTargets);
        EXPECT_EQ(client.GetActiveRenderTargetCount(), kMaxColorRenderTargets);
        EXPECT_EQ(colors[kMaxColorRenderTargets - 1], color);
        EXPECT_EQ(colors[kMaxColorRenderTargets], marker) << "written past the device's limit";
        harness.Replayed();
        client.DestroyRenderSurface(color);
        harness.Replayed();
    }
}
}  // namespace
