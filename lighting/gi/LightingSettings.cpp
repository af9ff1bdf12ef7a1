#include "lighting/gi/LightingSettings.h"

#include <type_traits>

#include "core/utilities/GlobalCallbacks.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
LightingSettings* g_DefaultLightingSettings = nullptr;
int32_t g_DefaultLightingSettingsID = 0;

void InitializeLightingSettingsClass()
{
    CallbackArray<GarbageCollector*>& marking = GetGlobalCallbacks().markGarbageCollectorRoots;
    if (!marking.IsRegistered(&MarkLightingSettingsInUse))
        marking.Register(&MarkLightingSettingsInUse);
}

// NaN takes the low end: stored data must not poison the GI scales.
float ClampScale(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// Reads clamp into [low, high] and store only a changed value; the checked
// read leaves the field alone when the data lacks it.
template<class TransferFunction>
void TransferClampedScale(TransferFunction& transfer, float& field, const char* name, float low, float high)
{
    if (!transfer.IsReading())
    {
        transfer.Transfer(field, name);
        return;
    }
    float value = field;
    transfer.Transfer(value, name);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.DidReadLastProperty())
            return;
    }
    value = ClampScale(value, low, high);
    if (value != field)
        field = value;
}
}

VISTREL_IMPLEMENT_CLASS(LightingSettings, 850595691,
                        { .initialize = &InitializeLightingSettingsClass,
                          .postInitialize = &CreateDefaultLightingSettings,
                          .cleanup = &DestroyDefaultLightingSettings });

LightingSettings::LightingSettings(MemLabelId label) : Super(label)
{
    Reset();
}

void LightingSettings::Reset()
{
    m_GIWorkflowMode = 1;
    m_EnableBakedLightmaps = true;
    m_EnableRealtimeLightmaps = false;
    m_RealtimeEnvironmentLighting = true;
    m_BounceScale = 1.0f;
    m_AlbedoBoost = 1.0f;
    m_IndirectOutputScale = 1.0f;
    m_UsingShadowmask = true;
}

template<class TransferFunction>
void LightingSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(4);
    Super::Transfer(transfer);
    TRANSFER(m_GIWorkflowMode);
    TRANSFER(m_EnableBakedLightmaps);
    TRANSFER(m_EnableRealtimeLightmaps);
    transfer.Transfer(m_RealtimeEnvironmentLighting, "m_RealtimeEnvironmentLighting", kAlignBytesFlag);
    TransferClampedScale(transfer, m_BounceScale, "m_BounceScale", 0.0f, 10.0f);
    TransferClampedScale(transfer, m_AlbedoBoost, "m_AlbedoBoost", 1.0f, 10.0f);
    TransferClampedScale(transfer, m_IndirectOutputScale, "m_IndirectOutputScale", 0.0f, 5.0f);
    transfer.Transfer(m_UsingShadowmask, "m_UsingShadowmask", kAlignBytesFlag);
}

VISTREL_IMPLEMENT_TRANSFER(LightingSettings)

LightingSettings* GetDefaultLightingSettings()
{
    return g_DefaultLightingSettings;
}

void CreateDefaultLightingSettings()
{
    Object* object = Object::CreateOfType(LightingSettings::GetTypeInfo(), &LightingSettings::GetTypeInfo(), 0,
                                          MemLabelIdentifier::BaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return;
    object->Reset();
    object->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    object->SetHideFlags(61);
    g_DefaultLightingSettings = static_cast<LightingSettings*>(object);
    g_DefaultLightingSettingsID = object->GetInstanceID();
}

void DestroyDefaultLightingSettings()
{
    // By id: the object model's own teardown may have freed it already.
    if (g_DefaultLightingSettingsID != 0)
        Object::DestroyByInstanceID(g_DefaultLightingSettingsID);
    g_DefaultLightingSettings = nullptr;
    g_DefaultLightingSettingsID = 0;
    GetGlobalCallbacks().markGarbageCollectorRoots.Unregister(&MarkLightingSettingsInUse);
}

void MarkLightingSettingsInUse(GarbageCollector* collector)
{
    const LightmapSettings* current = GetLightmapSettingsIfExists();
    if (current != nullptr && current->GetLightingSettingsID() != 0)
        collector->MarkReferenced(current->GetLightingSettingsID());
}
