/*
 * Keeps the ids of the participating cameras in two lists, one for cameras with a target texture
 * and one for the rest, and owns the single manager instance. Outside rendering, AddCamera and
 * RemoveCamera edit the lists at once; while m_IsRendering is set they only queue, and
 * ApplyPendingChanges later replays the queues through the same two methods. Edits keep or clear a
 * sorted flag, and the depth order is restored by Sort when someone needs it. Cameras are held by
 * id and resolved at each use.
 */
#include "rendering/camera/CameraManager.h"

#include <algorithm>
#include <cmath>

#include "core/memory/MemoryManager.h"
#include "rendering/camera/Camera.h"
#include "scripting/scripts/ScriptComponentHooks.h"

namespace
{
    CameraManager* s_CameraManager = nullptr;

    Camera* ResolveCamera(int32_t id)
    {
        return dynamic_instanceID_cast<Camera>(id);
    }

    float DepthOf(int32_t id)
    {
        Camera* camera = ResolveCamera(id);
        return camera != nullptr ? camera->GetDepth() : 0.0f;
    }

    // NaN depths go after every number, so that the sort has a strict weak
    // ordering and numbers keep their order among themselves.
    bool DepthBefore(float a, float b)
    {
        return std::isnan(a) ? false : std::isnan(b) || a < b;
    }

    bool CompareCameraDepth(int32_t a, int32_t b)
    {
        return DepthBefore(DepthOf(a), DepthOf(b));
    }

    ListHead* RenderObjectList()
    {
        return &s_CameraManager->GetRenderObjectCallbacks();
    }
}

void SortedCameraList::Sort()
{
    if (sorted)
        return;
    std::sort(ids.begin(), ids.end(), CompareCameraDepth);
    // Sorting moved the ids, and Remove finds its entry through these slots, so each one is
    // rewritten.
    for (size_t index = 0; index < ids.size(); ++index)
        slots[ids[index]] = index;
    sorted = true;
}

void SortedCameraList::Add(Camera* camera)
{
    const int32_t id = camera != nullptr ? camera->GetInstanceID() : 0;
    if (!slots.emplace(id, ids.size()).second)
        return;
    ids.push_back(id);
    // In a sorted list only the old last entry needs comparing: after depths 0 and 5, a camera of
    // depth 3 clears the flag and one of depth 5 keeps it.
    if (sorted && ids.size() >= 2 && CompareCameraDepth(id, ids[ids.size() - 2]))
        sorted = false;
}

void SortedCameraList::Remove(int32_t id)
{
    const auto found = slots.find(id);
    if (found == slots.end())
        return;
    const size_t index = found->second;
    slots.erase(found);
    if (ids.size() <= 2)
        sorted = true;
    else if (index + 1 != ids.size() && sorted)
        sorted = !CompareCameraDepth(ids[index + 1], ids.back());
    if (index + 1 != ids.size())
    {
        ids[index] = ids.back();
        slots[ids[index]] = index;
    }
    ids.pop_back();
}

void PendingCameraIds::Push(int32_t id)
{
    if (slots.emplace(id, ids.size()).second)
        ids.push_back(id);
}

void PendingCameraIds::Erase(int32_t id)
{
    const auto found = slots.find(id);
    if (found == slots.end())
        return;
    const size_t index = found->second;
    slots.erase(found);
    if (index + 1 != ids.size())
    {
        ids[index] = ids.back();
        slots[ids[index]] = index;
    }
    ids.pop_back();
}

void CameraManager::AddCamera(Camera& camera)
{
    const int32_t id = camera.GetInstanceID();
    if (m_IsRendering)
    {
        // The latest request wins: a camera that leaves and rejoins within one frame is left with
        // the join alone, and no id waits in both queues.
        m_PendingRemovals.Erase(id);
        m_PendingAdditions.Push(id);
        return;
    }
    m_PendingAdditions.Erase(id);
    m_PendingRemovals.Erase(id);
    // Leaving both lists first lets a camera whose target texture was set or cleared change lists,
    // and gives a camera added again a place by its present depth.
    m_OnscreenCameras.Remove(id);
    m_OffscreenCameras.Remove(id);
    if (camera.GetTargetTexture() != nullptr)
        m_OffscreenCameras.Add(&camera);
    else
        m_OnscreenCameras.Add(&camera);
}

void CameraManager::RemoveCamera(Camera& camera)
{
    const int32_t id = camera.GetInstanceID();
    m_PendingAdditions.Erase(id);
    m_PendingRemovals.Erase(id);
    if (m_IsRendering)
    {
        m_PendingRemovals.Push(id);
        return;
    }
    m_OnscreenCameras.Remove(id);
    m_OffscreenCameras.Remove(id);
    // A leaving current camera hands over to the on-screen camera of lowest depth, or to none.
    // During rendering this waits until the queued leave is applied.
    if (m_CurrentCameraID != 0 && ResolveCamera(m_CurrentCameraID) == &camera)
    {
        m_OnscreenCameras.Sort();
        m_CurrentCameraID = m_OnscreenCameras.ids.empty() ? 0 : m_OnscreenCameras.ids[0];
    }
}

// Call only with m_IsRendering cleared, as RenderStacks does. Otherwise the calls below would
// queue each id again and the loop would never end.
void CameraManager::ApplyPendingChanges()
{
    // A camera's depth may have changed while its join or leave waited, and it
    // kept its old place: the order of both lists is no longer known.
    if (!m_PendingRemovals.ids.empty() || !m_PendingAdditions.ids.empty())
    {
        m_OnscreenCameras.sorted = false;
        m_OffscreenCameras.sorted = false;
    }
    for (PendingCameraIds* pending : { &m_PendingRemovals, &m_PendingAdditions })
    {
        const bool removals = pending == &m_PendingRemovals;
        while (!pending->ids.empty())
        {
            const int32_t id = pending->ids.back();
            // Both calls take the id out of the pending arrays.
            if (Camera* camera = ResolveCamera(id))
            {
                if (removals)
                    RemoveCamera(*camera);
                else
                    AddCamera(*camera);
                continue;
            }
            // A camera destroyed while queued leaves no dead id in the lists either.
            m_PendingAdditions.Erase(id);
            m_PendingRemovals.Erase(id);
            m_OnscreenCameras.Remove(id);
            m_OffscreenCameras.Remove(id);
            // A script may have made it current before destroying it mid-frame:
            // "current" moves on as it does for a camera that leaves outside a frame.
            if (id == m_CurrentCameraID)
            {
                m_OnscreenCameras.Sort();
                m_CurrentCameraID = m_OnscreenCameras.ids.empty() ? 0 : m_OnscreenCameras.ids[0];
            }
        }
    }
}

Camera* CameraManager::GetCurrentCamera() const
{
    return m_CurrentCameraID != 0 ? ResolveCamera(m_CurrentCameraID) : nullptr;
}

// During rendering this still counts queued leaves and does not yet count queued joins.
int32_t CameraManager::GetAllCamerasCount() const
{
    return static_cast<int32_t>(m_OnscreenCameras.ids.size() + m_OffscreenCameras.ids.size());
}

int32_t CameraManager::GetAllCameras(dynamic_array<int32_t>& ids)
{
    m_OnscreenCameras.Sort();
    m_OffscreenCameras.Sort();
    ids.clear();
    for (const SortedCameraList* list : { &m_OnscreenCameras, &m_OffscreenCameras })
    {
        for (int32_t id : list->ids)
            ids.push_back(id);
    }
    return static_cast<int32_t>(ids.size());
}

void CreateCameraManager()
{
    if (s_CameraManager == nullptr)
    {
        s_CameraManager = VISTREL_NEW(CameraManager, MemLabelId::Renderer)();
        GetScriptComponentHooks().renderObjectList = &RenderObjectList;
    }
}

void DestroyCameraManager()
{
    if (s_CameraManager == nullptr)
        return;
    // The hook goes first because RenderObjectList dereferences the manager without a null check.
    GetScriptComponentHooks().renderObjectList = nullptr;
    VISTREL_DELETE(s_CameraManager, MemLabelId::Renderer);
    s_CameraManager = nullptr;
}

CameraManager* GetCameraManagerPtr()
{
    return s_CameraManager;
}
