// The cameras whose view decides the mip levels of streamed textures: every camera
// of the camera manager's two lists.
#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/streaming/TextureStreamingManager.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"

namespace
{
void AddStreamingCameras(const SortedCameraList& list, dynamic_array<StreamingCamera>& cameras)
{
    for (int32_t id : list.ids)
    {
        const Camera* camera = dynamic_instanceID_cast<Camera>(id);
        if (camera == nullptr)
            continue;
        StreamingCamera& streaming = cameras.emplace_back();
        streaming.orthographic = camera->GetOrthographic() ? 1 : 0;
        const Vector3f position = camera->GetPosition();
        streaming.position[0] = position.x, streaming.position[1] = position.y, streaming.position[2] = position.z;
        // As culling and LOD take it: a lens camera draws with its fitted field of view.
        streaming.fieldOfView = camera->GetGateFittedFieldOfView();
        streaming.orthographicSize = camera->GetOrthographicSize();
        streaming.pixelHeight = camera->GetScreenViewportRect(true).height;
        streaming.mipBias = 0.0f;
        streaming.aspect = camera->GetAspect();
    }
}

void GatherStreamingCameras(dynamic_array<StreamingCamera>& cameras)
{
    const CameraManager* manager = GetCameraManagerPtr();
    if (manager == nullptr)
        return;
    AddStreamingCameras(manager->GetOnscreenCameras(), cameras);
    AddStreamingCameras(manager->GetOffscreenCameras(), cameras);
}

AutoInitializeAndCleanup s_StreamingCameraSlot(
    [](void*) { GetTextureStreamingCameraHooks().gatherCameras = &GatherStreamingCameras; },
    [](void*) {
        if (GetTextureStreamingCameraHooks().gatherCameras == &GatherStreamingCameras)
            GetTextureStreamingCameraHooks().gatherCameras = nullptr;
    },
    0);
} // namespace
