// The serialized form of render settings. Stored data is outside input: older
// layouts are upgraded by the read rules below, and references are resolved
// only when the settings are pushed, where a missing object falls back.
#include <type_traits>

#include "graphics/shaders/ColorSpaceConversion.h"
#include "objects/types/ObjectTransfer.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Whether the pass reads data stored by `version` or an older one.
template<class TransferFunction>
bool StoredAtMost(TransferFunction& transfer, int version)
{
    // Only the SafeBinaryRead pass knows the stored version. Other passes drop this branch at
    // compile time and need no IsVersionAtMost; for them no upgrade rule runs.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        return transfer.IsVersionAtMost(version);
    else
        return false;
}

// Alpha is scaled too: alpha 1 with factor 2 becomes 2.
void Scale(ColorRGBA& c, float factor)
{
    c = ColorRGBA(c.r * factor, c.g * factor, c.b * factor, c.a * factor);
}
}

// The order and names here are the stored layout. A change to them needs a higher kVersion and a
// read rule for data written before it.
template<class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    Super::Transfer(transfer);
    transfer.Transfer(m_Fog, "m_Fog", kAlignBytesFlag);
    TRANSFER(m_FogColor);
    TRANSFER(m_FogMode);
    TRANSFER(m_FogDensity);
    TRANSFER(m_LinearFogStart);
    TRANSFER(m_LinearFogEnd);
    TRANSFER(m_AmbientSkyColor);
    TRANSFER(m_AmbientEquatorColor);
    TRANSFER(m_AmbientGroundColor);
    TRANSFER(m_AmbientIntensity);
    transfer.Transfer(m_AmbientMode, "m_AmbientMode", kAlignBytesFlag);
    TRANSFER(m_SubtractiveShadowColor);
    TransferReference(transfer, m_SkyboxMaterial, "m_SkyboxMaterial", "PPtr<Material>");
    TRANSFER(m_HaloStrength);
    TRANSFER(m_FlareStrength);
    TRANSFER(m_FlareFadeSpeed);
    TransferReference(transfer, m_HaloTexture, "m_HaloTexture", "PPtr<Texture2D>");
    TransferReference(transfer, m_SpotCookie, "m_SpotCookie", "PPtr<Texture2D>");
    TRANSFER(m_DefaultReflectionMode);
    TRANSFER(m_DefaultReflectionResolution);
    TRANSFER(m_ReflectionBounces);
    TRANSFER(m_ReflectionIntensity);
    TransferReference(transfer, m_CustomReflection, "m_CustomReflection", "PPtr<Texture>");
    TRANSFER(m_AmbientProbe);
    TransferReference(transfer, m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection", "PPtr<Cubemap>");
    TransferReference(transfer, m_Sun, "m_Sun", "PPtr<Light>");
    TRANSFER(m_IndirectSpecularColor);
    TRANSFER(m_UseRadianceAmbientProbe);
    // Has to come last, because the rules rework the fields read above.
    ApplyReadRules(transfer);
}

// Rules run from the oldest version up, each building on the results before it, and version 1 data
// passes through them all. The order matters: the version 5 rule converts the intensity that the
// version 6 rule then multiplies in.
template<class TransferFunction>
void RenderSettings::ApplyReadRules(TransferFunction& transfer)
{
    if (StoredAtMost(transfer, 1))
    {
        transfer.Transfer(m_AmbientSkyColor, "m_AmbientLight");
        m_AmbientEquatorColor = m_AmbientSkyColor;
        m_AmbientGroundColor = m_AmbientSkyColor;
        m_AmbientMode = kAmbientFlat;
    }
    // Flat data this old kept its colour in the equator field, while UpdateAmbientProbe reads the
    // sky field.
    if (StoredAtMost(transfer, 4) && m_AmbientMode == kAmbientFlat)
        m_AmbientSkyColor = m_AmbientEquatorColor;
    if (StoredAtMost(transfer, 5))
    {
        if (m_AmbientMode != kAmbientTrilight && IsLinearColorSpaceActive())
            m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
        m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
    }
    if (StoredAtMost(transfer, 6))
    {
        // The colours now hold the intensity themselves: an equator of 0.25 with intensity 2
        // becomes 0.5.
        Scale(m_AmbientSkyColor, m_AmbientIntensity);
        Scale(m_AmbientEquatorColor, m_AmbientIntensity);
        Scale(m_AmbientGroundColor, m_AmbientIntensity);
    }
    if (StoredAtMost(transfer, 7))
        transfer.Transfer(m_SubtractiveShadowColor, "m_MixedShadowColor");
    // Overrides even a stored true, so older trilight scenes keep the gradient from
    // ComputeTrilightProbe.
    if (StoredAtMost(transfer, 8))
        m_UseRadianceAmbientProbe = false;
}

VISTREL_IMPLEMENT_TRANSFER(RenderSettings)
