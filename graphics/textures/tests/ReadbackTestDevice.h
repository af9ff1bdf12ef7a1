#pragma once

#include <cstring>
#include <vector>

#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"

// Requests stay pending until the test completes them, as the GPU's completion
// thread would; a waiting update completes them at once. Completion fills the
// destination with the request's first byte count of 0xAB.
class ReadbackDevice : public TextureRecordingDevice
{
public:
    std::vector<GfxAsyncReadbackData*> live;
    std::vector<GfxAsyncReadbackRequest> requests;
    int32_t waits = 0;

    GfxAsyncReadbackData* CreateAsyncReadbackData() override
    {
        live.push_back(new GfxAsyncReadbackData);
        return live.back();
    }
    void DeleteAsyncReadbackData(GfxAsyncReadbackData* data) override
    {
        std::erase(live, data);
        delete data;
    }
    void RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request) override
    {
        requests.push_back(request);
        data->status = GfxAsyncReadbackData::kPending;
    }
    void UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait) override
    {
        if (wait)
        {
            ++waits;
            Complete(data);
        }
    }
    void Complete(GfxAsyncReadbackData* data)
    {
        for (const GfxAsyncReadbackRequest& request : requests)
            std::memset(request.destination, 0xAB, 4);
        data->status = GfxAsyncReadbackData::kDone;
    }
    void CompleteAll()
    {
        for (GfxAsyncReadbackData* data : live)
            Complete(data);
    }
};
