#include "objects/gameobjects/GameObjectUtility.h"

#include "core/log/Log.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/TypeRegistry.h"

Zeroza::Component* AddComponentByName(GameObject& gameObject, const char* className)
{
    const TypeInfo* type = FindTypeByName(className, 0);
    if (type == nullptr)
    {
        LogFormat(kLogError, "Can't add component because class '%s' doesn't exist!", className);
        return nullptr;
    }
    if (!IsDerivedFrom(*type, Zeroza::Component::GetTypeInfo()))
    {
        LogFormat(kLogError, "Can't add component because '%s' is not derived from Component.", className);
        return nullptr;
    }
    Object* created = Object::CreateOfType(Zeroza::Component::GetTypeInfo(), type, 0, MemLabelId::BaseObject, kCreateObjectDefault);
    if (created == nullptr)
        return nullptr;
    Zeroza::Component& component = static_cast<Zeroza::Component&>(*created);
    component.Reset();
    component.ResetAfterCreate();
    if (component.Is<Transform>() && gameObject.GetTransform() == nullptr)
        gameObject.InsertTransformFirst(static_cast<Transform&>(component));
    else
        gameObject.AppendComponent(component);
    MessageData data;
    data.type = &Zeroza::Component::GetTypeInfo();
    data.value = reinterpret_cast<intptr_t>(&component);
    gameObject.SendMessage(kOnDidAddComponent, data);
    return &component;
}

GameObject& CreateGameObjectWithComponents(const char* name, std::initializer_list<const char*> componentClassNames)
{
    GameObject& gameObject = *static_cast<GameObject*>(
        Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    gameObject.Reset();
    gameObject.SetName(name);
    gameObject.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    gameObject.Activate();
    for (const char* className : componentClassNames)
        AddComponentByName(gameObject, className);
    return gameObject;
}
