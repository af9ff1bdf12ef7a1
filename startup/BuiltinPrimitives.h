#pragma once

#include <cstdint>

class GameObject;
namespace Zeroza { class Component; }

// The managed primitive-type values.
enum PrimitiveType : int32_t
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5,
};

// What the primitives need of the mesh, physics and rendering subsystems; an
// unset slot is skipped (a query answers 0, a step says once that it was skipped).
struct PrimitiveServiceHooks
{
    // The instance id of the built-in Mesh with that name, 0 when there is none.
    int32_t (*findBuiltinMesh)(const char* name) = nullptr;
    void (*setSharedMesh)(Zeroza::Component& meshFilter, int32_t meshInstanceID) = nullptr;
    // Through the physics module, which rebuilds the capsule's shape.
    void (*setCapsuleHeight)(Zeroza::Component& capsuleCollider, float height) = nullptr;
    // The render pipeline's default material, else the engine's; 0 when neither exists.
    int32_t (*defaultMaterial)() = nullptr;
    void (*setMaterial)(Zeroza::Component& renderer, int32_t index, int32_t materialInstanceID) = nullptr;
};

PrimitiveServiceHooks& GetPrimitiveServiceHooks();

// A new active GameObject of the kind, named after it, with a Transform, a
// MeshFilter holding the kind's built-in mesh, the kind's collider fitted to
// it and a MeshRenderer with the default material. Null, and nothing made,
// for a value that names no kind.
GameObject* CreatePrimitive(int32_t type);
