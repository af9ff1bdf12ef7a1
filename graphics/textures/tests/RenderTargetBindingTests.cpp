/*
 * Binds, grabs, resolves and releases render textures, then compares what reached the device with
 * the expected surfaces, load and store actions, viewport and log messages. The RenderTextureTest
 * cases take textures from the fixture, call the static RenderTexture functions and read the
 * result straight from m_Device. The BackBufferBinding cases put a client and its render thread in
 * front of a device, so they let that thread catch up before they check what it did. Camera hooks,
 * clear hooks and the stereo mode are global state, so a test that swaps the hooks saves a copy
 * first and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/BackBufferRewriteDevice.h"
#include "graphics/device/tests/DisplayOnClient.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetCameraHooks.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

TEST_F(RenderTextureTest, SetActiveBindsTheTextureWithClampedMipAndSlice)
{
    struct Case
    {
        int32_t mip, face, slice;
        int32_t expectMip, expectSlice;
    };
    // The texture has two levels, so an asked mip of 3 is clamped to 1 and -2 to 0. A slice of -1
    // becomes 0 when a cube face is given (face 2), but passes through as -1 without one. Face 3
    // with slice 4 shows that a valid slice is left alone.
    const Case cases[] = {{3, -1, 0, 1, 0}, {1, -1, 0, 1, 0}, {-2, -1, 0, 0, 0}, {0, 2, -1, 0, 0}, {0, -1, -1, 0, -1}, {0, 3, 4, 0, 4}};
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture(2, 2);
        // Set before the first bind, because the bind creates the surfaces. A 2x2 texture then has
        // a 2x2 and a 1x1 level, which makes 1 the highest mip that can be bound.
        texture.SetUseMipMap(true);
        ASSERT_EQ(texture.GetMipmapCount(), 2);
        // There is no Create call beforehand: binding creates the texture on demand, which the
        // next assertion relies on before the surfaces are read.
        RenderTexture::SetActive(&texture, c.mip, c.face, c.slice, 0);
        ASSERT_TRUE(texture.IsCreated());
        EXPECT_EQ(m_Device.active.color[0], texture.GetColorSurface());
        EXPECT_EQ(m_Device.active.depth, texture.GetDepthSurface());
        EXPECT_EQ(m_Device.active.mipLevel, c.expectMip) << c.mip;
        EXPECT_EQ(m_Device.active.cubeFace, c.face);
        EXPECT_EQ(m_Device.active.depthSlice, c.expectSlice) << c.face << " " << c.slice;
        EXPECT_EQ(RenderTexture::GetActive(0), &texture);
        // The viewport is that of the bound level, not of the whole texture: level 1 gives 2 >> 1
        // = 1, so the rectangle is 1x1.
        const RectInt expected{0, 0, std::max(1, 2 >> c.expectMip), std::max(1, 2 >> c.expectMip)};
        EXPECT_EQ(m_Device.viewport, expected);
    }
}

TEST_F(RenderTextureTest, BackBufferBindingNeverFlipsAndTexturesFlipUnlessTexCoordsStartAtTop)
{
    RenderTexture& texture = NewTexture();
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    EXPECT_TRUE(m_Device.IsProjectionInverted());
    EXPECT_FALSE(texture.IsUnflipped());
    EXPECT_TRUE(RenderTexture::IsFlippedWhenActive(texture));

    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    EXPECT_FALSE(m_Device.IsProjectionInverted());
    EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface());
    EXPECT_EQ(m_Device.active.depth, m_Device.GetBackBufferDepthSurface());
    EXPECT_EQ(m_Device.viewport, (RectInt{0, 0, 640, 480}));
    EXPECT_EQ(RenderTexture::GetActive(0), nullptr);

    // The capability is read at bind time, so binding the same texture again is enough to change
    // its flip state.
    GetGraphicsCaps().texCoordsStartAtTop = true;
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    EXPECT_FALSE(m_Device.IsProjectionInverted());
    EXPECT_TRUE(texture.IsUnflipped());

    // Put back before the last check, so that only the cleared flag on the new texture can explain
    // why the projection is not inverted.
    GetGraphicsCaps().texCoordsStartAtTop = false;
    RenderTexture& unflippable = NewTexture();
    unflippable.SetFlags(unflippable.GetDescriptor().flags & ~kRTFlagAllowVerticalFlip);
    RenderTexture::SetActive(&unflippable, 0, -1, 0, 0);
    EXPECT_FALSE(m_Device.IsProjectionInverted());
}

TEST_F(RenderTextureTest, TextureThatCannotBeCreatedBindsTheBackBuffer)
{
    // A width of 0 makes creation fail, so SetActive has no surfaces to bind and falls back to the
    // back buffer.
    RenderTexture& texture = NewTexture(0, 16);
    // Starts from the opposite of the expected value, so the final check proves that the failed
    // bind itself marked the texture as unflipped.
    texture.SetUnflipped(false);
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"RenderTexture.Create failed: width & height must be larger than 0"});
    EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface());
    EXPECT_FALSE(m_Device.IsProjectionInverted());
    EXPECT_TRUE(texture.IsUnflipped());
}

TEST_F(RenderTextureTest, BindingConsumesOneShotActionsExceptOnMemorylessSurfaces)
{
    RenderTexture& texture = NewTexture();
    ASSERT_TRUE(texture.Create());
    // Leaves a don't-care load on both surfaces for one bind. The first SetActive passes it to the
    // device and resets the surface to load, so the second SetActive binds with a plain load.
    texture.DiscardContents(true, true);
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadDontCare);
    EXPECT_EQ(m_Device.active.depthLoadAction, kRenderLoadDontCare);
    EXPECT_EQ(texture.GetColorSurface()->loadAction, kRenderLoadLoad);
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadLoad);

    // Forced don't-care loads by the caller's flags.
    RenderTexture::SetActive(&texture, 0, -1, 0, 0x4 | 0x8);
    // The surface's own action is load again after the binds above, so this don't-care can come
    // only from the flag bits.
    EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadDontCare);
    EXPECT_EQ(m_Device.active.depthLoadAction, kRenderLoadDontCare);

    RenderTexture& memoryless = NewTexture();
    memoryless.SetMemorylessMode(kMemorylessColor);
    ASSERT_TRUE(memoryless.Create());
    // Written straight to the surface. Clear is a load action a memoryless surface may have, so it
    // reaches the device uncorrected, and unlike on an ordinary surface it is still there after
    // the bind.
    memoryless.GetColorSurface()->loadAction = kRenderLoadClear;
    RenderTexture::SetActive(&memoryless, 0, -1, 0, 0);
    EXPECT_EQ(memoryless.GetColorSurface()->loadAction, kRenderLoadClear);
    EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadClear);
}

TEST_F(RenderTextureTest, MemorylessActionsAreCorrectedWithOneWarningEach)
{
    RenderTexture& memoryless = NewTexture();
    memoryless.SetMemorylessMode(kMemorylessColor);
    ASSERT_TRUE(memoryless.Create());
    // Warnings logged once are remembered across calls, so without this reset an earlier test that
    // triggered the same text would leave nothing to count here.
    ClearLogMessageOnce();
    for (int pass = 0; pass < 2; ++pass)
    {
        // Both actions are set again in each pass, so the second bind has to correct them too. The
        // correction happens twice, while each warning is counted once.
        memoryless.GetColorSurface()->loadAction = kRenderLoadLoad;
        memoryless.GetColorSurface()->storeAction = kRenderStoreStore;
        RenderTexture::SetActive(&memoryless, 0, -1, 0, 0);
        EXPECT_EQ(m_Device.active.colorLoadAction[0], kRenderLoadDontCare);
        EXPECT_EQ(m_Device.active.colorStoreAction[0], kRenderStoreDontCare);
    }
    const std::vector<std::string> messages = Messages();
    for (const char* message : {"Ignoring color surface load action as it is memoryless", "Ignoring color surface store action as it is memoryless"})
        EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string(message)), 1) << message;
}

TEST_F(RenderTextureTest, LeavingAMultisampledTargetResolvesIt)
{
    RenderTexture& msaa = NewTexture();
    // Asking for four samples gives the texture a separate resolved surface, which must exist for
    // a resolve to have a destination.
    msaa.SetAntiAliasing(4);
    RenderTexture::SetActive(&msaa, 0, -1, 0, 0);
    ASSERT_NE(msaa.GetResolvedColorSurface(), nullptr);
    EXPECT_TRUE(m_Device.resolves.empty());
    RenderTexture::SetActive(&msaa, 0, -1, 0, 0);
    EXPECT_TRUE(m_Device.resolves.empty()) << "binding the same target again does not resolve";
    // Bit 0x2 forces a resolve even though the target does not change. Without it, the rebind
    // above records none.
    RenderTexture::SetActive(&msaa, 0, -1, 0, 0x2);
    EXPECT_EQ(m_Device.resolves.size(), 1u) << "unless asked to";
    m_Device.resolves.clear();
    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    ASSERT_EQ(m_Device.resolves.size(), 1u);
    EXPECT_EQ(m_Device.resolves[0].first, msaa.GetColorSurface());
    EXPECT_EQ(m_Device.resolves[0].second, msaa.GetResolvedColorSurface());

    RenderTexture& bound = NewTexture();
    bound.SetAntiAliasing(4);
    // With this set, leaving the texture records no resolve, although it has the same four samples
    // as the one above.
    bound.SetBindTextureMS(true);
    m_Device.resolves.clear();
    RenderTexture::SetActive(&bound, 0, -1, 0, 0);
    RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    EXPECT_TRUE(m_Device.resolves.empty());
}

TEST_F(RenderTextureTest, ReleasingABoundTextureRebindsTheBackBufferFirst)
{
    struct Case
    {
        bool asColor, asDepthOnly;
        const char* warning;
    };
    const Case cases[] = {
        {true, false, "Releasing render texture that is set to be RenderTexture.active!"},
        {false, true, "Releasing render texture that has a target bound as an active depth surface!"},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        ASSERT_TRUE(texture.Create());
        RenderTexture& other = NewTexture();
        ASSERT_TRUE(other.Create());
        // In the second case another texture supplies the color surface, so the released texture
        // is bound through its depth alone. In the first case both of its surfaces are bound, yet
        // only the color warning is expected.
        RenderSurfaceBase* color = c.asColor ? texture.GetColorSurface() : other.GetColorSurface();
        RenderTexture::SetActiveMultiple(1, &color, texture.GetDepthSurface(), nullptr, 0, -1, 0, 0);
        // Drops whatever the setup logged, so that the comparison below sees only the messages of
        // Release.
        m_Log.Clear();
        texture.Release();
        EXPECT_EQ(Messages(), std::vector<std::string>{c.warning});
        EXPECT_EQ(m_Device.active.color[0], m_Device.GetBackBufferColorSurface());
        EXPECT_EQ(m_Device.active.depth, m_Device.GetBackBufferDepthSurface());
        EXPECT_FALSE(texture.IsCreated());
    }
}

TEST_F(RenderTextureTest, GenerateMipsNeedsAColorSurfaceAndManualMips)
{
    struct Case
    {
        bool create, useMips, autoMips;
        const char* message;
    };
    // Each failing row breaks one condition: no surfaces yet, no mip flag, or automatic
    // generation. The last row meets them all, and its null message means that the device must
    // receive one generation request.
    const Case cases[] = {
        {false, true, false, "RenderTexture.GenerateMips failed: render texture is not rendered into yet, or does not have a color surface."},
        {true, false, false, "RenderTexture.GenerateMips failed: render texture does not have mip maps (set useMipMap to true)."},
        {true, true, true,
         "RenderTexture.GenerateMips failed:  mipmaps for this render texture are generated automatically (set autoGenerateMips to false to "
         "disable that behavior)."},
        {true, true, false, nullptr},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        texture.SetUseMipMap(c.useMips);
        texture.SetAutoGenerateMips(c.autoMips);
        if (c.create)
        {
            ASSERT_TRUE(texture.Create());
        }
        // Messages and recorded generations outlive an iteration, so both are emptied before the
        // call under test.
        m_Log.Clear();
        m_Device.mipGenerations.clear();
        RenderTexture::GenerateMips(texture);
        if (c.message != nullptr)
        {
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
            EXPECT_TRUE(m_Device.mipGenerations.empty());
        }
        else
            EXPECT_EQ(m_Device.mipGenerations, std::vector<TextureID>{texture.GetTextureID()});
    }
}

TEST_F(RenderTextureTest, GrabbingClampsTheRectangleToTheTexture)
{
    RenderTexture& texture = NewTexture(64, 32);
    // The x of -10 moves to 0 and the width of 100 is cut to the 64 texels the texture has. The
    // texture has not been created either, so the grab creates it first.
    RenderTexture::GrabPixelsInto(texture, -10, 5, 100, 100);
    ASSERT_EQ(m_Device.grabs.size(), 1u);
    EXPECT_EQ(m_Device.grabs[0].surface, texture.GetColorSurface());
    EXPECT_EQ(m_Device.grabs[0].x, 0);
    EXPECT_EQ(m_Device.grabs[0].y, 5);
    EXPECT_EQ(m_Device.grabs[0].width, 64);
    EXPECT_EQ(m_Device.grabs[0].height, 32);

    // Has a texture ID, so the memoryless flag is what gets it refused. The default-constructed
    // surface further down fails on validity instead, hence two different messages.
    RenderSurfaceBase memoryless;
    memoryless.textureID = 5;
    memoryless.flags = kSurfaceCreateMemoryless;
    EXPECT_FALSE(RenderTexture::GrabPixels(&memoryless, nullptr, 0, 0, 1, 1));
    RenderSurfaceBase unsampled;
    EXPECT_FALSE(RenderTexture::GrabPixels(&unsampled, nullptr, 0, 0, 1, 1));
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from Texture.",
                              "Invalid surface for grabbing pixels. Verify that the RenderTexture is a valid color surface. Only a single color "
                              "target may be grabbed.",
                          }));
    // Still the one grab from the top of the test: both refused calls returned false without
    // reaching the device.
    EXPECT_EQ(m_Device.grabs.size(), 1u);
}

// The grab goes to the surface shaders sample, whatever sample count was asked for.
TEST_F(RenderTextureTest, GrabbingTargetsTheSampledSurface)
{
    enum Target
    {
        kColor,
        kResolved
    };
    const struct
    {
        const char* name;
        int32_t samples, dimension;
        bool multisampling;
        Target target;
    } cases[] = {
        {"single-sampled", 1, kTexDim2D, true, kColor},
        {"multisampled", 4, kTexDim2D, true, kResolved},
        {"samples on a device without multisampling", 4, kTexDim2D, false, kColor},
        {"samples on a 2D array that cannot have them", 4, kTexDim2DArray, true, kColor},
    };
    for (const auto& c : cases)
    {
        // Assigned for each row, because the caps are shared and the row without multisampling
        // would otherwise affect the one after it.
        GetGraphicsCaps().hasMultisampling = c.multisampling;
        RenderTexture& texture = NewTexture(64, 32);
        texture.SetAntiAliasing(c.samples);
        texture.SetDimension(c.dimension);
        texture.SetVolumeDepth(2);
        m_Device.grabs.clear();
        RenderTexture::GrabPixelsInto(texture, 0, 0, 16, 16);
        ASSERT_EQ(m_Device.grabs.size(), 1u) << c.name;
        // The surface is looked up after the grab, since the grab is what creates the texture.
        // Only the row that really gets four samples has its resolved surface as the target; the
        // others render straight into a surface that can be sampled.
        EXPECT_EQ(m_Device.grabs[0].surface, c.target == kColor ? texture.GetColorSurface() : texture.GetResolvedColorSurface()) << c.name;
        EXPECT_EQ(m_Device.grabs[0].surface->samples, 1) << c.name;
    }
}

// A rectangle wholly left of or below the origin clamps to nothing: no grab with
// a negative or empty size reaches the device.
TEST_F(RenderTextureTest, GrabbingAnEmptyClampedRectangleGrabsNothing)
{
    struct Case
    {
        int32_t x, y, width, height;
        int32_t clampedWidth, clampedHeight;
    };
    // A negative origin uses up part of the size: x -8 with width 8 ends at -8 + 8 = 0, so the
    // width becomes 0. For x -100 with width 50 the right edge is -50, and the width stops at 0
    // instead of going negative. The unaffected axis keeps its size, such as the height of 20.
    const Case cases[] = {
        {-100, 0, 50, 20, 0, 20}, {0, -40, 16, 30, 16, 0}, {-8, 0, 8, 20, 0, 20}, {0, 0, 0, 10, 0, 10}, {-200, -200, 10, 10, 0, 0},
    };
    RenderTexture& texture = NewTexture(64, 32);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        m_Device.grabs.clear();
        RenderTexture::GrabPixelsInto(texture, c.x, c.y, c.width, c.height);
        EXPECT_TRUE(m_Device.grabs.empty());

        // ClampGrabRect changes its arguments in place, so it works on copies and the row keeps
        // the original values for the expectations.
        int32_t x = c.x, y = c.y, width = c.width, height = c.height;
        RenderTexture::ClampGrabRect(texture, x, y, width, height);
        EXPECT_EQ(x, std::max(c.x, 0));
        EXPECT_EQ(y, std::max(c.y, 0));
        EXPECT_EQ(width, c.clampedWidth);
        EXPECT_EQ(height, c.clampedHeight);
    }
}

TEST_F(RenderTextureTest, DepthOnlyTargetIsReportedAsSuch)
{
    RenderTexture& shadow = NewTexture();
    shadow.SetGraphicsFormat(142);
    shadow.SetDepthStencilFormat(90);
    // The depth-only answer follows the currently bound target, so binding a texture with color
    // further down turns it back to false.
    RenderTexture::SetActive(&shadow, 0, -1, 0, 0);
    EXPECT_TRUE(IsActiveRenderTargetDepthOnly());
    RenderTexture& color = NewTexture();
    RenderTexture::SetActive(&color, 0, -1, 0, 0);
    EXPECT_FALSE(IsActiveRenderTargetDepthOnly());
}

// The texels of a depth-only texture are its depth surface's, which has one level: the
// mip flag a script sets (loading clears it) gives it no levels to report or bind.
TEST_F(RenderTextureTest, ADepthOnlyTextureGivenTheMipFlagHasOneLevel)
{
    for (const GraphicsFormat color : {kGraphicsFormatNone, kGraphicsFormatDepthAuto, kGraphicsFormatShadowAuto})
    {
        SCOPED_TRACE(int32_t(color));
        RenderTexture& depth = NewTexture(256, 256);
        depth.SetGraphicsFormat(color);
        depth.SetDepthStencilFormat(92);
        depth.SetUseMipMap(true);
        depth.SetAutoGenerateMips(false);
        // Asks for level 3 of a texture that has one level. The bind must clamp it to 0 and keep
        // the 256x256 viewport; an unclamped shift would give 256 >> 3 = 32.
        RenderTexture::SetActive(&depth, 3, -1, 0, 0);
        ASSERT_TRUE(depth.IsCreated());
        ASSERT_EQ(depth.GetDepthSurface()->mipCount, 1);
        EXPECT_EQ(depth.GetMipmapCount(), 1);
        EXPECT_FALSE(depth.HasMipmaps());
        EXPECT_EQ(m_Device.active.mipLevel, 0);
        EXPECT_EQ(m_Device.viewport, (RectInt{0, 0, 256, 256}));
    }
}

namespace
{
bool g_CameraRendering = false;
const RenderTexture* g_CameraAskedFor = nullptr;

// The fractions make rounding visible: 10.4 becomes 10 and 20.6 becomes 21, where truncation would
// give 20. Tests share this value, so one that changes it has to set it back.
Rectf g_CameraPixelRect{10.4f, 20.6f, 300.0f, 200.0f};

// Stands in for the camera hook. It fills the output even when it returns false, so the rows
// without a camera also prove that the caller ignores the rectangles in that case.
bool FakeRenderingCamera(const RenderTexture* target, RenderingCameraViewport& out)
{
    g_CameraAskedFor = target;
    out.pixelRect = g_CameraPixelRect;
    out.normalizedRect = Rectf{0.5f, 0.0f, 0.5f, 1.0f};
    return g_CameraRendering;
}
} // namespace

TEST_F(RenderTextureTest, ViewportFollowsTheRenderingCameraForTheBackBufferAndStereoTargets)
{
    struct Case
    {
        const char* name;
        bool toTexture;
        int32_t stereoMode;
        bool cameraRendering;
        RectInt expected;
    };
    // A stereo texture scales the normalized rectangle by its own size: 0.5 * 128 = 64 for both x
    // and width, at full height 64. The back buffer takes the rounded pixel rectangle in mono and
    // stereo alike. A mono texture, or any target with no camera rendering, gets its full size.
    const Case cases[] = {
        {"texture, mono", true, 0, true, {0, 0, 128, 64}},
        {"texture, stereo, camera", true, 2, true, {64, 0, 64, 64}},
        {"texture, stereo, no camera", true, 2, false, {0, 0, 128, 64}},
        {"back buffer, camera", false, 0, true, {10, 21, 300, 200}},
        {"back buffer, stereo, camera", false, 2, true, {10, 21, 300, 200}},
        {"back buffer, no camera", false, 0, false, {0, 0, 640, 480}},
    };
    // The manager has to exist before the loop sets the stereo mode through it. It is destroyed
    // again at the end, so the last mode does not outlive the test.
    RenderBufferManager::Create();
    const RenderTargetCameraHooks saved = GetRenderTargetCameraHooks();
    GetRenderTargetCameraHooks().getRenderingCamera = &FakeRenderingCamera;
    RenderTexture& texture = NewTexture(128, 64);
    for (const Case& c : cases)
    {
        GetRenderBufferManager()->SetStereoMode(c.stereoMode);
        g_CameraRendering = c.cameraRendering;
        RenderTexture::SetActive(c.toTexture ? &texture : nullptr, 0, -1, 0, 0);
        EXPECT_EQ(m_Device.viewport, c.expected) << c.name;
    }
    // A rectangle no bind here would produce, so finding it unchanged afterwards shows that the
    // viewport was not touched.
    m_Device.viewport = RectInt{1, 2, 3, 4};
    RenderTexture::SetActive(&texture, 0, -1, 0, 0x1);
    EXPECT_EQ(m_Device.viewport, (RectInt{1, 2, 3, 4})) << "flag 0x1 keeps the viewport";
    GetRenderTargetCameraHooks() = saved;
    RenderBufferManager::Destroy();
}

// A script may change the rendering camera's rect after its validity check, to
// NaN or infinity: the viewport still comes out as integers.
TEST_F(RenderTextureTest, ABackBufferViewportFromANonFiniteCameraRectIsSaturated)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case
    {
        const char* name;
        Rectf pixels;
        RectInt expected;
    };
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the code has
    // to choose a result: NaN becomes 0 and positive infinity the largest int32_t. The finite
    // members of the same rectangle are still rounded as usual, 20.6 to 21.
    const Case cases[] = {
        {"NaN x", {kNaN, 20.6f, 0.0f, 200.0f}, {0, 21, 0, 200}},
        {"NaN y", {10.4f, kNaN, 300.0f, 0.0f}, {10, 0, 300, 0}},
        {"infinite x", {kInfinity, 0.0f, 0.0f, 32.0f}, {kMax, 0, 0, 32}},
    };
    const RenderTargetCameraHooks saved = GetRenderTargetCameraHooks();
    GetRenderTargetCameraHooks().getRenderingCamera = &FakeRenderingCamera;
    g_CameraRendering = true;
    for (const Case& c : cases)
    {
        g_CameraPixelRect = c.pixels;
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        EXPECT_EQ(m_Device.viewport, c.expected) << c.name;
    }
    // Restores the shared rectangle and flag, since tests that use the fake camera may run in any
    // order.
    g_CameraPixelRect = Rectf{10.4f, 20.6f, 300.0f, 200.0f};
    g_CameraRendering = false;
    GetRenderTargetCameraHooks() = saved;
}

// The back buffer is the real device's own: with a client whose render thread
// replays, binding it takes the requests the render thread left when it reaches
// the bind. The device itself and a forwarding client give the same actions,
// don't-load flags and memoryless corrections included, and the same leftovers.
TEST(BackBufferBinding, TakesTheRequestsTheRenderThreadLeft)
{
    struct Case
    {
        const char* name;
        uint32_t depthFlags;
        uint32_t bindFlags;
        // The actions waiting on the surfaces before the bind, those the device must be bound
        // with, and those still on the surfaces afterwards.
        SurfaceRequests left, bound, leftover;
        // Passed to LeaveRequests. It must be false where the bind itself waits for the render
        // thread, because Release is called only after SetActive has returned.
        bool held;
    };
    const SurfaceRequests none{0, 0, 0, 0};
    // In the don't-load row the flags replace both clears with don't-care but leave the store
    // actions as requested. In the memoryless row the depth load and store are bound as
    // don't-care, while the original requests stay on the depth surface; the color requests are
    // consumed as usual.
    const Case cases[] = {
        {"plain", 0, 0, {kRenderLoadClear, kRenderStoreDontCare, kRenderLoadDontCare, kRenderStoreDontCare},
         {kRenderLoadClear, kRenderStoreDontCare, kRenderLoadDontCare, kRenderStoreDontCare}, none, true},
        {"don't load", 0, 0x4 | 0x8, {kRenderLoadClear, kRenderStoreDontCare, kRenderLoadClear, kRenderStoreResolve},
         {kRenderLoadDontCare, kRenderStoreDontCare, kRenderLoadDontCare, kRenderStoreResolve}, none, true},
        // The memoryless check waits for the render thread, so the requests cannot be held.
        {"memoryless depth", kSurfaceCreateMemoryless, 0, {kRenderLoadClear, kRenderStoreDontCare, kRenderLoadLoad, kRenderStoreStore},
         {kRenderLoadClear, kRenderStoreDontCare, kRenderLoadDontCare, kRenderStoreDontCare}, {0, 0, kRenderLoadLoad, kRenderStoreStore}, false},
    };
    // Mode 2 is the client that replays on a render thread. The same table is used for all three
    // modes, so any difference between them shows up as a failure.
    for (int32_t mode : {0, 1, 2})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.name);
            DisplayOnClient display(mode, c.depthFlags);
            display.LeaveRequests(c.left, c.held);
            RenderTexture::SetActive(nullptr, 0, -1, 0, c.bindFlags);
            // Must come before the device's record is read: on a replaying client SetActive can
            // return before the render thread has reached the bind.
            display.Release();
            const RenderTargetSetup& bound = display.device.boundTargets;
            EXPECT_EQ(bound.color[0], display.color);
            EXPECT_EQ(bound.depth, display.depth);
            EXPECT_EQ(bound.colorLoadAction[0], c.bound.colorLoad);
            EXPECT_EQ(bound.colorStoreAction[0], c.bound.colorStore);
            EXPECT_EQ(bound.depthLoadAction, c.bound.depthLoad);
            EXPECT_EQ(bound.depthStoreAction, c.bound.depthStore);
            EXPECT_EQ(bound.requestsAtBind, 0);
            EXPECT_EQ(display.color->loadAction, c.leftover.colorLoad);
            EXPECT_EQ(display.color->storeAction, c.leftover.colorStore);
            EXPECT_EQ(display.depth->loadAction, c.leftover.depthLoad);
            EXPECT_EQ(display.depth->storeAction, c.leftover.depthStore);
        }
    }
}

// Binding a memoryless display surface waits for the render thread only where
// waiting is sound: a display list cannot record the wait, and a job client
// records on its own thread and must not wait on its owner's signal.
TEST(BackBufferBinding, AMemorylessSurfaceIsReadWithoutWaitingInADisplayListOrOnAJobClient)
{
    constexpr int32_t kReplayingClient = 2;
    {
        SCOPED_TRACE("display list");
        DisplayOnClient display(kReplayingClient, kSurfaceCreateMemoryless);
        auto& client = static_cast<GfxDeviceClient&>(display.Gfx());
        ASSERT_TRUE(client.BeginDisplayListRecording());
        {
            // The capture covers the bind alone. A wait attempted during recording would log this
            // message, so its absence shows that the memoryless check did not try to wait.
            const LogCapture log;
            RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
            EXPECT_FALSE(log.Contains("FinishCommands cannot be recorded into a display list"));
        }
        ThreadedDisplayList* list = nullptr;
        client.EndDisplayListRecording(&list, nullptr);
        EXPECT_EQ(list, nullptr); // a bind is a surface command
    }
    {
        SCOPED_TRACE("job client");
        DisplayOnClient display(kReplayingClient, kSurfaceCreateMemoryless);
        auto* job = static_cast<GfxDeviceClient*>(display.Gfx().GetPreparedThreadedDeviceClient());
        ASSERT_NE(job, nullptr);
        display.Gfx().SubmitCommands();
        // The job client is used only on this thread, and its stream is ended before the thread
        // exits. Joining before the main client finishes means the whole stream has been recorded
        // by the time the calls are counted.
        std::thread recorder([&display, job] {
            SetGfxDevice(job);
            RenderSurfaceBase* colors[] = {display.color};
            job->SetRenderTargets(MakeRenderTargetSetup(1, colors, display.depth, 0, -1, 0, 0));
            job->EndJobStream();
        });
        recorder.join();
        display.Gfx().FinishCommands();
        const std::vector<std::string> calls = display.device.Calls();
        // A wait made by the job's bind would show up as a second FinishCommands.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FinishCommands()"), 1) << "only the main client's own finish";
    }
}

// A frame start on the render thread describes the real back buffer anew while
// the main thread binds and clears it: the bind is framed, its requests taken
// and the clear's reach judged by the back buffer as the main thread last saw
// it, never by a record half rewritten (held: the next frame's height arrives
// first) nor one being written (late: ThreadSanitizer). Once the frame has
// started, binds follow its size.
TEST(BackBufferBinding, IsFramedByTheBackBufferLastSeenWhileTheRenderThreadRewritesIt)
{
    constexpr int32_t kSize = BackBufferRewriteDevice::kSize;
    // The clear draws, into each surface it finds bound.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    const RenderTargetClearHooks savedHooks = GetRenderTargetClearHooks();
    GetGraphicsCaps().clearsByDrawing = true;
    // Reports success without drawing, so the clear can take its drawing path with no shader
    // available.
    GetRenderTargetClearHooks().applyClearShaderPass = [](GfxDevice&, int32_t, ShaderPropertySheet*) { return true; };
    for (const bool held : {true, false})
    {
        SCOPED_TRACE(held ? "held half-way" : "late");
        BackBufferRewriteDevice device;
        std::unique_ptr<GfxDeviceClient> client = StartRecordingClient(device, true);
        // Locals are destroyed in reverse order: this scope ends first, then the client, and last
        // the device the client was started on.
        const CurrentGfxDeviceScope current(device);
        SetGfxDevice(client.get());
        client->GetBackBufferColorSurface();

        // Doubling the size makes the old and new back buffer easy to tell apart: every reading
        // taken during the rewrite must show kSize, and the bind after it 2 * kSize.
        device.nextWidth = device.nextHeight = 2 * kSize;
        device.BeginRewritingFrame(*client, held);
        // The readings up to the clear are stored while the rewrite is under way and checked only
        // after Resume and FinishCommands. Finishing earlier would let the new frame complete and
        // remove the overlap under test.
        const bool stencil = RenderTexture::SupportsStencil(nullptr);
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        const RectInt during = client->GetViewport();
        const int32_t flipHeight = client->GetActiveTargetHeight();
        const bool depthOnly = IsActiveRenderTargetDepthOnly();
        const bool covered = IsViewportCoveringTarget(*client);
        ClearRenderTarget(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0, nullptr);
        device.Resume();
        // Once this returns, the render thread has started the new frame, so the next bind must
        // pick up the doubled size.
        client->FinishCommands();
        EXPECT_EQ(during, (RectInt{0, 0, kSize, kSize}));
        EXPECT_EQ(flipHeight, kSize) << "rectangles flip against the height bound";
        EXPECT_FALSE(depthOnly);
        EXPECT_TRUE(covered) << "a clear of the bound back buffer clears it whole";
        EXPECT_FALSE(stencil);

        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        EXPECT_EQ(client->GetViewport(), (RectInt{0, 0, 2 * kSize, 2 * kSize}));
        // Ends the frame and drains the queue before the client and device go out of scope at the
        // end of the iteration.
        client->EndFrame();
        client->FinishCommands();
    }
    GetRenderTargetClearHooks() = savedHooks;
    GetGraphicsCaps() = savedCaps;
}
