#include "graphics/metal/MetalGpuCapture.h"

#include "core/log/Log.h"
#include "files/platform/SystemInfo.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr int32_t kOS13 = 130000;
}  // namespace

void StartGpuCapture(MTLDevice* device, int32_t kind, const char* path)
{
    MTLCaptureManager& manager = MTLCaptureManager::sharedCaptureManager();
    if (GetOSVersionNumber() < kOS13)
    {
        manager.startCaptureWithDevice(device);
        return;
    }
    MTLCaptureDescriptor descriptor;
    descriptor.captureObject = device;
    descriptor.destination = kind;
    if (kind == kGpuCaptureToTraceDocument && path != nullptr)
        descriptor.outputURL = path;
    NSErrorPtr error;
    if (!manager.startCaptureWithDescriptor(descriptor, &error))
        LogFormat(kLogError, "Could not start capture: %s\n", error != nullptr ? error->localizedDescription().c_str() : "");
}

void StopGpuCapture()
{
    MTLCaptureManager& manager = MTLCaptureManager::sharedCaptureManager();
    if (manager.isCapturing())
        manager.stopCapture();
}
