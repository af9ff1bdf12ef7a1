#include "objects/managers/CleanupAllObjects.h"

#include <algorithm>

#include "core/utilities/GlobalCallbacks.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"

namespace
{
    constexpr uint32_t kDontDestroyOnCleanupHideFlag = 4;

    dynamic_array<int32_t> LiveIDsOfType(const TypeInfo& type, bool sorted = false)
    {
        dynamic_array<int32_t> ids(MemLabelId::TempAlloc);
        Object::FindObjectIDsOfType(type, ids, sorted);
        return ids;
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

    // In execution order; equal orders keep the order of the (sorted) id list.
    void NotifyDisabledScripts(const CleanupAllObjectsHooks& hooks)
    {
        if (hooks.scriptComponentType == nullptr || hooks.notifyScriptDisabled == nullptr)
            return;
        struct OrderedID
        {
            int32_t order;
            int32_t id;
        };
        dynamic_array<OrderedID> scripts(MemLabelId::TempAlloc);
        for (int32_t id : LiveIDsOfType(*hooks.scriptComponentType, true))
        {
            Object* script = Object::ResolveInstanceID(id);
            const bool ordered = script != nullptr && hooks.scriptExecutionOrder != nullptr;
            scripts.push_back({ ordered ? hooks.scriptExecutionOrder(*script) : 0, id });
        }
        std::stable_sort(scripts.begin(), scripts.end(), [](const OrderedID& a, const OrderedID& b) { return a.order < b.order; });
        for (const OrderedID& entry : scripts)
        {
            Object* script = Object::ResolveInstanceID(entry.id);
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
                GetPersistentManager().MakeObjectUnpersistent(manager->GetInstanceID(), 0);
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
