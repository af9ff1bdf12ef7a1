// The internal calls of the managed Graphics class built so far (its own fences
// and the active colour gamut) and of GraphicsFence, which polls a fence's version.
#include "bindings/frame/WrapperFrame.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "graphics/textures/GPUFenceManager.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
GPUFenceRecord* AsRecord(intptr_t fence)
{
    return reinterpret_cast<GPUFenceRecord*>(fence);
}

int32_t GetVersionNumber(intptr_t fence)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (fence != 0)
            return AsRecord(fence)->GetVersionNumber();
        exception = ScriptingCreateNullReferenceException(
            "GPUFence internals are null, fence has not been initialised correctly see CommandBuffer.CreateGPUFence() or "
            "Graphics.CreateGPUFence()");
        return 0;
    });
}

intptr_t CreateGPUFenceImpl(int32_t fenceType, int32_t)
{
    GfxDevice* device = GetGfxDevice();
    GPUFenceRecord* fence = device != nullptr ? CreateGPUFence(fenceType) : nullptr;
    if (fence != nullptr)
        InsertGPUFence(*device, *fence);
    return reinterpret_cast<intptr_t>(fence);
}

void WaitOnGPUFenceImpl(intptr_t fence, int32_t)
{
    GfxDevice* device = GetGfxDevice();
    if (fence != 0 && device != nullptr)
        WaitOnGPUFence(*device, *AsRecord(fence));
}

ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Rendering.GraphicsFence::GetVersionNumber", Entry(&GetVersionNumber)},
    {"ZerozaEngine.Graphics::CreateGPUFenceImpl", Entry(&CreateGPUFenceImpl)},
    {"ZerozaEngine.Graphics::WaitOnGPUFenceImpl", Entry(&WaitOnGPUFenceImpl)},
    {"ZerozaEngine.Graphics::GetActiveColorGamut", Entry(&GetActiveColorGamut)},
};
} // namespace
