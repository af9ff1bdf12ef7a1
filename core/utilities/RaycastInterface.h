#pragma once
// What the physics module's ray queries offer through their slot (GetRaycastInterface).

#include <cstdint>

class GameObject;
struct Vector3f;

class IRaycast
{
public:
    virtual ~IRaycast() = default;
    // The game object of the first collider on `layerMask` that the ray from
    // `origin` along the unit `direction` hits within `maxDistance` in the
    // physics scene; null without a hit.
    virtual GameObject* Raycast(int32_t physicsScene, const Vector3f& origin, const Vector3f& direction, float maxDistance,
                                uint32_t layerMask) = 0;
};
