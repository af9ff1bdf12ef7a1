#pragma once

#include "core/math/Matrix4x4f.h"

class GfxDevice;

// Saves the device's world, view and projection; puts them back on exit,
// projection, then view, then world: setting the view resets the world and
// builds the view-projection from the projection already set.
class SavedDeviceMatrices
{
public:
    explicit SavedDeviceMatrices(GfxDevice& device);
    ~SavedDeviceMatrices();
    SavedDeviceMatrices(const SavedDeviceMatrices&) = delete;
    SavedDeviceMatrices& operator=(const SavedDeviceMatrices&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Orthographic projection over the unit square (0 to 1 both ways).
Matrix4x4f UnitSquareOrtho(float zNear, float zFar);
// Projection orthographic over the unit square, then an identity view (which
// resets the world).
void LoadPixelOrthoMatrices(GfxDevice& device, float zNear, float zFar);
// World identity; each eye's projection orthographic over the unit square and its view identity.
void LoadPixelOrthoMatricesStereo(GfxDevice& device, float zNear, float zFar);
