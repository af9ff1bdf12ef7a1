/*
 * Answers the engine's screen queries from the player layer's shared ScreenState and turns its
 * requests into changes of that state. Resolution and orientation requests are only recorded here;
 * UpdateScreenState later turns the requested size into the rendering size. Rectangles are stored
 * in system pixels and scaled to rendering pixels on each read, so a change of rendering size
 * needs no update of them. Brightness, refresh rate and sleep go straight to UIKit.
 */
#include "platform/ios/ScreenManagerIPhone.h"

#include <cmath>
#include <cstdio>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/ScreenState.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
// Rendering pixels per system pixel on each axis. A system size of 0, as before the first view
// report, gives 1 instead of a division by zero. A system width of 1000 rendered at 750 gives x =
// 0.75.
void ScaleFactors(float& x, float& y)
{
    const ScreenState& state = GetScreenState();
    x = state.systemWidth > 0 ? float(state.renderingWidth) / float(state.systemWidth) : 1.0f;
    y = state.systemHeight > 0 ? float(state.renderingHeight) / float(state.systemHeight) : 1.0f;
}
}  // namespace

void ScreenManagerIPhone::SetResolution(int32_t width, int32_t height, int32_t fullScreenMode, int32_t refreshRate)
{
    // The base class keeps its own pending copy; the state's copy is the one that
    // UpdateScreenState reads.
    ScreenManager::SetResolution(width, height, fullScreenMode, refreshRate);
    ScreenState& state = GetScreenState();
    state.requestedWidth = width;
    state.requestedHeight = height;
    // Turns the request to fit the reported orientation: 1920 x 1080 asked for while that is 1 is
    // stored as 1080 x 1920. Under autorotation (5) the values stay as given.
    NormalizeRequestedResolution(GetReportedOrientation());
}

// Nothing is left to do here, since SetResolution has already put the request into the screen
// state; true reports it as applied.
bool ScreenManagerIPhone::ApplyResolution(int32_t, int32_t, int32_t, int32_t)
{
    return true;
}

void ScreenManagerIPhone::ActivateDisplay(int32_t index)
{
    GfxDevice* device = GetGfxDevice();
    // Index 0 is the main display and needs no preparation; the others are prepared on Metal only.
    if (index != 0 && device != nullptr && device->GetRenderer() == kGfxRendererMetal)
        PrepareDisplay(GetDisplayByIndex(index));
}

// The view's full pixel size, whereas GetCurrentResolution gives the size being rendered. Both use
// the screen's maximum frame rate as the refresh rate.
ScreenResolution ScreenManagerIPhone::GetDisplayResolution()
{
    const ScreenState& state = GetScreenState();
    return {state.systemWidth, state.systemHeight, UIScreen::mainScreen()->maximumFramesPerSecond()};
}

ScreenResolution ScreenManagerIPhone::GetCurrentResolution()
{
    const ScreenState& state = GetScreenState();
    return {state.renderingWidth, state.renderingHeight, UIScreen::mainScreen()->maximumFramesPerSecond()};
}

float ScreenManagerIPhone::GetBrightness()
{
    return float(UIScreen::mainScreen()->brightness());
}

void ScreenManagerIPhone::SetBrightness(float brightness)
{
    UIScreen::mainScreen()->setBrightness(brightness);
}

int32_t ScreenManagerIPhone::GetSleepTimeout()
{
    return UIApplication::sharedApplication().isIdleTimerDisabled() ? -1 : -2;
}

// Only -1 disables the idle timer. Every other value enables it and is not stored, so a timeout of
// 30 reads back as -2.
void ScreenManagerIPhone::SetSleepTimeout(int32_t timeout)
{
    UIApplication::sharedApplication().setIdleTimerDisabled(timeout == -1);
}

int32_t ScreenManagerIPhone::GetWidth()
{
    return GetScreenState().renderingWidth;
}

int32_t ScreenManagerIPhone::GetHeight()
{
    return GetScreenState().renderingHeight;
}

// Rounds each value to the nearest pixel, unlike GetCutouts, which drops the fraction: 141 at a
// scale of 0.75 is 105.75, which gives 106 here and 105 there.
ScreenRect ScreenManagerIPhone::GetSafeArea()
{
    const ScreenState& state = GetScreenState();
    float x, y;
    ScaleFactors(x, y);
    return {std::round(state.safeAreaX * x), std::round(state.safeAreaY * y), std::round(state.safeAreaWidth * x),
            std::round(state.safeAreaHeight * y)};
}

void ScreenManagerIPhone::GetCutouts(dynamic_array<ScreenRect>& cutouts)
{
    float x, y;
    ScaleFactors(x, y);
    cutouts.clear();
    for (const ScreenRect& cutout : m_Cutouts)
        cutouts.push_back({std::trunc(cutout.x * x), std::trunc(cutout.y * y), std::trunc(cutout.width * x),
                           std::trunc(cutout.height * y)});
}

float ScreenManagerIPhone::GetDPI()
{
    return GetDeviceDPI();
}

void ScreenManagerIPhone::RequestOrientation(int32_t orientation)
{
    ScreenManager::RequestOrientation(orientation);
    // Must come before the mask test below, so that upside down turns into portrait rather than
    // being refused.
    if (orientation == 2 && !DeviceSupportsUpsideDown())
    {
        std::printf("This device does not support UpsideDown orientation, so we use Portrait instead.\n");
        orientation = 1;
    }
    ScreenState& state = GetScreenState();
    const bool autorotation = orientation == kOrientationAutorotation;
    if (autorotation != state.autorotation)
        state.orientationRequestChanged = true;
    // Fixed orientations are 1 to 4 and need their bit, 1 << orientation, in the device's mask: 3
    // needs bit value 8. A refused request leaves the earlier one in place. Autorotation skips
    // this test.
    if (!autorotation && (orientation < 1 || orientation > 4 || (DeviceOrientationMask() & (1 << orientation)) == 0))
        return;
    state.requestedOrientation = orientation;
    state.autorotation = autorotation;
    state.orientationRequested = true;
    // A resolution requested earlier may now have the wrong shape, so it is turned to fit the new
    // request.
    NormalizeRequestedResolution(GetReportedOrientation());
}

int32_t ScreenManagerIPhone::GetScreenOrientation()
{
    return GetScreenState().currentOrientation;
}

void ScreenManagerIPhone::SetScreenOrientation(int32_t)
{
    std::printf("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
}

// The base class updates the enabled set; the flag tells the orientation check, through
// EnabledOrientationsChanged, that the set may differ.
void ScreenManagerIPhone::SetOrientationEnabled(int32_t bits, bool enabled)
{
    ScreenManager::SetOrientationEnabled(bits, enabled);
    GetScreenState().enabledOrientationsChanged = true;
}

// Replaces the whole list with copies, so the caller's array may go away afterwards. Values stay
// unscaled until GetCutouts reads them.
void ScreenManagerIPhone::SetCutouts(const dynamic_array<ScreenRect>& cutouts)
{
    m_Cutouts.clear();
    for (const ScreenRect& cutout : cutouts)
        m_Cutouts.push_back(cutout);
}

void ScreenManagerIPhone::ApplyDefaultOrientation()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr)
        return;
    // Indexed by the setting's value. The last two entries are crossed: setting 2 requests
    // orientation 4 and setting 3 requests 3. Setting 4 means autorotation, and other values make
    // no request.
    static constexpr int32_t kRequestForDefault[] = {1, 2, 4, 3};
    const int32_t orientation = settings->defaultScreenOrientation;
    if (orientation >= 0 && orientation < 4)
        RequestOrientation(kRequestForDefault[orientation]);
    else if (orientation == 4)
    {
        RequestOrientation(kOrientationAutorotation);
        // The request has just switched autorotation on and so marked it as changed. Clearing the
        // mark keeps the initial setting from counting as a change, while the request itself stays
        // recorded.
        GetScreenState().orientationRequestChanged = false;
    }
}
