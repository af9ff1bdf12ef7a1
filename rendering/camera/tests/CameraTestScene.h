#pragma once

#include <cstdint>

#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraScreenHooks.h"

// Screen cameras of these tests see a screen of this size while the scope
// lives; its end gives back the size and screen hooks it found.
class ScreenSizeScope
{
public:
    ScreenSizeScope(int32_t width, int32_t height);
    ~ScreenSizeScope();
    ScreenSizeScope(const ScreenSizeScope&) = delete;
    ScreenSizeScope& operator=(const ScreenSizeScope&) = delete;

private:
    int32_t m_SavedWidth;
    int32_t m_SavedHeight;
    CameraScreenHooks m_SavedHooks;
};

// A reset camera, detached from any game object.
Camera& MakeDetachedCamera();
// A reset camera on an active game object whose Transform is at `position`.
Camera& MakeSceneCamera(const Vector3f& position = Vector3f(0, 0, 0));
void DestroyCamera(Camera& camera);
