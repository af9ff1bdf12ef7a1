/*
 * Holds the one ScreenState and the rules that reconcile what the view reports with what the
 * engine requested. UpdateScreenState is the centre: it stores the view's size, corrects the
 * orientation to match its shape, fits the requested resolution to it and derives the rendering
 * size. Cutouts are turned using the size and orientation it stored, so it has to run before
 * SetCutoutsFromView. Orientation requests wait as flags until ClearOrientationRequest drops them.
 */
#include "platform/ios/ScreenState.h"

#include <utility>

#include "core/strings/DynamicArray.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/ScreenManagerIPhone.h"
#include "rendering/camera/CameraManager.h"

namespace
{
ScreenState s_State;
}

ScreenState& GetScreenState()
{
    return s_State;
}

void ResetScreenState()
{
    // Requested sizes return to -1, which, like 0, means that no resolution is requested.
    s_State = ScreenState{};
}

void NormalizeRequestedResolution(int32_t orientation)
{
    int32_t& width = s_State.requestedWidth;
    int32_t& height = s_State.requestedHeight;
    // Without a complete request there is nothing to turn, and the markers 0 and -1 must not be
    // swapped.
    if (width <= 0 || height <= 0)
        return;
    // Square sizes, and orientations outside 1 to 4, leave the request as it is.
    if ((IsPortraitOrientation(orientation) && height < width) || (IsLandscapeOrientation(orientation) && width < height))
        std::swap(width, height);
}

int32_t UpdateScreenState(int32_t pixelWidth, int32_t pixelHeight, int32_t orientation)
{
    // Compared before the new size overwrites the old one. The first report after a reset also
    // counts as a change, because the stored size is then 0 x 0.
    const bool sizeChanged = pixelWidth != s_State.systemWidth || pixelHeight != s_State.systemHeight;
    s_State.systemWidth = pixelWidth;
    s_State.systemHeight = pixelHeight;
    s_State.currentOrientation = orientation;
    // With an unknown orientation only the system size and the 0 are stored; the rendering size
    // and the request keep their earlier values.
    if (orientation == 0)
        return 0;
    // The pixel size wins over the reported orientation. On a 2000 x 1000 view 1 becomes 3 and 2
    // becomes 4; on a 1000 x 2000 view 3 becomes 2 and 4 becomes 1.
    if (pixelHeight < pixelWidth && IsPortraitOrientation(orientation))
        s_State.currentOrientation = orientation == 1 ? 3 : 4;
    else if (pixelWidth < pixelHeight && IsLandscapeOrientation(orientation))
        s_State.currentOrientation = orientation == 3 ? 2 : 1;
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Drops the requested resolution, so the rendering size below falls back to the view's pixels.
    if (settings != nullptr && sizeChanged && settings->resetResolutionOnWindowResize)
        s_State.requestedWidth = s_State.requestedHeight = 0;
    // Uses the corrected orientation and must precede the next two lines, which copy the request
    // into the rendering size.
    NormalizeRequestedResolution(s_State.currentOrientation);
    s_State.renderingWidth = s_State.requestedWidth > 0 ? s_State.requestedWidth : pixelWidth;
    s_State.renderingHeight = s_State.requestedHeight > 0 ? s_State.requestedHeight : pixelHeight;
    return s_State.currentOrientation;
}

void SetSafeArea(float x, float y, float width, float height)
{
    s_State.safeAreaX = x;
    s_State.safeAreaY = y;
    s_State.safeAreaWidth = width;
    s_State.safeAreaHeight = height;
}

void SetCutoutsFromView(const float* xs, const float* ys, const float* widths, const float* heights, int32_t count)
{
    // The cast relies on the global screen manager being a ScreenManagerIPhone.
    ScreenManagerIPhone* screen = static_cast<ScreenManagerIPhone*>(GetScreenManagerPtr());
    if (screen == nullptr)
        return;
    // Width and height in the current orientation, while the incoming rectangles are in portrait.
    const float W = float(s_State.systemWidth);
    const float H = float(s_State.systemHeight);
    dynamic_array<ScreenRect> cutouts(MemLabelId::DynamicArray);
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = xs[i], y = ys[i], w = widths[i], h = heights[i];
        switch (s_State.currentOrientation)
        {
        case 2: cutouts.push_back({W - x - w, H - y - h, w, h}); break;
        // A quarter turn swaps width and height. On a 2000 x 1000 view, the portrait cutout x 400,
        // y 0, 200 x 60 becomes x 1940, y 400, 60 x 200 here, and x 0, y 400, 60 x 200 in case 4.
        case 3: cutouts.push_back({W - y - h, x, h, w}); break;
        case 4: cutouts.push_back({y, H - x - w, h, w}); break;
        default: cutouts.push_back({x, y, w, h}); break;
        }
    }
    screen->SetCutouts(cutouts);
}

// Holds until UpdateScreenState next derives the size from the request or the view.
void SetRenderingSize(int32_t width, int32_t height)
{
    s_State.renderingWidth = width;
    s_State.renderingHeight = height;
    // Screen cameras with an implicit aspect follow the new size.
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->ResetImplicitAspects();
}

void GetRequestedResolution(int32_t& width, int32_t& height)
{
    width = s_State.requestedWidth > 0 ? s_State.requestedWidth : s_State.renderingWidth;
    height = s_State.requestedHeight > 0 ? s_State.requestedHeight : s_State.renderingHeight;
}

void GetSystemSize(int32_t& width, int32_t& height)
{
    width = s_State.systemWidth;
    height = s_State.systemHeight;
}

int32_t GetReportedOrientation()
{
    return s_State.orientationRequested ? s_State.requestedOrientation : s_State.currentOrientation;
}

bool HasOrientationRequest()
{
    return s_State.orientationRequested;
}

bool GetAutorotationFlag()
{
    return s_State.autorotation;
}

// Set when a request switches autorotation on or off, not when one fixed orientation replaces
// another.
bool AutorotationChanged()
{
    return s_State.orientationRequestChanged;
}

bool EnabledOrientationsChanged()
{
    return s_State.enabledOrientationsChanged;
}

// The argument has to be a copy taken when the check began; a reference to the live state would
// match itself and drop a newer request. Afterwards GetReportedOrientation answers the current
// orientation again. The autorotation flag is kept.
void ClearOrientationRequest(const ScreenState& served)
{
    // Asked again while it was served: that request is a new one.
    if (s_State.orientationRequested != served.orientationRequested ||
        s_State.requestedOrientation != served.requestedOrientation)
        return;
    s_State.orientationRequestChanged = false;
    s_State.orientationRequested = false;
    s_State.requestedOrientation = 0;
}
