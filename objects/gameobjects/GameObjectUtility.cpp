#include "objects/gameobjects/GameObjectUtility.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/strings/DynamicArray.h"
#include "objects/gameobjects/ActiveGameObjectRegistry.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    constexpr uint32_t kMainCameraTag = 5;
    constexpr int32_t kCameraPersistentTypeID = 20;

    struct SplitPath
    {
        std::string_view first;
        std::string_view rest;
    };

    struct PathSearch
    {
        SplitPath path;
        bool rootsOnly;
    };

    SplitPath SplitFirstName(std::string_view path)
    {
        const size_t slash = path.find('/');
        if (slash == std::string_view::npos)
            return { path, {} };
        return { path.substr(0, slash), path.substr(slash + 1) };
    }

    // The first Transform under `transform` at the remaining path whose
    // GameObject is active in the hierarchy; children are tried in order, depth
    // first. Its own stack: a path can name more levels of a loaded hierarchy
    // than the call stack has room for.
    Transform* FindAtPath(Transform& transform, std::string_view rest)
    {
        std::vector<std::pair<Transform*, std::string_view>> pending{ { &transform, rest } };
        while (!pending.empty())
        {
            const auto [current, path] = pending.back();
            pending.pop_back();
            if (path.empty())
            {
                GameObject* gameObject = current->GetGameObjectPtr();
                if (gameObject != nullptr && gameObject->IsActiveInHierarchy())
                    return current;
                continue;
            }
            const SplitPath next = SplitFirstName(path);
            const std::vector<Transform*>& children = current->GetChildren();
            for (auto child = children.rbegin(); child != children.rend(); ++child)
            {
                GameObject* gameObject = (*child)->GetGameObjectPtr();
                if (gameObject != nullptr && gameObject->GetName() == next.first)
                    pending.emplace_back(*child, next.rest);
            }
        }
        return nullptr;
    }

    RequiredComponentsHook gRequiredComponentsHook = nullptr;

    // The classes whose required components this thread is adding, with their
    // game objects: classes can require each other, round a loop of any length.
    struct AddingRequirements
    {
        const GameObject* gameObject;
        const TypeInfo* type;
    };
    thread_local std::vector<AddingRequirements> t_AddingRequirements;

    bool IsBeingAdded(const GameObject& gameObject, const TypeInfo& type)
    {
        for (const AddingRequirements& adding : t_AddingRequirements)
        {
            if (adding.gameObject == &gameObject && IsDerivedFrom(*adding.type, type))
                return true;
        }
        return false;
    }

    // A required class counts as present when a component of it or of a derived
    // class is there, or is being added. False when a required component's awake
    // destroyed the game object.
    bool AddRequiredComponents(GameObject& gameObject, const TypeInfo& type)
    {
        if (gRequiredComponentsHook == nullptr)
            return true;
        dynamic_array<const TypeInfo*> required(MemLabelId::TempAlloc);
        gRequiredComponentsHook(type, required);
        const int32_t gameObjectID = gameObject.GetInstanceID();
        t_AddingRequirements.push_back({ &gameObject, &type });
        // Taken off however the adds end: left on after a throw, the class
        // would count as present for every later add on the game object.
        const struct Done
        {
            ~Done() { t_AddingRequirements.pop_back(); }
        } done;
        bool lives = true;
        for (const TypeInfo* requiredType : required)
        {
            if (requiredType == &type || gameObject.FindComponentDerivedFrom(*requiredType) != nullptr ||
                IsBeingAdded(gameObject, *requiredType))
                continue;
            AddComponentOfType(gameObject, *requiredType);
            if (FindLiveObject(gameObjectID) != &gameObject)
            {
                lives = false;
                break;
            }
        }
        return lives;
    }
}

Zeroza::Component* AddComponentByName(GameObject& gameObject, const char* className)
{
    const TypeInfo* type = FindTypeByName(className, 0);
    if (type == nullptr)
    {
        LogFormat(kLogError, "Can't add component because class '%s' doesn't exist!", className);
        return nullptr;
    }
    return AddComponentOfType(gameObject, *type);
}

Zeroza::Component* AddComponentOfType(GameObject& gameObject, const TypeInfo& type,
                                      void (*prepare)(Zeroza::Component& component, void* context), void* context)
{
    const char* className = type.className;
    if (!IsDerivedFrom(type, Zeroza::Component::GetTypeInfo()))
    {
        LogFormat(kLogError, "Can't add component because '%s' is not derived from Component.", className);
        return nullptr;
    }
    // Its factory makes nothing; refused before anything it requires is added.
    if (type.isAbstract)
    {
        LogFormat(kLogError, "Can't add component because '%s' is abstract.", className);
        return nullptr;
    }
    // Its destroy would free a component added now without telling it.
    if ((gameObject.GetActivationPhase() & GameObject::kBeingDestroyed) != 0)
    {
        LogFormat(kLogError, "Can't add component because the GameObject '%s' is being destroyed.", gameObject.GetName());
        return nullptr;
    }
    const Transform* transform = gameObject.GetTransform();
    if (transform != nullptr && &transform->GetRuntimeType() == &type)
    {
        LogFormat(kLogError, "Can't add component because the GameObject already has a '%s'.", className);
        return nullptr;
    }
    if (!AddRequiredComponents(gameObject, type))
        return nullptr;
    Object* created = Object::CreateOfType(Zeroza::Component::GetTypeInfo(), &type, 0, MemLabelId::BaseObject, kCreateObjectDefault);
    if (created == nullptr)
        return nullptr;
    Zeroza::Component& component = static_cast<Zeroza::Component&>(*created);
    const int32_t gameObjectID = gameObject.GetInstanceID();
    const int32_t componentID = component.GetInstanceID();
    component.Reset();
    component.ResetAfterCreate();
    if (prepare != nullptr)
        prepare(component, context);
    // A native hook run there may have destroyed the component or the game
    // object; a component left without its game object goes too. Looked for in
    // memory only: an unloaded stored game object is not read back.
    const bool componentLives = FindLiveObject(componentID) == &component;
    if (FindLiveObject(gameObjectID) != &gameObject || !componentLives)
    {
        if (componentLives)
            Object::DestroyAndUnregister(&component);
        return nullptr;
    }
    if (!component.Is<Transform>())
        gameObject.AppendComponent(component);
    else if (gameObject.GetTransform() == nullptr)
        gameObject.InsertTransformFirst(static_cast<Transform&>(component));
    else
        gameObject.SwapTransformComponent(static_cast<Transform&>(component));
    // A script's Awake or OnEnable may have destroyed the component or its game object at once.
    const auto bothLive = [&] { return FindLiveObject(gameObjectID) == &gameObject && FindLiveObject(componentID) == &component; };
    if (!bothLive())
        return nullptr;
    MessageData data;
    data.type = &Zeroza::Component::GetTypeInfo();
    data.value = reinterpret_cast<intptr_t>(&component);
    gameObject.DeliverMessage(kOnDidAddComponent, data);
    // So may a handler told of the add.
    return bothLive() ? &component : nullptr;
}

void SetRequiredComponentsHook(RequiredComponentsHook hook)
{
    gRequiredComponentsHook = hook;
}

GameObject& CreateGameObjectWithHideFlags(const char* name, bool active, uint32_t hideFlags,
                                          std::initializer_list<const char*> componentClassNames)
{
    GameObject& gameObject = *static_cast<GameObject*>(
        Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    gameObject.Reset();
    gameObject.SetHideFlags(hideFlags);
    gameObject.SetName(name);
    gameObject.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    if (active)
        gameObject.Activate();
    for (const char* className : componentClassNames)
    {
        if (className == nullptr)
            break;
        AddComponentByName(gameObject, className);
    }
    return gameObject;
}

GameObject& CreateGameObjectWithComponents(const char* name, std::initializer_list<const char*> componentClassNames)
{
    return CreateGameObjectWithHideFlags(name, true, 0, componentClassNames);
}

GameObject* GetOwningGameObject(Object& object)
{
    if (object.Is<GameObject>())
        return static_cast<GameObject*>(&object);
    // A loaded component that has not woken yet can name a game object that
    // does not hold it, or is gone: it has no owner.
    if (object.Is<Zeroza::Component>())
    {
        const Zeroza::Component& component = static_cast<Zeroza::Component&>(object);
        return component.IsListedByItsGameObject() ? component.GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}

GameObject* GetGameObjectOfChild(Transform& child)
{
    GameObject* gameObject = child.GetGameObjectPtr();
    return gameObject != nullptr && gameObject->GetTransform() == &child ? gameObject : nullptr;
}

Transform* GetTransformOfObject(Object& object)
{
    GameObject* gameObject = GetOwningGameObject(object);
    return gameObject != nullptr ? gameObject->GetTransform() : nullptr;
}

void AwakeObjectCreatedByCode(Object& object)
{
    object.Reset();
    object.ResetAfterCreate();
    object.AwakeFromLoad(kDefaultAwakeFromLoad);
}

GameObject* FindFirstGameObjectWithTag(uint32_t tag)
{
    ActiveGameObjectRegistry* registry = GetActiveGameObjectRegistry();
    return registry != nullptr ? registry->FindFirstWithTag(tag) : nullptr;
}

Zeroza::Component* FindFirstEnabledComponentWithTag(uint32_t tag, const TypeInfo& type)
{
    ActiveGameObjectRegistry* registry = GetActiveGameObjectRegistry();
    ListHead* list = registry != nullptr ? registry->FindList(tag) : nullptr;
    if (list == nullptr)
        return nullptr;
    // Every component of the class counts, not only a game object's first one.
    for (ListNode* node = list->first(); node != nullptr && node != list; node = node->next)
    {
        const GameObject& gameObject = *static_cast<GameObject*>(node->owner);
        const GameObject::ComponentPair* pairs = gameObject.GetComponentPairs();
        for (int32_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (IsDerivedFromIndex(static_cast<uint32_t>(pairs[i].typeIndex), type) && gameObject.WouldKeepListedComponent(pairs[i]) &&
                pairs[i].component->GetEnabled())
                return pairs[i].component;
        }
    }
    return nullptr;
}

Zeroza::Component* FindMainCamera()
{
    const TypeInfo* camera = FindTypeByPersistentTypeID(kCameraPersistentTypeID);
    return camera != nullptr ? FindFirstEnabledComponentWithTag(kMainCameraTag, *camera) : nullptr;
}

Transform* FindGameObjectByPath(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    ActiveGameObjectRegistry* registry = GetActiveGameObjectRegistry();
    if (registry == nullptr)
        return nullptr;
    const bool rootsOnly = path[0] == '/';
    const PathSearch search = { SplitFirstName(rootsOnly ? path + 1 : path), rootsOnly };
    return registry->FindTransform([](GameObject& candidate, const void* context) -> Transform* {
        const PathSearch& search = *static_cast<const PathSearch*>(context);
        Transform* transform = candidate.GetTransform();
        if (transform == nullptr || candidate.GetName() != search.path.first)
            return nullptr;
        if (search.rootsOnly && transform->GetParent() != nullptr)
            return nullptr;
        return FindAtPath(*transform, search.path.rest);
    }, &search);
}
