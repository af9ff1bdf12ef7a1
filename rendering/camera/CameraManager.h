#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/strings/DynamicArray.h"
#include "core/utilities/Hash128.h"
#include "objects/types/LinkedList.h"

class Camera;
class CameraStackRenderingState;
struct CameraStack;

// Camera instance ids in render order (ascending depth), sorted lazily.
// Each id is listed once; adding a listed one changes nothing.
struct SortedCameraList
{
    dynamic_array<int32_t> ids{ MemLabelId::Manager };
    bool sorted = false;

    void Sort();
    void Add(Camera* camera);
    void Remove(int32_t id);

private:
    // Where each id sits in `ids`: a join or leave costs no walk of a list of many cameras.
    std::unordered_map<int32_t, size_t> slots;
};

// Camera ids queued while the manager renders, each once; an id is found by
// its slot, so a queue of every camera costs no walk per camera.
struct PendingCameraIds
{
    dynamic_array<int32_t> ids{ MemLabelId::Manager };

    void Push(int32_t id);
    // The last entry moves into the slot of the one that goes.
    void Erase(int32_t id);

private:
    std::unordered_map<int32_t, size_t> slots;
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

    // Runs the queued leaves, then the queued joins; ids that no longer
    // resolve are dropped.
    void ApplyPendingChanges();

    // Once a frame: the cameras that render into textures, then per display
    // the cameras of that display. Hooks run around a camera's image effects.
    using ImageEffectsHook = void (*)(Camera& camera);
    void RenderCameras();
    void RenderDisplayCameras(int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook);
    // True when a pipeline asset is active and it received the on-screen
    // cameras of `display` (-1: every display).
    bool RenderCamerasWithScriptableRenderPipeline(int32_t display);
    // Lets an active pipeline initialise itself before anything draws with materials.
    void InitializeRenderPipeline();
    // Notifies managed code when the type of the active pipeline asset changed.
    void CheckRenderPipelineTypeChange();

    // Scripts with OnRenderObject, called after each camera in join order.
    ListHead& GetRenderObjectCallbacks() { return m_RenderObjectCallbacks; }
    void InvokeOnRenderObjectCallbacks();

    // Player-loop services.
    bool AnyCameraNeedsMotionVectors();
    void StorePreviousViewProjectionMatrices();
    void FinishFrame();
    void ResetImplicitAspects();

    Camera* GetCurrentCamera() const;
    CameraStackRenderingState* GetCurrentStackState() const { return m_CurrentStackState; }
    void SetCurrentStackState(CameraStackRenderingState* state) { m_CurrentStackState = state; }

    const SortedCameraList& GetOnscreenCameras() const { return m_OnscreenCameras; }
    const SortedCameraList& GetOffscreenCameras() const { return m_OffscreenCameras; }
    int32_t GetCurrentCameraID() const { return m_CurrentCameraID; }
    void SetCurrentCameraID(int32_t id) { m_CurrentCameraID = id; }
    bool IsRendering() const { return m_IsRendering; }
    void SetRendering(bool rendering) { m_IsRendering = rendering; }
    const dynamic_array<int32_t>& GetPendingAdditions() const { return m_PendingAdditions.ids; }
    const dynamic_array<int32_t>& GetPendingRemovals() const { return m_PendingRemovals.ids; }

private:
    void RenderStacks(SortedCameraList& list, int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook);
    void RenderStack(const CameraStack& stack, bool isLastStack, int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook);
    void RenderCamera(int32_t id, int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook);

    int32_t m_CurrentCameraID = 0;
    CameraStackRenderingState* m_CurrentStackState = nullptr;
    SortedCameraList m_OnscreenCameras;
    SortedCameraList m_OffscreenCameras;
    PendingCameraIds m_PendingAdditions;
    PendingCameraIds m_PendingRemovals;
    bool m_IsRendering = false;
    // Cameras the last texture cameras' pass drew or handed to the pipeline: one
    // that went to the screen there is not drawn again that frame.
    std::unordered_set<int32_t> m_DrawnByTexturePass;
    ListHead m_RenderObjectCallbacks;
};

// The frame's camera work for the player: RenderCameras, then
// RenderDisplayCameras for every display; nothing without a manager.
void RenderPlayerFrameCameras();
// Renderers added or removed since the last camera join the scene now.
void PrepareRendererSceneForCamera();
// The per-instance data the camera's intermediate renderers left in the frame's cache goes.
void ClearCameraIntermediateRenderers(int32_t cameraID);
// The managed type of the active pipeline asset; zero without one.
Hash128 GetRenderPipelineAssetTypeHash();
void RegisterCameraManagerPlayerLoopSteps();

// The manager is created at start-up by the graphics settings' class start-up
// and destroyed at shutdown; null outside that time.
void CreateCameraManager();
void DestroyCameraManager();
CameraManager* GetCameraManagerPtr();
