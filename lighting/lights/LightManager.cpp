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
    TellListeners(&LightListener::OnLightAdded, light);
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
    TellListeners(&LightListener::OnLightRemoved, light);
}

void LightManager::NotifyLightChanged(Light& light)
{
    UpdateRealtimeMembership(light);
    TellListeners(&LightListener::OnLightChanged, light);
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

// A listener being told of every registered light as added (joining) or as
// removed (leaving), and the lights it is still to be told of.
struct LightManager::ListenerReplay
{
    LightListener* listener;
    bool joining;
    ListenerReplay* outer;
    // Instance ids, sorted: a light destroyed meanwhile is never looked at.
    dynamic_array<int32_t> pending{ MemLabelId::TempAlloc };

    bool IsPending(const Light& light) const { return std::binary_search(pending.begin(), pending.end(), light.GetInstanceID()); }
    bool TakePending(const Light& light)
    {
        int32_t* found = std::lower_bound(pending.begin(), pending.end(), light.GetInstanceID());
        if (found == pending.end() || *found != light.GetInstanceID())
            return false;
        pending.erase(found);
        return true;
    }
    // Whether the listener has heard the light added and not yet removed.
    bool Knows(const Light& light) const { return IsPending(light) != joining; }
};

bool LightManager::IsListening(const LightListener& listener) const
{
    return std::find(m_Listeners.begin(), m_Listeners.end(), &listener) != m_Listeners.end();
}

LightManager::ListenerReplay* LightManager::FindReplay(const LightListener& listener) const
{
    for (ListenerReplay* replay = m_Replays; replay != nullptr; replay = replay->outer)
    {
        if (replay->listener == &listener)
            return replay;
    }
    return nullptr;
}

void LightManager::TellListeners(ListenerEvent event, Light& light)
{
    if (m_Listeners.empty())
        return;
    // Listeners added meanwhile heard of the light in their replay; those removed hear nothing more.
    dynamic_array<LightListener*> present(MemLabelId::TempAlloc);
    present.assign(m_Listeners.begin(), m_Listeners.end());
    for (LightListener* listener : present)
    {
        if (!IsListening(*listener))
            continue;
        if (ListenerReplay* replay = FindReplay(*listener))
        {
            const bool pending = event == &LightListener::OnLightRemoved ? replay->TakePending(light) : replay->IsPending(light);
            // Joining, it hears nothing yet of a light still to come; leaving, nothing of one it was told went.
            if (pending == replay->joining)
                continue;
        }
        (listener->*event)(light);
    }
}

void LightManager::ReplayLights(LightListener& listener, ListenerEvent event)
{
    const bool joining = event == &LightListener::OnLightAdded;
    const ListenerReplay* outer = FindReplay(listener);
    ListenerReplay replay{ &listener, joining, m_Replays };
    for (ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
    {
        const Light& light = Light::FromManagerNode(*node);
        if (joining || outer == nullptr || outer->Knows(light))
            replay.pending.push_back(light.GetInstanceID());
    }
    std::sort(replay.pending.begin(), replay.pending.end());
    m_Replays = &replay;
    // In place: the cursor steps past lights that leave the list during a call.
    ListCursorScope cursor(m_Lights);
    while (ListNode* node = cursor.Advance(m_Lights))
    {
        if (!IsListening(listener))
            break;
        Light& light = Light::FromManagerNode(*node);
        if (replay.TakePending(light))
            (listener.*event)(light);
    }
    m_Replays = replay.outer;
}

void LightManager::AddListener(LightListener& listener)
{
    if (IsListening(listener))
        return;
    m_Listeners.push_back(&listener);
    ReplayLights(listener, &LightListener::OnLightAdded);
}

void LightManager::RemoveListener(LightListener& listener)
{
    if (!IsListening(listener))
        return;
    ReplayLights(listener, &LightListener::OnLightRemoved);
    // Looked up again: a callback may have removed it, or listeners before it.
    LightListener** found = std::find(m_Listeners.begin(), m_Listeners.end(), &listener);
    if (found != m_Listeners.end())
        m_Listeners.erase(found);
}

int32_t LightManager::CountLights() const
{
    int32_t count = 0;
    for (const ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
        ++count;
    return count;
}
