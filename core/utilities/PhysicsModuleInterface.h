#pragma once
// What the physics module offers through its slot (GetPhysicsModuleInterface).

#include <cstddef>
#include <cstdint>

class GameObject;

class IPhysics
{
public:
    virtual ~IPhysics() = default;
    // A physics mesh built from baked collision data (kind 1 convex, 0
    // triangles); the handle belongs to the physics module.
    virtual void* CreateCollisionMeshFromBakedData(int32_t kind, const uint8_t* data, size_t size) = 0;
    // The physics scene that holds the game object's colliders.
    virtual int32_t GetGameObjectPhysicsScene(const GameObject& gameObject) = 0;
};
