/*
 * Sets up and tears down the renderer class and its components, and applies changes to materials,
 * shadows, lightmaps, static batching and the probe anchor. Class set-up subscribes to layer and
 * parent changes and makes one hidden game object for the identity transform; class clean-up
 * destroys that object and drops the parent subscription. Material slots, per-material blocks and
 * the static batch count depend on each other, so SetMaterialCount adjusts all three together.
 */
#include "rendering/renderers/Renderer.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/RenderNodeHooks.h"

VISTREL_IMPLEMENT_CLASS(Renderer, 25,
                        { .isAbstract = true,
                          .initialize = &Renderer::InitializeClass,
                          .postInitialize = &Renderer::PostInitializeClass,
                          .cleanup = &Renderer::CleanupClass });

namespace
{
    // Null before PostInitializeClass and after CleanupClass. The id is kept beside it because an
    // id can still be looked up when the object may be gone.
    Transform* s_IdentityTransform = nullptr;
    int32_t s_IdentityGameObjectID = 0;
    int32_t s_ParentHierarchySystem = -1;

    void HandleLayersChanged(Object* target, int32_t, const MessageData&)
    {
        static_cast<Renderer*>(target)->OnLayersChanged();
    }

    // A changed parent may move a renderer out of its sorting group: it is found again on the next sorting update.
    void OnParentHierarchyChanged(const TransformAccess* transforms, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            Transform* transform = transforms[i].hierarchy->GetTransform(transforms[i].index);
            GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
            if (gameObject == nullptr)
                continue;
            // A game object may carry several renderers, so the loop does not stop at the first
            // one it finds.
            for (int32_t c = 0; c < gameObject->GetComponentCount(); ++c)
            {
                Zeroza::Component* component = gameObject->ComponentAt(c);
                if (component->Is<Renderer>())
                    static_cast<Renderer*>(component)->ClearSortingGroupMembership();
            }
        }
    }
}

Renderer::Renderer(MemLabelId label, RendererType type)
    : Zeroza::Component(label)
    , BaseRenderer(type)
    , m_Materials(label)
    , m_PerMaterialCustomProperties(label)
{
    m_RenderData.flags = RendererFlags::kMotionVectors.Set(m_RenderData.flags, 1);
    m_RenderData.flags = RendererFlags::kReflectionProbeUsage.Set(m_RenderData.flags, 1);
    m_RenderData.flags = RendererFlags::kLightProbeUsage.Set(m_RenderData.flags, 1);
}

// The derived part is already gone here, so virtual calls no longer reach its overrides; a type's
// own removal steps depend on CleanupBeforeDestroy having run.
Renderer::~Renderer()
{
    LeaveSceneForDestruction();
    ReleaseAllCustomProperties();
}

void Renderer::InitializeClass()
{
    GetMessageHandlerRegistry().RegisterMessageCallback(GetTypeInfo(), kOnLayersChanged, &HandleLayersChanged, nullptr);
    // The animation bindings register with the animation module, which this player does not have yet.
    s_ParentHierarchySystem = GetTransformHierarchyChangeDispatch().RegisterSystem("Renderer::kSystemParentHierarchy",
                                                                                  kHierarchyChangeParent, &OnParentHierarchyChanged);
}

void Renderer::PostInitializeClass()
{
    GameObject& gameObject = CreateGameObjectWithHideFlags("InternalIdentityTransform", true, 125, { "Transform" });
    s_IdentityTransform = gameObject.GetTransform();
    s_IdentityGameObjectID = gameObject.GetInstanceID();
}

void Renderer::CleanupClass()
{
    s_IdentityTransform = nullptr;
    // Shutdown may have destroyed every object already; otherwise the hidden object goes with the class.
    if (Object* identity = Object::ResolveInstanceID(s_IdentityGameObjectID))
        DestroyObjectWithChecks(identity, 0);
    s_IdentityGameObjectID = 0;
    GetTransformHierarchyChangeDispatch().UnregisterSystem(s_ParentHierarchySystem);
}

Transform* Renderer::GetIdentityTransform() { return s_IdentityTransform; }
int32_t Renderer::GetParentHierarchySystem() { return s_ParentHierarchySystem; }

// Leaves the scene while the object is still whole. The LOD group refers to this renderer too and
// must let go of it before the object dies.
void Renderer::CleanupBeforeDestroy()
{
    LeaveSceneForDestruction();
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveRenderer(*this);
    Zeroza::Component::CleanupBeforeDestroy();
}

// A load can change m_ProbeAnchor without SetProbeAnchor, so the registered id is kept apart: with
// 40 registered and 52 loaded, a renderer in the scene unregisters 40 and registers 52. Bit 3 of
// the mode becomes the flag for RefreshSceneState: mode 8 gives 1, mode 4 gives 0.
void Renderer::AwakeFromLoad(int32_t mode)
{
    Zeroza::Component::AwakeFromLoad(mode);
    if (IsInScene() && m_RegisteredProbeAnchor != m_ProbeAnchor)
        MoveProbeAnchorRegistration(m_RegisteredProbeAnchor, m_ProbeAnchor);
    m_RegisteredProbeAnchor = m_ProbeAnchor;
    TrimPerMaterialProperties(m_Materials.size());
    // Last: leaving the scene tells scripts, which may destroy the renderer.
    RefreshSceneState(static_cast<uint32_t>(mode) >> 3 & 1u);
}

void Renderer::MoveProbeAnchorRegistration(int32_t from, int32_t to)
{
    RenderNodeHooks& hooks = GetRenderNodeHooks();
    if (hooks.unregisterProbeAnchor != nullptr)
        hooks.unregisterProbeAnchor(from);
    if (hooks.registerProbeAnchor != nullptr)
        hooks.registerProbeAnchor(to);
}

// The early return leaves only shrinking, so resize_uninitialized exposes no unset pointers. With
// four blocks and a count of 2, blocks 2 and 3 are released and 0 and 1 stay.
void Renderer::TrimPerMaterialProperties(size_t count)
{
    if (m_PerMaterialCustomProperties.size() <= count)
        return;
    for (size_t i = count; i < m_PerMaterialCustomProperties.size(); ++i)
    {
        if (m_PerMaterialCustomProperties[i] != nullptr)
            m_PerMaterialCustomProperties[i]->Release();
    }
    m_PerMaterialCustomProperties.resize_uninitialized(count);
}

// Caps the batch's submesh count at the number of materials: 5 with 3 materials becomes 3, and
// with none it becomes 0, which makes IsPartOfStaticBatch() false.
void Renderer::CheckConsistency()
{
    m_RenderData.staticBatchSubMeshCount =
        static_cast<uint16_t>(std::min<size_t>(m_RenderData.staticBatchSubMeshCount, m_Materials.size()));
}

void Renderer::ResetAfterCreate()
{
    SetMaterialCount(1);
    m_SortingLayerID = 0;
    m_SortingOrder = 0;
    m_SortingLayer = 0;
}

void Renderer::SetEnabled(bool enabled)
{
    if ((m_Enabled != 0) == enabled)
        return;
    m_Enabled = enabled;
    UpdateSceneRegistration();
}

int32_t Renderer::GetLayer() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<int32_t>(gameObject->GetLayer()) : 0;
}

void Renderer::SetMaterial(int32_t instanceID, int32_t index)
{
    // No texture streaming record exists for renderers in this player: nothing to tell.
    m_Materials[index] = instanceID;
}

// A negative or unchanged count is ignored. New slots hold 0, an empty material; going from 3 to 1
// releases the blocks at 1 and 2 and caps the static batch count at 1.
void Renderer::SetMaterialCount(int32_t count)
{
    if (count < 0 || static_cast<size_t>(count) == m_Materials.size())
        return;
    m_Materials.resize_initialized(static_cast<size_t>(count), 0);
    TrimPerMaterialProperties(static_cast<size_t>(count));
    CheckConsistency();
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::SetMaterialArray(const dynamic_array<int32_t>& materials)
{
    // GetMaterialArray() hands out m_Materials itself, so a caller may pass it straight back;
    // assigning the array from its own range is skipped.
    if (&materials != &m_Materials)
        m_Materials.assign(materials.begin(), materials.end());
    CheckConsistency();
}

void Renderer::SetShadowCastingMode(uint32_t mode)
{
    // The flag goes in first: the registry call takes no value, so the new mode has to be stored
    // already.
    SetFlagField(RendererFlags::kCastShadows, mode);
    SetRegistryCastShadowsAndOccludee();
}

void Renderer::SetDynamicOccludee(bool occludee)
{
    SetFlagField(RendererFlags::kDynamicOccludee, occludee ? 1u : 0u);
    SetRegistryCastShadowsAndOccludee();
}

void Renderer::SetRayTracingMode(uint32_t mode)
{
    // Compared by the low two bits, so mode 5 counts as 1; an unchanged mode gives no warning.
    if (GetRayTracingMode() == (mode & 3u))
        return;
    SetFlagField(RendererFlags::kRayTracingMode, mode);
    // No device of this player traces rays.
    LogFormat(kLogScriptingWarning, "RayTracingMode modified while ray tracing disabled\n");
}

void Renderer::SetLightmapIndex(int32_t value, int32_t type)
{
    // Compared unsigned: only -1 (none) passes among the negative values.
    uint16_t stored = RendererRenderData::kNoLightmap;
    // A value of 70000 logs an error and leaves kNoLightmap stored, so the previous index is not
    // kept; -1 narrows to 65535 without an error.
    if (value != -1 && static_cast<uint32_t>(value) >= 0x10000u)
        LogFormat(kLogError, "Lightmap index must be less than %d", 65535);
    else
        stored = static_cast<uint16_t>(value);
    (type == 0 ? m_RenderData.lightmapIndex : m_RenderData.dynamicLightmapIndex) = stored;
}

void Renderer::SetLightmapST(const Vector4f& scaleOffset, int32_t type)
{
    Vector4f& stored = type == 0 ? m_RenderData.lightmapST : m_RenderData.dynamicLightmapST;
    if (stored.x != scaleOffset.x || stored.y != scaleOffset.y || stored.z != scaleOffset.z || stored.w != scaleOffset.w)
        stored = scaleOffset;
}

void Renderer::SetStaticBatchInfo(uint16_t firstSubMesh, uint16_t subMeshCount)
{
    m_RenderData.staticBatchFirstSubMesh = firstSubMesh;
    m_RenderData.staticBatchSubMeshCount = subMeshCount;
}

void Renderer::ClearStaticBatchInfo()
{
    SetStaticBatchInfo(0, 0);
    if (IsInScene())
        SetTransformInfoDirty();
}

void Renderer::SetProbeAnchor(int32_t instanceID)
{
    // Runs before m_ProbeAnchor is overwritten, as the old id is needed to unregister. Setting
    // both fields below keeps AwakeFromLoad from moving the registration a second time.
    if (IsInScene())
        MoveProbeAnchorRegistration(m_ProbeAnchor, instanceID);
    m_ProbeAnchor = instanceID;
    m_RegisteredProbeAnchor = instanceID;
}
