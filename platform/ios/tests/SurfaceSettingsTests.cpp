/*
 * Checks the memoryless depth and wide colour answers against the process-wide state they depend
 * on: the graphics capabilities, the player settings in the manager context and the main screen's
 * gamut. The fixture installs the screen query before each test and puts the shared state back
 * afterwards. In between, the tests change one source at a time and ask again.
 */
#include <gtest/gtest.h>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "graphics/textures/RenderTargetMemoryless.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/SurfaceSettings.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
// Starts from a fresh configuration, so nothing but the gamut differs from the defaults.
void SetMainScreenGamut(UIDisplayGamut gamut)
{
    UIScreen::Configuration configuration;
    configuration.gamut = gamut;
    UIScreen::mainScreen()->hostConfigure(configuration);
}

class SurfaceSettingsTest : public ::testing::Test
{
protected:
    // The screen query the player installs for the graphics layer.
    void SetUp() override
    {
        GetColorGamutDisplayHooks().isMainScreenDisplayGamutP3 = IsWideColorScreen;
        ResetActiveColorGamutCache();
    }
    void TearDown() override
    {
        GetColorGamutDisplayHooks() = ColorGamutDisplayHooks();
        ResetActiveColorGamutCache();
        // The context holds a pointer to this fixture's own settings, which are destroyed with it;
        // left in place, it would dangle in later tests.
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
        GetGraphicsCaps() = saved;
        SetMemorylessDepthPermission(true);
        SetMainScreenGamut(UIDisplayGamutSRGB);
    }

    // Copied while the fixture is constructed, before a test body can change the capabilities.
    GraphicsCaps saved = GetGraphicsCaps();
    PlayerSettings settings{MemLabelId::Default};
};

TEST_F(SurfaceSettingsTest, MemorylessDepthNeedsTheSettingTheDeviceAndForModeTwoThePermission)
{
    EXPECT_TRUE(HasMemorylessDepthPermission()) << "granted from the start";
    GetGraphicsCaps().hasMemorylessRenderTargets = true;
    // Device support and permission are both on here, so the 0 can only come from the missing
    // settings.
    EXPECT_EQ(SurfaceMemorylessDepth(), 0) << "no player settings";
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    // With the permission withdrawn, mode 1 still gives 1 but mode 2 gives 0. Mode 3 gives 0 even
    // with everything granted.
    const struct
    {
        int32_t mode;
        bool permitted;
        bool deviceSupport;
        int32_t memoryless;
    } cases[] = {
        {0, true, true, 0}, {1, false, true, 1}, {1, true, false, 0},
        {2, true, true, 1}, {2, false, true, 0}, {2, true, false, 0}, {3, true, true, 0},
    };
    for (const auto& c : cases)
    {
        settings.framebufferDepthMemorylessMode = c.mode;
        SetMemorylessDepthPermission(c.permitted);
        GetGraphicsCaps().hasMemorylessRenderTargets = c.deviceSupport;
        EXPECT_EQ(SurfaceMemorylessDepth(), c.memoryless) << c.mode << c.permitted << c.deviceSupport;
    }
}

TEST_F(SurfaceSettingsTest, DisplayP3NeedsAWideColourGPUAndAP3Screen)
{
    const struct
    {
        bool gpu;
        UIDisplayGamut screen;
        int32_t supported;
    } cases[] = {{true, UIDisplayGamutP3, 1}, {false, UIDisplayGamutP3, 0}, {true, UIDisplayGamutSRGB, 0}};
    for (const auto& c : cases)
    {
        GetGraphicsCaps().hasWideColorGamut = c.gpu;
        SetMainScreenGamut(c.screen);
        EXPECT_EQ(SurfaceWideColorSupported(), c.supported) << c.gpu << c.screen;
        EXPECT_EQ(IsColorGamutSupported(3), c.supported != 0);
        EXPECT_TRUE(IsColorGamutSupported(0));
        EXPECT_FALSE(IsColorGamutSupported(1)) << "only sRGB and Display P3";
    }

    // The active gamut is the first of the player's list the screen can show.
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    // With a wide colour GPU the first entry, 3, can be shown and wide colour is requested;
    // without one the choice falls to 0, sRGB.
    settings.m_ColorGamuts = {3, 0};
    SetMainScreenGamut(UIDisplayGamutP3);
    GetGraphicsCaps().hasWideColorGamut = true;
    EXPECT_EQ(SurfaceWideColorRequested(), 1);
    // No cache reset comes before the next request, so its answer has to follow the changed
    // capability by itself.
    GetGraphicsCaps().hasWideColorGamut = false;
    EXPECT_EQ(SurfaceWideColorRequested(), 0);
}
}  // namespace
