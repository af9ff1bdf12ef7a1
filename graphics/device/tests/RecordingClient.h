#pragma once
// A device client over a recording device: threaded (a worker thread replays
// the stream, as at start-up) or forwarding each call at once.

#include <memory>
#include <string>
#include <vector>

#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/tests/RecordingGfxDevice.h"

// The client started as at start-up: once threaded, the round trip returns when
// the render thread owns the device. The device's log starts empty.
inline std::unique_ptr<GfxDeviceClient> StartRecordingClient(RecordingGfxDevice& device, bool threaded,
                                                             uint32_t streamSize = GfxDeviceClient::kWorkerStreamSize)
{
    auto client = std::make_unique<GfxDeviceClient>(threaded, streamSize);
    client->SetRealDevice(&device);
    if (threaded)
    {
        client->GetWorker().StartGfxDeviceWorkerThread();
        client->AcquireThreadOwnership();
        client->ReleaseThreadOwnership();
    }
    device.ClearLines();
    return client;
}

// Calls that reached the real device, without the finish that waited for them.
inline std::vector<std::string> TakeReplayedCalls(GfxDeviceClient& client, RecordingGfxDevice& device)
{
    client.FinishCommands();
    std::vector<std::string> calls = device.Calls();
    calls.pop_back();
    device.ClearLines();
    return calls;
}

struct RecordingClient
{
    explicit RecordingClient(bool threaded, uint32_t streamSize = GfxDeviceClient::kWorkerStreamSize)
        : client(StartRecordingClient(device, threaded, streamSize))
    {
    }
    ~RecordingClient() { client.reset(); }

    std::vector<std::string> Replayed() { return TakeReplayedCalls(*client, device); }

    RecordingGfxDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};
