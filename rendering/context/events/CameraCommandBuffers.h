#pragma once

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

class Camera;
class CameraEventCommandBuffers;
class RenderingCommandBuffer;

// The camera's command-buffer natives. A camera's list is made on its first
// attachment; cameras without one have nothing to run.
// Attaching for the graphics queue, or for an asynchronous compute queue; null raises "buffer".
// An event outside the camera's lists is refused with an error, here and in the removals.
void CameraAddCommandBuffer(Camera& camera, int32_t event, RenderingCommandBuffer* buffer, ScriptingExceptionPtr* exception);
void CameraAddCommandBufferAsync(Camera& camera, int32_t event, RenderingCommandBuffer* buffer, int32_t queueType,
                                 ScriptingExceptionPtr* exception);
void CameraRemoveCommandBuffer(Camera& camera, int32_t event, const RenderingCommandBuffer& buffer);
void CameraRemoveCommandBuffers(Camera& camera, int32_t event);
void CameraRemoveAllCommandBuffers(Camera& camera);
int32_t CameraGetCommandBufferCount(Camera& camera);
// Null while nothing was ever attached.
const CameraEventCommandBuffers* CameraGetEventCommandBuffers(Camera& camera);

// Runs the camera's buffers of one event on the global shader state.
void ExecuteCameraEvent(Camera& camera, int32_t event);
