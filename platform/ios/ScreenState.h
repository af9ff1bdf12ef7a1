#pragma once
// The screen state of the player layer: what the main view reports (pixel
// size, orientation, safe area) and what the engine requested (resolution,
// orientation). One per process, main thread.

#include <cstdint>

struct ScreenState
{
    int32_t systemWidth = 0;
    int32_t systemHeight = 0;
    int32_t renderingWidth = 0;
    int32_t renderingHeight = 0;
    float safeAreaX = 0, safeAreaY = 0, safeAreaWidth = 0, safeAreaHeight = 0;
    int32_t currentOrientation = 0;
    int32_t requestedWidth = -1;
    int32_t requestedHeight = -1;
    int32_t requestedOrientation = 0;
    bool autorotation = false;
    bool orientationRequested = false;
    bool orientationRequestChanged = false;
    bool enabledOrientationsChanged = false;
};

ScreenState& GetScreenState();
// Back to the state at process start.
void ResetScreenState();

inline bool IsPortraitOrientation(int32_t orientation)
{
    return orientation == 1 || orientation == 2;
}
inline bool IsLandscapeOrientation(int32_t orientation)
{
    return orientation == 3 || orientation == 4;
}

// The view's new pixel size and orientation; answers the orientation that
// the size implies (a portrait value on a wide view turns landscape, and back).
int32_t UpdateScreenState(int32_t pixelWidth, int32_t pixelHeight, int32_t orientation);
void SetSafeArea(float x, float y, float width, float height);
// Cutouts in system pixels of portrait, turned to the current orientation.
void SetCutoutsFromView(const float* xs, const float* ys, const float* widths, const float* heights, int32_t count);
void SetRenderingSize(int32_t width, int32_t height);
// The requested resolution where given, else the rendering size.
void GetRequestedResolution(int32_t& width, int32_t& height);
void GetSystemSize(int32_t& width, int32_t& height);
// The requested orientation once one was requested, else the current one.
int32_t GetReportedOrientation();
// Swaps a requested resolution that does not fit the orientation.
void NormalizeRequestedResolution(int32_t orientation);

// The flags the application controller's orientation check reads.
bool HasOrientationRequest();
bool GetAutorotationFlag();
bool AutorotationChanged();
bool EnabledOrientationsChanged();
// Clears the orientation request `served` (the state as the check began) held, unless
// another was made since.
void ClearOrientationRequest(const ScreenState& served);
