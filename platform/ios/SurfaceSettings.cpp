/*
 * Turns the player settings, the graphics capabilities and the main screen's traits into yes or no
 * answers for the display surfaces. Nothing is cached here, so an answer follows the settings
 * loaded at the time of the call. The queries that read a settings field test the pointer first,
 * as it may be null.
 */
#include "platform/ios/SurfaceSettings.h"

#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "graphics/textures/RenderTargetMemoryless.h"
#include "objects/settings/PlayerSettings.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
constexpr int32_t kLinearColorSpace = 1;
constexpr int32_t kMemorylessAlways = 1;
constexpr int32_t kMemorylessWhenPermitted = 2;
}  // namespace

int32_t SurfaceSRGBRequested()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->m_ActiveColorSpace == kLinearColorSpace ? 1 : 0;
}

int32_t SurfaceWideColorRequested()
{
    return IsActiveColorGamutP3() ? 1 : 0;
}

int32_t SurfaceWideColorSupported()
{
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    return GetGraphicsCaps().hasWideColorGamut && screen != nullptr && screen->traitCollection().displayGamut == UIDisplayGamutP3 ? 1 : 0;
}

int32_t SurfaceHDRRequested()
{
    return 0;
}

int32_t SurfaceFramebufferOnly()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // Missing settings answer 1 here, while the other settings queries answer 0; the null test
    // also guards the field read after it.
    return settings == nullptr || settings->metalFramebufferOnly ? 1 : 0;
}

int32_t SurfaceMemorylessDepth()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr)
        return 0;
    const int32_t mode = settings->framebufferDepthMemorylessMode;
    // Only mode 2 asks for the permission: mode 1 passes before the call, and a mode such as 0
    // fails both tests.
    const bool wanted = mode == kMemorylessAlways || (mode == kMemorylessWhenPermitted && HasMemorylessDepthPermission());
    return wanted && GetGraphicsCaps().hasMemorylessRenderTargets ? 1 : 0;
}

int32_t SurfaceTransparentBackground()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->preserveFramebufferAlpha ? 1 : 0;
}

bool IsColorGamutSupported(int32_t gamut)
{
    // The sign test must precede the cast: -1 would become 4294967295.
    return gamut >= 0 && IsColorGamutUsable(uint32_t(gamut));
}
