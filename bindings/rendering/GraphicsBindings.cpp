// The internal calls of the managed Graphics class built so far (its own fences,
// the active colour gamut, the active and bound render targets and random-write targets) and of
// GraphicsFence, which polls a fence's version.
#include <algorithm>

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "graphics/textures/GPUFenceManager.h"
#include "rendering/context/immediate/RenderTargetBinding.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
GPUFenceRecord* AsRecord(intptr_t fence)
{
    // The handle is the record's own address, as returned by CreateGPUFenceImpl. Nothing is
    // checked here, so callers test for 0 before they dereference the result.
    return reinterpret_cast<GPUFenceRecord*>(fence);
}

int32_t GetVersionNumber(intptr_t fence)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        // A zero handle is what a default managed fence holds and what CreateGPUFenceImpl returns
        // on failure. It becomes a managed exception with a result of 0 instead of a null
        // dereference.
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
    // Without a device no record is created and the handle is 0. GetVersionNumber raises an
    // exception for such a handle, while WaitOnGPUFenceImpl ignores it. The second managed
    // argument is accepted but unused.
    GPUFenceRecord* fence = device != nullptr ? CreateGPUFence(fenceType) : nullptr;
    // The record has to exist before it can be inserted on the device, and the caller receives its
    // handle only after the insertion.
    if (fence != nullptr)
        InsertGPUFence(*device, *fence);
    return reinterpret_cast<intptr_t>(fence);
}

void WaitOnGPUFenceImpl(intptr_t fence, int32_t)
{
    GfxDevice* device = GetGfxDevice();
    // Unlike the version query, waiting on a zero handle or without a device silently does
    // nothing.
    if (fence != 0 && device != nullptr)
        WaitOnGPUFence(*device, *AsRecord(fence));
}

// The elements of a managed array read in place, with their count (none for an
// empty one); false with an ArgumentException for an array of another element type.
template<typename T>
bool Borrow(ScriptingArrayPtr array, const char* parameterName, const T*& first, int32_t& count, ScriptingExceptionPtr& exception)
{
    // Cleared first so that an empty or refused array leaves no stale pointer. After a refusal
    // `count` may still be non-zero while `first` is null, so callers must stop on false and not
    // look at the count.
    first = nullptr;
    // The length is 64-bit but the count is a signed 32-bit integer, so it is capped:
    // 3,000,000,000 elements would give 2,147,483,647 rather than a negative number.
    count = int32_t(std::min<uint64_t>(ScriptingArrayLength(array), INT32_MAX));
    // Only the element size is compared, so another type of the same size passes. An empty array
    // skips the check, as no element will be read.
    if (count > 0 && !CheckManagedArrayElementSize(array, sizeof(T), parameterName, exception))
        return false;
    // The pointer refers to the managed array's own storage. Nothing is copied, and the caller
    // must neither free it nor keep it beyond the call.
    if (count > 0)
        first = static_cast<const T*>(ScriptingArrayElementPtr(array, sizeof(T), 0));
    return true;
}

// Colour buffers carry their surfaces: only the managed RenderBuffer's elements are buffers.
bool BorrowColorBuffers(ScriptingArrayPtr colors, const ScriptingRenderBuffer*& first, int32_t& count, ScriptingExceptionPtr& exception)
{
    // The size check in Borrow is not enough here, because a same-sized foreign struct would have
    // its bytes taken for surface pointers. The class is therefore checked too, after Borrow has
    // set the count that the test relies on.
    return Borrow(colors, "color", first, count, exception) &&
           (count == 0 || CheckManagedArrayOfCoreRecords(colors, "ZerozaEngine", "RenderBuffer", "color", exception));
}

// The managed actions are 32-bit enumerations; the binding takes bytes, as many as the array holds.
bool NarrowActions(ScriptingArrayPtr actions, const char* parameterName, bool (*narrow)(int32_t, uint8_t&, ScriptingExceptionPtr&),
                   dynamic_array<uint8_t>& out, ScriptingExceptionPtr& exception)
{
    int32_t count = 0;
    const int32_t* first = nullptr;
    if (!Borrow(actions, parameterName, first, count, exception))
        return false;
    // The bytes start uninitialised and the loop writes each of them in turn. If an action is
    // refused midway the rest stay unset, so `out` may be used only when the function returns
    // true.
    out.resize_uninitialized(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        if (!narrow(first[i], out[i], exception))
            return false;
    return true;
}

void Internal_SetMRTFullSetup_Injected(ScriptingArrayPtr colors, const ScriptingRenderBuffer* depth, int32_t mipLevel, int32_t face,
                                       int32_t depthSlice, ScriptingArrayPtr colorLoads, ScriptingArrayPtr colorStores, int32_t depthLoad,
                                       int32_t depthStore)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // The first missing array is the one named: with colours given but both action arrays
        // null, the exception names "colorLA". A null depth is not refused here but passed on to
        // the binding.
        const char* missing = colors == nullptr ? "color" : colorLoads == nullptr ? "colorLA" : colorStores == nullptr ? "colorSA" : nullptr;
        if (missing != nullptr)
        {
            exception = ScriptingCreateArgumentNullException(missing);
            return;
        }
        int32_t count = 0;
        const ScriptingRenderBuffer* first = nullptr;
        // Scratch arrays that end with this lambda; the pointers passed to the binding below are
        // valid only during that call.
        dynamic_array<uint8_t> loads(MemLabelId::TempAlloc), stores(MemLabelId::TempAlloc);
        uint8_t depthLoadAction = 0, depthStoreAction = 0;
        // Short-circuiting stops at the first refusal, which keeps that step's exception and skips
        // the binding, so a bad argument leaves the current targets untouched by this call.
        if (!BorrowColorBuffers(colors, first, count, exception) || !NarrowActions(colorLoads, "colorLA", &NarrowLoadAction, loads, exception) ||
            !NarrowActions(colorStores, "colorSA", &NarrowStoreAction, stores, exception) ||
            !NarrowLoadAction(depthLoad, depthLoadAction, exception) || !NarrowStoreAction(depthStore, depthStoreAction, exception))
            return;
        // The load and store counts are passed separately from the colour count. They come from
        // different managed arrays and are not compared here.
        SetRenderTargetMultipleFullSetup(first, count, depth, mipLevel, face, depthSlice, loads.data(), int32_t(loads.size()), stores.data(),
                                         int32_t(stores.size()), depthLoadAction, depthStoreAction, &exception);
    });
}

void Internal_SetNullRT()
{
    SetNullRenderTarget();
}

void Internal_SetRTSimple_Injected(const ScriptingRenderBuffer* color, const ScriptingRenderBuffer* depth, int32_t mipLevel, int32_t face,
                                   int32_t depthSlice)
{
    // A single colour is handed over as an array of one, so it takes the same path as
    // Internal_SetMRTSimple_Injected with one element.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // A missing colour record is refused as a bad colour buffer.
        SetRenderTargetMultipleSimple(color, 1, depth, mipLevel, face, depthSlice, &exception);
    });
}

void Internal_SetMRTSimple_Injected(ScriptingArrayPtr colors, const ScriptingRenderBuffer* depth, int32_t mipLevel, int32_t face,
                                    int32_t depthSlice)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (colors == nullptr)
        {
            exception = ScriptingCreateArgumentNullException("color");
            return;
        }
        int32_t count = 0;
        const ScriptingRenderBuffer* first = nullptr;
        // An empty array passes this step with a count of 0 and a null pointer, which leaves that
        // case to the binding function.
        if (!BorrowColorBuffers(colors, first, count, exception))
            return;
        SetRenderTargetMultipleSimple(first, count, depth, mipLevel, face, depthSlice, &exception);
    });
}

// The screen has no texture; a texture's buffer carries its creation so it can be bound again.
void GetActiveBuffer(ScriptingRenderBuffer* out, bool depth)
{
    *out = {};
    // This replaces the whole record, including a null surface, so it must come before the surface
    // is filled in. With no active texture the identifiers keep their zero values.
    if (const RenderTexture* texture = RenderTexture::GetActive(0))
        *out = {texture->GetInstanceID(), texture->GetCreationCount(), nullptr};
    // Colour and depth records share the texture's identifiers and differ only in the surface
    // stored here. Without a device the surface stays null.
    if (GfxDevice* device = GetGfxDevice())
        out->surface = depth ? device->GetActiveRenderDepthSurface() : device->GetActiveRenderColorSurface(0);
}

void GetActiveColorBuffer_Injected(ScriptingRenderBuffer* out)
{
    GetActiveBuffer(out, false);
}

void GetActiveDepthBuffer_Injected(ScriptingRenderBuffer* out)
{
    GetActiveBuffer(out, true);
}

void Internal_SetRandomWriteTargetRT(int32_t index, ScriptingObjectPtr uav)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        ScriptingObjectArgument texture(uav);
        // The index is passed on unchecked, together with the exception slot through which the
        // binding can report a refusal.
        SetRandomWriteTarget(index, texture.Resolve<RenderTexture>(), &exception);
    });
}

// The managed setters test the buffer first; a direct call without one binds nothing.
void Internal_SetRandomWriteTargetBuffer(int32_t index, ScriptingObjectPtr uav, bool preserveCounterValue)
{
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        // The holder is resolved before the device is looked up, so an exception set while
        // resolving is kept even when the call then returns early.
        auto* buffer = static_cast<GraphicsBuffer*>(ResolvePointerHolderArgument(uav, "uav", exception));
        GfxDevice* device = GetGfxDevice();
        if (buffer == nullptr || device == nullptr)
            return;
        // The device refuses an index past its slots; such a call must not touch the counter either.
        const bool slotExists = index >= 0 && index < GetGraphicsCaps().maxRandomWriteTargets;
        // The reset comes before the bind, so the buffer is bound with its counter already at 0.
        // With a limit of 8, indices 0 to 7 reset it, while -1 or 8 leave it as it was.
        if (!preserveCounterValue && slotExists)
            buffer->SetCounterValue(0);
        device->SetRandomWriteTargetBuffer(index, buffer->GetBufferID());
    });
}

void ClearRandomWriteTargets()
{
    if (GfxDevice* device = GetGfxDevice())
        device->ClearRandomWriteTargets();
}

// Rows must match the managed names exactly. GetActiveColorGamut is registered directly, without a
// wrapper in this namespace, and the two buffer setters share one entry, so their managed
// signatures have to stay alike.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Rendering.GraphicsFence::GetVersionNumber", Entry(&GetVersionNumber)},
    {"ZerozaEngine.Graphics::CreateGPUFenceImpl", Entry(&CreateGPUFenceImpl)},
    {"ZerozaEngine.Graphics::WaitOnGPUFenceImpl", Entry(&WaitOnGPUFenceImpl)},
    {"ZerozaEngine.Graphics::GetActiveColorGamut", Entry(&GetActiveColorGamut)},
    {"ZerozaEngine.Graphics::GetActiveColorBuffer_Injected", Entry(&GetActiveColorBuffer_Injected)},
    {"ZerozaEngine.Graphics::GetActiveDepthBuffer_Injected", Entry(&GetActiveDepthBuffer_Injected)},
    {"ZerozaEngine.Graphics::Internal_SetNullRT", Entry(&Internal_SetNullRT)},
    {"ZerozaEngine.Graphics::Internal_SetRTSimple_Injected", Entry(&Internal_SetRTSimple_Injected)},
    {"ZerozaEngine.Graphics::Internal_SetMRTSimple_Injected", Entry(&Internal_SetMRTSimple_Injected)},
    {"ZerozaEngine.Graphics::Internal_SetMRTFullSetup_Injected", Entry(&Internal_SetMRTFullSetup_Injected)},
    {"ZerozaEngine.Graphics::Internal_SetRandomWriteTargetRT", Entry(&Internal_SetRandomWriteTargetRT)},
    // Both buffer kinds are the same native buffer.
    {"ZerozaEngine.Graphics::Internal_SetRandomWriteTargetBuffer", Entry(&Internal_SetRandomWriteTargetBuffer)},
    {"ZerozaEngine.Graphics::Internal_SetRandomWriteTargetGraphicsBuffer", Entry(&Internal_SetRandomWriteTargetBuffer)},
    {"ZerozaEngine.Graphics::ClearRandomWriteTargets", Entry(&ClearRandomWriteTargets)},
};
} // namespace
