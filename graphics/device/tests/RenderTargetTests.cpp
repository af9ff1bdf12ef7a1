/*
 * Drives the shared render-target code of the device through a subclass that records the setups,
 * clears and resolves it is handed, while a log capture collects the error messages. Passes are
 * described with PassFixture, which gathers attachments and subpasses and then yields a setup that
 * points into its own storage. A pass runs as StartRenderPass, one StartNextSubPass for each
 * further subpass, then FinishRenderPass, and the tests compare the recorded calls afterwards.
 * Other tests cover the checks made before anything is bound, the mirroring of rectangles, and the
 * actions and mip counts given to new surfaces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;

// Records the targets and clears the base code hands to the device.
class TargetRecordingDevice : public StubGfxDevice
{
public:
    // A setup that was refused must never get here, so an empty list proves the refusal. The copy
    // still holds the caller's surface pointers, which the recorder does not own.
    void SetRenderTargets(const RenderTargetSetup& setup) override { setups.push_back(setup); }
    // A plain clear carries no target mask, so 0 is stored in its place.
    void Clear(uint32_t flags, const ColorRGBA&, float depth, int32_t) override { clears.push_back({flags, 0, depth}); }
    void ClearTargets(uint32_t flags, const ColorRGBA*, int32_t, uint32_t mask, float depth, int32_t) override
    {
        clears.push_back({flags, mask, depth});
    }
    // Colour and depth resolves share one list, which lets a test check their order as well as
    // their pairs.
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override { resolves.push_back({source, destination}); }
    void ResolveDepthSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override { resolves.push_back({source, destination}); }

    // Keeps what the tests compare; the colours and the stencil value are dropped.
    struct ClearCall
    {
        uint32_t flags;
        uint32_t mask;
        float depth;
    };
    std::vector<RenderTargetSetup> setups;
    std::vector<ClearCall> clears;
    std::vector<std::pair<RenderSurfaceBase*, RenderSurfaceBase*>> resolves;
};

// Makes a surface by value, without the device, so it is never given to DestroyRenderSurface. The
// scaled size equals the plain size, so code reading either one sees the same numbers.
RenderSurfaceBase Surface(bool color, uint16_t width = 64, uint16_t height = 32, uint8_t samples = 1)
{
    RenderSurfaceBase surface;
    surface.colorSurface = color;
    surface.width = surface.scaledWidth = width;
    surface.height = surface.scaledHeight = height;
    surface.samples = samples;
    return surface;
}

class RenderTargetTest : public ::testing::Test
{
protected:
    // Fixes the colour target limit for each test, so results do not depend on the machine. The
    // device and the log are built anew for each test, so the recorded lists start empty.
    void SetUp() override { GetGraphicsCaps().maxMRTs = 8; }
    TargetRecordingDevice device;
    LogCapture log;
};

TEST_F(RenderTargetTest, SurfacesOfTheWrongKindAreRefusedBeforeAnyStateChanges)
{
    // The heights differ, 32 against 48, so the active target height tells which surface it was
    // taken from.
    RenderSurfaceBase color = Surface(true), depth = Surface(false, 64, 48);
    struct Case
    {
        RenderSurfaceBase* color;
        RenderSurfaceBase* depth;
        const char* message;
    } cases[] = {
        {&depth, nullptr, "SetRenderTargets: Cannot set a depth surface as a color render target"},
        {&color, &color, "SetRenderTargets: Cannot set a color surface as a depth render target"},
    };
    for (const Case& c : cases)
    {
        // Without this the second case would also count the first case's message, and the check
        // for exactly one entry would fail.
        log.Clear();
        RenderTargetSetup setup;
        setup.colorCount = 1;
        setup.color[0] = c.color;
        setup.depth = c.depth;
        device.ValidateRenderTargets(setup);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, c.message);
        // Both cases share one device, so this also shows that no earlier refusal bound anything.
        // The active height stays 0 because no target has been set yet.
        EXPECT_TRUE(device.setups.empty());
        EXPECT_EQ(device.GetActiveTargetHeight(), 0);
    }
    // The same device must accept a valid setup after the refusals, here one with no colour
    // surface.
    RenderTargetSetup depthOnly;
    depthOnly.depth = &depth;
    device.ValidateRenderTargets(depthOnly);
    ASSERT_EQ(device.setups.size(), 1u);
    EXPECT_EQ(device.GetActiveTargetHeight(), 48) << "without colour the depth surface gives the height";
}

TEST(FlipRectForSurface, MirrorsRectanglesOfBackBuffersOnly)
{
    // Three surfaces of equal size, so differing results can come only from the back buffer mark
    // or the flip flag.
    RenderSurfaceBase backBuffer = Surface(true, 100, 100);
    backBuffer.backBuffer = 1;
    RenderSurfaceBase flipped = Surface(true, 100, 100);
    flipped.flags = kSurfaceCreateFlipLikeBackBuffer;
    RenderSurfaceBase plain = Surface(true, 100, 100);
    // The mirrored y is target height - y - height: 100 - 10 - 20 = 70. For y 90 and height 20
    // that gives -10, so the part below zero is cut off, leaving y 0 and height 10. A height of
    // -10 at y 40 covers 30 to 40, which mirrors to y 60 with height 10. The x and width do not
    // change.
    struct Case
    {
        const RenderSurfaceBase* surface;
        // With 0 the height comes from the surface itself, here 100, so the result matches the row
        // that passes 100 outright.
        int32_t targetHeight;
        RectInt in, out;
    } cases[] = {
        {&backBuffer, 100, {0, 10, 50, 20}, {0, 70, 50, 20}},
        {&backBuffer, 100, {0, 90, 50, 20}, {0, 0, 50, 10}},
        {&backBuffer, 0, {5, 10, 50, 20}, {5, 70, 50, 20}},
        {&backBuffer, 100, {0, 40, 50, -10}, {0, 60, 50, 10}},
        {&flipped, 100, {0, 10, 50, 20}, {0, 70, 50, 20}},
        {&plain, 100, {0, 10, 50, 20}, {0, 10, 50, 20}},
        {nullptr, 100, {0, 10, 50, 20}, {0, 10, 50, 20}},
    };
    for (const Case& c : cases)
    {
        RectInt rect = c.in;
        // The rectangle is changed in place, so the row's input is copied first and stays intact
        // for the failure message.
        GfxDevice::FlipRectForSurface(c.surface, rect, c.targetHeight);
        EXPECT_EQ(rect, c.out) << "from y " << c.in.y << " h " << c.in.height;
    }
}

// The attachments may point at this object's own a, b and depth, so it must outlive the pass and
// must not be copied or moved once they are attached.
struct PassFixture
{
    RenderSurfaceBase a = Surface(true), b = Surface(true), depth = Surface(false);
    std::vector<RenderPassAttachment> attachments;
    std::vector<RenderSubPass> subPasses;
    // The setup holds raw pointers into the two vectors. Call it after the last Attach and
    // AddSubPass, since further growth may move the elements. A depthIndex of -1 means no depth
    // attachment.
    RenderPassSetup Setup(int32_t depthIndex = -1)
    {
        RenderPassSetup pass;
        pass.attachments = attachments.data();
        pass.attachmentCount = int32_t(attachments.size());
        pass.subPasses = subPasses.data();
        pass.subPassCount = int32_t(subPasses.size());
        pass.depthAttachment = depthIndex;
        return pass;
    }
    // The order of the calls sets the attachment index that AddSubPass and depthIndex refer to.
    // The default actions keep the contents, so tests about other things trigger no clear or
    // resolve.
    void Attach(RenderSurfaceBase* surface, int32_t load = kRenderLoadLoad, int32_t store = kRenderStoreStore)
    {
        RenderPassAttachment attachment;
        attachment.surface = surface;
        attachment.loadAction = load;
        attachment.storeAction = store;
        attachments.push_back(attachment);
    }
    // Returns the new subpass so that a read-only flag can be set on it at once. Do not hold the
    // reference across another AddSubPass, which may move the vector's elements.
    RenderSubPass& AddSubPass(std::initializer_list<int32_t> colors, std::initializer_list<int32_t> inputs = {})
    {
        subPasses.emplace_back();
        for (int32_t c : colors)
            subPasses.back().colors.push_back(c);
        for (int32_t i : inputs)
            subPasses.back().inputs.push_back(i);
        return subPasses.back();
    }
};

TEST_F(RenderTargetTest, RenderPassValidationNamesTheFirstFault)
{
    // Each differs from the default 64x32 single-sample surface in one respect, so a row using it
    // can trip just the check it is meant for.
    RenderSurfaceBase small = Surface(true, 32, 32), multisampled = Surface(true, 64, 32, 4), empty = Surface(true, 0, 0);
    struct Case
    {
        const char* name;
        // A plain function pointer, so the rows' lambdas cannot capture. The special surfaces are
        // passed in instead, in the order small, multisampled, empty.
        void (*build)(PassFixture&, RenderSurfaceBase*, RenderSurfaceBase*, RenderSurfaceBase*);
        int32_t depthIndex;
        const char* message;  // null: valid
    } cases[] = {
        {"no attachments", [](PassFixture& f, auto*, auto*, auto*) { f.AddSubPass({}); }, -1, "BeginRenderPass: No attachments specified"},
        {"no subpasses", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); }, -1, "BeginRenderPass: No subpasses specified"},
        {"null surface", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(nullptr); f.AddSubPass({0}); }, -1,
         "BeginRenderPass: Attachment 1 has no valid surface"},
        {"size", [](PassFixture& f, auto* s, auto*, auto*) { f.Attach(&f.a); f.Attach(s); f.AddSubPass({0}); }, -1,
         "BeginRenderPass: Attachment resolutions must match: (64x32) vs (32x32) in attachment 1"},
        {"samples", [](PassFixture& f, auto*, auto* m, auto*) { f.Attach(&f.a); f.Attach(m); f.AddSubPass({0}); }, -1,
         "BeginRenderPass: Attachment AA sample counts must match: 1 vs 4 in attachment 1"},
        {"0x0 skips the size check", [](PassFixture& f, auto*, auto*, auto* e) { f.Attach(&f.a); f.Attach(e); f.AddSubPass({0}); }, -1, nullptr},
        {"A B B", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.b); f.Attach(&f.b); f.AddSubPass({0}); }, -1,
         "BeginRenderPass: The RenderBuffer of attachment 2 is already used by attachment 1."},
        {"A A passes the duplicate check", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.a); f.AddSubPass({0}); }, -1, nullptr},
        {"colour as depth", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.b); f.AddSubPass({0}); }, 1,
         "BeginRenderPass: Cannot use color surface as depth attachment"},
        {"depth index past the attachments", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.AddSubPass({0}); }, 1,
         "BeginRenderPass: depth attachment index 1 is not valid attachment."},
        {"nine subpasses",
         [](PassFixture& f, auto*, auto*, auto*) {
             // The limit is eight subpasses, so nine is the smallest count that must be refused.
             f.Attach(&f.a);
             for (int i = 0; i < 9; ++i)
                 f.AddSubPass({0});
         },
         -1, "BeginRenderPass: The render pass exceeds(9) the limit of allowed subpasses(8)."},
        {"bad colour index", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.AddSubPass({0, 3}); }, -1,
         "BeginRenderPass: Color attachment 1 of subpass 0 is not a valid attachment index (3)."},
        {"colour twice", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.AddSubPass({0}); f.AddSubPass({0, 0}); }, -1,
         "BeginRenderPass: Attachment index 0 can only be used once as color attachment of subpass 1."},
        {"depth as colour", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.depth); f.AddSubPass({1}); }, 1,
         "BeginRenderPass: Cannot use attachment index 1 as color attachment 0 of subpass 0 because it is the depth attachment."},
        {"depth surface as colour", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.depth); f.AddSubPass({1}); }, -1,
         "BeginRenderPass: Cannot use depth surface as color attachment 0 of subpass 0."},
        {"input is a colour", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.AddSubPass({0}, {0}); }, -1,
         "BeginRenderPass: Attachment index 0 cannot be used as input attachment 0 of subpass 0 because it is already used as color attachment."},
        {"writable depth input", [](PassFixture& f, auto*, auto*, auto*) { f.Attach(&f.a); f.Attach(&f.depth); f.AddSubPass({0}, {1}); }, 1,
         "BeginRenderPass: Attachment index 1 cannot be used as input attachment 0 of subpass 0 because it is already used as depth attachment that is not read-only."},
        {"read-only depth input",
         [](PassFixture& f, auto*, auto*, auto*) {
             // Differs from the writable depth row in a single flag: marking just the stencil
             // read-only is enough for the depth attachment to be accepted as an input.
             f.Attach(&f.a);
             f.Attach(&f.depth);
             f.AddSubPass({0}, {1}).readOnlyStencil = true;
         },
         1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, since attachments and subpasses would otherwise pile up from
        // row to row.
        PassFixture fixture;
        c.build(fixture, &small, &multisampled, &empty);
        log.Clear();
        // The pass is validated but never started, so there is nothing to finish and one device
        // can serve all rows.
        const bool valid = device.ValidateRenderPass(fixture.Setup(c.depthIndex));
        EXPECT_EQ(valid, c.message == nullptr);
        if (c.message != nullptr)
        {
            // Exactly one message shows that checking stops at the first fault instead of listing
            // those that follow.
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.entries()[0].message, c.message);
        }
        else
            EXPECT_TRUE(log.entries().empty());
    }
}

// Two subpasses write colour 0, the second also colour 1; depth is cleared.
TEST_F(RenderTargetTest, EmulatedPassClearsAtFirstUseAndLoadsAfter)
{
    PassFixture f;
    // Attachment 0 is cleared and may be discarded at the end, 1 is cleared and kept, and 2 is the
    // depth, cleared and discarded. The differing actions let the checks below tell the
    // attachments apart.
    f.Attach(&f.a, kRenderLoadClear, kRenderStoreDontCare);
    f.Attach(&f.b, kRenderLoadClear, kRenderStoreStore);
    f.Attach(&f.depth, kRenderLoadClear, kRenderStoreDontCare);
    // For a depth attachment the first clear value is the depth, and it comes back as the depth of
    // the recorded clear.
    f.attachments[2].clearValue[0] = 0.25f;
    f.AddSubPass({0});
    f.AddSubPass({0, 1});
    ASSERT_TRUE(device.StartRenderPass(f.Setup(2)));
    EXPECT_EQ(device.GetCurrentSubPass(), 0);
    ASSERT_TRUE(device.StartNextSubPass());
    device.FinishRenderPass();
    EXPECT_EQ(device.GetCurrentSubPass(), -1);

    // One setup per subpass, and finishing the pass binds nothing more.
    ASSERT_EQ(device.setups.size(), 2u);
    const RenderTargetSetup& first = device.setups[0];
    EXPECT_EQ(first.colorLoadAction[0], kRenderLoadDontCare) << "the clear is explicit";
    EXPECT_EQ(first.colorStoreAction[0], kRenderStoreStore) << "used again by subpass 1";
    EXPECT_EQ(first.depthLoadAction, kRenderLoadDontCare);
    EXPECT_EQ(first.flags & kRenderTargetFlagEmulatedPass, kRenderTargetFlagEmulatedPass);
    const RenderTargetSetup& second = device.setups[1];
    // Subpass 0 has already cleared and written this target, so a second clear or a don't-care
    // load would lose its contents.
    EXPECT_EQ(second.colorLoadAction[0], kRenderLoadLoad);
    EXPECT_EQ(second.colorLoadAction[1], kRenderLoadDontCare);
    EXPECT_EQ(second.colorStoreAction[0], kRenderStoreDontCare) << "last use of a don't-care attachment";
    // Neither subpass names the depth, since it belongs to the pass as a whole. It is bound in
    // both: cleared in the first and loaded in the second.
    EXPECT_EQ(second.depthLoadAction, kRenderLoadLoad);

    ASSERT_EQ(device.clears.size(), 2u);
    // Colour and depth start in the same subpass, so a single call clears both. Mask 1 is bit 0,
    // meaning colour target 0.
    EXPECT_EQ(device.clears[0].flags, uint32_t(kGfxClearAll));
    EXPECT_EQ(device.clears[0].mask, 1u);
    EXPECT_EQ(device.clears[0].depth, 0.25f);
    // The depth was cleared in subpass 0, so just colour is left to clear. Mask 2 is 1 << 1, which
    // leaves target 0 and its contents alone.
    EXPECT_EQ(device.clears[1].flags, uint32_t(kGfxClearColor));
    EXPECT_EQ(device.clears[1].mask, 2u) << "only target 1 is first used in subpass 1";
}

TEST_F(RenderTargetTest, SubPassCallsOutsideAPassAreRefused)
{
    // With no pass open, both calls must do no more than log, and the device must still be able to
    // start a pass afterwards.
    EXPECT_FALSE(device.StartNextSubPass());
    device.FinishRenderPass();
    EXPECT_TRUE(log.Contains("NextSubPass: Not inside a renderpass"));
    EXPECT_TRUE(log.Contains("EndRenderPass: Not inside a renderpass"));
    PassFixture f;
    f.Attach(&f.a);
    f.AddSubPass({0});
    ASSERT_TRUE(device.StartRenderPass(f.Setup()));
    // The pass has a single subpass, so this call already runs past the end. It returns false, yet
    // the pass stays open and still has to be finished.
    EXPECT_FALSE(device.StartNextSubPass());
    EXPECT_TRUE(log.Contains("NextSubPass: Already at the last subpass"));
    EXPECT_EQ(device.GetCurrentSubPass(), 1) << "the index stays advanced";
    device.FinishRenderPass();
}

TEST_F(RenderTargetTest, ResolvesAtTheEndNeedATargetAndSamples)
{
    RenderSurfaceBase resolved = Surface(true);
    RenderSurfaceBase multisampled = Surface(true, 64, 32, 4);
    // The target is read when the pass finishes, so it has to live until then.
    multisampled.resolveSurface = &resolved;
    RenderSurfaceBase unresolvable = Surface(true, 64, 32, 4);
    PassFixture f;
    f.Attach(&multisampled, kRenderLoadLoad, kRenderStoreResolve);
    // Asks for a resolve but has no resolve surface, which must give an error message and no
    // recorded resolve. It has four samples like the first attachment, because validation refuses
    // mixed counts.
    f.Attach(&unresolvable, kRenderLoadLoad, kRenderStoreStoreAndResolve);
    f.AddSubPass({0, 1});
    ASSERT_TRUE(device.StartRenderPass(f.Setup()));
    device.FinishRenderPass();
    ASSERT_EQ(device.resolves.size(), 1u);
    EXPECT_EQ(device.resolves[0].first, &multisampled);
    EXPECT_EQ(device.resolves[0].second, &resolved);
    EXPECT_TRUE(log.Contains("Error: Attempting to resolve render surface with no resolve target specified."));
    // The resolve happens in FinishRenderPass, so the subpass must keep the samples until then
    // even though the attachment asked for resolve alone.
    EXPECT_EQ(device.setups[0].colorStoreAction[0], kRenderStoreStore) << "the subpass stores; the pass resolves";
}

// A surface destroyed while its pass is open, as a script a draw runs may do:
// the pass binds nothing in its place and ends without reading it.
TEST_F(RenderTargetTest, ASurfaceDestroyedInsideThePassIsForgottenByIt)
{
    // The values index the surfaces array below, so the two orders must match. Each resolve target
    // directly follows its attachment, which the later attachment + 1 relies on.
    enum Destroyed { kColor, kColorResolve, kDepth, kDepthResolve, kSubstitute };
    const struct Case
    {
        const char* name;
        Destroyed destroyed;
    } cases[] = {{"colour attachment", kColor}, {"colour's resolve target", kColorResolve}, {"depth attachment", kDepth},
                 {"depth's resolve target", kDepthResolve}, {"substitute colour", kSubstitute}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One device runs all rows, so the records of the previous row are dropped to make the
        // counts below hold.
        device.setups.clear();
        device.resolves.clear();
        // Made by the device, because the test destroys them through it. The attachments and the
        // substitute have four samples, and the resolve targets have one.
        RenderSurfaceBase* surfaces[] = {
            device.CreateRenderColorSurface(0, 64, 32, 4, 1, -1, kTexDim2D, kRGBA8UNorm, 0),
            device.CreateRenderColorSurface(0, 64, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0),
            device.CreateRenderDepthSurface(0, 64, 32, 4, 1, kTexDim2D, kDepth32, 0),
            device.CreateRenderDepthSurface(0, 64, 32, 1, 1, kTexDim2D, kDepth32, 0),
            device.CreateRenderColorSurface(0, 64, 32, 4, 1, -1, kTexDim2D, kRGBA8UNorm, 0),
        };
        RenderSurfaceBase* color = surfaces[kColor];
        RenderSurfaceBase* depth = surfaces[kDepth];
        color->resolveSurface = surfaces[kColorResolve];
        depth->resolveSurface = surfaces[kDepthResolve];
        PassFixture f;
        f.Attach(color, kRenderLoadLoad, kRenderStoreStoreAndResolve);
        f.Attach(depth, kRenderLoadLoad, kRenderStoreResolve);
        // The first two subpasses write the colour attachment. The third has no colours, which is
        // the case where the substitute colour is bound.
        f.AddSubPass({0});
        f.AddSubPass({0});
        f.AddSubPass({});
        RenderPassSetup setup = f.Setup(1);
        setup.substituteColor = surfaces[kSubstitute];
        ASSERT_TRUE(device.StartRenderPass(setup));
        // Destroyed while subpass 0 is open, so the setups of subpasses 1 and 2 show whether the
        // pass still holds the pointer.
        device.DestroyRenderSurface(surfaces[c.destroyed]);
        // Empties the slot of the destroyed surface, so from here on the array states what is
        // expected. In the colour row surfaces[kColor] is null, and so must be color[0] of the
        // second setup.
        RenderSurfaceBase* gone = surfaces[c.destroyed];
        for (RenderSurfaceBase*& surface : surfaces)
            surface = surface == gone ? nullptr : surface;
        ASSERT_TRUE(device.StartNextSubPass());
        ASSERT_TRUE(device.StartNextSubPass());
        device.FinishRenderPass();

        ASSERT_EQ(device.setups.size(), 3u);
        EXPECT_EQ(device.setups[1].color[0], surfaces[kColor]);
        EXPECT_EQ(device.setups[1].depth, surfaces[kDepth]);
        EXPECT_EQ(device.setups[2].color[0], surfaces[kSubstitute]);
        std::vector<std::pair<RenderSurfaceBase*, RenderSurfaceBase*>> resolves;
        // A resolve is expected if both of its ends are still alive, colour before depth.
        // Destroying the colour's resolve target leaves just the depth pair, while destroying the
        // substitute leaves both.
        if (surfaces[kColor] != nullptr && surfaces[kColorResolve] != nullptr)
            resolves.push_back({surfaces[kColor], surfaces[kColorResolve]});
        if (surfaces[kDepth] != nullptr && surfaces[kDepthResolve] != nullptr)
            resolves.push_back({surfaces[kDepth], surfaces[kDepthResolve]});
        EXPECT_EQ(device.resolves, resolves);
        for (Destroyed attachment : {kColor, kDepth})
        {
            if (surfaces[attachment] != nullptr)
            {
                // If the resolve target was the surface destroyed, its slot is null, and the
                // attachment's own link must have been reset to null too.
                EXPECT_EQ(surfaces[attachment]->resolveSurface, surfaces[attachment + 1]) << "no destroyed resolve target is left behind";
            }
        }
        // The emptied slot is passed along as null, so the test relies on DestroyRenderSurface
        // accepting null.
        for (RenderSurfaceBase* surface : surfaces)
            device.DestroyRenderSurface(surface);
    }
}

TEST_F(RenderTargetTest, MemorylessSurfacesNeverLoad)
{
    // With the capability off, the surface must still get don't-care actions.
    GetGraphicsCaps().hasMemorylessMSAA = false;
    RenderSurfaceBase* surface = device.CreateRenderColorSurface(0, 16, 16, 4, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateMemoryless);
    EXPECT_EQ(surface->loadAction, kRenderLoadDontCare);
    EXPECT_EQ(surface->storeAction, kRenderStoreDontCare);
    EXPECT_TRUE(surface->flags & kSurfaceCreateNoTextures) << "the stub device makes no textures";
    device.DestroyRenderSurface(surface);
}

TEST_F(RenderTargetTest, MipMappedSurfacesGetTheFullChainOrLess)
{
    struct Case
    {
        // A request of -1 means the full chain, halving the largest side down to 1: 256 gives 9
        // levels, and a request for 4 gives 4. Depth counts for a 3D texture, so 64 gives 7. In an
        // array the 64 are layers that do not shrink, so 16 gives 5.
        int32_t width, height, depth, dimension, asked, expected;
    } cases[] = {{256, 64, 1, kTexDim2D, -1, 9}, {256, 64, 1, kTexDim2D, 4, 4}, {16, 16, 64, kTexDim3D, -1, 7}, {16, 16, 64, kTexDim2DArray, -1, 5}};
    for (const Case& c : cases)
    {
        RenderSurfaceBase* surface = device.CreateRenderColorSurface(0, c.width, c.height, 1, c.depth, c.asked, c.dimension,
                                                                     kRGBA8UNorm, kSurfaceCreateMipmap);
        EXPECT_EQ(surface->mipCount, c.expected) << c.width << "x" << c.height << "x" << c.depth;
        device.DestroyRenderSurface(surface);
    }
}
}  // namespace

// Each subpass binds its input attachments as framebuffer-fetch textures; a
// read-only depth input is read through the texture made for that.
TEST_F(RenderTargetTest, SubPassesBindTheirInputAttachments)
{
    // Static, so that the lambda below can use it without a capture. It therefore outlives the
    // test and is emptied before use.
    static std::vector<std::pair<int32_t, TextureID>> bound;
    bound.clear();
    // The binder is a global hook, set back to null after the pass so that later tests do not
    // write into this list.
    g_FramebufferInputBinder = [](int32_t index, TextureID texture) { bound.push_back({index, texture}); };
    PassFixture f;
    // Distinct identifiers, so each recorded pair shows which texture was bound.
    f.a.textureID = 11;
    f.b.textureID = 12;
    f.depth.textureID = 13;
    f.Attach(&f.a);
    f.Attach(&f.b);
    f.Attach(&f.depth);
    f.AddSubPass({0});
    f.AddSubPass({1}, {0, 2}).readOnlyDepth = true;
    f.AddSubPass({1}, {2}).readOnlyStencil = true;
    RenderPassSetup setup = f.Setup(2);
    setup.readOnlyDepthTexture = 99;
    ASSERT_TRUE(device.StartRenderPass(setup));
    EXPECT_TRUE(bound.empty()) << "the first subpass reads nothing";
    ASSERT_TRUE(device.StartNextSubPass());
    ASSERT_TRUE(device.StartNextSubPass());
    device.FinishRenderPass();
    g_FramebufferInputBinder = nullptr;
    // The first number is the place in the subpass's input list, not the attachment index, so it
    // starts again at 0 for the third subpass. Inputs {0, 2} of the second subpass give {0, 11}
    // and {1, 13}; input {2} of the third gives {0, 99}.
    const std::vector<std::pair<int32_t, TextureID>> expected = {{0, 11}, {1, 13}, {0, 99}};
    EXPECT_EQ(bound, expected);
}
