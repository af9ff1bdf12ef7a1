/*
 * Puts the same binds to the Metal device and to clients of it, and compares the viewport, the
 * scissor and whether the scissor is on after each. A small viewport and scissor are set before
 * most binds, so an answer tells whether the bind reset them to the target's size or kept them.
 * Some tests replay one lambda on the device and on clients in modes 1 and 2; others bind through
 * the client alone and read the device afterwards. A client is asked before FinishCommands, so the
 * test has not yet waited for a render thread to replay the binds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graphics/device/tests/ClientForMode.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"

// What the device answers about its viewport and scissor after binds, asked
// of the Metal device itself and of clients of it (forwarding or threaded).
namespace
{
// The formats the fixture's surfaces have.
constexpr GraphicsFormat kRGBA8UNorm = 8;
// Named here because the memoryless surfaces are created directly on the device, not through the
// fixture's Depth.
constexpr GraphicsFormat kDepth32 = 93;

// One reading of the three queries, compared as a whole, so a bind that resets the viewport but
// leaves the scissor on still fails.
struct Answer
{
    RectInt viewport;
    RectInt scissor;
    bool scissorEnabled = false;
    // Being defaulted, it takes in a member added later by itself; PrintTo has to be extended by
    // hand.
    bool operator==(const Answer&) const = default;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Answer. A failure then reads "viewport (0, 0, 64, 32) scissor (0, 0, 64, 32) off" instead of raw
// bytes.
void PrintTo(const Answer& a, std::ostream* os)
{
    *os << "viewport (" << a.viewport.x << ", " << a.viewport.y << ", " << a.viewport.width << ", " << a.viewport.height << ") scissor ("
        << a.scissor.x << ", " << a.scissor.y << ", " << a.scissor.width << ", " << a.scissor.height << ")"
        << (a.scissorEnabled ? " on" : " off");
}

class ClientTargetStateTest : public MetalDeviceTest
{
};

// The first two steps have literal expectations: new targets give 0, 0, 64, 32 with the scissor
// off, and the same targets again keep what was set. For the other two the clients only have to
// agree with the device.
TEST_F(ClientTargetStateTest, BindingTargetsResetsViewportAndScissorAsTheDeviceDoes)
{
    RenderSurfaceBase* wide = Color(64, 32);
    RenderSurfaceBase* wideDepth = Depth(64, 32);
    RenderSurfaceBase* small = Color(32, 16);
    RenderSurfaceBase* depthOnly = Depth(16, 8);
    struct Step
    {
        const char* what;
        RenderSurfaceBase* color;
        RenderSurfaceBase* depth;
        int32_t mip;
    };
    // The order matters: the second step is no change only because it repeats the first, and the
    // later ones each bind something different from the step before.
    const Step steps[] = {
        {"new colour and depth", wide, wideDepth, 0},
        {"the same targets again", wide, wideDepth, 0},
        {"a level past the surface's", small, nullptr, 2},
        {"depth only", nullptr, depthOnly, 0},
    };
    const auto run = [&](GfxDevice& gfx) {
        std::vector<Answer> answers;
        for (const Step& step : steps)
        {
            // Set anew before every bind, since a reset in the step before would otherwise hide
            // whether this one resets too. The two rectangles differ, so an answer that mixes them
            // up shows.
            gfx.SetViewport({1, 2, 3, 4});
            gfx.SetScissorRect({2, 3, 4, 5});
            RenderTargetSetup setup;
            // Depth only needs a count of 0: a count of 1 with a null entry would bind the back
            // buffer's colour instead.
            setup.colorCount = step.color != nullptr ? 1 : 0;
            setup.color[0] = step.color;
            setup.depth = step.depth;
            setup.mipLevel = step.mip;
            gfx.SetRenderTargets(setup);
            answers.push_back({gfx.GetViewport(), gfx.GetScissorRect(), gfx.IsScissorEnabled()});
        }
        return answers;
    };
    // A run ends with the depth-only target bound, so the first step of the next run is a change
    // for the device again.
    const std::vector<Answer> direct = run(*device);
    // An assertion that stops the test, because the lines below index the vector.
    ASSERT_EQ(direct.size(), 4u);
    EXPECT_EQ(direct[0], (Answer{{0, 0, 64, 32}, {0, 0, 64, 32}, false}));
    EXPECT_EQ(direct[1], (Answer{{1, 2, 3, 4}, {2, 3, 4, 5}, true}));
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        const std::vector<Answer> answers = run(*client);
        client->FinishCommands();
        for (size_t i = 0; i < answers.size(); ++i)
        {
            EXPECT_EQ(answers[i], direct[i]) << "mode " << mode << ", " << steps[i].what;
        }
    }
}

// The dynamic resolution resizes a target the engine made through the client:
// binding it then resets the viewport and scissor to its scaled size, as the
// device does, whether the client forwards or records.
TEST_F(ClientTargetStateTest, BindingAResizedTargetTakesItsScaledSizeAsTheDeviceDoes)
{
    // Switched on by the test itself, whatever the device reported for it.
    GetGraphicsCaps().hasDynamicResolution = true;
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        RenderSurfaceBase* color = client->CreateRenderColorSurface(0, 64, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateDynamicScale);
        // The factors differ so that swapped axes show: 64 * 0.5 is 32 and 32 * 0.75 is 24, where
        // a swap would give 48 by 16.
        client->ResizeRenderSurface(color, 0.5f, 0.75f);
        RenderTargetSetup setup;
        setup.colorCount = 1;
        setup.color[0] = color;
        client->SetRenderTargets(setup);
        const Answer answered{client->GetViewport(), client->GetScissorRect(), client->IsScissorEnabled()};
        // The recorded bind has to be replayed before the device's own state is read for the
        // comparison below.
        client->FinishCommands();
        EXPECT_EQ(answered, (Answer{device->GetViewport(), device->GetScissorRect(), device->IsScissorEnabled()})) << "mode " << mode;
        EXPECT_EQ(answered, (Answer{{0, 0, 32, 24}, {0, 0, 32, 24}, false})) << "mode " << mode;
        // Takes the target out of use before it is destroyed; the wait after it lets both reach
        // the device while the client still exists.
        client->SetRenderTargets(RenderTargetSetup{});
        client->DestroyRenderSurface(color);
        client->FinishCommands();
    }
}

// A native pass binds its attachments as the device's targets: the viewport
// and scissor are reset to them, and binding the targets from before the pass
// again is a change the device resets them for too.
TEST_F(ClientTargetStateTest, NativePassResetsViewportAndScissorAsTheDeviceDoes)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    RenderSurfaceBase* wide = Color(64, 32);
    RenderPassAttachment attachments[2];
    attachments[0].surface = Color(32, 16);
    attachments[1].surface = Depth(32, 16);
    RenderSubPass subPass;
    // An index into the attachments, as depthAttachment is: 0 is the colour surface and 1 the
    // depth surface.
    subPass.colors.push_back(0);
    RenderPassSetup pass;
    pass.attachments = attachments;
    pass.attachmentCount = 2;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    pass.depthAttachment = 1;
    const char* const moments[] = {"in the pass", "the earlier targets bound again"};
    const auto run = [&](GfxDevice& gfx) {
        std::vector<Answer> answers;
        const auto ask = [&] { answers.push_back({gfx.GetViewport(), gfx.GetScissorRect(), gfx.IsScissorEnabled()}); };
        RenderTargetSetup setup;
        setup.colorCount = 1;
        setup.color[0] = wide;
        gfx.SetRenderTargets(setup);
        // Set after the bind, which would reset them, so that starting the pass has something to
        // reset.
        gfx.SetViewport({1, 2, 3, 4});
        gfx.SetScissorRect({2, 3, 4, 5});
        EXPECT_TRUE(gfx.StartRenderPass(pass));
        ask();
        gfx.FinishRenderPass();
        gfx.SetViewport({1, 2, 3, 4});
        gfx.SetScissorRect({2, 3, 4, 5});
        // The same setup as before the pass. A client that did not count the pass as a bind would
        // take this for no change and answer 1, 2, 3, 4.
        gfx.SetRenderTargets(setup);
        ask();
        return answers;
    };
    const std::vector<Answer> direct = run(*device);
    EXPECT_EQ(direct, (std::vector<Answer>{{{0, 0, 32, 16}, {0, 0, 32, 16}, false}, {{0, 0, 64, 32}, {0, 0, 64, 32}, false}}));
    for (int32_t mode : {1, 2})
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        const std::vector<Answer> answers = run(*client);
        client->FinishCommands();
        // Bounded by both sizes because the expectation on `direct` above does not stop the test
        // when it fails.
        for (size_t i = 0; i < answers.size() && i < direct.size(); ++i)
        {
            EXPECT_EQ(answers[i], direct[i]) << "mode " << mode << ", " << moments[i];
        }
    }
}

// A sub-pass that newly asks for read-only depth or stencil makes the device
// bind the pass's targets again, which resets the viewport and scissor; one
// that asks for what the pass already has keeps them.
TEST_F(ClientTargetStateTest, SubPassSplitResetsViewportAndScissorAsTheDeviceDoes)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    RenderSurfaceBase* const kept[] = {Color(32, 16), Depth(32, 16)};
    // Ending the encoder would lose these: the device goes on unsplit.
    RenderSurfaceBase* const memoryless[] = {
        device->CreateRenderColorSurface(0, 32, 16, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateMemoryless),
        device->CreateRenderDepthSurface(0, 32, 16, 1, 1, kTexDim2D, kDepth32, kSurfaceCreateMemoryless)};
    struct SubPassAsked
    {
        bool readOnlyDepth;
        bool readOnlyStencil;
    };
    // The two possible answers: the pass's targets were bound again, or the values set in the
    // sub-pass before were kept.
    const Answer reset{{0, 0, 32, 16}, {0, 0, 32, 16}, false};
    const Answer set{{1, 2, 3, 4}, {2, 3, 4, 5}, true};
    struct Layout
    {
        const char* what;
        RenderSurfaceBase* const* surfaces;
        std::vector<SubPassAsked> subPasses;
        // What is answered as each sub-pass starts, after the one before set its own.
        std::vector<Answer> answers;
    };
    // In the first layout, sub-pass 1 newly asks for read-only depth and resets, 2 asks for the
    // same and keeps, 3 adds stencil and resets, 4 keeps. In the second, asking for less at
    // sub-pass 2 keeps the values, and 3 resets because stencil is new. Index 0 is a reset in
    // each, from starting the pass.
    const Layout layouts[] = {
        {"writable first", kept, {{false, false}, {true, false}, {true, false}, {true, true}, {true, true}}, {reset, reset, set, reset, set}},
        {"read-only from the start", kept, {{true, false}, {true, false}, {false, false}, {true, true}}, {reset, set, set, reset}},
        {"memoryless", memoryless, {{false, false}, {true, false}, {true, true}}, {reset, set, set}},
    };
    for (const Layout& layout : layouts)
    {
        // Sized once and not grown afterwards, so the pointer that the pass setup takes from it
        // stays valid through all the runs of this layout.
        std::vector<RenderSubPass> subPasses(layout.subPasses.size());
        for (size_t i = 0; i < subPasses.size(); ++i)
        {
            subPasses[i].colors.push_back(0);
            subPasses[i].readOnlyDepth = layout.subPasses[i].readOnlyDepth;
            subPasses[i].readOnlyStencil = layout.subPasses[i].readOnlyStencil;
        }
        RenderPassAttachment attachments[2];
        attachments[0].surface = layout.surfaces[0];
        attachments[1].surface = layout.surfaces[1];
        RenderPassSetup pass;
        pass.attachments = attachments;
        pass.attachmentCount = 2;
        pass.subPasses = subPasses.data();
        pass.subPassCount = static_cast<int32_t>(subPasses.size());
        pass.depthAttachment = 1;
        const auto run = [&](GfxDevice& gfx) {
            std::vector<Answer> answers;
            EXPECT_TRUE(gfx.StartRenderPass(pass));
            for (size_t i = 0; i < subPasses.size(); ++i)
            {
                // Starting the pass already begins the first sub-pass, so five sub-passes take
                // four calls.
                if (i > 0)
                {
                    EXPECT_TRUE(gfx.StartNextSubPass());
                }
                answers.push_back({gfx.GetViewport(), gfx.GetScissorRect(), gfx.IsScissorEnabled()});
                // Set after the question, for the next sub-pass to reset or keep.
                gfx.SetViewport({1, 2, 3, 4});
                gfx.SetScissorRect({2, 3, 4, 5});
            }
            gfx.FinishRenderPass();
            return answers;
        };
        const std::vector<Answer> direct = run(*device);
        EXPECT_EQ(direct, layout.answers) << layout.what;
        for (int32_t mode : {1, 2})
        {
            std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
            const std::vector<Answer> answers = run(*client);
            client->FinishCommands();
            for (size_t i = 0; i < answers.size() && i < direct.size(); ++i)
            {
                EXPECT_EQ(answers[i], direct[i]) << "mode " << mode << ", " << layout.what << ", sub-pass " << i;
            }
        }
    }
    // These surfaces were made by the test and not by the fixture's helpers, so it destroys them
    // itself, once the device has finished the passes that used them.
    device->FinishCommands();
    for (RenderSurfaceBase* surface : memoryless)
        device->DestroyRenderSurface(surface);
}

// A null colour entry binds the back buffer's colour: the viewport and scissor
// are the back buffer's, not the depth surface's bound with it.
TEST_F(ClientTargetStateTest, NullColourEntryTakesTheBackBuffersSizeAsTheDeviceDoes)
{
    // The back buffer is 64 by 32 and the depth surface bound with it later 16 by 8, so the answer
    // shows which of them the size came from.
    device->AttachBackBuffer(Color(64, 32), Depth(64, 32));
    RenderSurfaceBase* smallDepth = Depth(16, 8);
    RenderSurfaceBase* other = Color(8, 8);
    // Whether or not the engine asked for the back buffer first, as it does to draw to it.
    const struct
    {
        int32_t mode;
        bool askedFirst;
    } runs[] = {{1, false}, {1, true}, {2, false}, {2, true}};
    for (const auto& [mode, askedFirst] : runs)
    {
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        if (askedFirst)
        {
            ASSERT_NE(client->GetBackBufferColorSurface(), nullptr);
        }
        RenderTargetSetup before;
        before.colorCount = 1;
        before.color[0] = other;
        // The device still has the back buffer bound from the run before; binding another target
        // in between makes the null entry a change in each of the four runs.
        client->SetRenderTargets(before);
        client->SetViewport({1, 2, 3, 4});
        client->SetScissorRect({2, 3, 4, 5});
        RenderTargetSetup setup;
        setup.colorCount = 1;
        setup.color[0] = nullptr;
        setup.depth = smallDepth;
        client->SetRenderTargets(setup);
        const Answer answered{client->GetViewport(), client->GetScissorRect(), client->IsScissorEnabled()};
        client->FinishCommands();
        EXPECT_EQ(answered, (Answer{device->GetViewport(), device->GetScissorRect(), device->IsScissorEnabled()})) << "mode " << mode << (askedFirst ? ", asked first" : "");
        // The literal values catch the case where client and device agree on a wrong size, such as
        // 16 by 8.
        EXPECT_EQ(answered, (Answer{{0, 0, 64, 32}, {0, 0, 64, 32}, false})) << "mode " << mode << (askedFirst ? ", asked first" : "");
    }
}
}  // namespace
