#include "objects/managers/CleanupAllObjects.h"

#include <algorithm>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Transform.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    constexpr uint32_t kDontDestroyOnCleanupHideFlag = 4;

    dynamic_array<int32_t> LiveIDsOfType(const TypeInfo& type)
    {
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        Object::FindObjectIDsOfType(type, ids, false);
        return ids;
    }

    // The object of an id in the map; nothing is loaded.
    Object* FindLiveObject(int32_t id)
    {
        ObjectLockReadScope lock;
        Int32PointerHashMap& map = GetInstanceIDToObjectMap();
        auto it = map.find(id);
        return it != map.end() ? static_cast<Object*>(it->value) : nullptr;
    }

    bool HasHideFlag(const Object& object, uint32_t flag) { return (object.GetHideFlags() & flag) != 0; }

    bool IsRoot(GameObject& gameObject)
    {
        Transform* transform = gameObject.GetTransform();
        return transform == nullptr || transform->GetParent() == nullptr;
    }

    void DestroyRootGameObjects(bool spareHideFlag4)
    {
        for (int32_t id : LiveIDsOfType(GameObject::GetTypeInfo()))
        {
            GameObject* gameObject = static_cast<GameObject*>(FindLiveObject(id));
            if (gameObject == nullptr || gameObject->IsPersistent() || !IsRoot(*gameObject))
                continue;
            if (spareHideFlag4 && HasHideFlag(*gameObject, kDontDestroyOnCleanupHideFlag))
                continue;
            DestroyObjectWithChecks(gameObject, 0);
        }
    }

    void NotifyDisabledScripts(const CleanupAllObjectsHooks& hooks)
    {
        const TypeInfo* scriptType = FindTypeByName("MonoBehaviour", 0);
        if (scriptType == nullptr || hooks.notifyScriptDisabled == nullptr)
            return;
        dynamic_array<int32_t> ids = LiveIDsOfType(*scriptType);
        if (hooks.scriptExecutionOrder != nullptr)
        {
            dynamic_array<std::pair<int32_t, int32_t>> ordered(MemLabelId::TempAlloc);
            for (int32_t id : ids)
            {
                Object* script = Object::ResolveInstanceID(id);
                ordered.push_back({ script != nullptr ? hooks.scriptExecutionOrder(*script) : 0, id });
            }
            std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = 0; i < ordered.size(); ++i)
                ids[i] = ordered[i].second;
        }
        for (int32_t id : ids)
        {
            Object* script = Object::ResolveInstanceID(id);
            if (script != nullptr && script->Is<Behaviour>() && !static_cast<Behaviour*>(script)->IsRegisteredWithManager())
                hooks.notifyScriptDisabled(*script);
        }
    }

    template<class Predicate>
    void DeleteObjectsWhere(Predicate shouldDelete)
    {
        for (int32_t id : LiveIDsOfType(Object::GetTypeInfo()))
        {
            Object* object = FindLiveObject(id);
            if (object != nullptr && shouldDelete(*object))
                Object::Delete(object);
        }
    }

    void DeleteManagersDownToSlot1()
    {
        for (int32_t slot = ManagerContext::kSlotCount - 1; slot >= 1; --slot)
        {
            if (Object* manager = ManagerContextTryGet(slot))
            {
                Object::Delete(manager);
                SetManagerInContext(slot, nullptr);
            }
        }
    }

    void Run(void (*hook)())
    {
        if (hook != nullptr)
            hook();
    }
}

CleanupAllObjectsHooks& GetCleanupAllObjectsHooks()
{
    static CleanupAllObjectsHooks hooks;
    return hooks;
}

void CleanupAllObjects()
{
    const CleanupAllObjectsHooks& hooks = GetCleanupAllObjectsHooks();
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.beginCleanupAllObjects.Invoke();

    DestroyRootGameObjects(true);
    DestroyRootGameObjects(false);
    NotifyDisabledScripts(hooks);

    {
        ObjectLockWriteScope lock;
        Run(hooks.cleanupTextRendering);
        DeleteObjectsWhere([](Object& object) {
            return !object.Is<GameManager>() && !HasHideFlag(object, kDontDestroyOnCleanupHideFlag);
        });
        Run(hooks.releaseRenderingState);
        callbacks.cleanupAllObjectsDeletedNonManagers.Invoke();
        DeleteObjectsWhere([](Object& object) { return !object.Is<GameManager>(); });
        DeleteManagersDownToSlot1();
        DeleteObjectsWhere([](Object&) { return true; });
        Run(hooks.resetMaterialProperties);
    }
    callbacks.endCleanupAllObjects.Invoke();
}
