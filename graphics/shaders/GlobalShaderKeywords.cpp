/*
 * Lists, adds and enables keywords of the global keyword space. The listing functions copy names
 * while the space's names are locked, so their results do not depend on the lock afterwards.
 * Creating a keyword that was not found adds it and then passes the global names to the two
 * installed callbacks, which lets loaded shaders update their keyword maps. Without a keyword
 * space the lists are empty and creation returns kNotFound.
 */
#include "graphics/shaders/GlobalShaderKeywords.h"

#include <atomic>

#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderKeywordSpace.h"

namespace
{
    GlobalKeywordRemapFunction s_RemapShaders = nullptr;
    GlobalKeywordRemapFunction s_RemapComputeShaders = nullptr;
    std::atomic<uint64_t> s_RemapCopiedNames{0};

    constexpr MemLabelId kResultLabel = MemLabelId::TempAlloc;

    void AppendKeyword(dynamic_array<GlobalKeyword>& keywords, const core::string& name, uint32_t index)
    {
        keywords.push_back(GlobalKeyword{core::string(name, MemLabelId::String), index});
    }
}

dynamic_array<GlobalKeyword> GetAllGlobalKeywords()
{
    dynamic_array<GlobalKeyword> keywords(kResultLabel);
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (space == nullptr)
        return keywords;
    const dynamic_array<core::string>& names = space->LockKeywordNames();
    keywords.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        AppendKeyword(keywords, names[i], static_cast<uint32_t>(i));
    space->UnlockKeywordNames();
    return keywords;
}

dynamic_array<GlobalKeyword> GetEnabledGlobalKeywords(const ShaderKeywordSet& globalSet)
{
    dynamic_array<GlobalKeyword> keywords(kResultLabel);
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (space == nullptr)
        return keywords;
    // The read lock also keeps the guarded operations from growing the set's words under the walk.
    const dynamic_array<core::string>& names = space->LockKeywordNames();
    ShaderKeywordSet::BitIterator bits(globalSet);
    // Next returns a negative index when no bits are left. Bits come in ascending order, so the
    // walk can stop at the first one without a name: with 10 names and bits 2, 7 and 12 set, it
    // lists 2 and 7.
    for (int64_t index = bits.Next(); index >= 0 && static_cast<size_t>(index) < names.size(); index = bits.Next())
        AppendKeyword(keywords, names[index], static_cast<uint32_t>(index));
    space->UnlockKeywordNames();
    return keywords;
}

dynamic_array<GlobalKeyword> GetEnabledGlobalKeywords()
{
    const GlobalShaderState* state = GetGlobalShaderState();
    if (state == nullptr)
        return dynamic_array<GlobalKeyword>(kResultLabel);
    return GetEnabledGlobalKeywords(state->GetKeywords());
}

void SetGlobalKeywordRemapFunctions(GlobalKeywordRemapFunction shaders, GlobalKeywordRemapFunction computeShaders)
{
    s_RemapShaders = shaders;
    s_RemapComputeShaders = computeShaders;
}

void RemapGlobalShaderKeywords()
{
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (space == nullptr)
        return;
    // A copy, so that the names' lock is not held while the shaders update their maps.
    size_t added = 0;
    const dynamic_array<core::string>& names = space->LockRemapNames(added);
    // Relaxed order is enough for a plain statistic that no other data depends on.
    s_RemapCopiedNames.fetch_add(added, std::memory_order_relaxed);
    // The callbacks borrow the list only until UnlockRemapNames below, so they must copy whatever
    // they want to keep.
    if (s_RemapShaders != nullptr)
        s_RemapShaders(names);
    if (s_RemapComputeShaders != nullptr)
        s_RemapComputeShaders(names);
    space->UnlockRemapNames();
}

uint64_t GetRemapCopiedNameCount()
{
    return s_RemapCopiedNames.load(std::memory_order_relaxed);
}

uint32_t CreateGlobalKeyword(core::string_ref name, ShaderKeywordSet& globalSet)
{
    ShaderKeywordSpace* space = GetGlobalShaderKeywordSpace();
    if (space == nullptr)
        return ShaderKeywordSpace::kNotFound;
    uint32_t index = space->FindKeyword(name);
    // Only a name that was not found pays for the remapping; known keywords return straight away.
    if (index == ShaderKeywordSpace::kNotFound)
    {
        // Adding comes before remapping so that the new name is in the list the shaders receive,
        // and the set is passed along so it can grow to hold the new bit.
        index = space->FindOrAddKeyword(name, &globalSet);
        RemapGlobalShaderKeywords();
    }
    return index;
}

void EnableGlobalKeywordByName(core::string_ref name, ShaderKeywordSet& globalSet)
{
    const uint32_t index = CreateGlobalKeyword(name, globalSet);
    // This test also covers a missing keyword space, for which CreateGlobalKeyword returns
    // kNotFound, so the pointer used here is not null.
    if (index != ShaderKeywordSpace::kNotFound)
        GetGlobalShaderKeywordSpace()->EnableKeyword(index, globalSet);
}
