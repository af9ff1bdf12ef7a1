// The readback defaults of a device without asynchronous readback.

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxAsyncReadback.h"
#include "graphics/device/GfxDevice.h"

// Free the result through DeleteAsyncReadbackData, which uses the same memory label.
GfxAsyncReadbackData* GfxDevice::CreateAsyncReadbackData()
{
    return VISTREL_NEW(GfxAsyncReadbackData, MemLabelId::GfxDevice)();
}

void GfxDevice::DeleteAsyncReadbackData(GfxAsyncReadbackData* data)
{
    if (data != nullptr)
        VISTREL_DELETE(data, MemLabelId::GfxDevice);
}

void GfxDevice::RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request)
{
    (void)request;
    // Null data returns before the error is logged.
    if (data == nullptr)
        return;
    LogFormat(kLogError, "This GfxDevice does not support asynchronous readback");
    // The request is ignored and the data left idle, so nothing appears to be in progress.
    data->status = GfxAsyncReadbackData::kIdle;
}
