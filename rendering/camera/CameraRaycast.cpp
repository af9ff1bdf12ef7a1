/*
 * Turns a camera's ray into a physics query limited to the layers the camera both draws and sends
 * events to, and gives null whenever the query cannot be made.
 */
#include "rendering/camera/CameraRaycast.h"

#include "core/log/Log.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/PhysicsModuleInterface.h"
#include "core/utilities/RaycastInterface.h"
#include "rendering/camera/Camera.h"

namespace
{
    constexpr float kMinimumDistance = 1.1920929e-7f;
    // A direction this short has no usable heading, so it is turned away before Normalize would
    // divide by its length.
    constexpr float kMinimumDirectionLength = 1e-5f;
    // The layer whose objects never take ray events.
    constexpr uint32_t kIgnoreRaycastLayerBit = 1u << 2;

    bool RayCanHit(const CameraRay& ray, float distance)
    {
        return distance >= kMinimumDistance && Magnitude(ray.direction) > kMinimumDirectionLength;
    }
}

GameObject* CameraRaycast3D(const Camera& camera, const CameraRay& ray, float distance)
{
    if (!RayCanHit(ray, distance))
        return nullptr;
    IPhysics* physics = GetPhysicsModuleInterface();
    IRaycast* raycast = GetRaycastInterface();
    if (physics == nullptr || raycast == nullptr)
    {
        LogMessageOnce("Camera rays hit nothing: no physics module is registered", kLogMessage, 0);
        return nullptr;
    }
    GameObject* gameObject = camera.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    const CameraParameters& parameters = camera.GetParameters();
    // A layer needs its bit in both masks: with all layers drawn and an event mask of 0x5, the
    // result is 0x1, as bit 2 is cleared.
    const uint32_t layerMask = parameters.m_CullingMask & parameters.m_EventMask & ~kIgnoreRaycastLayerBit;
    // With the direction at length one, distance counts in world units whatever the ray's own
    // length.
    return raycast->Raycast(physics->GetGameObjectPhysicsScene(*gameObject), ray.origin, Normalize(ray.direction), distance, layerMask);
}

GameObject* CameraRaycast2D(const Camera&, const CameraRay& ray, float distance)
{
    if (RayCanHit(ray, distance))
        LogMessageOnce("Camera 2D rays hit nothing: no 2D physics module is registered", kLogMessage, 0);
    return nullptr;
}
