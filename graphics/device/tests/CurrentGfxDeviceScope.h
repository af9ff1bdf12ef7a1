#pragma once
// Makes a test's device the real and the main device while the scope lives,
// then gives the previous ones back. Declared after the device it names, so the
// device outlives it.

#include "graphics/device/GfxDeviceSetup.h"

class CurrentGfxDeviceScope
{
public:
    explicit CurrentGfxDeviceScope(GfxDevice& device) : m_SavedReal(GetRealGfxDevice()), m_SavedMain(GetGfxDevice())
    {
        SetRealGfxDevice(&device);
        SetGfxDevice(&device);
    }
    ~CurrentGfxDeviceScope()
    {
        SetRealGfxDevice(m_SavedReal);
        SetGfxDevice(m_SavedMain);
    }
    CurrentGfxDeviceScope(const CurrentGfxDeviceScope&) = delete;
    CurrentGfxDeviceScope& operator=(const CurrentGfxDeviceScope&) = delete;

private:
    GfxDevice* m_SavedReal;
    GfxDevice* m_SavedMain;
};
