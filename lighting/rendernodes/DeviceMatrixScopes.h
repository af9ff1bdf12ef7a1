#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/SavedDeviceMatrices.h"

class GfxDevice;
struct Rectf;

// Pixel-space projections and scopes that put the device's transform matrices
// back as they were, for code that draws with matrices of its own. The
// unit-square one, LoadPixelOrthoMatrices, sits beside SavedDeviceMatrices.

// Projection orthographic over the rectangle (near -1, far 100); identity view when asked.
void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setView);
// On the current device: viewport and pixel matrix over the display's
// rectangle, identity view; nothing without a device or for an unknown display.
void LoadDisplayPixelMatrix(int32_t displayIndex);
// The current device's viewport, rounded to pixels.
void SetViewportFromRect(const Rectf& rect);

// Saves world, view and projection and restores them on exit, as
// SavedDeviceMatrices does, then republishes the clip planes.
class DeviceMatrixScope
{
public:
    explicit DeviceMatrixScope(GfxDevice& device);
    DeviceMatrixScope(const DeviceMatrixScope&) = delete;
    DeviceMatrixScope& operator=(const DeviceMatrixScope&) = delete;

private:
    struct ClipPlanesOnExit
    {
        GfxDevice& device;
        ~ClipPlanesOnExit();
    };
    // Members leave in reverse order: the matrices come back before the clip planes go out.
    ClipPlanesOnExit m_ClipPlanes;
    SavedDeviceMatrices m_Matrices;
};

// Saves view and projection; restores them on exit (which leaves the world
// matrix identity), then republishes the clip planes.
class DeviceViewProjectionMatrixScope
{
public:
    explicit DeviceViewProjectionMatrixScope(GfxDevice& device);
    ~DeviceViewProjectionMatrixScope();
    DeviceViewProjectionMatrixScope(const DeviceViewProjectionMatrixScope&) = delete;
    DeviceViewProjectionMatrixScope& operator=(const DeviceViewProjectionMatrixScope&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};
