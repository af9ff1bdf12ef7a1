#include "rendering/renderers/LODGroupManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/renderers/LODFadeTags.h"
#include "scripting/playerloop/TimeSinceStartup.h"

namespace
{
    LODGroupManager* s_MainManager = nullptr;

    // A second request within this many seconds does not advance fades.
    constexpr double kSameInstant = 0.001;

    void ApplyLODSettings(float lodBias, int32_t maximumLODLevel)
    {
        if (s_MainManager == nullptr)
            return;
        s_MainManager->SetLODBias(lodBias);
        s_MainManager->SetMaximumLODLevel(maximumLODLevel);
    }

    AutoInitializeAndCleanup s_ManagerLifetime(
        [](void*) {
            if (s_MainManager == nullptr)
                s_MainManager = VISTREL_NEW(LODGroupManager, MemLabelIdentifier::Renderer)(0);
            GetQualitySettingsHooks().applyLODSettings = &ApplyLODSettings;
        },
        [](void*) {
            GetQualitySettingsHooks().applyLODSettings = nullptr;
            VISTREL_DELETE(s_MainManager, MemLabelIdentifier::Renderer);
            s_MainManager = nullptr;
        },
        0);
}

LODGroupManager* GetLODGroupManager() { return s_MainManager; }

LODGroupManager::LODGroupManager(uint32_t managerIndex)
    : m_ManagerIndex(managerIndex)
    , m_Records(MemLabelIdentifier::Renderer)
    , m_CameraStates(MemLabelIdentifier::Renderer)
{
    m_Records.emplace_back();
}

LODGroupManager::~LODGroupManager()
{
    for (LODCameraState* state : m_CameraStates)
        VISTREL_DELETE(state, MemLabelIdentifier::Renderer);
}

uint32_t LODGroupManager::GetManagerCount()
{
    // Only the main manager: no culling extension adds others in this player.
    return s_MainManager != nullptr ? 1u : 0u;
}

uint32_t LODGroupManager::AddGroupRecord()
{
    m_Records.emplace_back();
    for (LODCameraState* state : m_CameraStates)
    {
        state->activeMasks.resize_initialized(m_Records.size(), 0);
        state->fadeValues.resize_initialized(m_Records.size(), 0.0f);
    }
    return static_cast<uint32_t>(m_Records.size()) - 1;
}

LODCameraState& LODGroupManager::FindOrCreateCameraState(int32_t cameraInstanceID)
{
    // Kept in id order: every cull of every camera looks its state up.
    LODCameraState** position = std::lower_bound(m_CameraStates.begin(), m_CameraStates.end(), cameraInstanceID,
                                                 [](const LODCameraState* state, int32_t id) { return state->cameraInstanceID < id; });
    if (position != m_CameraStates.end() && (*position)->cameraInstanceID == cameraInstanceID)
        return **position;
    LODCameraState* state = VISTREL_NEW(LODCameraState, MemLabelIdentifier::Renderer)();
    state->cameraInstanceID = cameraInstanceID;
    state->activeMasks.resize_initialized(m_Records.size(), 0);
    state->fadeValues.resize_initialized(m_Records.size(), 0.0f);
    m_CameraStates.insert(position, state);
    return *state;
}

LODCameraResult LODGroupManager::ComputeCameraLODs(int32_t cameraInstanceID, const LODParameters& parameters, float deltaTime)
{
    return ComputeCameraLODsAt(cameraInstanceID, parameters, deltaTime, GetTimeSinceStartup());
}

LODCameraResult LODGroupManager::ComputeCameraLODsAt(int32_t cameraInstanceID, const LODParameters& parameters, float deltaTime,
                                                     double now)
{
    LODCameraState& state = FindOrCreateCameraState(cameraInstanceID);
    const double sinceLast = now - state.lastUpdateTime;
    if (!(sinceLast >= 0.0 && sinceLast <= kSameInstant))
    {
        state.lastUpdateTime = now;
        float scale = parameters.isOrthographic != 0
                          ? 2.0f * parameters.orthoSize
                          : 2.0f * std::tan(parameters.fieldOfView * 0.5f * 3.14159265358979f / 180.0f);
        // A damaged settings file's bias of 0 or NaN would cull every group and a negative one pin all
        // to their first level: such a bias counts as the default 1.
        scale /= m_LODBias > 0 ? m_LODBias : 1.0f;
        const float fadeStep = deltaTime / m_CrossFadeTime;
        // A negative maximum level hides nothing, as the level walk starts at 0 for it too.
        const uint32_t firstBit = 1u << std::clamp(m_MaximumLODLevel, 0, 7);
        for (size_t i = 1; i < m_Records.size(); ++i)
        {
            const LODGroupRecord& record = m_Records[i];
            float distance = scale;
            if (parameters.isOrthographic == 0)
            {
                const Vector3f d = record.worldReferencePoint - parameters.cameraPosition;
                distance *= std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            }
            SelectLevel(record, distance, firstBit, fadeStep, state.activeMasks[i], state.fadeValues[i]);
        }
    }
    // Written so that a time of NaN is taken too: such a state expires at the next sweep.
    if (!(state.lastUpdateTime >= m_OldestUpdateTime))
        m_OldestUpdateTime = state.lastUpdateTime;
    return LODCameraResult{ state.activeMasks.data(), state.fadeValues.data(), static_cast<uint32_t>(state.activeMasks.size()) };
}

void LODGroupManager::RemoveExpiredCameraStates()
{
    RemoveExpiredCameraStatesAt(GetTimeSinceStartup());
}

void LODGroupManager::RemoveExpiredCameraStatesAt(double now)
{
    // Called after every camera's cull: while even the oldest update is recent, no state can have expired.
    if (now - m_OldestUpdateTime <= m_CrossFadeTime)
        return;
    double oldest = std::numeric_limits<double>::infinity();
    size_t kept = 0;
    for (LODCameraState* state : m_CameraStates)
    {
        if (now - state->lastUpdateTime <= m_CrossFadeTime)
        {
            oldest = std::min(oldest, state->lastUpdateTime);
            m_CameraStates[kept++] = state;
            continue;
        }
        VISTREL_DELETE(state, MemLabelIdentifier::Renderer);
    }
    m_CameraStates.resize_uninitialized(kept);
    m_OldestUpdateTime = oldest;
}

void LODGroupManager::RemoveCameraState(int32_t cameraInstanceID)
{
    for (size_t i = 0; i < m_CameraStates.size(); ++i)
    {
        if (m_CameraStates[i]->cameraInstanceID != cameraInstanceID)
            continue;
        VISTREL_DELETE(m_CameraStates[i], MemLabelIdentifier::Renderer);
        m_CameraStates.erase(m_CameraStates.begin() + i);
        return;
    }
}

void LODGroupManager::UpdateChangedGroups()
{
    // No LOD group component exists in this player, so no transform carries a group to follow.
}

void LODGroupData::RemoveRenderer(Renderer& renderer)
{
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        if (renderers[i] != &renderer)
            continue;
        renderers[i] = renderers.back();
        renderers.pop_back();
        return;
    }
}
