#pragma once

#include <cstdint>

#include "rendering/camera/Camera.h"

// Screen cameras of these tests see a screen of this size while the scope lives.
class ScreenSizeScope
{
public:
    ScreenSizeScope(int32_t width, int32_t height);
    ~ScreenSizeScope();
};

// A reset camera, detached from any game object.
Camera& MakeDetachedCamera();
// A reset camera on an active game object whose Transform is at `position`.
Camera& MakeSceneCamera(const Vector3f& position = Vector3f(0, 0, 0));
void DestroyCamera(Camera& camera);
