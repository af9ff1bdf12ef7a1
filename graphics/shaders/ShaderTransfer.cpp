// How a shader asset is stored in serialized files and read back.
#include <type_traits>
#include <utility>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "graphics/device/BlobStore.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "objects/types/ObjectTransfer.h"

// The program blobs of every platform, read into temporaries: only the running
// platform's blob is kept.
struct ShaderPlatformLists
{
    AlignedVector<uint32_t> platforms;
    // Per platform, per chunk.
    AlignedVector<AlignedVector<uint32_t>> offsets;
    AlignedVector<AlignedVector<uint32_t>> compressedLengths;
    AlignedVector<AlignedVector<uint32_t>> decompressedLengths;
    AlignedVector<uint8_t> compressedBlob;
    // Older data: one chunk per platform, two-word table entries.
    bool singleChunk = false;
};

template<class TransferFunction>
void ShaderNamedTexture::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(first, "first");
    TransferReference(transfer, second, "second", "PPtr<Texture>");
}

INSTANTIATE_TEMPLATE_TRANSFER(ShaderNamedTexture)

namespace
{
// Older data stores one value per platform: each becomes that platform's only chunk.
void SpreadOnePerPlatform(const AlignedVector<uint32_t>& values, AlignedVector<AlignedVector<uint32_t>>& lists)
{
    lists.clear();
    lists.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        lists[i].push_back(values[i]);
}
} // namespace

template<class TransferFunction>
void Shader::TransferPlatformLists(TransferFunction& transfer, ShaderPlatformLists& lists)
{
    transfer.Transfer(lists.platforms, "platforms");
    bool singleValues = false;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        singleValues = transfer.IsVersionAtMost(1);
    if (singleValues)
    {
        AlignedVector<uint32_t> offsets, compressedLengths, decompressedLengths;
        transfer.Transfer(offsets, "offsets");
        transfer.Transfer(compressedLengths, "compressedLengths");
        transfer.Transfer(decompressedLengths, "decompressedLengths");
        SpreadOnePerPlatform(offsets, lists.offsets);
        SpreadOnePerPlatform(compressedLengths, lists.compressedLengths);
        SpreadOnePerPlatform(decompressedLengths, lists.decompressedLengths);
        lists.singleChunk = true;
    }
    else
    {
        transfer.Transfer(lists.offsets, "offsets");
        transfer.Transfer(lists.compressedLengths, "compressedLengths");
        transfer.Transfer(lists.decompressedLengths, "decompressedLengths");
    }
    transfer.Transfer(lists.compressedBlob, "compressedBlob");
}

template<class TransferFunction>
void Shader::TransferNonModifiableTextures(TransferFunction& transfer, std::map<core::string, int32_t>& textures)
{
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
    {
        for (auto& entry : textures)
            TransferReference(transfer, entry.second, "second", "PPtr<Texture>");
        return;
    }
    dynamic_array<ShaderNamedTexture> pairs(MemLabelId::TempAlloc);
    if (!transfer.IsReading())
    {
        for (const auto& [name, texture] : textures)
            pairs.push_back({name, texture});
    }
    transfer.TransferWithTypeString(pairs, "m_NonModifiableTextures", "map");
    if (!transfer.IsReading())
        return;
    textures.clear();
    // A name stored twice keeps its first texture.
    for (const ShaderNamedTexture& pair : pairs)
        textures.emplace(pair.first, pair.second);
}

void Shader::AdoptPlatformBlob(ShaderPlatformLists& lists, BlobStore*& kept)
{
    if (lists.platforms.empty())
        return;
    const uint32_t index = FindBlobPlatformIndex(lists.platforms);
    if (index >= lists.decompressedLengths.size())
        return;
    VISTREL_DELETE(kept, GetMemoryLabel());
    kept = nullptr;
    if (lists.offsets.size() != lists.decompressedLengths.size() || lists.compressedLengths.size() != lists.decompressedLengths.size())
    {
        LogFormat(kLogError, "Shader blob refused: %zu platforms of chunk offsets, %zu of compressed and %zu of decompressed lengths.",
                  lists.offsets.size(), lists.compressedLengths.size(), lists.decompressedLengths.size());
        return;
    }
    BlobStore* blobs = VISTREL_NEW(BlobStore, GetMemoryLabel())(GetMemoryLabel());
    if (!blobs->Setup(std::move(lists.compressedBlob), lists.offsets[index], lists.compressedLengths[index],
                      lists.decompressedLengths[index], lists.singleChunk))
    {
        VISTREL_DELETE(blobs, GetMemoryLabel());
        return;
    }
    kept = blobs;
}

void Shader::PrepareParsedFormForWrite()
{
    if (m_ParsedForm == nullptr)
    {
        LogFormat(kLogError,
                  "Trying to clone shader (%s) at runtime.\nAs we unload shader source data after loading it, we cannot create a copy, so error shader will be used instead.",
                  GetName());
        // Kept attached: later writes of this shader are silent.
        m_ParsedForm = VISTREL_NEW(SerializedShader, GetMemoryLabel())();
    }
    m_ParsedForm->PrepareForWrite(*m_KeywordSpace);
}

template<class TransferFunction>
void Shader::TransferParsedForm(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return; // holds no object references
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryWrite>)
        PrepareParsedFormForWrite();
    // Before anything published is looked at: a build may be freeing it.
    if (transfer.IsReading() && ReadsAsideOnThisThread())
    {
        transfer.Transfer(*m_ReadForm, "m_ParsedForm");
        m_ReadForm->RestoreAfterRead(*m_ReadKeywordSpace);
        return;
    }
    if (m_ParsedForm == nullptr && !transfer.IsReading())
    {
        SerializedShader layout;
        transfer.Transfer(layout, "m_ParsedForm");
        return;
    }
    if (m_ParsedForm == nullptr)
        m_ParsedForm = VISTREL_NEW(SerializedShader, GetMemoryLabel())();
    transfer.Transfer(*m_ParsedForm, "m_ParsedForm");
    if (!transfer.IsReading())
        return;
    // Read again on the main thread: as a loading thread's read, the new
    // keywords get a space of their own, since the old indices may name others.
    // A read numbering them as the space does keeps it: nothing made from it is
    // stale. One numbering them as a retired space takes that one back, so a
    // shader switched between a few forms keeps a few spaces.
    if (m_KeywordSpace->GetKeywordCount() == 0)
        m_ParsedForm->RestoreAfterRead(*m_KeywordSpace);
    else
    {
        LocalKeywordSpace* read = VISTREL_NEW(LocalKeywordSpace, GetMemoryLabel())(GetMemoryLabel());
        m_ParsedForm->RestoreAfterRead(*read);
        if (!read->NumbersAs(*m_KeywordSpace) && !ReinstateKeywordSpaceNumberingAs(*read))
            RetireKeywordSpace(read);
        else
        {
            LocalKeywordSpace::Release(read);
            // The form's states belong to the space they are restored into.
            m_ParsedForm->RestoreAfterRead(*m_KeywordSpace);
        }
    }
    // Drawn with until the awake rebuilds: global keywords must drive it meanwhile.
    MapCurrentGlobalKeywords(*m_KeywordSpace);
    // Refreshed only from read data: the empty form a clone attaches must not
    // wipe the descriptions the loaded shader kept. (A loading thread reads aside.)
    m_PropertyInfo = m_ParsedForm->m_PropInfo.m_Props;
}

template<class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    // The main thread may be drawing with or building the shader a loading
    // thread reads; the read waits aside until AfterSerializedRead has prepared it.
    const bool loadingThreadRead = transfer.IsReading() && !IsMainThread();
    if (loadingThreadRead)
    {
        BeginReadAside();
    }
    else if (transfer.IsReading())
    {
        DiscardReadAside();
    }
    const ReadAsideScope scope(*this, loadingThreadRead);
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    TransferParsedForm(transfer);
    // A read kept aside fills the aside fields: the main thread reads these ones.
    const bool aside = transfer.IsReading() && ReadsAsideOnThisThread();
    ShaderPlatformLists lists;
    // Read under the shader's label: the kept blob takes the bytes over.
    lists.compressedBlob.set_memory_label(GetMemoryLabel());
    TransferPlatformLists(transfer, lists);
    if (transfer.IsReading())
        AdoptPlatformBlob(lists, aside ? m_ReadPlatformBlobs : m_PlatformBlobs);
    transfer.Transfer(aside ? m_ReadDependencies : m_Dependencies, "m_Dependencies");
    TransferNonModifiableTextures(transfer, aside ? m_ReadNonModifiableTextures : m_NonModifiableTextures);
    // Written shaders are always baked, whatever this one was read with.
    bool baked = m_ShaderIsBaked || transfer.IsWriting();
    transfer.Transfer(baked, "m_ShaderIsBaked", kAlignBytesFlag);
    if (transfer.IsReading())
        (aside ? m_ReadShaderIsBaked : m_ShaderIsBaked) = baked;
}

VISTREL_IMPLEMENT_TRANSFER(Shader)
