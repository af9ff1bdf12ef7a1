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
        SetRealOnChange(&device);
        SetGfxDevice(&device);
    }
    ~CurrentGfxDeviceScope()
    {
        SetRealOnChange(m_SavedReal);
        SetGfxDevice(m_SavedMain);
    }
    CurrentGfxDeviceScope(const CurrentGfxDeviceScope&) = delete;
    CurrentGfxDeviceScope& operator=(const CurrentGfxDeviceScope&) = delete;

private:
    // A client's render thread reads the registration as it starts: writing it
    // again unchanged (the client registered the device) would race with that.
    static void SetRealOnChange(GfxDevice* device)
    {
        if (GetRealGfxDevice() != device)
            SetRealGfxDevice(device);
    }

    GfxDevice* m_SavedReal;
    GfxDevice* m_SavedMain;
};
