#pragma once

#include <cstdint>

#include "lighting/lights/SharedLightData.h"
#include "objects/gameobjects/Behaviour.h"
#include "objects/types/LinkedList.h"

// The scene component that lights the world. Almost every setting lives in a
// SharedLightData that render code and jobs hold by reference; the light owns
// one reference, copies the record before any write while others hold it, and
// keeps its derived values current after every change. It is in the light
// manager while it is enabled and its GameObject is active.
class Light : public Behaviour
{
    VISTREL_CLASS(Light, Behaviour)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Light(MemLabelId label);
    ~Light() override;

    static constexpr int32_t kCurrentSerializedVersion = 10;

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The record as it stands; readers that keep it past this frame take
    // their own reference with AcquireSharedData.
    const SharedLightData& GetSharedData() const { return *m_SharedData; }
    // One more reference for the caller, who releases it when done.
    SharedLightData* AcquireSharedData() const;
    // The event command buffers, in a record private to this light.
    CameraEventCommandBuffers& GetWritableCommandBuffers() { return Writable().commandBuffers; }
    // Gives the light a private copy of its record when anyone else holds it.
    void UnshareLightData();

    // The light manager's links; linked exactly while the light is registered.
    ListNode& GetManagerNode() { return m_ManagerNode; }
    static Light& FromManagerNode(ListNode& node) { return *static_cast<Light*>(node.owner); }

    // Takes the transform's new pose (run by the light manager for lights that moved).
    void TransformChanged();
    // Brings the world data up to date when the transform moved since the last gathering.
    void EnsureTransformUpToDate();
    void UpdateFinalColor(bool lightsUseLinearIntensity);
    // Tells the light manager and its listeners that a setting changed.
    void SetLightDirty();
    // The baking output was replaced: only the realtime membership can change.
    void BakingOutputChanged();

    int32_t GetType() const { return m_SharedData->m_Type; }
    // Not clamped; a disc light is baked only; a cookie the new type cannot use is dropped.
    void SetType(int32_t type);
    void SetShape(int32_t shape);
    // Channels that are no number become 0.
    void SetColor(const ColorRGBA& color);
    // Negative and NaN intensities become 0.
    void SetIntensity(float intensity);
    void SetColorTemperature(float kelvin);
    void SetUseColorTemperature(bool use);
    void SetSpotAngle(float degrees);
    void SetInnerSpotAngle(float degrees);
    void SetRange(float range);
    // The bounding range for area lights, else the stored range.
    float GetRange() const { return m_SharedData->GetRange(); }
    void SetCookieSize(float size);
    void SetCookie(Texture* texture);
    Texture* GetCookie() const;
    // A texture tells no light when it is destroyed or changes its dimension:
    // the cookie flag and parameters are brought to the texture as it now is.
    // A destroyed cookie's freed texture id may be given to a later texture.
    void RefreshCookie();
    void SetBounceIntensity(float intensity);
    void SetRenderMode(int32_t mode);
    void SetCullingMask(uint32_t mask);
    void SetRenderingLayerMask(uint32_t mask);
    void SetLightShadowCasterMode(int32_t mode);
    void SetBakingOutput(const LightBakingOutput& output);
    void SetLayerShadowCullDistances(const float* distances);

    void SetShadows(int32_t shadowType);
    // Clamped to 0..1 (NaN becomes 1), with a warning when clamping changed the value.
    void SetShadowStrength(float strength);
    // Only -1..3; false (nothing changed) otherwise.
    bool SetShadowResolution(int32_t resolution);
    void SetShadowCustomResolution(int32_t resolution);
    void SetShadowBias(float bias);
    void SetShadowNormalBias(float bias);
    void SetShadowNearPlane(float nearPlane);
    void SetShadowMatrixOverride(bool use, const Matrix4x4f& matrix);
    void SetBoundingSphereOverride(bool use, const Vector4f& sphere);
    void SetUseViewFrustumForShadowCasterCull(bool use);

    int32_t GetFlareInstanceID() const { return m_Flare; }
    void SetFlareInstanceID(int32_t flare) { m_Flare = flare; }

private:
    enum AfterWrite : uint32_t
    {
        kCheck = 1,
        kDirty = 2,
        kRefresh = 4,
    };
    // The record, private to this light, ready for a write.
    SharedLightData& Writable();
    // The steps a setter runs after its write, in the order check, refresh, dirty.
    void AfterWriting(uint32_t steps);
    // Recomputes the derived values after a change.
    void Precalc();

    SharedLightData* m_SharedData;
    int32_t m_Flare = 0;
    ListNode m_ManagerNode;
};

// The class's one-time set-up: data written under a field's former name read into it.
void RegisterLightFieldRenames();
