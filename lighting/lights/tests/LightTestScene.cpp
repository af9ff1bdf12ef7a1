/*
 * Builds and tears down the small scenes the light tests run on: a light on a GameObject of its
 * own, and textures that stand for cookies. Objects are created through the engine's type system
 * and not owned by the references handed out, so a test ends by giving them to the matching
 * destroy function.
 */
#include "lighting/lights/tests/LightTestScene.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "objects/types/ClassRegistration.h"

VISTREL_IMPLEMENT_CLASS(CookieTexture, 905300, {});

namespace
{
    template<typename T>
    T* NewObject()
    {
        return static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    }
}

CookieTexture& MakeCookie(int32_t width, int32_t height, int32_t dimension)
{
    CookieTexture* cookie = NewObject<CookieTexture>();
    cookie->width = width;
    cookie->height = height;
    cookie->dimension = dimension;
    return *cookie;
}

void DestroyObject(Object& object)
{
    Object::DestroyAndUnregister(&object);
}

Light& MakeLight(int32_t type, const Vector3f& position, bool active)
{
    GameObject* gameObject = NewObject<GameObject>();
    gameObject->Reset();
    Transform* transform = NewObject<Transform>();
    gameObject->InsertTransformFirst(*transform);
    transform->SetPosition(position);
    Light* light = NewObject<Light>();
    light->Reset();
    light->SetType(type);
    gameObject->AppendComponent(*light);
    // Activation comes last, so the light has its type, owner and position by then.
    if (active)
        gameObject->Activate();
    return *light;
}

void DestroyLight(Light& light)
{
    GameObject& gameObject = *light.GetGameObjectPtr();
    gameObject.MarkBeingDestroyed();
    // Goes from the last component to the first, so the Transform, inserted at the front, goes
    // after the light.
    while (gameObject.GetComponentCount() > 0)
    {
        Zeroza::Component* component = gameObject.ComponentAt(gameObject.GetComponentCount() - 1);
        component->Deactivate(0);
        gameObject.EraseComponentAt(gameObject.GetComponentCount() - 1);
        Object::DestroyAndUnregister(component);
    }
    Object::DestroyAndUnregister(&gameObject);
}
