#pragma once
// A logging device whose back buffer is described anew when a frame begins, as
// a new drawable arrives, on whichever thread holds the device: late when asked
// (the main thread meets the records first, unsynchronised, which
// ThreadSanitizer sees), or held half-way, the height already the next frame's
// and the width not yet.

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/threads/Semaphore.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/SurfaceLogDevice.h"

class BackBufferRewriteDevice : public SurfaceLogDevice
{
public:
    static constexpr uint16_t kSize = 64;

    uint16_t nextWidth = kSize;
    uint16_t nextHeight = kSize;
    uint8_t nextSamples = 1;
    bool late = false;
    bool holdHalfWay = false;
    Semaphore halfWay;
    Semaphore resume;
    // Late: released inside the frame start, so nothing the main thread does next is ordered before the rewrite.
    Semaphore begun;

    BackBufferRewriteDevice()
    {
        backBufferColor = AllocRenderSurface(true);
        backBufferDepth = AllocRenderSurface(false);
        for (RenderSurfaceBase* surface : {backBufferColor, backBufferDepth})
        {
            Describe(*surface, kSize, kSize, 1);
            surface->backBuffer = 1;
        }
    }
    ~BackBufferRewriteDevice() override
    {
        DeallocRenderSurface(backBufferColor);
        DeallocRenderSurface(backBufferDepth);
    }

    // Begins a frame of a threaded `client` that describes the back buffer at the
    // next size: held half-way until Resume, or late.
    void BeginRewritingFrame(GfxDeviceClient& client, bool held)
    {
        holdHalfWay = held;
        late = !held;
        client.BeginFrame();
        client.SubmitStream(true);
        if (held)
            halfWay.Acquire();
        else
            begun.Acquire();
    }
    void Resume()
    {
        if (holdHalfWay)
            resume.Release();
    }

    void BeginFrame() override
    {
        SurfaceLogDevice::BeginFrame();
        if (late)
        {
            begun.Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (RenderSurfaceBase* surface : {backBufferColor, backBufferDepth})
            surface->height = surface->scaledHeight = nextHeight;
        if (holdHalfWay)
        {
            halfWay.Release();
            resume.Acquire();
        }
        for (RenderSurfaceBase* surface : {backBufferColor, backBufferDepth})
        {
            Describe(*surface, nextWidth, nextHeight, nextSamples);
            surface->backBuffer = 1;
        }
    }

private:
    // Every field of the description, as a copy of the display's record writes
    // it: the redirect flag too, and the display's resolve target, none.
    static void Describe(RenderSurfaceBase& surface, uint16_t width, uint16_t height, uint8_t samples)
    {
        const uint8_t color = surface.colorSurface;
        surface.redirect = 0;
        surface.resolveSurface = nullptr;
        surface.width = surface.scaledWidth = width;
        surface.height = surface.scaledHeight = height;
        surface.depth = 1;
        surface.samples = samples;
        surface.mipCount = 1;
        surface.flags = 0;
        surface.dimension = kTexDim2D;
        surface.format = kGraphicsFormatNone;
        surface.colorSurface = color;
    }
};
