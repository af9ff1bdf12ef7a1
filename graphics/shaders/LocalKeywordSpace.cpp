#include "graphics/shaders/LocalKeywordSpace.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/ShaderKeywordSet.h"

namespace
{
    constexpr uint32_t kInitialBuckets = 32;
    constexpr size_t kInitialNameCapacity = 16;
    constexpr uint32_t kInitialMapCapacity = 16;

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

// The global keywords a space maps and their local indices, in one block so
// that a replaced map is freed whole. Render jobs read below the count.
struct LocalKeywordSpace::GlobalMap
{
    // Aligned to its size: clang reads a less aligned one through a library call
    // that nothing links.
    struct alignas(8) Entry
    {
        uint32_t global;
        uint16_t local;
    };
    // Read and written whole: a job reading a map emptied and refilled under it
    // takes each entry from the old map or the new one.
    using Slot = std::atomic<Entry>;

    static GlobalMap* Create(MemLabelId label, uint32_t capacity)
    {
        // Freed as a plain block: nothing to destroy, slots right after the header.
        static_assert(std::is_trivially_destructible_v<GlobalMap> && std::is_trivially_destructible_v<Slot>);
        static_assert(Slot::is_always_lock_free && alignof(GlobalMap) <= alignof(Slot) && sizeof(GlobalMap) % alignof(Slot) == 0);
        void* block = VISTREL_MALLOC_ALIGNED(label, sizeof(GlobalMap) + capacity * sizeof(Slot), alignof(Slot));
        GlobalMap* map = new (block) GlobalMap(capacity);
        std::uninitialized_default_construct_n(map->Slots(), capacity);
        return map;
    }

    // A new map holding `map`'s entries, with room for more.
    static GlobalMap* CopyWithRoom(const GlobalMap* map, MemLabelId label)
    {
        const uint32_t count = map != nullptr ? map->count.load(std::memory_order_relaxed) : 0;
        GlobalMap* grown = Create(label, std::max(kInitialMapCapacity, 2 * count));
        for (uint32_t k = 0; k < count; ++k)
        {
            const Entry entry = map->At(k);
            grown->Append(entry.global, entry.local);
        }
        return grown;
    }

    Entry At(uint32_t k) const { return Slots()[k].load(std::memory_order_relaxed); }
    bool IsFull() const { return count.load(std::memory_order_relaxed) == capacity; }

    // The entry is complete before the count that shows it.
    void Append(uint32_t global, uint16_t local)
    {
        const uint32_t n = count.load(std::memory_order_relaxed);
        Slots()[n].store(Entry{global, local}, std::memory_order_relaxed);
        if (global < kBuiltinKeywordCount)
            builtin[global].store(local, std::memory_order_relaxed);
        count.store(n + 1, std::memory_order_release);
    }

    void Empty()
    {
        count.store(0, std::memory_order_relaxed);
        for (std::atomic<uint16_t>& local : builtin)
            local.store(kInvalidLocalKeyword, std::memory_order_relaxed);
    }

    const uint32_t capacity;
    std::atomic<uint32_t> count{0};
    // A builtin keyword's local index without a search.
    std::atomic<uint16_t> builtin[kBuiltinKeywordCount];

private:
    explicit GlobalMap(uint32_t slotCapacity) : capacity(slotCapacity) { Empty(); }

    Slot* Slots() { return reinterpret_cast<Slot*>(this + 1); }
    const Slot* Slots() const { return reinterpret_cast<const Slot*>(this + 1); }
};

LocalKeywordSpace::LocalKeywordSpace(MemLabelId label)
    : m_Label(label)
    , m_Table(label, kInitialBuckets)
    , m_Names(label)
    , m_ReplacedGlobalMaps(label)
    , m_PassThroughMask(label)
    , m_DeclaredMask(label)
    , m_ExtraGlobalMask(label)
    , m_GlobalMask(MemLabelId::Shader)
    , m_MappedGlobalCount(0)
    , m_FirstExtraGlobalIndex(-1)
    , m_StereoKeywordsAdded(false)
{
    m_Names.reserve(kInitialNameCapacity);
    for (LocalKeywordState* mask : { &m_PassThroughMask, &m_DeclaredMask, &m_ExtraGlobalMask, &m_GlobalMask })
        mask->Rebind(this);
}

LocalKeywordSpace::~LocalKeywordSpace()
{
    VISTREL_FREE(m_Label, m_GlobalMap.load(std::memory_order_relaxed));
    for (GlobalMap* replaced : m_ReplacedGlobalMaps)
        VISTREL_FREE(m_Label, replaced);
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

bool LocalKeywordSpace::NumbersAs(const LocalKeywordSpace& other) const
{
    if (&other == this)
        return true;
    if (m_Names.size() != other.m_Names.size() || !std::equal(m_Names.begin(), m_Names.end(), other.m_Names.begin()) ||
        !m_DeclaredMask.Equals(other.m_DeclaredMask) || !m_PassThroughMask.Equals(other.m_PassThroughMask) ||
        !m_ExtraGlobalMask.Equals(other.m_ExtraGlobalMask) || m_FirstExtraGlobalIndex != other.m_FirstExtraGlobalIndex ||
        m_StereoKeywordsAdded != other.m_StereoKeywordsAdded)
        return false;
    // The global masks change under their writers' locks, taken one at a time.
    LocalKeywordState otherGlobal(MemLabelId::TempAlloc);
    {
        const std::lock_guard<Mutex> lock(other.m_GlobalMapWriters);
        otherGlobal = other.m_GlobalMask;
    }
    const std::lock_guard<Mutex> lock(m_GlobalMapWriters);
    return m_GlobalMask.Equals(otherGlobal);
}

void LocalKeywordSpace::Clear()
{
    {
        const WriteSpinLockScope names(m_NamesLock);
        m_KeywordCount.store(0, std::memory_order_release);
        m_Table.Clear();
        m_Names.clear();
    }
    m_PassThroughMask.Resize(0);
    const std::lock_guard<Mutex> lock(m_GlobalMapWriters);
    m_GlobalMask.Resize(0);
    DropGlobalKeywordMap();
}

void LocalKeywordSpace::DropGlobalKeywordMap()
{
    if (m_MappedGlobalCount == 0)
        return;
    // Emptied in place for the next update to refill: rebuilding the map keeps
    // no block besides the one it has.
    if (GlobalMap* map = m_GlobalMap.load(std::memory_order_relaxed))
        map->Empty();
    m_MappedGlobalCount = 0;
}

void LocalKeywordSpace::PublishGlobalMap(GlobalMap* map)
{
    // A job may still be reading the map outgrown.
    if (GlobalMap* replaced = m_GlobalMap.exchange(map, std::memory_order_acq_rel))
        m_ReplacedGlobalMaps.push_back(replaced);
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
    const uint16_t index = static_cast<uint16_t>(m_Names.size());
    {
        const WriteSpinLockScope names(m_NamesLock);
        m_Names.EmplaceBackFromView(name);
        m_Table.Insert(name, index);
        // Growing may move the mask to another block while a job reads it.
        GrowToCover(m_ExtraGlobalMask, index);
    }
    m_KeywordCount.store(index + 1u, std::memory_order_release);
    for (LocalKeywordState* mask : { &m_PassThroughMask, &m_DeclaredMask })
        GrowToCover(*mask, index);
    if (!undeclared)
        m_DeclaredMask.Enable(index);
    // Dropped once the keyword is in place, for the next update to rebuild from
    // scratch: an update on another thread before that drop is undone by it, and
    // one after it sees the keyword.
    const std::lock_guard<Mutex> lock(m_GlobalMapWriters);
    GrowToCover(m_GlobalMask, index);
    if (!localOnly)
        m_GlobalMask.Enable(index);
    DropGlobalKeywordMap();
    return index;
}

void LocalKeywordSpace::AllowGlobalDriving(uint16_t index)
{
    const std::lock_guard<Mutex> lock(m_GlobalMapWriters);
    if (m_GlobalMask.IsEnabled(index))
        return;
    m_GlobalMask.Enable(index);
    // The map holds only globally driven keywords: the next update rebuilds it.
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
    {
        const WriteSpinLockScope names(m_NamesLock);
        m_ExtraGlobalMask.Enable(index);
    }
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
    const GlobalMap* map = m_GlobalMap.load(std::memory_order_acquire);
    if (map == nullptr)
        return kInvalidLocalKeyword;
    if (globalIndex < kBuiltinKeywordCount)
        return map->builtin[globalIndex].load(std::memory_order_relaxed);
    const uint32_t count = map->count.load(std::memory_order_acquire);
    for (uint32_t k = 0; k < count; ++k)
    {
        const GlobalMap::Entry entry = map->At(k);
        if (entry.global == globalIndex)
            return entry.local;
    }
    return kInvalidLocalKeyword;
}

void LocalKeywordSpace::UpdateGlobalKeywordMap(const dynamic_array<core::string>& globalNames)
{
    const uint64_t globalCount = globalNames.size();
    const std::lock_guard<Mutex> lock(m_GlobalMapWriters);
    // Global keywords are never removed: a shorter list is an older copy, which
    // another thread remapping for a newer keyword may have overtaken.
    if (globalCount <= m_MappedGlobalCount)
        return;
    // The space's names may be changing on the thread preparing its shader.
    const ReadSpinLockScope names(m_NamesLock);
    GlobalMap* map = m_GlobalMap.load(std::memory_order_relaxed);
    for (uint64_t index = m_MappedGlobalCount; index < globalCount; ++index)
    {
        // A keyword being added is in the table before the global mask covers it;
        // its addition drops the map afterwards.
        const uint16_t local = FindKeyword(globalNames[index]);
        if (local == kInvalidLocalKeyword || local >= m_GlobalMask.GetBitCount() || !m_GlobalMask.IsEnabled(local))
            continue;
        if (map == nullptr || map->IsFull())
        {
            map = GlobalMap::CopyWithRoom(map, m_Label);
            PublishGlobalMap(map);
        }
        map->Append(static_cast<uint32_t>(index), local);
    }
    m_MappedGlobalCount = globalCount;
}

void LocalKeywordSpace::MapGlobalKeywords(const ShaderKeywordSet& globalSet, const LocalKeywordState& extra, LocalKeywordState& out) const
{
    out.ResizeToSpace(*this);
    if (const GlobalMap* map = m_GlobalMap.load(std::memory_order_acquire))
    {
        const uint32_t count = map->count.load(std::memory_order_acquire);
        for (uint32_t k = 0; k < count; ++k)
        {
            // A set sized before the keyword was added holds it clear. A keyword
            // added after `out` was sized, or a map read just before the space
            // was cleared, names a bit `out` lacks: left out.
            const GlobalMap::Entry entry = map->At(k);
            if (entry.local < out.GetBitCount())
                out.Set(entry.local, entry.global < globalSet.GetBitCount() && globalSet.IsEnabled(entry.global));
        }
    }
    out.Or(extra);
}

bool LocalKeywordSpace::SharesExtraGlobalKeyword(const LocalKeywordState& state) const
{
    const ReadSpinLockScope names(m_NamesLock);
    const uint64_t* words = state.GetWords();
    const uint64_t* extra = m_ExtraGlobalMask.GetWords();
    for (uint64_t i = 0, count = std::min(state.GetWordCount(), m_ExtraGlobalMask.GetWordCount()); i < count; ++i)
        if ((words[i] & extra[i]) != 0)
            return true;
    return false;
}

void LocalKeywordSpace::EnableKeywordsNamedIn(const LocalKeywordSpace& source, const LocalKeywordState& state, LocalKeywordState& out) const
{
    // Readers are preferred and a writer holds one lock alone: taking both cannot deadlock.
    const ReadSpinLockScope sourceNames(source.m_NamesLock);
    const ReadSpinLockScope ownNames(m_NamesLock);
    LocalKeywordState::BitIterator bits(state);
    for (uint16_t index = bits.Next(); index != kInvalidLocalKeyword && index < source.m_Names.size(); index = bits.Next())
    {
        const uint16_t found = FindKeyword(source.m_Names[index]);
        if (found != kInvalidLocalKeyword && found < out.GetBitCount())
            out.Enable(found);
    }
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
