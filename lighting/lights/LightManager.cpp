#include "lighting/lights/LightManager.h"

#include <algorithm>
#include <functional>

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
    , m_Told(MemLabelId::Renderer)
    , m_Leaving(MemLabelId::Renderer)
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
    // Without a bit of its own (other systems took all of them) no change is recorded.
    if (m_TransformSystem < 0)
        return true;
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

// A light being told of: a callback that destroys it ends the telling.
struct LightManager::LightWatch
{
    Light* light;
    LightWatch* outer;
    // Those told meanwhile that it went, and not since that it came back: no change of it is news to them.
    dynamic_array<const LightListener*> toldRemoved{ MemLabelId::TempAlloc };

    bool ToldRemoved(const LightListener& listener) const
    {
        return std::find(toldRemoved.begin(), toldRemoved.end(), &listener) != toldRemoved.end();
    }
};

bool LightManager::ToldBefore(const ToldLight& a, const ToldLight& b)
{
    const std::less<const void*> before;
    if (a.listener != b.listener)
        return before(a.listener, b.listener);
    return before(a.light, b.light);
}

bool LightManager::IsListening(const LightListener& listener) const
{
    return std::find(m_Listeners.begin(), m_Listeners.end(), &listener) != m_Listeners.end();
}

bool LightManager::IsLeaving(const LightListener& listener) const
{
    return std::find(m_Leaving.begin(), m_Leaving.end(), &listener) != m_Leaving.end();
}

bool LightManager::WasTold(LightListener& listener, Light& light) const
{
    const ToldLight key{ &listener, &light };
    return std::binary_search(m_Told.begin(), m_Told.end(), key, ToldBefore);
}

void LightManager::SetTold(LightListener& listener, Light& light, bool told)
{
    const ToldLight key{ &listener, &light };
    ToldLight* place = std::lower_bound(m_Told.begin(), m_Told.end(), key, ToldBefore);
    const bool found = place != m_Told.end() && place->listener == &listener && place->light == &light;
    if (told && !found)
        m_Told.insert(place, key);
    else if (!told && found)
        m_Told.erase(place);
    else
        return;
    for (LightWatch* watch = m_Watches; watch != nullptr; watch = watch->outer)
    {
        if (watch->light != &light)
            continue;
        const LightListener** heard = std::find(watch->toldRemoved.begin(), watch->toldRemoved.end(), &listener);
        if (!told && heard == watch->toldRemoved.end())
            watch->toldRemoved.push_back(&listener);
        else if (told && heard != watch->toldRemoved.end())
            watch->toldRemoved.erase(heard);
    }
}

Light* LightManager::FirstToldLight(LightListener& listener) const
{
    const ToldLight key{ &listener, nullptr };
    const ToldLight* first = std::lower_bound(m_Told.begin(), m_Told.end(), key, ToldBefore);
    return first != m_Told.end() && first->listener == &listener ? first->light : nullptr;
}

void LightManager::TellListeners(ListenerEvent event, Light& light)
{
    if (m_Listeners.empty())
        return;
    // Listeners added meanwhile heard of the light as they joined; those removed hear nothing more.
    dynamic_array<LightListener*> present(MemLabelId::TempAlloc);
    present.assign(m_Listeners.begin(), m_Listeners.end());
    LightWatch watch{ &light, m_Watches };
    m_Watches = &watch;
    for (LightListener* listener : present)
    {
        if (watch.light == nullptr)
            break;
        if (!IsListening(*listener))
            continue;
        // What a listener heard is what it was told, whatever callbacks did to the light in between:
        // one disabled before its turn is no news to it, one enabled again takes nothing back.
        const bool registered = light.GetManagerNode().IsInList();
        const bool told = WasTold(*listener, light);
        if (event == &LightListener::OnLightAdded)
        {
            if (!registered || told || IsLeaving(*listener))
                continue;
            SetTold(*listener, light, true);
        }
        else if (event == &LightListener::OnLightRemoved)
        {
            if (registered || !told)
                continue;
            SetTold(*listener, light, false);
        }
        else if (!told && (registered || IsLeaving(*listener) || watch.ToldRemoved(*listener)))
            continue;
        (listener->*event)(light);
    }
    m_Watches = watch.outer;
}

void LightManager::AddListener(LightListener& listener)
{
    if (IsListening(listener))
        return;
    m_Listeners.push_back(&listener);
    // In place: the cursor steps past lights that leave the list during a call.
    ListCursorScope cursor(m_Lights);
    while (ListNode* node = cursor.Advance(m_Lights))
    {
        if (!IsListening(listener))
            break;
        // Lights enabled meanwhile were told of as they came.
        Light& light = Light::FromManagerNode(*node);
        if (WasTold(listener, light))
            continue;
        SetTold(listener, light, true);
        listener.OnLightAdded(light);
    }
}

void LightManager::RemoveListener(LightListener& listener)
{
    if (!IsListening(listener))
        return;
    const bool alreadyLeaving = IsLeaving(listener);
    if (!alreadyLeaving)
        m_Leaving.push_back(&listener);
    ListCursorScope cursor(m_Lights);
    while (ListNode* node = cursor.Advance(m_Lights))
    {
        if (!IsListening(listener))
            break;
        Light& light = Light::FromManagerNode(*node);
        if (!WasTold(listener, light))
            continue;
        SetTold(listener, light, false);
        listener.OnLightRemoved(light);
    }
    // Lights disabled while it still waited to hear so: they are out of the list.
    while (IsListening(listener))
    {
        Light* light = FirstToldLight(listener);
        if (light == nullptr)
            break;
        SetTold(listener, *light, false);
        listener.OnLightRemoved(*light);
    }
    if (!alreadyLeaving)
        m_Leaving.erase(std::find(m_Leaving.begin(), m_Leaving.end(), &listener));
    // Looked up again: a callback may have removed it, or listeners before it.
    LightListener** found = std::find(m_Listeners.begin(), m_Listeners.end(), &listener);
    if (found != m_Listeners.end())
        m_Listeners.erase(found);
    // Should it join again, it starts knowing nothing.
    ToldLight* kept = std::remove_if(m_Told.begin(), m_Told.end(), [&listener](const ToldLight& told) { return told.listener == &listener; });
    m_Told.erase(kept, m_Told.end());
}

void LightManager::ForgetLight(Light& light)
{
    // Listeners still to hear of it hear nothing more, and those that were told of it hear it
    // removed now, while it still exists: none keeps a light that is about to be freed.
    for (LightWatch* watch = m_Watches; watch != nullptr; watch = watch->outer)
    {
        if (watch->light == &light)
            watch->light = nullptr;
    }
    for (;;)
    {
        ToldLight* told = std::find_if(m_Told.begin(), m_Told.end(), [&light](const ToldLight& entry) { return entry.light == &light; });
        if (told == m_Told.end())
            break;
        LightListener* listener = told->listener;
        m_Told.erase(told);
        listener->OnLightRemoved(light);
    }
    // A batch deletion frees the light later on its own thread: until then no
    // listener joining may be told of it, and no walk of the list may meet it.
    light.GetManagerNode().Unlink();
    m_RealtimeLights.erase(&light);
}

int32_t LightManager::CountLights() const
{
    int32_t count = 0;
    for (const ListNode* node = m_Lights.next; node != &m_Lights; node = node->next)
        ++count;
    return count;
}
