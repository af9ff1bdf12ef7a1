#pragma once

#include <cstdint>
#include <limits>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

class GameObject;
class Renderer;
struct LODParameters;

// What a LOD group supplies about itself.
struct LODGroupData
{
    enum FadeMode : int32_t
    {
        kFadeNone = 0,
        kFadeCrossFade = 1,
        kFadeByLevelRange = 2,
    };

    struct Level
    {
        float screenRelativeHeight = 0;
        float fadeTransitionWidth = 0;
        dynamic_array<int32_t> rendererIDs;
    };

    GameObject* gameObject = nullptr;
    Vector3f localReferencePoint{ 0, 0, 0 };
    float size = 1;
    int32_t fadeMode = kFadeNone;
    bool animateCrossFading = false;
    bool lastLevelIsBillboard = false;
    dynamic_array<Level> levels;
    uint32_t managerRecordIndex = 0;
    dynamic_array<Renderer*> renderers;

    void RemoveRenderer(Renderer& renderer);
    // Bit i of the mask is set for every level listing the renderer.
    void GetRendererLODInfo(const Renderer& renderer, uint32_t& groupIndex, uint8_t& mask) const;
};

// One LOD group as the per-camera computation reads it.
struct LODGroupRecord
{
    static constexpr uint32_t kMaxLevels = 8;

    Vector3f worldReferencePoint{ 0, 0, 0 };
    float worldSize = 0;
    float cullingDistance = 0;
    uint32_t levelCount = 0;
    float levelDistances[kMaxLevels] = {};
    // 0 none, > 0 fade width, -0.0 fade by range, or an animated tag (see LODFadeTags).
    float levelFades[kMaxLevels] = {};
    LODGroupData* group = nullptr;
    uint8_t forcedLODMask = 0;
};

// Per camera: the active level mask and the fade of every record.
struct LODCameraState
{
    int32_t cameraInstanceID = 0;
    double lastUpdateTime = -1.0;
    dynamic_array<uint8_t> activeMasks;
    dynamic_array<float> fadeValues;
};

// A camera's results from one manager.
struct LODCameraResult
{
    const uint8_t* activeMasks = nullptr;
    const float* fadeValues = nullptr;
    uint32_t recordCount = 0;
};

// Chooses per camera which LOD level of each group shows and how far its
// cross-fade has gone. Record 0 is reserved and stays zero.
class LODGroupManager
{
public:
    static constexpr float kDefaultCrossFadeTime = 0.5f;

    explicit LODGroupManager(uint32_t managerIndex);
    ~LODGroupManager();
    LODGroupManager(const LODGroupManager&) = delete;
    LODGroupManager& operator=(const LODGroupManager&) = delete;

    static uint32_t GetManagerCount();

    LODCameraResult ComputeCameraLODs(int32_t cameraInstanceID, const LODParameters& parameters, float deltaTime);
    // As above at a given time (seconds since start-up).
    LODCameraResult ComputeCameraLODsAt(int32_t cameraInstanceID, const LODParameters& parameters, float deltaTime, double now);
    void RemoveExpiredCameraStates();
    void RemoveExpiredCameraStatesAt(double now);
    void RemoveCameraState(int32_t cameraInstanceID);
    void UpdateGroupRecord(uint32_t recordIndex, LODGroupData& group, const Vector3f& worldReferencePoint, float worldSize);
    void UpdateChangedGroups();

    // Appends a record for a group and grows every camera state to match; returns its index.
    uint32_t AddGroupRecord();
    LODGroupRecord& GetRecord(uint32_t index) { return m_Records[index]; }
    uint32_t GetRecordCount() const { return static_cast<uint32_t>(m_Records.size()); }
    uint32_t GetManagerIndex() const { return m_ManagerIndex; }
    int32_t GetCameraStateCount() const { return static_cast<int32_t>(m_CameraStates.size()); }

    float GetLODBias() const { return m_LODBias; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    int32_t GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    void SetMaximumLODLevel(int32_t level) { m_MaximumLODLevel = level; }
    float GetCrossFadeTime() const { return m_CrossFadeTime; }

private:
    LODCameraState& FindOrCreateCameraState(int32_t cameraInstanceID);
    void SelectLevel(const LODGroupRecord& record, float relativeDistance, uint32_t firstBit, float fadeStep, uint8_t& mask,
                     float& fade) const;

    uint32_t m_ManagerIndex;
    dynamic_array<LODGroupRecord> m_Records;
    float m_LODBias = 1.0f;
    int32_t m_MaximumLODLevel = 0;
    float m_CrossFadeTime = kDefaultCrossFadeTime;
    dynamic_array<LODCameraState*> m_CameraStates; // by camera id
    // No camera state was updated earlier than this.
    double m_OldestUpdateTime = std::numeric_limits<double>::infinity();
};

// The main manager; null before start-up and after shutdown.
LODGroupManager* GetLODGroupManager();

// The LOD fade word of a render node from the renderer's LOD mask, the group's
// active mask and its fade.
uint32_t PackLODFade(uint8_t rendererMask, uint8_t activeMask, float fade);
