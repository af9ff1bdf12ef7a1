#pragma once
// Runs a test against the device itself (mode 0), a client forwarding each
// call to it (mode 1) or a client whose render thread replays on it (mode 2).

#include <memory>

#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"

// Gives back the real device registered before it when it ends, after the
// client (a later base) has stopped its render thread.
class SavedRealGfxDevice
{
protected:
    SavedRealGfxDevice() : m_Saved(GetRealGfxDevice()) {}
    ~SavedRealGfxDevice() { SetRealGfxDevice(m_Saved); }
    SavedRealGfxDevice(const SavedRealGfxDevice&) = delete;
    SavedRealGfxDevice& operator=(const SavedRealGfxDevice&) = delete;

private:
    GfxDevice* m_Saved;
};

// As start-up does, the device is registered as the real one before the render
// thread starts: the thread hands its id to the registered device as it begins.
class TestClientForMode : private SavedRealGfxDevice, public GfxDeviceClient
{
public:
    TestClientForMode(GfxDevice& device, bool threaded) : GfxDeviceClient(threaded, kWorkerStreamSize)
    {
        SetRealDevice(&device);
        SetRealGfxDevice(&device);
        if (threaded)
            GetWorker().StartGfxDeviceWorkerThread();
    }
};

// Null for mode 0.
inline std::unique_ptr<GfxDeviceClient> MakeClientForMode(GfxDevice& device, int32_t mode)
{
    if (mode == 0)
        return nullptr;
    return std::make_unique<TestClientForMode>(device, mode == 2);
}

inline GfxDevice& DeviceForMode(GfxDevice& device, const std::unique_ptr<GfxDeviceClient>& client)
{
    return client ? static_cast<GfxDevice&>(*client) : device;
}
