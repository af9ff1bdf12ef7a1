/*
 * Builds and tears down cameras for tests and answers the screen size query from two file-level
 * integers. A ScreenSizeScope saves those integers and the whole hook table before it overwrites
 * them, so nested scopes must end in reverse order.
 */
#include "rendering/camera/tests/CameraTestScene.h"

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"

namespace
{
    int32_t s_Width = 0;
    int32_t s_Height = 0;

    bool TestScreenSize(int32_t& width, int32_t& height)
    {
        width = s_Width;
        height = s_Height;
        return true;
    }
}

ScreenSizeScope::ScreenSizeScope(int32_t width, int32_t height)
    : m_SavedWidth(s_Width), m_SavedHeight(s_Height), m_SavedHooks(GetCameraScreenHooks())
{
    s_Width = width;
    s_Height = height;
    GetCameraScreenHooks().getScreenSize = &TestScreenSize;
}

ScreenSizeScope::~ScreenSizeScope()
{
    s_Width = m_SavedWidth;
    s_Height = m_SavedHeight;
    GetCameraScreenHooks() = m_SavedHooks;
}

Camera& MakeDetachedCamera()
{
    Camera* camera = NewObject<Camera>();
    camera->Reset();
    return *camera;
}

Camera& MakeSceneCamera(const Vector3f& position)
{
    GameObject& gameObject = MakeGameObject("Camera");
    gameObject.QueryComponent<Transform>()->SetPosition(position);
    Camera& camera = MakeDetachedCamera();
    gameObject.AppendComponent(camera);
    gameObject.Activate();
    return camera;
}

void DestroyCamera(Camera& camera)
{
    // Deactivation comes before destruction. A camera on a game object then goes with that
    // object's tree, and a detached one is destroyed directly, so neither path destroys it twice.
    camera.Deactivate(0);
    if (GameObject* gameObject = camera.GetGameObjectPtr())
        DestroyGameObjectTree(*gameObject);
    else
        Object::DestroyAndUnregister(&camera);
}
