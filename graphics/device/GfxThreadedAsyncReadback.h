#pragma once
// The device client's stand-in for a readback object of the real device. The
// main thread owns `status` and the request counter; the render thread writes
// the completed pair after each request or update it runs, so the main thread
// takes a status only when it answers the newest request.

#include <atomic>
#include <cstdint>

#include "graphics/device/GfxAsyncReadback.h"

struct ThreadedAsyncReadbackData : GfxAsyncReadbackData
{
    GfxAsyncReadbackData* real = nullptr;
    int32_t requestCounter = 0;
    std::atomic<int32_t> completedRequest{-1};
    std::atomic<int32_t> completedStatus{kIdle};
    // The newest request run on the real object (by the render thread, or here
    // while the main thread holds the device). A request recorded into a
    // display list still open runs only when the list does.
    int32_t ranRequest = 0;
    // Deleted while a display list holding its request was recording: the
    // request's destination is gone before the list runs it.
    bool deleted = false;

    // Render thread, after the real object ran request number `request`: the status first.
    void Complete(int32_t request)
    {
        completedStatus.store(real->status.load(std::memory_order_acquire), std::memory_order_relaxed);
        completedRequest.store(request, std::memory_order_release);
    }
    // Main thread: a status reported for an older request is left alone.
    void TakeCompletedStatus()
    {
        if (completedRequest.load(std::memory_order_acquire) == requestCounter)
            status.store(completedStatus.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
};
