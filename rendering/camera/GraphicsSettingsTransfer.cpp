/*
 * Describes how the graphics settings pass through the engine's transfer objects, with one
 * templated function per type serving reads, writes and passes that only visit object references.
 * Nested types are handled by their own Transfer, and data whose stored shape differs from its
 * memory shape goes through temporary wrappers that are filled first and copied back afterwards.
 * The name registry and the light options are applied through the class's own methods on a read,
 * so ownership of names and recomputation of lights still hold. The sequence of calls is the
 * sequence of the stored fields.
 */
#include <cstring>

#include "objects/settings/SerializedVector.h"
#include "objects/types/ObjectTransfer.h"
#include "rendering/camera/GraphicsSettings.h"

namespace
{
    // Named arrays rather than literals, because a template argument of type const char* must
    // point to an object with static storage and cannot be a string literal.
    constexpr char kShaderReference[] = "PPtr<Shader>";
    constexpr char kCollectionReference[] = "PPtr<ShaderVariantCollection>";
    constexpr char kObjectReference[] = "PPtr<Object>";

    // An element of a reference list stored under its class's reference type.
    template<const char* kTypeName>
    struct TypedReference
    {
        int32_t instanceID = 0;
        static const char* GetTypeString() { return kTypeName; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
    };

    // Ids are plain integers in memory but typed references in the stream. They are wrapped,
    // transferred and unwrapped again; the list is filled beforehand so that writes and reference
    // passes see the current ids.
    template<const char* kTypeName, class TransferFunction>
    void TransferReferenceList(TransferFunction& transfer, dynamic_array<int32_t>& ids, const char* name)
    {
        dynamic_array<TypedReference<kTypeName>> elements(ids.size(), MemLabelId::TempAlloc);
        for (size_t i = 0; i < ids.size(); ++i)
            elements[i].instanceID = ids[i];
        transfer.Transfer(elements, name);
        // A pass that cannot change references has nothing to bring back, so the ids stay
        // untouched.
        if (!transfer.IsReadingPPtr())
            return;
        // The list may have grown or shrunk. Leaving new slots uninitialised is fine because the
        // loop below assigns each of them.
        ids.resize_uninitialized(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            ids[i] = elements[i].instanceID;
    }

    // 64 bits as two words; stored words beyond two are ignored, missing ones stay.
    struct FixedBitsetWords
    {
        // Points at the caller's two words and does not own them, so the wrapper must not outlive
        // the row it was made for.
        uint32_t* words;
        static const char* GetTypeString() { return "fixed_bitset"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The array starts with the present words, which a write needs and which also sets the
            // usual length of two.
            dynamic_array<uint32_t> stored(MemLabelId::TempAlloc);
            stored.push_back(words[0]);
            stored.push_back(words[1]);
            transfer.TransferSTLStyleArray(stored);
            // The copy is bounded by both sizes: one stored word replaces words[0] and leaves
            // words[1], while three stored words still copy just two.
            if (transfer.IsReading())
                std::memcpy(words, stored.data(), sizeof(uint32_t) * (stored.size() < 2 ? stored.size() : 2));
        }
    };

    // One entry of the render-pipeline settings map.
    struct RenderPipelineEntry
    {
        // The name is held as a string of its own, so it does not depend on the registry's key,
        // which a read frees.
        core::string first{ MemLabelIdentifier::String };
        int32_t second = 0;
        static const char* GetTypeString() { return "pair"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(first);
            TransferReference(transfer, second, "second", kObjectReference);
        }
    };
}

// The mode goes before the shader although the struct declares them the other way round; the
// stored order is the one given here.
template<class TransferFunction>
void BuiltinShaderSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(mode, "m_Mode");
    TransferReference(transfer, shader, "m_Shader", kShaderReference);
}

template<class TransferFunction>
void TierGraphicsSettings::Transfer(TransferFunction& transfer)
{
    TRANSFER(renderingPath);
    TRANSFER(hdrMode);
    TRANSFER(realtimeGICPUUsage);
    TRANSFER(useCascadedShadowMaps);
    TRANSFER(prefer32BitShadowMaps);
    TRANSFER(enableLPPV);
    TRANSFER(useHDR);
    // The bool fields above are single bytes, so the stream is brought back to its alignment
    // before whatever follows.
    transfer.Align();
}

template<class TransferFunction>
void PlatformShaderDefines::Transfer(TransferFunction& transfer)
{
    TRANSFER(shaderPlatform);
    const char* const names[] = { "defines_Tier1", "defines_Tier2", "defines_Tier3" };
    for (int tier = 0; tier < 3; ++tier)
    {
        // The wrapper writes straight into this tier's row, so nothing has to be copied back after
        // the call.
        FixedBitsetWords bits{ defines[tier] };
        transfer.Transfer(bits, names[tier]);
    }
}

template<class TransferFunction>
void GraphicsSettings::TransferRenderPipelineSettings(TransferFunction& transfer)
{
    // Filled for reads too: a stream without the map keeps the registry.
    dynamic_array<RenderPipelineEntry> entries(MemLabelId::TempAlloc);
    for (const auto& slot : m_SRPDefaultSettings)
    {
        RenderPipelineEntry& entry = entries.emplace_back();
        entry.first = slot.key;
        entry.second = static_cast<int32_t>(reinterpret_cast<intptr_t>(slot.value));
    }
    transfer.TransferWithTypeString(entries, "m_SRPDefaultSettings", "map");
    // References are being visited but no data is read. The names are unchanged here, so each
    // store finds its existing entry and only replaces the id.
    if (transfer.IsReadingPPtr() && !transfer.IsReading())
    {
        // A remap may change the ids: store them back by name.
        for (const RenderPipelineEntry& entry : entries)
            StoreRenderPipeline(entry.first.c_str(), entry.second);
        return;
    }
    if (!transfer.IsReading())
        return;
    // A real read replaces the registry: names absent from the entries disappear, and their key
    // copies are freed before new ones are made.
    ClearRenderPipelines();
    for (const RenderPipelineEntry& entry : entries)
    {
        // An entry without an object is dropped on a read. The remap branch above has no such test
        // and keeps a name whose id became 0.
        if (entry.second != 0)
            StoreRenderPipeline(entry.first.c_str(), entry.second);
    }
}

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Comes before the class's own fields so that the version is known to the transfer when they
    // are handled.
    transfer.SetVersion(kVersion);
    TRANSFER(m_Deferred);
    TRANSFER(m_DeferredReflections);
    TRANSFER(m_ScreenSpaceShadows);
    TRANSFER(m_LegacyDeferred);
    TRANSFER(m_DepthNormals);
    TRANSFER(m_MotionVectors);
    TRANSFER(m_LightHalo);
    TRANSFER(m_LensFlare);
    TRANSFER(m_VideoShadersIncludeMode);
    TransferReferenceList<kShaderReference>(transfer, m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    TransferReferenceList<kCollectionReference>(transfer, m_PreloadedShaders, "m_PreloadedShaders");
    TRANSFER(m_PreloadShadersBatchTimeLimit);
    TransferReference(transfer, m_SpritesDefaultMaterial, "m_SpritesDefaultMaterial", "PPtr<Material>");
    TransferReference(transfer, m_CustomRenderPipeline, "m_CustomRenderPipeline", "PPtr<MonoBehaviour>");
    TRANSFER(m_TransparencySortMode);
    // Passes the address of x with a count of 3, so the vector's components must lie next to each
    // other in x, y, z order.
    TransferVector(transfer, &m_TransparencySortAxis.x, 3, "m_TransparencySortAxis", "Vector3f");
    transfer.Transfer(m_TierSettings[0], "m_TierSettings_Tier1");
    transfer.Transfer(m_TierSettings[1], "m_TierSettings_Tier2");
    transfer.Transfer(m_TierSettings[2], "m_TierSettings_Tier3");
    TRANSFER(m_ShaderDefinesPerShaderCompiler);

    // Reading a changed light option recomputes the lights, as the setters do.
    bool linearIntensity = m_LightsUseLinearIntensity;
    bool colorTemperature = m_LightsUseColorTemperature;
    transfer.Transfer(linearIntensity, "m_LightsUseLinearIntensity");
    transfer.Transfer(colorTemperature, "m_LightsUseColorTemperature");
    if (transfer.IsReading())
    {
        // Each setter recomputes by itself, so a read that changes both options runs the light
        // hook twice.
        SetLightsUseLinearIntensity(linearIntensity);
        SetLightsUseColorTemperature(colorTemperature);
    }
    transfer.Align();
    TRANSFER(m_DefaultRenderingLayerMask);
    TRANSFER(m_LogWhenShaderIsCompiled);
    transfer.Align();
    // Stays last, after the aligned bool fields, since moving it would change the stored layout.
    TransferRenderPipelineSettings(transfer);
}

VISTREL_IMPLEMENT_TRANSFER(GraphicsSettings)
