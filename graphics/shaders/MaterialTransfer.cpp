// How a material is stored in serialized files and copied in memory.
#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>

#include "core/strings/String.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TagIdPairs.h"
#include "objects/types/ObjectLock.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
int32_t TagID(const core::string& text)
{
    return ShaderTagNameToID(text.c_str(), static_cast<int32_t>(text.size()));
}

// True for the two particle shaders whose "ALWAYS" pass was disabled where "GRABPASS" was meant.
bool IsParticleShaderWithGrabPass(const char* name)
{
    static constexpr char kPrefix[] = "Particles/Standard ";
    if (std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0)
        return false;
    const char* rest = name + sizeof(kPrefix) - 1;
    return std::strcmp(rest, "Unlit") == 0 || std::strcmp(rest, "Surface") == 0;
}
} // namespace

void Material::FixParticleGrabPass()
{
    if (m_SharedMaterialData == nullptr)
        return;
    const int32_t always = ShaderTagNameToID("ALWAYS");
    const dynamic_array<int32_t>& disabled = m_SharedMaterialData->disabledPasses;
    if (std::find(disabled.begin(), disabled.end(), always) == disabled.end())
        return;
    bool fix = false;
    {
        ObjectLockReadScope lock;
        const Shader* shader = GetShaderIfLoaded();
        fix = shader != nullptr && IsParticleShaderWithGrabPass(shader->GetName());
    }
    if (!fix)
        return;
    SetShaderPassEnabled(always, true);
    SetShaderPassEnabled(ShaderTagNameToID("GRABPASS"), false);
}

// In memory the tags and disabled passes are tag ids in the shared data; they
// are stored as texts. Names the registry does not know are added to it.
template<class TransferFunction>
void Material::TransferTagsAndDisabledPasses(TransferFunction& transfer)
{
    if (transfer.IsRemapPPtrTransfer())
        return;
    dynamic_array<StoredTag> tags(MemLabelId::TempAlloc);
    AlignedVector<core::string> disabled(MemLabelId::TempAlloc);
    if (transfer.IsWriting() && m_SharedMaterialData != nullptr)
    {
        TagPairsToStoredTags(m_SharedMaterialData->overrideTags, tags);
        for (int32_t passId : m_SharedMaterialData->disabledPasses)
            disabled.push_back(ShaderTagIDToName(passId));
    }
    // Data without a field keeps what the material held before the read.
    bool readTags = true;
    bool readPasses = true;
    transfer.TransferWithTypeString(tags, "stringTagMap", "map");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        readTags = transfer.DidReadLastProperty();
    transfer.Transfer(disabled, "disabledShaderPasses");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        readPasses = transfer.DidReadLastProperty();
    if (!transfer.IsReading() || (!readTags && !readPasses))
        return;

    SharedMaterialData& data = UnshareMaterialData();
    SetChangeMarks();
    if (readTags)
    {
        // A key stored twice keeps its first value; an empty value is kept as id 0.
        std::map<core::string, core::string> byName;
        for (const StoredTag& tag : tags)
            byName.emplace(tag.first, tag.second);
        data.overrideTags.clear();
        // Sorted once: names of one case-folded text keep the later pair, as setting each in turn would.
        const auto append = [&data](int32_t nameId, int32_t valueId) { data.overrideTags.push_back({nameId, valueId}); };
        for (const auto& [name, value] : byName)
            append(TagID(name), TagID(value));
        SortTagPairsKeepingLast(data.overrideTags);
    }
    if (readPasses)
    {
        data.disabledPasses.clear();
        for (const core::string& pass : disabled)
            data.disabledPasses.push_back(TagID(pass));
    }
}

template<class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    constexpr bool kWriting = std::is_same_v<TransferFunction, StreamedBinaryWrite>;
    if constexpr (kWriting)
    {
        // The stored saved properties always cover the shader.
        if (m_SharedMaterialData == nullptr || !m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt))
            EnsureSavedPropertiesComplete();
    }
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    TransferReference(transfer, m_Shader, "m_Shader", "PPtr<Shader>");
    bool hasKeywordLists = true;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        hasKeywordLists = !transfer.IsVersionAtMost(7);
    if (hasKeywordLists)
    {
        SettleValidKeywords();
        TRANSFER(m_ValidKeywords);
        SettleInvalidKeywords();
        TRANSFER(m_InvalidKeywords);
    }
    TRANSFER(m_LightmapFlags);
    TRANSFER(m_EnableInstancingVariants);
    transfer.Transfer(m_DoubleSidedGI, "m_DoubleSidedGI", kAlignBytesFlag);
    TRANSFER(m_CustomRenderQueue);
    if constexpr (kWriting)
        FixParticleGrabPass();
    TransferTagsAndDisabledPasses(transfer);
    TRANSFER(m_SavedProperties);
    TRANSFER(m_BuildTextureStacks);
}

VISTREL_IMPLEMENT_TRANSFER(Material)
