#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"

class Camera;

// Camera instance ids in render order (ascending depth), sorted lazily.
struct SortedCameraList
{
    dynamic_array<int32_t> ids{ MemLabelId::Manager };
    bool sorted = false;

    void Sort();
    void Add(Camera* camera);
    void Remove(int32_t id);
};

// Knows every camera that is enabled in an active game object: on-screen
// cameras and those rendering into a texture. While it renders, joins and
// leaves are queued instead.
class CameraManager
{
public:
    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);

    int32_t GetAllCamerasCount() const;
    // On-screen ids followed by off-screen ids, each list in render order.
    int32_t GetAllCameras(dynamic_array<int32_t>& ids);

    const SortedCameraList& GetOnscreenCameras() const { return m_OnscreenCameras; }
    const SortedCameraList& GetOffscreenCameras() const { return m_OffscreenCameras; }
    int32_t GetCurrentCameraID() const { return m_CurrentCameraID; }
    void SetCurrentCameraID(int32_t id) { m_CurrentCameraID = id; }
    bool IsRendering() const { return m_IsRendering; }
    void SetRendering(bool rendering) { m_IsRendering = rendering; }
    const dynamic_array<int32_t>& GetPendingAdditions() const { return m_PendingAdditions; }
    const dynamic_array<int32_t>& GetPendingRemovals() const { return m_PendingRemovals; }

private:
    int32_t m_CurrentCameraID = 0;
    SortedCameraList m_OnscreenCameras;
    SortedCameraList m_OffscreenCameras;
    dynamic_array<int32_t> m_PendingAdditions{ MemLabelId::Manager };
    dynamic_array<int32_t> m_PendingRemovals{ MemLabelId::Manager };
    bool m_IsRendering = false;
};

// The manager is created at start-up by the graphics settings' class start-up
// and destroyed at shutdown; null outside that time.
void CreateCameraManager();
void DestroyCameraManager();
CameraManager* GetCameraManagerPtr();
