/*
 * Drives the shared ScalableBufferManager through a device that records the calls it receives.
 * Creating a surface on the device registers it with the manager when its flags and textures
 * allow, and ResizeBuffers then sends a resize to the registered surfaces and the new scale to the
 * device. The manager and the graphics caps outlive a single test, so the fixture puts both back
 * afterwards. Surfaces are compared by address, which stays meaningful after they are destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;

// Surfaces get textures, and resizes and scale changes are recorded.
class ScalingDevice : public StubGfxDevice
{
public:
    // The result decides whether a surface ends up with textures, and so whether it can be
    // registered at all.
    bool CreateColorSurfaceResources(RenderSurfaceBase*, uint32_t) override { return createSucceeds; }
    bool CreateDepthSurfaceResources(RenderSurfaceBase*, uint32_t) override { return createSucceeds; }
    void DestroyRenderSurfaceResources(RenderSurfaceBase* surface) override { events.push_back({"destroy", surface, 0, 0}); }
    void ResizeRenderSurface(RenderSurfaceBase* surface, float widthScale, float heightScale) override
    {
        events.push_back({"resize", surface, widthScale, heightScale});
    }
    void UpdateDynamicResolutionScale(const DynamicResolutionParams& params) override { scales.push_back(params); }

    struct Event
    {
        // Points at a string literal, so an event owns nothing and can be copied freely.
        const char* what;
        RenderSurfaceBase* surface;
        float widthScale, heightScale;
    };
    bool createSucceeds = true;
    std::vector<Event> events;
    std::vector<DynamicResolutionParams> scales;
};

class ScalableBufferManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole struct is copied because tests switch hasDynamicResolution off and on while
        // they run.
        savedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasDynamicResolution = true;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The scale goes back to full size first, while the device is still set and dynamic
        // resolution is still on. With the capability off the call would be ignored and the next
        // test would start scaled.
        GetScalableBufferManager().ResizeBuffers(1.0f, 1.0f);
        SetRenderSurfaceReleaseHook(nullptr);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = savedCaps;
    }
    RenderSurfaceBase* Color(uint32_t flags) { return device.CreateRenderColorSurface(0, 64, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, flags); }
    RenderSurfaceBase* Depth(uint32_t flags) { return device.CreateRenderDepthSurface(0, 64, 32, 1, 1, kTexDim2D, kDepth32, flags); }

    ScalingDevice device;
    GraphicsCaps savedCaps;
};

TEST_F(ScalableBufferManagerTest, OnlySurfacesThatFollowTheScaleAreRegisteredUntilDestroyed)
{
    ScalableBufferManager& manager = GetScalableBufferManager();
    RenderSurfaceBase* following = Color(kSurfaceCreateDynamicScale);
    RenderSurfaceBase* plain = Color(0);
    RenderSurfaceBase* depth = Depth(kSurfaceCreateDynamicScale);
    // With both flags set, the opt-out wins over the request to follow the scale.
    RenderSurfaceBase* optedOut = Depth(kSurfaceCreateDynamicScale | kSurfaceCreateNoDynamicScale);
    // Surfaces created from here on get no textures.
    device.createSucceeds = false;
    RenderSurfaceBase* failed = Color(kSurfaceCreateDynamicScale);
    EXPECT_TRUE(manager.IsRegistered(following));
    EXPECT_FALSE(manager.IsRegistered(plain));
    EXPECT_TRUE(manager.IsRegistered(depth));
    EXPECT_FALSE(manager.IsRegistered(optedOut)) << "depth surfaces may opt out";
    EXPECT_FALSE(manager.IsRegistered(failed)) << "a surface without textures has nothing to resize";

    // The release hook hears of the surface before its resources go.
    static std::vector<RenderSurfaceBase*> released;
    // The vector is static so that a lambda without captures can reach it. It also survives the
    // test body, so a repeated run has to empty it first.
    released.clear();
    SetRenderSurfaceReleaseHook([](RenderSurfaceBase* surface) { released.push_back(surface); });
    device.events.clear();
    // Keeps the address for the checks after the call, whatever becomes of the variable passed to
    // it.
    RenderSurfaceBase* kept = following;
    device.DestroyRenderSurface(following);
    EXPECT_FALSE(manager.IsRegistered(kept));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], kept);
    ASSERT_EQ(device.events.size(), 1u) << "no restoring resize for a surface that goes";
    EXPECT_STREQ(device.events[0].what, "destroy");
    for (RenderSurfaceBase* surface : {plain, depth, optedOut, failed})
        device.DestroyRenderSurface(surface);
}

TEST_F(ScalableBufferManagerTest, ANewScaleResizesEverySurfaceAndTellsTheDevice)
{
    ScalableBufferManager& manager = GetScalableBufferManager();
    RenderSurfaceBase* a = Color(kSurfaceCreateDynamicScale);
    RenderSurfaceBase* b = Depth(kSurfaceCreateDynamicScale);
    device.events.clear();

    // The width 0.5 is taken as given and the height 2.0 becomes 1.0, so the stored pair is 0.5
    // and 1.0.
    manager.ResizeBuffers(0.5f, 2.0f);
    EXPECT_EQ(manager.GetWidthScaleFactor(), 0.5f);
    EXPECT_EQ(manager.GetHeightScaleFactor(), 1.0f) << "factors above 1 are clamped";
    ASSERT_EQ(device.events.size(), 2u);
    EXPECT_EQ(device.events[0].surface, std::min(a, b)) << "surfaces go in address order";
    EXPECT_EQ(device.events[1].surface, std::max(a, b));
    EXPECT_EQ(device.events[0].widthScale, 0.5f);
    ASSERT_FALSE(device.scales.empty());
    EXPECT_EQ(device.scales.back().widthScale, 0.5f);
    EXPECT_EQ(device.scales.back().heightScale, 1.0f);

    // Equal to the stored, clamped pair but not to the 0.5 and 2.0 asked for before, so the
    // comparison is with what was stored.
    manager.ResizeBuffers(0.5f, 1.0f);
    EXPECT_EQ(device.events.size(), 2u) << "the same pair changes nothing";
    // Zero is raised to a tiny positive factor, so the scale never reaches zero.
    manager.ResizeBuffers(0.0f, 1.0f);
    EXPECT_EQ(manager.GetWidthScaleFactor(), 1e-6f);

    // Registering while scaled resizes at once; unregistering may restore the full size.
    device.events.clear();
    RenderSurfaceBase* late = Color(kSurfaceCreateDynamicScale);
    ASSERT_EQ(device.events.size(), 1u);
    EXPECT_EQ(device.events[0].surface, late);
    // Passing true asks for the restoring resize, which arrives with factor 1.0. The surface
    // itself lives on and is still destroyed below.
    manager.UnregisterSurface(late, true);
    ASSERT_EQ(device.events.size(), 2u);
    EXPECT_EQ(device.events[1].widthScale, 1.0f);

    GetGraphicsCaps().hasDynamicResolution = false;
    manager.ResizeBuffers(0.25f, 0.25f);
    EXPECT_EQ(manager.GetWidthScaleFactor(), 1e-6f) << "devices without dynamic resolution ignore it";
    // Needed before the fixture's reset, which would otherwise leave the width at 1e-6 for later
    // tests.
    GetGraphicsCaps().hasDynamicResolution = true;
    for (RenderSurfaceBase* surface : {a, b, late})
        device.DestroyRenderSurface(surface);
}

TEST_F(ScalableBufferManagerTest, ANaNFactorLeavesTheScaleAsItWas)
{
    ScalableBufferManager& manager = GetScalableBufferManager();
    RenderSurfaceBase* surface = Color(kSurfaceCreateDynamicScale);
    // Both factors differ from 1 and from each other, so a reset or a swap would show up in the
    // checks.
    manager.ResizeBuffers(0.5f, 0.25f);
    const float nan = std::nanf("");
    // NaN compares false with any bound and is unequal even to itself, so neither clamping nor the
    // same-pair check can be relied on to stop it. One NaN rejects the pair as a whole: the valid
    // 0.75 beside it is not applied either.
    const float pairs[][2] = {{nan, 0.75f}, {0.75f, nan}, {nan, nan}};
    for (const auto& pair : pairs)
    {
        device.events.clear();
        device.scales.clear();
        manager.ResizeBuffers(pair[0], pair[1]);
        EXPECT_EQ(manager.GetWidthScaleFactor(), 0.5f) << pair[0] << ", " << pair[1];
        EXPECT_EQ(manager.GetHeightScaleFactor(), 0.25f) << pair[0] << ", " << pair[1];
        EXPECT_TRUE(device.events.empty()) << pair[0] << ", " << pair[1];
        EXPECT_TRUE(device.scales.empty()) << pair[0] << ", " << pair[1];
    }
    device.DestroyRenderSurface(surface);
}
}  // namespace
