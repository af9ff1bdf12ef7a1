#pragma once
// The display's surfaces as the real device's back buffer, drawn to through the
// device itself (mode 0), a forwarding client (1) or a client whose render
// thread replays (2), with the load and store requests the render thread leaves
// on them: for tests showing that binds take the same requests in every mode.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/RecordingClient.h"
#include "graphics/device/tests/SurfaceLogDevice.h"

struct SurfaceRequests
{
    uint8_t colorLoad, colorStore, depthLoad, depthStore;
};

class DisplayOnClient
{
public:
    DisplayOnClient(int32_t mode, uint32_t depthFlags)
        : m_Client(mode == 0 ? nullptr : StartRecordingClient(device, mode == 2)), m_Threaded(mode == 2)
    {
        // The real device is the display's; the engine draws through the client.
        SetGfxDevice(&Gfx());
        color = device.AllocRenderSurface(true);
        depth = device.AllocRenderSurface(false);
        for (RenderSurfaceBase* surface : {color, depth})
        {
            surface->width = surface->height = 64;
            surface->backBuffer = 1;
        }
        color->colorSurface = 1;
        depth->flags = depthFlags;
        // Known to the client before the render thread is held.
        device.backBufferColor = color;
        device.backBufferDepth = depth;
        EXPECT_EQ(Gfx().GetBackBufferColorSurface(), color);
    }
    ~DisplayOnClient()
    {
        Gfx().FinishCommands();
        device.DeallocRenderSurface(color);
        device.DeallocRenderSurface(depth);
    }
    GfxDevice& Gfx() { return m_Client ? static_cast<GfxDevice&>(*m_Client) : device; }

    DisplayOnClient(const DisplayOnClient&) = delete;
    DisplayOnClient& operator=(const DisplayOnClient&) = delete;

    // The render thread sets `requests` on the display's surfaces; when `held`, a replaying
    // client's render thread waits for Release first, so the main thread cannot see them early.
    void LeaveRequests(const SurfaceRequests& requests, bool held)
    {
        m_Left = requests;
        m_Go = !held || !m_Threaded;
        Gfx().InvokeDeviceCallback(
            [](GfxDevice*, bool renderThread, void* data) {
                auto& display = *static_cast<DisplayOnClient*>(data);
                if (!renderThread)
                    return;
                while (!display.m_Go.load())
                    std::this_thread::yield();
                display.color->loadAction = display.m_Left.colorLoad;
                display.color->storeAction = display.m_Left.colorStore;
                display.depth->loadAction = display.m_Left.depthLoad;
                display.depth->storeAction = display.m_Left.depthStore;
            },
            this);
    }
    // Lets a held render thread go and waits until it has replayed everything.
    void Release()
    {
        m_Go = true;
        Gfx().FinishCommands();
    }

    SurfaceLogDevice device;
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;

private:
    std::unique_ptr<GfxDeviceClient> m_Client;
    CurrentGfxDeviceScope m_Current{device};
    bool m_Threaded;
    SurfaceRequests m_Left{};
    std::atomic<bool> m_Go{false};
};
