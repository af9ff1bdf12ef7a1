#pragma once
// A device client over a recording device: threaded (a worker thread replays
// the stream, as at start-up) or forwarding each call at once.

#include <memory>
#include <string>
#include <vector>

#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/tests/RecordingGfxDevice.h"

struct RecordingClient
{
    explicit RecordingClient(bool threaded, uint32_t streamSize = GfxDeviceClient::kWorkerStreamSize)
        : client(std::make_unique<GfxDeviceClient>(threaded, streamSize))
    {
        client->SetRealDevice(&device);
        if (threaded)
        {
            client->GetWorker().StartGfxDeviceWorkerThread();
            client->AcquireThreadOwnership();
            client->ReleaseThreadOwnership();
        }
        device.ClearLines();
    }
    ~RecordingClient() { client.reset(); }

    // Calls that reached the real device, without the finish that waited for them.
    std::vector<std::string> Replayed()
    {
        client->FinishCommands();
        std::vector<std::string> calls = device.Calls();
        calls.pop_back();
        device.ClearLines();
        return calls;
    }

    RecordingGfxDevice device;
    std::unique_ptr<GfxDeviceClient> client;
};
