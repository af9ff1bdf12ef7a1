#include "startup/BuiltinPrimitives.h"

#include <iterator>

#include "assets/resources/BuiltinResourceManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/Material.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/types/TypeRegistry.h"
#include "rendering/renderers/mesh/MeshFilter.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
    enum class ColliderFit
    {
        None,
        CapsuleHeight,
        Recreate,
    };

    struct PrimitiveKind
    {
        const char* name;
        const char* collider;
        const char* mesh;
        ColliderFit fit;
    };

    constexpr PrimitiveKind kKinds[] = {
        { "Sphere", "SphereCollider", "New-Sphere.fbx", ColliderFit::None },
        { "Capsule", "CapsuleCollider", "New-Capsule.fbx", ColliderFit::CapsuleHeight },
        { "Cylinder", "CapsuleCollider", "New-Cylinder.fbx", ColliderFit::CapsuleHeight },
        { "Cube", "BoxCollider", "Cube.fbx", ColliderFit::Recreate },
        { "Plane", "MeshCollider", "New-Plane.fbx", ColliderFit::Recreate },
        { "Quad", "MeshCollider", "Quad.fbx", ColliderFit::Recreate },
    };

    constexpr float kCapsuleHeight = 2.0f;

    // The primitive is still made past an empty step slot; it lacks what the
    // step gives it, and the log says which, once.
    bool StepAvailable(LogMessageOnceSite& site, bool filled, const char* slot)
    {
        return ReportEmptySlotOnce(site, filled, "Primitive creation", slot, "step");
    }
    LogMessageOnceSite s_CapsuleHeightSite, s_SharedMeshSite, s_MaterialSite;

    // Null while the class does not exist in this build.
    Zeroza::Component* FindComponentOfClass(const GameObject& gameObject, const char* className)
    {
        const TypeInfo* type = FindTypeByName(className, 0);
        return type != nullptr ? gameObject.FindComponentDerivedFrom(*type) : nullptr;
    }

    void FitCollider(GameObject& gameObject, ColliderFit fit, const PrimitiveServiceHooks& hooks)
    {
        if (fit == ColliderFit::CapsuleHeight)
        {
            Zeroza::Component* capsule = FindComponentOfClass(gameObject, "CapsuleCollider");
            if (capsule != nullptr && StepAvailable(s_CapsuleHeightSite, hooks.setCapsuleHeight != nullptr, "the capsule collider's height"))
                hooks.setCapsuleHeight(*capsule, kCapsuleHeight);
        }
        else if (fit == ColliderFit::Recreate)
        {
            // The collider was sized before the mesh existed.
            if (Zeroza::Component* collider = FindComponentOfClass(gameObject, "Collider"))
                AwakeObjectCreatedByCode(*collider);
        }
    }

    ScriptingObjectPtr GameObject_CreatePrimitive(int32_t type)
    {
        return GetOrCreateScriptingWrapper(CreatePrimitive(type));
    }

    ScriptingInternalCall s_CreatePrimitive("ZerozaEngine.GameObject::CreatePrimitive",
                                            reinterpret_cast<const void*>(&GameObject_CreatePrimitive));
}

namespace
{
    int32_t DefaultMaterialID()
    {
        const Material* material = Material::GetDefaultMaterial();
        return material != nullptr ? material->GetInstanceID() : 0;
    }

    // The mesh, renderer and material steps, filled by the classes that take them;
    // the physics steps stay with their own subsystem.
    PrimitiveServiceHooks LinkedPrimitiveServiceHooks()
    {
        PrimitiveServiceHooks hooks;
        hooks.defaultMaterial = &DefaultMaterialID;
        hooks.findBuiltinMesh = [](const char* name) {
            Object* mesh = FindBuiltinResource(Mesh::GetTypeInfo(), name);
            return mesh != nullptr ? mesh->GetInstanceID() : 0;
        };
        hooks.setSharedMesh = [](Zeroza::Component& meshFilter, int32_t mesh) { static_cast<MeshFilter&>(meshFilter).SetSharedMesh(mesh); };
        hooks.setMaterial = [](Zeroza::Component& renderer, int32_t index, int32_t material) {
            Renderer& target = static_cast<Renderer&>(renderer);
            if (target.GetMaterialCount() <= index)
                target.SetMaterialCount(index + 1);
            target.SetMaterial(material, index);
        };
        return hooks;
    }
}

PrimitiveServiceHooks& GetPrimitiveServiceHooks()
{
    static PrimitiveServiceHooks hooks = LinkedPrimitiveServiceHooks();
    return hooks;
}

GameObject* CreatePrimitive(int32_t type)
{
    if (type < 0 || type >= static_cast<int32_t>(std::size(kKinds)))
        return nullptr;
    const PrimitiveKind& kind = kKinds[type];
    const PrimitiveServiceHooks& hooks = GetPrimitiveServiceHooks();
    GameObject& gameObject = CreateGameObjectWithComponents(kind.name, { "Transform", "MeshFilter", kind.collider, "MeshRenderer" });

    if (Zeroza::Component* meshFilter = FindComponentOfClass(gameObject, "MeshFilter"))
    {
        const int32_t mesh = hooks.findBuiltinMesh != nullptr ? hooks.findBuiltinMesh(kind.mesh) : 0;
        if (StepAvailable(s_SharedMeshSite, hooks.setSharedMesh != nullptr, "the mesh filter's shared mesh"))
            hooks.setSharedMesh(*meshFilter, mesh);
    }
    FitCollider(gameObject, kind.fit, hooks);
    if (Zeroza::Component* renderer = FindComponentOfClass(gameObject, "Renderer"))
    {
        const int32_t material = hooks.defaultMaterial != nullptr ? hooks.defaultMaterial() : 0;
        if (StepAvailable(s_MaterialSite, hooks.setMaterial != nullptr, "the renderer's material"))
            hooks.setMaterial(*renderer, 0, material);
    }
    return &gameObject;
}
