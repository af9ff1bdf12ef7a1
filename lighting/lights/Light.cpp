#include "lighting/lights/Light.h"

#include <cmath>
#include <cstdio>

#include "core/log/Log.h"
#include "core/math/ClampWithNaN.h"
#include "core/memory/MemoryManager.h"
#include "files/serialization/FieldRenames.h"
#include "graphics/textures/Texture.h"
#include "lighting/lights/LightManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"

VISTREL_IMPLEMENT_CLASS(Light, 108, { .initialize = &RegisterLightFieldRenames });

void RegisterLightFieldRenames()
{
    RegisterFieldRename("Light", "m_IndirectIntensity", "m_BounceIntensity");
}

namespace
{
    SharedLightData* NewSharedLightData(MemLabelId label)
    {
        return new (VISTREL_MALLOC_ALIGNED(label, sizeof(SharedLightData), 16)) SharedLightData(label);
    }
}

Light::Light(MemLabelId label)
    : Behaviour(label)
    , m_SharedData(NewSharedLightData(label))
{
    m_ManagerNode.owner = this;
}

Light::~Light()
{
    // Deleted while still registered: neither of the manager's sets may keep it.
    // The GameObject may be gone already, so the manager is not asked to remove it.
    if (m_ManagerNode.IsInList())
    {
        if (LightManager* manager = GetLightManager())
            manager->GetRealtimeLights().erase(this);
    }
    m_ManagerNode.Unlink();
    if (m_SharedData != nullptr)
        m_SharedData->Release();
}

void Light::CleanupBeforeDestroy()
{
    // Here, not in the destructor: a batch deletion runs that on its own thread.
    if (LightManager* manager = GetLightManager())
        manager->ForgetLight(*this);
    if (m_SharedData != nullptr)
    {
        m_SharedData->Release();
        m_SharedData = nullptr;
    }
    Behaviour::CleanupBeforeDestroy();
}

SharedLightData* Light::AcquireSharedData() const
{
    m_SharedData->Retain();
    return m_SharedData;
}

void Light::UnshareLightData()
{
    if (m_SharedData->GetReferenceCount() == 1)
        return;
    const MemLabelId label = GetMemoryLabel();
    SharedLightData* copy = new (VISTREL_MALLOC_ALIGNED(label, sizeof(SharedLightData), 16)) SharedLightData(label, *m_SharedData);
    m_SharedData->Release();
    m_SharedData = copy;
}

SharedLightData& Light::Writable()
{
    UnshareLightData();
    return *m_SharedData;
}

void Light::AfterWriting(uint32_t steps)
{
    if (steps & kCheck)
        CheckConsistency();
    if (steps & kRefresh)
        Precalc();
    // Last: listeners read the derived values, and one may destroy the light.
    if (steps & kDirty)
        SetLightDirty();
}

void Light::Reset()
{
    Behaviour::Reset();
    SharedLightData& data = Writable();
    data.Reset();
    // The cookie outlives the reset, the type does not: the render loops bind
    // the cookie in effect, with its parameters, as the default type's texture.
    data.DropCookieTheTypeCannotUse();
    data.UpdateCookieParams();
    // Like any other change: the render block and the manager's sets follow the defaults.
    AfterWriting(kDirty | kRefresh);
}

void Light::CheckConsistency()
{
    Behaviour::CheckConsistency();
    Writable().CheckConsistency();
}

void Light::Precalc()
{
    SharedLightData& data = Writable();
    // A reference to any other object is no cookie: the loops would bind it as texture id 0;
    // nor is a texture of a kind the type cannot sample.
    data.hasCookie = data.GetUsableCookie() != nullptr;
    data.Precalc();
}

void Light::AwakeFromLoad(int32_t mode)
{
    // The record is complete before the base part registers the light: listeners
    // told it was added read it, and one of them may destroy the light.
    Writable().ownerInstanceID = GetInstanceID();
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->GetTransform() : nullptr;
    if ((mode & 1) == 0 && GetEnabled() && transform != nullptr && gameObject->IsActiveInHierarchy())
        Writable().SetTransform(*transform);
    Precalc();
    Writable().UpdateCookieParams();
    const uint64_t unregistered = Object::GetUnregisteredCount();
    Behaviour::AwakeFromLoad(mode);
    if (Object::GetUnregisteredCount() != unregistered && !Object::IsLiveObjectOfType(this, Light::GetTypeInfo()))
        return;
    SetLightDirty();
}

void Light::AddToManager()
{
    // Damaged data can leave the GameObject without a Transform: such a light
    // has no place to light from, and the manager follows every light's Transform.
    if (GetGameObjectPtr()->GetTransform() == nullptr)
        return;
    // Moves while unregistered were not gathered: the render block takes the pose too.
    TransformChanged();
    LightManager* manager = GetLightManager();
    if (manager != nullptr && !m_ManagerNode.IsInList())
        manager->AddLight(*this);
}

void Light::RemoveFromManager()
{
    LightManager* manager = GetLightManager();
    if (manager != nullptr && m_ManagerNode.IsInList())
        manager->RemoveLight(*this);
}

void Light::TransformChanged()
{
    SharedLightData& data = Writable();
    data.SetTransform(*GetGameObjectPtr()->GetTransform());
    data.Precalc();
}

void Light::EnsureTransformUpToDate()
{
    LightManager* manager = GetLightManager();
    if (manager != nullptr && !manager->IsLightTransformUpToDate(*this))
        manager->ProcessLightTransformChanges();
}

void Light::UpdateFinalColor(bool lightsUseLinearIntensity)
{
    Writable().UpdateFinalColor(lightsUseLinearIntensity);
}

void Light::SetLightDirty()
{
    if (LightManager* manager = GetLightManager())
        manager->NotifyLightChanged(*this);
}

void Light::BakingOutputChanged()
{
    if (LightManager* manager = GetLightManager())
        manager->UpdateRealtimeMembership(*this);
}

void Light::SetType(int32_t type)
{
    SharedLightData& data = Writable();
    data.m_Type = type;
    if (type == kLightDisc)
        data.m_Lightmapping = kLightmapBakeBaked;
    // The render loops would bind the cookie as the new type's kind of texture.
    data.DropCookieTheTypeCannotUse();
    AfterWriting(kDirty | kRefresh);
}

void Light::SetShape(int32_t shape)
{
    Writable().m_Shape = shape;
    AfterWriting(kDirty | kRefresh);
}

void Light::SetColor(const ColorRGBA& color)
{
    Writable().m_Color = LightColorWithoutNaN(color);
    AfterWriting(kDirty | kRefresh);
}

void Light::SetIntensity(float intensity)
{
    // NaN too: it would make the light's colour NaN, and such a light outshines every other as the sun.
    Writable().m_Intensity = intensity >= 0.0f ? intensity : 0.0f;
    AfterWriting(kDirty | kRefresh);
}

void Light::SetColorTemperature(float kelvin)
{
    Writable().m_ColorTemperature = kelvin;
    AfterWriting(kDirty | kRefresh);
}

void Light::SetUseColorTemperature(bool use)
{
    Writable().m_UseColorTemperature = use;
    AfterWriting(kDirty | kRefresh);
}

void Light::SetSpotAngle(float degrees)
{
    Writable().m_SpotAngle = degrees;
    AfterWriting(kCheck | kDirty | kRefresh);
}

void Light::SetInnerSpotAngle(float degrees)
{
    Writable().m_InnerSpotAngle = degrees;
    AfterWriting(kCheck | kDirty | kRefresh);
}

void Light::SetRange(float range)
{
    SharedLightData& data = Writable();
    // NaN fails it too; a negative range would lower the near plane's floor below 0.
    data.m_Range = range > 0.0f ? range : 0.0f;
    // The near plane's lowest value follows the range, as a reload would apply it.
    data.m_Shadows.m_NearPlane = data.ClampShadowNearPlane(data.m_Shadows.m_NearPlane);
    AfterWriting(kDirty | kRefresh);
}

void Light::SetCookieSize(float size)
{
    // The cookie matrix divides by it; NaN too would pass the reader's lower bound.
    Writable().m_CookieSize = size >= 0.0f ? size : 0.0f;
    AfterWriting(kDirty | kRefresh);
}

Texture* Light::GetCookie() const
{
    return m_SharedData->m_Cookie != 0 ? dynamic_instanceID_cast<Texture>(m_SharedData->m_Cookie) : nullptr;
}

void Light::SetCookie(Texture* texture)
{
    // By id: a destroyed cookie resolves to null, and clearing it must still drop it.
    if (m_SharedData->m_Cookie == (texture != nullptr ? texture->GetInstanceID() : 0))
        return;
    Writable().SetCookie(texture);
    AfterWriting(kCheck | kDirty | kRefresh);
}

void Light::RefreshCookie()
{
    const SharedLightData& data = *m_SharedData;
    if (data.hasCookie == 0 && data.m_Cookie == 0)
        return;
    const Texture* cookie = data.GetUsableCookie();
    if ((data.hasCookie != 0) == (cookie != nullptr) && data.cookieParams.texture == (cookie != nullptr ? cookie->GetTextureID() : 0) &&
        (cookie == nullptr || data.cookieParams.dimension == cookie->GetDimension()))
        return;
    FillTextureShaderParams(Writable().cookieParams, cookie);
    Precalc();
}

void Light::SetBounceIntensity(float intensity)
{
    Writable().m_BounceIntensity = intensity;
    AfterWriting(kDirty);
}

void Light::SetRenderMode(int32_t mode)
{
    Writable().m_RenderMode = mode;
    AfterWriting(kDirty);
}

void Light::SetCullingMask(uint32_t mask)
{
    Writable().m_CullingMask = mask;
}

void Light::SetRenderingLayerMask(uint32_t mask)
{
    Writable().m_RenderingLayerMask = mask;
}

void Light::SetLightShadowCasterMode(int32_t mode)
{
    Writable().m_LightShadowCasterMode = mode;
}

void Light::SetBakingOutput(const LightBakingOutput& output)
{
    Writable().m_BakingOutput = output;
    BakingOutputChanged();
}

void Light::SetLayerShadowCullDistances(const float* distances)
{
    Writable().SetLayerShadowCullDistances(distances);
}

void Light::SetShadows(int32_t shadowType)
{
    Writable().m_Shadows.m_Type = shadowType;
    AfterWriting(kDirty);
}

void Light::SetShadowStrength(float strength)
{
    const float clamped = std::isnan(strength) ? 1.0f : strength < 0.0f ? 0.0f : strength > 1.0f ? 1.0f : strength;
    if (clamped != strength)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Shadow strength %f was clamped to 0..1 range.", strength);
        LogEntry entry;
        entry.message = message;
        entry.mode = LogTypeToModeFlags(LogType_Warning, 0);
        entry.instanceID = GetInstanceID();
        LogMessage(entry);
    }
    Writable().m_Shadows.m_Strength = clamped;
    AfterWriting(kDirty);
}

bool Light::SetShadowResolution(int32_t resolution)
{
    if (resolution < -1 || resolution > 3)
        return false;
    Writable().m_Shadows.m_Resolution = resolution;
    AfterWriting(kDirty);
    return true;
}

void Light::SetShadowCustomResolution(int32_t resolution)
{
    Writable().m_Shadows.m_CustomResolution = resolution;
    AfterWriting(kDirty);
}

void Light::SetShadowBias(float bias)
{
    // The shadow set-up hands it to the shaders as is.
    Writable().m_Shadows.m_Bias = ClampWithNaN(bias, 0.0f, 10.0f, 0.0f);
    AfterWriting(kDirty);
}

void Light::SetShadowNormalBias(float bias)
{
    // Pipelines hand it to the shaders as is, as they do the depth bias.
    Writable().m_Shadows.m_NormalBias = ClampWithNaN(bias, 0.0f, 10.0f, 0.0f);
    AfterWriting(kDirty);
}

void Light::SetShadowNearPlane(float nearPlane)
{
    // Culling hands it to the shadow projection as is.
    SharedLightData& data = Writable();
    data.m_Shadows.m_NearPlane = data.ClampShadowNearPlane(nearPlane);
    AfterWriting(kDirty);
}

void Light::SetShadowMatrixOverride(bool use, const Matrix4x4f& matrix)
{
    SharedLightData& data = Writable();
    data.m_Shadows.m_UseCullingMatrixOverride = use;
    data.m_Shadows.m_CullingMatrixOverride = matrix;
}

void Light::SetBoundingSphereOverride(bool use, const Vector4f& sphere)
{
    SharedLightData& data = Writable();
    data.m_UseBoundingSphereOverride = use;
    data.m_BoundingSphereOverride = sphere;
}

void Light::SetUseViewFrustumForShadowCasterCull(bool use)
{
    Writable().m_UseViewFrustumForShadowCasterCull = use;
}
