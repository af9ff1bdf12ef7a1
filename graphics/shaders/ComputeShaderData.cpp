// The transfer of a compute shader's stored records, with the older forms.
#include "graphics/shaders/ComputeShaderData.h"

#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "files/serialization/Transfer.h"
#include "files/serialization/TransferFlags.h"

namespace
{
// A name is stored as its text; a type-checked read that lacks the field keeps the name.
template<class TransferFunction>
void TransferName(TransferFunction& transfer, FastPropertyName& name, const char* field)
{
    core::string text(name.GetName(), MemLabelId::TempAlloc);
    transfer.Transfer(text, field);
    if (transfer.IsReading())
        name.Init(text.c_str());
}

// The first entry of each key stays. Kept keys are looked up by hash: a stored
// map may hold any number of entries.
void DropRepeatedKeys(dynamic_array<ComputeShaderVariantEntry>& entries)
{
    // Views of kept entries' keys; those entries are not moved again.
    std::unordered_set<std::string_view> keptKeys;
    keptKeys.reserve(entries.size());
    size_t kept = 0;
    // Compacts in place. Keys A, B, A, C keep slots 0 and 1, skip the second A, move C from 3 to
    // 2, and the list ends with three entries.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (keptKeys.count(std::string_view(entries[i].first.data(), entries[i].first.size())) != 0)
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        // The view is taken from the entry's final place, after the move. A short string may hold
        // its characters inside the object, so a view of the old place could go stale.
        keptKeys.emplace(entries[kept].first.data(), entries[kept].first.size());
        ++kept;
    }
    entries.resize(kept);
}
} // namespace

template<class TransferFunction>
void ComputeShaderResource::Transfer(TransferFunction& transfer)
{
    TransferName(transfer, name, "name");
    TransferName(transfer, generatedName, "generatedName");
    TRANSFER(bindPoint);
    TRANSFER(samplerBindPoint);
    TRANSFER(texDimension);
    // These words are not stored, so a read puts them back to -1 and drops whatever the object
    // held before.
    if (transfer.IsReading())
        deviceWords[0] = deviceWords[1] = -1;
}

template<class TransferFunction>
void ComputeShaderBuiltinSampler::Transfer(TransferFunction& transfer)
{
    TRANSFER(sampler);
    TRANSFER(bindPoint);
}

template<class TransferFunction>
void ComputeShaderParam::Transfer(TransferFunction& transfer)
{
    TransferName(transfer, name, "name");
    TRANSFER(type);
    TRANSFER(offset);
    TRANSFER(arraySize);
    TRANSFER(rowCount);
    TRANSFER(colCount);
}

template<class TransferFunction>
void ComputeShaderCB::Transfer(TransferFunction& transfer)
{
    TransferName(transfer, name, "name");
    TRANSFER(byteSize);
    TRANSFER(params);
    // Not part of the stored data either, so a read resets it.
    if (transfer.IsReading())
        deviceLayoutWord = 0;
}

template<class TransferFunction>
void ComputeShaderKernel::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    // Only the type-checked reader can meet data of an older version, so the branch is compiled
    // for it alone. In version 1 the kernel carried its own name, which the platform variant's
    // transfer hands on to the new parent.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionAtMost(1))
            TransferName(transfer, legacyName, "name");
    }
    TRANSFER(cbVariantIndices);
    TRANSFER(cbs);
    TRANSFER(textures);
    TRANSFER(builtinSamplers);
    TRANSFER(inBuffers);
    TRANSFER(outBuffers);
    transfer.Transfer(code, "code", kHideInEditorMask);
    dynamic_array<uint32_t> sizes(MemLabelId::TempAlloc);
    // Filled with the present sizes first, so writing stores them and a read that lacks the field
    // keeps them.
    sizes.assign(threadGroupSize, threadGroupSize + 3);
    transfer.TransferWithTypeString(sizes, "threadGroupSize", "staticvector");
    if (transfer.IsReading())
    {
        // Exactly three: more stored values are skipped, missing ones are 0.
        for (size_t i = 0; i < 3; ++i)
            threadGroupSize[i] = i < sizes.size() ? sizes[i] : 0;
    }
    TRANSFER(requirements);
}

template<class TransferFunction>
void ComputeShaderVariantEntry::Transfer(TransferFunction& transfer)
{
    // The field names are part of the stored form: the parent writes its entries as a map, whose
    // pairs are called first and second.
    TRANSFER(first);
    TRANSFER(second);
}

template<class TransferFunction>
void ComputeShaderKernelParent::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferName(transfer, name, "name");
    transfer.TransferWithTypeString(variantMap, "variantMap", "map");
    // The map is held as a plain array, which does not keep keys unique by itself. FindVariant
    // returns the first match, so dropping the later ones changes no lookup.
    if (transfer.IsReading())
        DropRepeatedKeys(variantMap);
    bool oldKeywords = false;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        oldKeywords = transfer.IsVersionAtMost(1);
    // Version 1 had a single keyword list under another name; all of it is read as global
    // keywords.
    transfer.Transfer(globalKeywords, oldKeywords ? "validKeywords" : "globalKeywords");
    TRANSFER(localKeywords);
}

template<class TransferFunction>
void ComputeShaderPlatformVariant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TRANSFER(targetRenderer);
    TRANSFER(targetLevel);
    bool standaloneKernels = false;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        standaloneKernels = transfer.IsVersionAtMost(1);
    if (standaloneKernels)
    {
        // Each stored kernel becomes a parent with one variant under the empty text.
        AlignedVector<ComputeShaderKernel> stored(MemLabelId::TempAlloc);
        transfer.Transfer(stored, "kernels");
        // Parents are appended one by one below, so those from an earlier read have to go first.
        kernels.clear();
        for (ComputeShaderKernel& kernel : stored)
        {
            ComputeShaderKernelParent& parent = kernels.emplace_back();
            parent.name = kernel.legacyName;
            // Old kernels get a one-to-one table over their own buffers: three buffers give 0, 1,
            // 2.
            kernel.cbVariantIndices.clear();
            for (uint32_t i = 0; i < uint32_t(kernel.cbs.size()); ++i)
                kernel.cbVariantIndices.push_back(i);
            ComputeShaderVariantEntry& entry = parent.variantMap.emplace_back();
            // The move comes last, since the name and the buffer count are taken from the kernel
            // before it is emptied.
            entry.second = std::move(kernel);
        }
    }
    else
        TRANSFER(kernels);
    TRANSFER(constantBuffers);
    transfer.Transfer(resourcesResolved, "resourcesResolved", kAlignBytesFlag);
}

// A linear search with exact comparison. The pointer returned lies inside variantMap and holds
// only while that list is unchanged; the run-time kernel variants keep it.
const ComputeShaderKernel* ComputeShaderKernelParent::FindVariant(core::string_ref keywords) const
{
    for (const ComputeShaderVariantEntry& entry : variantMap)
        if (core::string_ref(entry.first) == keywords)
            return &entry.second;
    return nullptr;
}

// The transfer templates are defined in this source file, so each record type has to be
// instantiated here. A new record without its line would fail to link when used elsewhere.
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderResource)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderBuiltinSampler)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderParam)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderCB)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderKernel)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderVariantEntry)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderKernelParent)
INSTANTIATE_TEMPLATE_TRANSFER(ComputeShaderPlatformVariant)
