#pragma once
// Runs a test against the device itself (mode 0), a client forwarding each
// call to it (mode 1) or a client whose render thread replays on it (mode 2).

#include <memory>

#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"

// Null for mode 0.
inline std::unique_ptr<GfxDeviceClient> MakeClientForMode(GfxDevice& device, int32_t mode)
{
    if (mode == 0)
        return nullptr;
    auto client = std::make_unique<GfxDeviceClient>(mode == 2, GfxDeviceClient::kWorkerStreamSize);
    client->SetRealDevice(&device);
    if (mode == 2)
        client->GetWorker().StartGfxDeviceWorkerThread();
    return client;
}

inline GfxDevice& DeviceForMode(GfxDevice& device, const std::unique_ptr<GfxDeviceClient>& client)
{
    return client ? static_cast<GfxDevice&>(*client) : device;
}
