#include "graphics/shaders/LocalKeywordSpace.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ShaderKeywordSet.h"

namespace
{
    constexpr uint32_t kInitialBuckets = 32;
    constexpr size_t kInitialNameCapacity = 16;

    constexpr BuiltinShaderKeyword kStereoKeywords[] = {
        kKeywordStereoInstancingOn,
        kKeywordSinglePassStereo,
        kKeywordStereoMultiviewOn,
        kKeywordStereoCubemapRenderOn,
    };

    void GrowToCover(LocalKeywordState& mask, uint16_t index)
    {
        if (mask.GetBitCount() <= index)
            mask.Resize(static_cast<uint64_t>(index) + 1);
    }
}

LocalKeywordSpace::LocalKeywordSpace(MemLabelId label)
    : m_Label(label)
    , m_Table(label, kInitialBuckets)
    , m_Names(label)
    , m_MappedLocal(label)
    , m_MappedGlobal(label)
    , m_PassThroughMask(label)
    , m_DeclaredMask(label)
    , m_ExtraGlobalMask(label)
    , m_GlobalMask(MemLabelId::Shader)
    , m_MappedGlobalCount(0)
    , m_FirstExtraGlobalIndex(-1)
    , m_StereoKeywordsAdded(false)
{
    m_Names.reserve(kInitialNameCapacity);
    m_MappedGlobal.reserve(kInitialNameCapacity);
    std::fill(std::begin(m_BuiltinMap), std::end(m_BuiltinMap), kInvalidLocalKeyword);
    for (LocalKeywordState* mask : { &m_PassThroughMask, &m_DeclaredMask, &m_ExtraGlobalMask, &m_GlobalMask })
        mask->Rebind(this);
}

void LocalKeywordSpace::Retain() const
{
    m_References.fetch_add(1, std::memory_order_relaxed);
}

void LocalKeywordSpace::Release(const LocalKeywordSpace* space)
{
    if (space == nullptr || space->m_References.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    LocalKeywordSpace* last = const_cast<LocalKeywordSpace*>(space);
    VISTREL_DELETE(last, space->m_Label);
}

void LocalKeywordSpace::Clear()
{
    m_Table.Clear();
    m_Names.clear();
    m_PassThroughMask.Resize(0);
    m_GlobalMask.Resize(0);
    DropGlobalKeywordMap();
}

void LocalKeywordSpace::DropGlobalKeywordMap()
{
    m_MappedLocal.clear();
    m_MappedGlobal.clear();
    std::fill(std::begin(m_BuiltinMap), std::end(m_BuiltinMap), kInvalidLocalKeyword);
    m_MappedGlobalCount = 0;
}

uint16_t LocalKeywordSpace::FindKeyword(core::string_ref name) const
{
    const uint32_t index = m_Table.Find(name);
    return index == KeywordNameTable::kNotFound ? kInvalidLocalKeyword : static_cast<uint16_t>(index);
}

uint16_t LocalKeywordSpace::AddKeyword(core::string_ref name, bool localOnly, bool undeclared)
{
    if (GetKeywordCount() >= kMaxKeywords)
    {
        LogFormat(kLogError, "A shader can have at most %u local keywords; '%.*s' is ignored", kMaxKeywords,
                  static_cast<int>(name.size()), name.data());
        return kInvalidLocalKeyword;
    }
    // The map is rebuilt from scratch by the next update.
    if (m_MappedGlobalCount != 0)
        DropGlobalKeywordMap();

    const uint16_t index = static_cast<uint16_t>(m_Names.size());
    m_Names.EmplaceBackFromView(name);
    m_Table.Insert(name, index);
    for (LocalKeywordState* mask : { &m_PassThroughMask, &m_DeclaredMask, &m_ExtraGlobalMask, &m_GlobalMask })
        GrowToCover(*mask, index);
    if (!localOnly)
        m_GlobalMask.Enable(index);
    if (!undeclared)
        m_DeclaredMask.Enable(index);
    return index;
}

void LocalKeywordSpace::AllowGlobalDriving(uint16_t index)
{
    if (m_GlobalMask.IsEnabled(index))
        return;
    m_GlobalMask.Enable(index);
    // The map holds only globally driven keywords: the next update rebuilds it.
    if (m_MappedGlobalCount != 0)
        DropGlobalKeywordMap();
}

uint16_t LocalKeywordSpace::FindOrAddKeyword(core::string_ref name, bool localOnly)
{
    const uint16_t found = FindKeyword(name);
    if (found == kInvalidLocalKeyword)
        return AddKeyword(name, localOnly, false);
    // One space serves every program (and kernel) of its owner: a keyword that
    // any of them reads as global must follow the global keyword for it too.
    if (!localOnly)
        AllowGlobalDriving(found);
    return found;
}

uint16_t LocalKeywordSpace::FindOrAddKeywordForState(core::string_ref name, bool localOnly, LocalKeywordState& state)
{
    const uint32_t countBefore = GetKeywordCount();
    const uint16_t index = FindOrAddKeyword(name, localOnly);
    if (index != kInvalidLocalKeyword && index >= countBefore)
        GrowToCover(state, index);
    return index;
}

void LocalKeywordSpace::AddExtraGlobalKeyword(core::string_ref name)
{
    uint16_t index = FindKeyword(name);
    if (index == kInvalidLocalKeyword)
        index = AddKeyword(name, false, true);
    if (index == kInvalidLocalKeyword)
        return;
    m_PassThroughMask.Enable(index);
    m_ExtraGlobalMask.Enable(index);
    AllowGlobalDriving(index);
    if (m_FirstExtraGlobalIndex < 0)
        m_FirstExtraGlobalIndex = index;
}

void LocalKeywordSpace::AddStereoKeywords()
{
    m_StereoKeywordsAdded = true;
    for (BuiltinShaderKeyword keyword : kStereoKeywords)
    {
        const uint16_t index = FindOrAddKeyword(GetBuiltinKeywordName(keyword), false);
        if (index != kInvalidLocalKeyword)
            m_PassThroughMask.Enable(index);
    }
}

uint16_t LocalKeywordSpace::GlobalToLocal(uint32_t globalIndex) const
{
    const ReadSpinLockScope lock(m_GlobalMapLock);
    if (globalIndex < kBuiltinKeywordCount)
        return m_BuiltinMap[globalIndex];
    const auto found = std::find(m_MappedGlobal.begin(), m_MappedGlobal.end(), static_cast<int32_t>(globalIndex));
    return found == m_MappedGlobal.end() ? kInvalidLocalKeyword : m_MappedLocal[found - m_MappedGlobal.begin()];
}

void LocalKeywordSpace::MapGlobalKeyword(uint32_t globalIndex, core::string_ref name)
{
    const uint16_t local = FindKeyword(name);
    if (local == kInvalidLocalKeyword || !m_GlobalMask.IsEnabled(local))
        return;
    m_MappedLocal.push_back(local);
    m_MappedGlobal.push_back(static_cast<int32_t>(globalIndex));
    if (globalIndex < kBuiltinKeywordCount)
        m_BuiltinMap[globalIndex] = local;
}

void LocalKeywordSpace::UpdateGlobalKeywordMap(const dynamic_array<core::string>& globalNames)
{
    const uint64_t globalCount = globalNames.size();
    const WriteSpinLockScope lock(m_GlobalMapLock);
    if (globalCount == m_MappedGlobalCount)
        return;
    if (globalCount < m_MappedGlobalCount)
        DropGlobalKeywordMap();
    for (uint64_t index = m_MappedGlobalCount; index < globalCount; ++index)
        MapGlobalKeyword(static_cast<uint32_t>(index), globalNames[index]);
    m_MappedGlobalCount = globalCount;
}

void LocalKeywordSpace::MapGlobalKeywords(const ShaderKeywordSet& globalSet, const LocalKeywordState& extra, LocalKeywordState& out) const
{
    out.ResizeToSpace(*this);
    const ReadSpinLockScope lock(m_GlobalMapLock);
    for (size_t k = 0; k < m_MappedGlobal.size(); ++k)
    {
        // A set sized before the keyword was added holds it clear.
        const uint64_t global = static_cast<uint64_t>(m_MappedGlobal[k]);
        out.Set(m_MappedLocal[k], global < globalSet.GetBitCount() && globalSet.IsEnabled(global));
    }
    out.Or(extra);
}

bool LocalKeywordSpace::IsKeywordEnabled(uint16_t index, const LocalKeywordState& state) const
{
    return index < GetKeywordCount() && index < state.GetBitCount() && state.IsEnabled(index);
}

bool LocalKeywordSpace::EnableKeyword(uint16_t index, LocalKeywordState& state) const
{
    if (index >= GetKeywordCount())
        return false;
    // A state sized before the keyword was added grows to hold it.
    if (index >= state.GetBitCount())
        state.ResizeToSpace(*this);
    state.Enable(index);
    return true;
}

bool LocalKeywordSpace::DisableKeyword(uint16_t index, LocalKeywordState& state) const
{
    if (index >= GetKeywordCount())
        return false;
    if (index < state.GetBitCount())
        state.Set(index, false);
    return true;
}

void LocalKeywordSpace::SetKeyword(uint16_t index, bool on, LocalKeywordState& state) const
{
    if (on)
        EnableKeyword(index, state);
    else
        DisableKeyword(index, state);
}

bool LocalKeywordSpace::IsGlobalKeywordEnabled(uint32_t globalIndex, const LocalKeywordState& state) const
{
    const uint16_t local = GlobalToLocal(globalIndex);
    return local != kInvalidLocalKeyword && IsKeywordEnabled(local, state);
}

void LocalKeywordSpace::EnableGlobalKeyword(uint32_t globalIndex, LocalKeywordState& state) const
{
    const uint16_t local = GlobalToLocal(globalIndex);
    if (local != kInvalidLocalKeyword)
        EnableKeyword(local, state);
}

bool LocalKeywordSpace::EnableKeywordByName(core::string_ref name, LocalKeywordState& state) const
{
    const uint16_t index = FindKeyword(name);
    return index != kInvalidLocalKeyword && EnableKeyword(index, state);
}

bool LocalKeywordSpace::DisableKeywordByName(core::string_ref name, LocalKeywordState& state) const
{
    const uint16_t index = FindKeyword(name);
    return index != kInvalidLocalKeyword && DisableKeyword(index, state);
}

void LocalKeywordSpace::ParseKeywordString(core::string_ref text, LocalKeywordState& state) const
{
    state.Rebind(this);
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(' ', start);
        if (end == core::string_ref::npos)
            end = text.size();
        if (end > start)
            EnableKeywordByName(text.substr(start, end - start), state);
        start = end + 1;
    }
}

namespace
{
    template<typename Name>
    void EnableListedNames(const LocalKeywordSpace& space, const dynamic_array<Name>& names, LocalKeywordState& state)
    {
        state.Rebind(&space);
        for (const Name& name : names)
            space.EnableKeywordByName(core::string_ref(name), state);
    }
}

void LocalKeywordSpace::StateFromNames(const dynamic_array<core::string_ref>& names, LocalKeywordState& state) const
{
    EnableListedNames(*this, names, state);
}

void LocalKeywordSpace::StateFromNames(const dynamic_array<core::string>& names, LocalKeywordState& state) const
{
    EnableListedNames(*this, names, state);
}

void LocalKeywordSpace::GetEnabledKeywordNames(const LocalKeywordState& state, bool indexOrder, dynamic_array<core::string_ref>& out) const
{
    out.clear();
    LocalKeywordState::BitIterator bits(state);
    for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword && index < GetKeywordCount(); index = bits.Next())
        out.push_back(core::string_ref(m_Names[index]));
    if (!indexOrder)
        std::sort(out.begin(), out.end());
}

void LocalKeywordSpace::GetEnabledKeywordStrings(const LocalKeywordState& state, bool indexOrder, dynamic_array<core::string>& out) const
{
    dynamic_array<core::string_ref> names(MemLabelId::TempAlloc);
    GetEnabledKeywordNames(state, indexOrder, names);
    out.clear();
    out.reserve(names.size());
    for (const core::string_ref& name : names)
        out.EmplaceBackFromView(name);
}

void LocalKeywordSpace::GetKeywordString(const LocalKeywordState& state, bool indexOrder, core::string& out) const
{
    dynamic_array<core::string_ref> names(MemLabelId::TempAlloc);
    GetEnabledKeywordNames(state, indexOrder, names);
    out.clear();
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i != 0)
            out.PushBack(' ');
        out.Append(names[i].data(), names[i].size());
    }
}
