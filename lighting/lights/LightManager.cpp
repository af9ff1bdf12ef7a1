#include "lighting/lights/LightManager.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/lights/Light.h"
#include "rendering/camera/lighting/LightClassification.h"
#include "rendering/context/LightCullingTypes.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformChangeDispatch.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
    // Position, rotation and scale changes.
    constexpr uint32_t kTransformChangeKinds = 7;

    LightManager* g_LightManager = nullptr;

    AutoInitializeAndCleanup g_LightManagerRecord([](void*) { InitializeLightManager(); },
                                                  [](void*) { CleanupLightManager(); }, -1);

    TransformAccess GetLightTransformAccess(Light& light)
    {
        return light.GetGameObjectPtr()->GetTransform()->GetTransformAccess();
    }

    // A GameObject may carry several lights, and all registered ones share its transform's interest bit.
    template<class Function>
    void ForEachRegisteredLight(const GameObject& gameObject, Function function)
    {
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            Zeroza::Component* component = gameObject.ComponentAt(i);
            if (component != nullptr && component->Is<Light>() && static_cast<Light*>(component)->GetManagerNode().IsInList())
                function(*static_cast<Light*>(component));
        }
    }
}

LightManager* GetLightManager()
{
    return g_LightManager;
}

void InitializeLightManager()
{
    if (g_LightManager == nullptr)
        g_LightManager = VISTREL_NEW(LightManager, MemLabelId::Renderer)();
}

void CleanupLightManager()
{
    VISTREL_DELETE(g_LightManager, MemLabelId::Renderer);
    g_LightManager = nullptr;
}

bool IsLightFullyBaked(const Light& light)
{
    const SharedLightData& data = light.GetSharedData();
    return IsLightFullyBaked(data.m_Type, data.GetBakingRecord());
}

LightManager::LightManager()
    : m_RealtimeLights(MemLabelId::HashMap)
    , m_Listeners(MemLabelId::Renderer)
    , m_TransformSystem(GetTransformChangeDispatch().RegisterSystem("LightManager::kSystemTRS", kTransformChangeKinds))
{
}

LightManager::~LightManager()
{
    // Lights still registered are left as they are; only the links to this head go.
    m_Lights.Clear();
    GetTransformChangeDispatch().UnregisterSystem(m_TransformSystem);
}

void LightManager::AddLight(Light& light)
{
    m_Lights.PushBack(light.GetManagerNode());
    if (!IsLightFullyBaked(light))
        m_RealtimeLights.insert_unique(&light);
    const TransformAccess access = GetLightTransformAccess(light);
    SetTransformSystemInterest(*access.hierarchy, access.index, m_TransformSystem, true);
    for (LightListener* listener : m_Listeners)
        listener->OnLightAdded(light);
}

void LightManager::RemoveLight(Light& light)
{
    light.GetManagerNode().Unlink();
    m_RealtimeLights.erase(&light);
    bool anotherLightFollows = false;
    ForEachRegisteredLight(*light.GetGameObjectPtr(), [&](Light&) { anotherLightFollows = true; });
    if (!anotherLightFollows)
    {
        const TransformAccess access = GetLightTransformAccess(light);
        SetTransformSystemInterest(*access.hierarchy, access.index, m_TransformSystem, false);
    }
    for (LightListener* listener : m_Listeners)
        listener->OnLightRemoved(light);
}

void LightManager::NotifyLightChanged(Light& light)
{
    UpdateRealtimeMembership(light);
    for (LightListener* listener : m_Listeners)
        listener->OnLightChanged(light);
}

void LightManager::UpdateRealtimeMembership(Light& light)
{
    if (!light.GetManagerNode().IsInList())
        return;
    if (IsLightFullyBaked(light))
        m_RealtimeLights.erase(&light);
    else
        m_RealtimeLights.insert_unique(&light);
}

bool LightManager::IsRealtime(const Light& light)
{
    return m_RealtimeLights.find(&light) != m_RealtimeLights.end();
}

bool LightManager::IsLightTransformUpToDate(Light& light) const
{
    if (!light.GetManagerNode().IsInList())
        return false;
    const TransformAccess access = GetLightTransformAccess(light);
    return (access.hierarchy->GetChangedMask(access.index) & (uint64_t(1) << m_TransformSystem)) == 0;
}

void LightManager::ProcessLightTransformChanges()
{
    dynamic_array<TransformAccess> changed(MemLabelId::TempAlloc);
    GetTransformChangeDispatch().GetChangedTransforms(m_TransformSystem, changed);
    for (const TransformAccess& access : changed)
    {
        Transform* transform = access.hierarchy->GetTransform(access.index);
        if (GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr)
            ForEachRegisteredLight(*gameObject, [](Light& light) { light.TransformChanged(); });
    }
}

void LightManager::AddListener(LightListener& listener)
{
    if (std::find(m_Listeners.begin(), m_Listeners.end(), &listener) != m_Listeners.end())
        return;
    m_Listeners.push_back(&listener);
    for (ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
        listener.OnLightAdded(Light::FromManagerNode(*node));
}

void LightManager::RemoveListener(LightListener& listener)
{
    LightListener** found = std::find(m_Listeners.begin(), m_Listeners.end(), &listener);
    if (found == m_Listeners.end())
        return;
    for (ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
        listener.OnLightRemoved(Light::FromManagerNode(*node));
    m_Listeners.erase(found);
}

int32_t LightManager::CountLights() const
{
    int32_t count = 0;
    for (const ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
        ++count;
    return count;
}
