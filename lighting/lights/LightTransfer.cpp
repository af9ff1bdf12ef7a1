// The serialized form of a light and of the records it carries. The type-checked
// read also converts data written by older versions of the light.

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "graphics/shaders/ColorSpaceConversion.h"
#include "lighting/lights/Light.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/ComponentFieldTransfers.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
    // Whether the pass reads data stored by `version` or an older one.
    template<class TransferFunction>
    bool StoredAtMost(TransferFunction& transfer, int version)
    {
        // Decided at compile time: only SafeBinaryRead can report older data. For other transfer
        // functions this is a constant false, so their conversion branches never run.
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            return transfer.IsVersionAtMost(version);
        else
            return false;
    }

    // The bake mask of version-1 baking output, first matching bit wins.
    void ConvertLightmapBakeMask(int32_t mask, LightBakingOutput& output)
    {
        LightmapBakeMode& mode = output.lightmapBakeMode;
        // Bit 0 is the only one that looks further, at bit 17: a mask of 1 gives realtime, while
        // 131073 (both bits) gives mixed with mode 0. A mask of 6 has bits 1 and 2 set and gives
        // baked, because bit 1 is tested first.
        if (mask & 1)
        {
            if (mask & (1 << 17))
            {
                mode.lightmapBakeType = kLightmapBakeMixed;
                mode.mixedLightingMode = 0;
            }
            else
                mode.lightmapBakeType = kLightmapBakeRealtime;
        }
        else if (mask & 2)
            mode.lightmapBakeType = kLightmapBakeBaked;
        else if (mask & 4)
        {
            mode.lightmapBakeType = kLightmapBakeMixed;
            mode.mixedLightingMode = 1;
        }
        else if (mask & 8)
        {
            mode.lightmapBakeType = kLightmapBakeMixed;
            mode.mixedLightingMode = 2;
        }
        else
            return;
        // Reached for any of the four low bits, the realtime case included. A mask without them,
        // such as 0 or 16, has already returned and leaves the output as the caller prepared it.
        output.isBaked = true;
    }
}

template<class TransferFunction>
void ShadowSettings::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_Type);
    TRANSFER(m_Resolution);
    TRANSFER(m_CustomResolution);
    TRANSFER(m_Strength);
    TRANSFER(m_Bias);
    TRANSFER(m_NormalBias);
    TRANSFER(m_NearPlane);
    TRANSFER(m_CullingMatrixOverride);
    // The align flag pads after the bool, so whatever follows these settings starts on an aligned
    // offset.
    transfer.Transfer(m_UseCullingMatrixOverride, "m_UseCullingMatrixOverride", kAlignBytesFlag);
}

template<class TransferFunction>
void LightmapBakeMode::Transfer(TransferFunction& transfer)
{
    TRANSFER(lightmapBakeType);
    TRANSFER(mixedLightingMode);
}

template<class TransferFunction>
void LightBakingOutput::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(probeOcclusionLightIndex);
    TRANSFER(occlusionMaskChannel);
    TRANSFER(lightmapBakeMode);
    transfer.Transfer(isBaked, "isBaked", kAlignBytesFlag);
    if (StoredAtMost(transfer, 1))
    {
        // These values replace whatever the transfers above left, and they are the result when the
        // mask has none of the known bits: realtime and not baked.
        probeOcclusionLightIndex = -1;
        occlusionMaskChannel = -1;
        lightmapBakeMode.lightmapBakeType = kLightmapBakeRealtime;
        isBaked = false;
        int32_t lightmapBakeMask = 0;
        transfer.Transfer(lightmapBakeMask, "lightmapBakeMask");
        ConvertLightmapBakeMask(lightmapBakeMask, *this);
    }
}

template<class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    // Reading writes straight into the shared data, so the light stops sharing it first; otherwise
    // other holders would see the new values. The reference d is bound only afterwards, because
    // unsharing may replace m_SharedData.
    if (transfer.IsReadingPPtr())
        UnshareLightData();
    Super::Transfer(transfer);
    // The light's version numbers are separate from those of LightBakingOutput, which sets its own
    // version inside its Transfer.
    transfer.SetVersion(kCurrentSerializedVersion);

    SharedLightData& d = *m_SharedData;
    transfer.Transfer(d.m_Type, "m_Type");
    transfer.Transfer(d.m_Shape, "m_Shape");
    transfer.Transfer(d.m_Color, "m_Color");
    transfer.Transfer(d.m_Intensity, "m_Intensity");
    transfer.Transfer(d.m_Range, "m_Range");
    transfer.Transfer(d.m_SpotAngle, "m_SpotAngle");
    // The inner angle is derived from m_SpotAngle, so that field has to be read before this step.
    if (StoredAtMost(transfer, 8))
        d.m_InnerSpotAngle = d.ComputeInnerSpotAngleFromSpotAngle();
    else
        transfer.Transfer(d.m_InnerSpotAngle, "m_InnerSpotAngle");
    // Also depends on m_SpotAngle being read already: an angle of 30 gives a cookie size of 60.
    if (StoredAtMost(transfer, 2))
        d.m_CookieSize = 2.0f * d.m_SpotAngle;
    else
        transfer.Transfer(d.m_CookieSize, "m_CookieSize");
    transfer.Transfer(d.m_Shadows, "m_Shadows");
    TransferFlaggedIdReference(transfer, d.m_Cookie, "m_Cookie", "PPtr<Texture>");
    transfer.Transfer(d.m_DrawHalo, "m_DrawHalo", kAlignBytesFlag);
    transfer.Transfer(d.m_BakingOutput, "m_BakingOutput");
    // Has to follow m_BakingOutput, whose values it overwrites. The flag starts from isBaked,
    // which therefore stands if the read finds no older field. A lightmapped light becomes baked,
    // any other gets a default bake mode, and both lose their occlusion index and channel (-1).
    if (StoredAtMost(transfer, 6))
    {
        bool actuallyLightmapped = d.m_BakingOutput.isBaked;
        transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
        d.m_BakingOutput.probeOcclusionLightIndex = -1;
        d.m_BakingOutput.occlusionMaskChannel = -1;
        d.m_BakingOutput.isBaked = actuallyLightmapped;
        if (actuallyLightmapped)
            d.m_BakingOutput.lightmapBakeMode.lightmapBakeType = kLightmapBakeBaked;
        else
            d.m_BakingOutput.lightmapBakeMode = LightmapBakeMode();
    }
    TransferFlaggedIdReference(transfer, m_Flare, "m_Flare", "PPtr<Flare>");
    transfer.Transfer(d.m_RenderMode, "m_RenderMode");
    LayerMaskBitField cullingMask{ d.m_CullingMask };
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(d.m_RenderingLayerMask, "m_RenderingLayerMask");
    transfer.Transfer(d.m_Lightmapping, "m_Lightmapping");
    transfer.Transfer(d.m_LightShadowCasterMode, "m_LightShadowCasterMode");
    transfer.Transfer(d.m_AreaSize, "m_AreaSize", kTransferAsVector3Mask);
    transfer.Transfer(d.m_BounceIntensity, "m_BounceIntensity");
    transfer.Transfer(d.m_ColorTemperature, "m_ColorTemperature");
    transfer.Transfer(d.m_UseColorTemperature, "m_UseColorTemperature", kAlignBytesFlag);
    transfer.Transfer(d.m_BoundingSphereOverride, "m_BoundingSphereOverride");
    transfer.Transfer(d.m_UseBoundingSphereOverride, "m_UseBoundingSphereOverride");
    transfer.Transfer(d.m_UseViewFrustumForShadowCasterCull, "m_UseViewFrustumForShadowCasterCull", kAlignBytesFlag);

    // From here on the conversions change values already read, and their order matters: the range
    // computed last uses the intensity as this step leaves it. A stored 1 counts there as 2 when
    // the colour space is not linear. In linear space the doubling comes before the conversion to
    // gamma.
    if (StoredAtMost(transfer, 5))
    {
        d.m_Intensity *= 2.0f;
        if (IsLinearColorSpaceActive())
            d.m_Intensity = LinearToGammaSpace(d.m_Intensity);
    }
    // Done after the transfers above, so these values win over anything read into the two fields.
    if (StoredAtMost(transfer, 7))
    {
        d.m_ColorTemperature = 6570.0f;
        d.m_UseColorTemperature = false;
    }
    if (StoredAtMost(transfer, 8) && d.m_Type == kLightRectangle)
    {
        // Older rectangle lights had no range: it follows from where their intensity fades out.
        // One at or below the fade-out level is faded out at the light (no root of a negative).
        const float fadeOut = d.m_Intensity / 0.005f - 1.0f;
        // With intensity 1 the fade-out term is 199, its root about 14.1, and half of that about
        // 7.05; an area of 2 by 1 then gives a range of about 14.1. An intensity of 0.005 or less
        // gives 0, and so does a NaN, which fails the comparison.
        d.m_Range = fadeOut > 0.0f ? std::sqrt(fadeOut) * 0.5f * std::max(d.m_AreaSize.x, d.m_AreaSize.y) : 0.0f;
    }
}

VISTREL_IMPLEMENT_TRANSFER(Light)
