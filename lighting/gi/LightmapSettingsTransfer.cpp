// The serialized form of the lightmap settings and the realtime GI mapping
// they embed. Stored data is outside input: the read rules below bring old
// and odd values back into range.
#include <type_traits>

#include "files/serialization/Hash128Serialization.h"
#include "lighting/gi/LightmapSettings.h"
#include "objects/types/ObjectTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
constexpr int32_t kLightmapsModeDirectional = 1;

// Whether the pass reads data stored by `version` or an older one.
template<class TransferFunction>
bool StoredAtMost(TransferFunction& transfer, int version)
{
    // Only SafeBinaryRead is asked for a version. For every other pass this is a constant false
    // and the call is discarded at compile time, so those transfer types need no IsVersionAtMost
    // and skip the upgrade branches.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        return transfer.IsVersionAtMost(version);
    else
        return false;
}

// The GI record's serialized fields; indirect comes before albedo, unlike memory.
struct SerializedGISettings
{
    // A reference, so a read through this wrapper lands directly in the caller's settings, which
    // must outlive it.
    GISettings& settings;
    static const char* GetTypeString() { return "GISettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(settings.m_BounceScale, "m_BounceScale");
        transfer.Transfer(settings.m_IndirectOutputScale, "m_IndirectOutputScale");
        transfer.Transfer(settings.m_AlbedoBoost, "m_AlbedoBoost");
        // Writing goes through a local, so any nonzero mode is stored as 1 while the value in
        // memory stays as it is; only a reading pass copies the local back.
        uint32_t mode = settings.m_EnvironmentLightingMode != 0 ? 1 : 0;
        transfer.Transfer(mode, "m_EnvironmentLightingMode");
        if (transfer.IsReading())
            settings.m_EnvironmentLightingMode = mode;
        transfer.Transfer(settings.m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
        transfer.Transfer(settings.m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
        if (StoredAtMost(transfer, 1))
        {
            // Version 1 stored a flag with the opposite sense: true becomes mode 0 and false
            // becomes mode 1. This has to follow the mode's own transfer above, whose result it
            // replaces.
            bool dynamicEnvironment = true;
            transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
            settings.m_EnvironmentLightingMode = dynamicEnvironment ? 0 : 1;
        }
    }
};
}

template<class TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferReference(transfer, m_Lightmap, "m_Lightmap", "PPtr<Texture2D>");
    TransferReference(transfer, m_DirLightmap, "m_DirLightmap", "PPtr<Texture2D>");
    TransferReference(transfer, m_ShadowMask, "m_ShadowMask", "PPtr<Texture2D>");
    // Version 1 kept this reference under another name. It is read into the same member after
    // m_DirLightmap, so the old field has the last word.
    if (StoredAtMost(transfer, 1))
        TransferReference(transfer, m_DirLightmap, "m_IndirectLightmap", "PPtr<Texture2D>");
}

template<class TransferFunction>
void EnlightenRendererInformation::Transfer(TransferFunction& transfer)
{
    TransferReference(transfer, renderer, "renderer", "PPtr<Object>");
    TRANSFER(dynamicLightmapSTInSystem);
    TRANSFER(systemId);
    TRANSFER(instanceHash);
}

template<class TransferFunction>
void EnlightenSystemInformation::Transfer(TransferFunction& transfer)
{
    // rendererIndex and rendererSize describe one run of the mapping's m_Renderers: index 4 with
    // size 3 means entries 4, 5 and 6. atlasIndex is a position in m_SystemAtlases. Merging scenes
    // has to move both indices.
    TRANSFER(rendererIndex);
    TRANSFER(rendererSize);
    TRANSFER(atlasIndex);
    TRANSFER(atlasOffsetX);
    TRANSFER(atlasOffsetY);
    TRANSFER(inputSystemHash);
    TRANSFER(radiositySystemHash);
}

template<class TransferFunction>
void EnlightenSystemAtlasInformation::Transfer(TransferFunction& transfer)
{
    TRANSFER(atlasSize);
    TRANSFER(atlasHash);
    TRANSFER(firstSystemId);
}

template<class TransferFunction>
void EnlightenTerrainChunksInformation::Transfer(TransferFunction& transfer)
{
    // A grid covers consecutive systems starting at firstSystemId: 4 by 2 chunks from system 10
    // take systems 10 to 17.
    TRANSFER(firstSystemId);
    TRANSFER(numChunksInX);
    TRANSFER(numChunksInY);
}

template<class TransferFunction>
void EnlightenSceneMapping::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Renderers, "m_Renderers", kAlignBytesFlag);
    transfer.Transfer(m_Systems, "m_Systems", kAlignBytesFlag);
    transfer.Transfer(m_Probesets, "m_Probesets", kAlignBytesFlag);
    transfer.Transfer(m_SystemAtlases, "m_SystemAtlases", kAlignBytesFlag);
    transfer.Transfer(m_TerrainChunks, "m_TerrainChunks", kAlignBytesFlag);
    // Reads and a remap that rewrites references change the renderer ids.
    if (transfer.IsReading() || transfer.IsReadingPPtr())
        RebuildRendererLookup();
}

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(12);
    Super::Transfer(transfer);
    // Reads below write straight into m_RenderData, so it has to be made unique before the first
    // of them.
    if (transfer.IsReading() || transfer.IsReadingPPtr())
        MakeRenderDataUnique();
    TRANSFER(m_EnlightenSceneMapping);
    TransferReference(transfer, m_LightProbes, "m_LightProbes", "PPtr<LightProbes>");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps", kAlignBytesFlag);
    transfer.Transfer(m_RenderData->m_LightmapsMode, "m_LightmapsMode", kAlignBytesFlag);
    SerializedGISettings giSettings{ m_RenderData->giSettings };
    transfer.Transfer(giSettings, "m_GISettings", kAlignBytesFlag);
    TransferReference(transfer, m_LightingSettings, "m_LightingSettings", "PPtr<LightingSettings>");
    // Must stay last, since the rules overrule fields that were only just read.
    ApplyReadRules(transfer);
}

template<class TransferFunction>
void LightmapSettings::ApplyReadRules(TransferFunction& transfer)
{
    // Data up to version 3 gets the directional mode whatever was read for it.
    if (StoredAtMost(transfer, 3))
        m_RenderData->m_LightmapsMode = kLightmapsModeDirectional;
    // The workflow test does not depend on the version, so it also works in passes where
    // StoredAtMost is constantly false. Storing 1 afterwards keeps a later pass from matching on
    // the value 2 again.
    if (StoredAtMost(transfer, 1) || m_RenderData->legacyWorkflow == 2)
    {
        GISettings& settings = GetGISettingsForWrite();
        m_RenderData->legacyWorkflow = 1;
        settings.m_EnableBakedLightmaps = true;
        settings.m_EnableRealtimeLightmaps = false;
    }
    // Versions up to 8 may hold modes of 2 and above, which fall back to directional: version 5
    // with mode 2 ends as 1, while mode 0 stays. From version 9 on the stored mode is kept.
    if (StoredAtMost(transfer, 8) && m_RenderData->m_LightmapsMode >= 2)
        m_RenderData->m_LightmapsMode = kLightmapsModeDirectional;
}

VISTREL_IMPLEMENT_TRANSFER(LightmapSettings)
