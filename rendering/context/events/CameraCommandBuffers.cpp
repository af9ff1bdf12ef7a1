/*
 * Edits and runs a list of command buffers that hangs off a slot in each camera. Attaching goes
 * through Attach, which checks its arguments before it makes the list; removing, counting and
 * running read the slot directly and take null for an empty list. The run function is reached
 * through two hook tables, which a start-up object fills and its cleanup empties again.
 */
#include "rendering/context/events/CameraCommandBuffers.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/events/CameraEventCommandBuffers.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// All 32 bits set, so it meets any mask but 0. Camera entries are both attached and run with it,
// so no camera buffer is filtered out by its mask.
constexpr int32_t kAllMasks = -1;

CameraEventCommandBuffers& ListOf(Camera& camera)
{
    // A reference to the slot itself, so that the list made below is stored in the camera and
    // found by the next call.
    CameraEventCommandBuffers*& list = camera.GetEventCommandBuffersSlot();
    if (list == nullptr)
        list = VISTREL_NEW(CameraEventCommandBuffers, MemLabelId::Renderer)(MemLabelId::Renderer, CameraEventCommandBuffers::kCameraEventCount);
    return *list;
}

// The lists are indexed by the event as managed code passes it: one outside them is refused.
bool IsCameraEvent(int32_t event)
{
    if (event >= 0 && event < CameraEventCommandBuffers::kCameraEventCount)
        return true;
    LogFormat(kLogError, "Invalid CameraEvent value %d.", event);
    return false;
}

void Attach(Camera& camera, int32_t event, RenderingCommandBuffer* buffer, int32_t queueType, ScriptingExceptionPtr* exception)
{
    if (buffer == nullptr)
    {
        *exception = ScriptingCreateArgumentNullException("buffer");
        return;
    }
    if (!IsCameraEvent(event))
        return;
    // The queue belongs to the buffer, not to the entry: attaching a buffer again for another
    // queue also changes how its earlier entries run. Set after the checks, so a refused call
    // leaves it as it was.
    buffer->SetQueueType(queueType);
    ListOf(camera).AddCommandBuffer(event, *buffer, kAllMasks);
}

void FillCameraEventSlots(void*)
{
    GetBuiltinRenderLoopHooks().executeCameraEvent = &ExecuteCameraEvent;
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.executeCameraEvent = &ExecuteCameraEvent;
    // Frees a list under the label ListOf allocates it with; the list's destructor gives back its
    // buffer references.
    hooks.destroyEventCommandBuffers = [](CameraEventCommandBuffers* list) { VISTREL_DELETE(list, MemLabelId::Renderer); };
}

void EmptyCameraEventSlots(void*)
{
    // Undoes each assignment of FillCameraEventSlots: a hook added there needs its null here.
    GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
    CameraRenderHooks& hooks = GetCameraRenderHooks();
    hooks.executeCameraEvent = nullptr;
    hooks.destroyEventCommandBuffers = nullptr;
}

AutoInitializeAndCleanup g_CameraEventSlots(&FillCameraEventSlots, &EmptyCameraEventSlots, 1);
}

void CameraAddCommandBuffer(Camera& camera, int32_t event, RenderingCommandBuffer* buffer, ScriptingExceptionPtr* exception)
{
    Attach(camera, event, buffer, RenderingCommandBuffer::kGraphicsQueue, exception);
}

void CameraAddCommandBufferAsync(Camera& camera, int32_t event, RenderingCommandBuffer* buffer, int32_t queueType,
                                 ScriptingExceptionPtr* exception)
{
    Attach(camera, event, buffer, queueType, exception);
}

void CameraRemoveCommandBuffer(Camera& camera, int32_t event, const RenderingCommandBuffer& buffer)
{
    if (!IsCameraEvent(event))
        return;
    // Reads the slot rather than calling ListOf, so a removal never makes a list just to find it
    // empty.
    if (CameraEventCommandBuffers* list = camera.GetEventCommandBuffersSlot())
        list->RemoveCommandBuffer(event, buffer);
}

void CameraRemoveCommandBuffers(Camera& camera, int32_t event)
{
    if (!IsCameraEvent(event))
        return;
    if (CameraEventCommandBuffers* list = camera.GetEventCommandBuffersSlot())
        list->RemoveCommandBuffers(event);
}

void CameraRemoveAllCommandBuffers(Camera& camera)
{
    if (CameraEventCommandBuffers* list = camera.GetEventCommandBuffersSlot())
        list->RemoveAll();
}

int32_t CameraGetCommandBufferCount(Camera& camera)
{
    const CameraEventCommandBuffers* list = camera.GetEventCommandBuffersSlot();
    // Counts entries, not different buffers: one attached twice counts as 2.
    return list != nullptr ? list->GetCommandBufferCount() : 0;
}

const CameraEventCommandBuffers* CameraGetEventCommandBuffers(Camera& camera)
{
    return camera.GetEventCommandBuffersSlot();
}

void ExecuteCameraEvent(Camera& camera, int32_t event)
{
    const CameraEventCommandBuffers* list = camera.GetEventCommandBuffersSlot();
    GlobalShaderState* state = GetGlobalShaderState();
    // Either one missing means there is nothing to run, or nothing to run it on.
    if (list != nullptr && state != nullptr)
        list->ExecuteCommandBuffers(event, kAllMasks, *state, GetCameraEventMarkers());
}
