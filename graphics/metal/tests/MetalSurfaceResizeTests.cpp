/*
 * Checks what happens when a render surface is resized to a scale: its textures are re-created at
 * the new size, their labels, texture IDs and stencil views carry over, and their undefined
 * contents are cleared exactly once. The flag that links most of this is `recreated`, which a
 * resize sets and which either InitializeSurfaceIfNeeded or the next render pass takes down. The
 * fixture makes 30 x 20 surfaces, owns them and destroys them. The remembered resize scale is
 * shared by all surfaces, so it is reset around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;
constexpr GraphicsFormat kDepth32Stencil8 = 94;

class MetalSurfaceResizeTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        // The last scale outlives a single surface. Left over from another test, it could make the
        // first resize here skip the wait that is being counted.
        ResetSurfaceResizeScale();
    }
    void TearDown() override
    {
        // The surfaces have to go while the device still exists, so this comes before the base
        // fixture's TearDown.
        for (RenderSurfaceBase* surface : m_Owned)
            device->DestroyRenderSurface(surface);
        ResetSurfaceResizeScale();
        MetalDeviceTest::TearDown();
    }
    RenderSurfaceMetal* ColorSurface(TextureID id, int32_t samples = 1)
    {
        // At 30 x 20, a scale of 0.5 gives 15 x 10. With more than one sample the surface also has
        // a resolve texture beside the multisampled one.
        m_Owned.push_back(device->CreateRenderColorSurface(id, 30, 20, samples, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateDynamicScale));
        return AsMetalSurface(m_Owned.back());
    }
    RenderSurfaceMetal* DepthSurface()
    {
        m_Owned.push_back(device->CreateRenderDepthSurface(0, 30, 20, 1, 1, kTexDim2D, kDepth32, kSurfaceCreateDynamicScale));
        return AsMetalSurface(m_Owned.back());
    }
    RenderSurfaceMetal* StencilSurface(TextureID id)
    {
        // Unlike the two helpers above, this passes no dynamic scale flag; a test that wants it
        // sets it on the surface itself.
        m_Owned.push_back(device->CreateRenderDepthSurface(id, 30, 20, 1, 1, kTexDim2D, kDepth32Stencil8, 0));
        return AsMetalSurface(m_Owned.back());
    }

    // Static because the callback is a plain function without access to the fixture. The count
    // survives from test to test, so a test sets it to zero before counting.
    static int s_Waits;
    static uint64_t CountWait(void*)
    {
        ++s_Waits;
        return 7;
    }

private:
    std::vector<RenderSurfaceBase*> m_Owned;
};
int MetalSurfaceResizeTest::s_Waits = 0;

TEST_F(MetalSurfaceResizeTest, ANewScaleWaitsForTheGPUOnceAndRoundsSizesUp)
{
    RenderSurfaceMetal* a = ColorSurface(0);
    RenderSurfaceMetal* b = ColorSurface(0);
    s_Waits = 0;
    ResizeSurfaceTextures(*metal, *a, 0.5f, 0.33f, 1, CountWait, nullptr);
    ResizeSurfaceTextures(*metal, *b, 0.5f, 0.33f, 1, CountWait, nullptr);
    EXPECT_EQ(s_Waits, 1) << "a second surface of the same scale needs no wait";
    EXPECT_EQ(a->scaledWidth, 15);
    EXPECT_EQ(a->scaledHeight, 7) << "20 x 0.33 = 6.6 rounds up";
    ASSERT_NE(a->main.texture, nullptr);
    EXPECT_EQ(a->main.texture->width(), 15u);
    EXPECT_EQ(a->main.texture->height(), 7u);
    EXPECT_EQ(a->width, 30) << "the full size stays the reference";

    // Going back to full size is a change of scale again, so it costs a second wait.
    ResizeSurfaceTextures(*metal, *a, 1.0f, 1.0f, 1, CountWait, nullptr);
    EXPECT_EQ(s_Waits, 2);
    EXPECT_EQ(a->main.texture->width(), 30u);
    // Same size again: nothing is re-created.
    const MTLTexture* kept = a->main.texture.get();
    ResizeSurfaceTextures(*metal, *a, 1.0f, 1.0f, 1, CountWait, nullptr);
    EXPECT_EQ(a->main.texture.get(), kept);
}

TEST_F(MetalSurfaceResizeTest, ResizedTexturesKeepLabelsRegistrationAndStartCleared)
{
    RenderSurfaceMetal* surface = ColorSurface(41, 4);
    surface->main.texture->setLabel("Scene");
    surface->main.resolveTexture->setLabel("Scene resolved");
    // Set to load beforehand, so that the clear action found after the resize can only come from
    // the resize.
    surface->loadAction = kRenderLoadLoad;
    device->ResizeRenderSurface(surface, 0.5f, 0.5f);

    ASSERT_NE(surface->main.texture, nullptr);
    ASSERT_NE(surface->main.resolveTexture, nullptr);
    EXPECT_EQ(surface->main.texture->width(), 15u);
    EXPECT_EQ(surface->main.resolveTexture->width(), 15u);
    EXPECT_EQ(surface->main.texture->label(), "Scene");
    EXPECT_EQ(surface->main.resolveTexture->label(), "Scene resolved");
    EXPECT_EQ(surface->loadAction, kRenderLoadClear);
    // The record under ID 41 has to point at the new textures. If it kept the old ones, shaders
    // reading by ID would sample the surface as it was before the resize.
    TextureMetal* record = GetLiveTextureVersion(41, ~0ull);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texture, surface->main.texture);
    EXPECT_EQ(record->secondaryTexture, surface->main.resolveTexture);
}

TEST_F(MetalSurfaceResizeTest, StencilViewsAreRegisteredAndFollowResizes)
{
    RenderSurfaceMetal* depth = StencilSurface(0);
    ASSERT_NE(depth->main.texture, nullptr);
    // The stencil view gets its own texture ID, 77, while the surface has ID 0. Its parent being
    // the depth texture shows that it is a view of the same storage and not a copy.
    EXPECT_TRUE(device->BindDepthSurfaceTextureResources(77, depth, 1));
    EXPECT_EQ(depth->stencilViewTextureID, 77);
    TextureMetal* view = GetLiveTextureVersion(77, ~0ull);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->texture->pixelFormat(), MTLPixelFormatX32_Stencil8);
    EXPECT_EQ(view->texture->parentTexture(), depth->main.texture.get());

    device->ResizeRenderSurface(depth, 0.5f, 0.5f);
    // Looked up again, because the resize replaces the parent texture and the old record need not
    // be the live one any more.
    view = GetLiveTextureVersion(77, ~0ull);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->texture->parentTexture(), depth->main.texture.get()) << "the view follows the new texture";
    EXPECT_EQ(view->texture->width(), 15u);

    device->UnbindDepthSurfaceTexture(77, depth);
    EXPECT_EQ(GetLiveTextureVersion(77, ~0ull), nullptr);
}

TEST_F(MetalSurfaceResizeTest, StencilViewsNeedAStencilFormatAndTextures)
{
    RenderSurfaceBase* depthOnly = Depth(8, 8);
    EXPECT_TRUE(device->BindDepthSurfaceTextureResources(78, depthOnly, 1)) << "nothing to view, nothing wrong";
    EXPECT_EQ(GetLiveTextureVersion(78, ~0ull), nullptr);
    RenderSurfaceMetal* stencil = StencilSurface(0);
    // ID 0 means no texture ID: the call succeeds but leaves the surface without a view.
    EXPECT_TRUE(device->BindDepthSurfaceTextureResources(0, stencil, 1));
    EXPECT_EQ(stencil->stencilViewTextureID, 0);
    // Here a view is wanted but there are no textures to make it from, which is a failure, unlike
    // the depth-only surface above. The flag is taken off again before the null surface is tried
    // and before teardown.
    stencil->flags |= kSurfaceCreateNoTextures;
    EXPECT_FALSE(device->BindDepthSurfaceTextureResources(79, stencil, 1));
    stencil->flags &= ~uint32_t(kSurfaceCreateNoTextures);
    EXPECT_FALSE(device->BindDepthSurfaceTextureResources(79, nullptr, 1));
}

// A resized surface holds garbage until something clears it: a resolve or a
// copy into part of it clears it first, after the bound targets' own clear.
TEST_F(MetalSurfaceResizeTest, ResizedSurfacesAreClearedBeforePartialWrites)
{
    RenderSurfaceMetal* resized = ColorSurface(0);
    RenderSurfaceBase* bound = Color(4, 4);
    device->ResizeRenderSurface(resized, 0.5f, 0.5f);
    ASSERT_TRUE(resized->main.recreated);
    SetRenderTargetsSimple(*device, 1, &bound, nullptr, 0, -1, 0, 0);
    // This clear is still pending on the bound target when the resized surface is initialised. The
    // red pixels checked below prove that it was neither dropped nor applied to the wrong surface.
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);

    device->InitializeSurfaceIfNeeded(resized);
    EXPECT_FALSE(resized->main.recreated);
    // A re-created colour surface starts as opaque black: alpha is 255, not 0.
    for (uint32_t pixel : Read(resized->main.texture))
        ASSERT_EQ(pixel, rgba(0, 0, 0, 255));
    for (uint32_t pixel : Read(TextureOf(bound)))
        ASSERT_EQ(pixel, rgba(255, 0, 0, 255));
    EXPECT_EQ(device->GetContext().GetRenderEncoder(), nullptr);
}

// Readers of a multisampled surface see its resolve texture: the clear
// resolves into it too (keeping the samples or not, as the device can), and a
// single-sample surface has only its own texture.
TEST_F(MetalSurfaceResizeTest, ResizedSurfacesAreClearedWhereTheyAreRead)
{
    // The capability only matters when there is something to resolve, so the single-sample case is
    // run once and the multisampled one both ways.
    for (const auto& [samples, storeAndResolve] : {std::pair{1, true}, std::pair{4, true}, std::pair{4, false}})
    {
        SCOPED_TRACE(testing::Message() << samples << " samples, store and resolve " << storeAndResolve);
        GetGraphicsCaps().hasStoreAndResolveAction = storeAndResolve;
        RenderSurfaceMetal* resized = ColorSurface(0, samples);
        device->ResizeRenderSurface(resized, 0.5f, 0.5f);
        ASSERT_TRUE(resized->main.recreated);
        // Both operands are members of the same type, so this refers to the surface's own pointer
        // and not to a copy of it.
        const std::shared_ptr<MTLTexture>& read = samples > 1 ? resized->main.resolveTexture : resized->main.texture;
        ASSERT_NE(read, nullptr);
        device->InitializeSurfaceIfNeeded(resized);
        for (uint32_t pixel : Read(read))
            ASSERT_EQ(pixel, rgba(0, 0, 0, 255));
    }
}

// A pass that begins on a resized surface clears it, and from then on what it
// drew is the surface's content: a resolve or a copy into the surface later
// must not clear it again, nor may its stencil be left with what the new
// texture held.
TEST_F(MetalSurfaceResizeTest, APassOnAResizedSurfaceLeavesNothingToClearLater)
{
    for (const char* kind : {"colour", "depth", "depth and stencil"})
    {
        SCOPED_TRACE(kind);
        // The first letter is enough to tell colour from the other two; "depth" and "depth and
        // stencil" need the full comparison in the next line.
        const bool color = kind[0] == 'c';
        RenderSurfaceMetal* resized = color ? ColorSurface(0) : std::string(kind) == "depth" ? DepthSurface() : StencilSurface(0);
        if (!color)
            resized->flags |= kSurfaceCreateDynamicScale;
        device->ResizeRenderSurface(resized, 0.5f, 0.5f);
        ASSERT_TRUE(resized->main.recreated);
        RenderSurfaceBase* target = resized;
        if (color)
            SetRenderTargetsSimple(*device, 1, &target, nullptr, 0, -1, 0, 0);
        else
            SetRenderTargetsSimple(*device, 0, nullptr, target, 0, -1, 0, 0);
        // Asks for no clear at all, so a clear in the descriptor can only come from the surface
        // having been re-created.
        device->GetContext().GetPassState().targets.depthLoadAction = kRenderLoadDontCare;
        const MTLRenderPassDescriptor pass = device->BuildRenderPassDescriptor();
        if (!color)
        {
            EXPECT_EQ(pass.depthAttachment.loadAction, MTLLoadActionClear);
            if (pass.stencilAttachment.texture != nullptr)
            {
                EXPECT_EQ(pass.stencilAttachment.loadAction, MTLLoadActionClear) << "the stencil holds what the new texture held";
            }
        }
        // Building the descriptor is what takes the flags down. If one stayed up, a later
        // InitializeSurfaceIfNeeded would wipe what the pass had drawn.
        EXPECT_FALSE(resized->main.recreated || resized->stencil.recreated) << "the pass cleared the surface";
        // Drops the context's reference to this surface before the next kind is set up.
        device->GetContext().GetPassState().targets = RenderTargetSetup();
    }
}

// A pass's depth clear value is its own: a re-created surface starts at the
// far plane (0, depth is stored reversed) whatever the last pass cleared to.
TEST_F(MetalSurfaceResizeTest, ResizedDepthSurfacesAreClearedToTheFarPlane)
{
    GetGraphicsCaps().hasNativeRenderPass = true;
    RenderPassAttachment depth;
    depth.surface = Depth(8, 8);
    depth.loadAction = kRenderLoadClear;
    // Depth is stored as one minus the value: 0.25 is written as 0.75, and the far plane, 1, as 0.
    // Both results are exact in floating point, so the checks can compare for equality.
    depth.clearValue[0] = 0.25f;
    const RenderSubPass subPass;
    RenderPassSetup pass;
    // The setup holds plain pointers to the attachment and the subpass, so both locals have to
    // live until the pass has finished.
    pass.attachments = &depth;
    pass.attachmentCount = 1;
    pass.subPasses = &subPass;
    pass.subPassCount = 1;
    pass.depthAttachment = 0;
    ASSERT_TRUE(device->StartRenderPass(pass));
    device->FinishRenderPass();
    for (float value : ReadDepth(TextureOf(depth.surface)))
        ASSERT_EQ(value, 0.75f);

    RenderSurfaceMetal* resized = DepthSurface();
    device->ResizeRenderSurface(resized, 0.5f, 0.5f);
    ASSERT_TRUE(resized->main.recreated);
    // If the clear reused the value of the pass above, this surface would read 0.75 everywhere
    // instead of 0.
    device->InitializeSurfaceIfNeeded(resized);
    for (float value : ReadDepth(resized->main.texture))
        ASSERT_EQ(value, 0.0f);
}
}  // namespace
