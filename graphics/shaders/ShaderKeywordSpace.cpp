/*
 * Assigns each keyword name an index by appending it to a list and recording it in a lookup table,
 * both under the write lock. Lookups take the read lock, and so does copying names. Since names
 * are never removed, an index found under one lock is still valid after that lock is released, and
 * several methods here depend on this. The same lock also guards changes to keyword sets.
 */
#include "graphics/shaders/ShaderKeywordSpace.h"

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::Shader;
    constexpr uint32_t kInitialBuckets = 512;
    constexpr size_t kInitialNameCapacity = 256;

    ShaderKeywordSpace* s_GlobalSpace = nullptr;
}

ShaderKeywordSpace::ShaderKeywordSpace() : m_Table(kLabel, kInitialBuckets), m_Names(kLabel), m_RemapNames(kLabel)
{
    m_Names.reserve(kInitialNameCapacity);
    // The list starts empty, so builtin i gets index i as long as the builtin names are distinct.
    // This must run before any other name is added.
    for (uint32_t i = 0; i < kBuiltinKeywordCount; ++i)
        FindOrAddKeyword(GetBuiltinKeywordName(i));
}

uint32_t ShaderKeywordSpace::FindKeyword(core::string_ref name)
{
    ReadSpinLockScope read(m_Lock);
    return m_Table.Find(name);
}

uint32_t ShaderKeywordSpace::FindOrAddKeyword(core::string_ref name, ShaderKeywordSet* set)
{
    // Known names, the usual case after start-up, need the read lock only. The set is left as it
    // is on this path and on the next one; it grows only when this call adds the name.
    if (const uint32_t found = FindKeyword(name); found != kNotFound)
        return found;

    WriteSpinLockScope write(m_Lock);
    // Another thread may have added it between the two locks.
    if (const uint32_t found = m_Table.Find(name); found != kNotFound)
        return found;
    const uint32_t index = AddKeywordLocked(name);
    if (set != nullptr)
        set->EnsureBit(index);
    return index;
}

uint32_t ShaderKeywordSpace::AddKeywordLocked(core::string_ref name)
{
    // The index is the name's position in m_Names, so the append and the table insert must stay
    // paired under one hold of the lock.
    const uint32_t index = static_cast<uint32_t>(m_Names.size());
    m_Names.emplace_back(name, kLabel);
    m_Table.Insert(name, index);
    return index;
}

uint32_t ShaderKeywordSpace::GetKeywordCount()
{
    ReadSpinLockScope read(m_Lock);
    return static_cast<uint32_t>(m_Names.size());
}

const dynamic_array<core::string>& ShaderKeywordSpace::LockKeywordNames()
{
    m_Lock.ReadLock();
    return m_Names;
}

dynamic_array<core::string> ShaderKeywordSpace::CopyKeywordNames(MemLabelId label)
{
    dynamic_array<core::string> copy(label);
    ReadSpinLockScope read(m_Lock);
    copy.reserve(m_Names.size());
    for (const core::string& name : m_Names)
        copy.EmplaceBackFromView(core::string_ref(name));
    return copy;
}

const dynamic_array<core::string>& ShaderKeywordSpace::LockRemapNames(size_t& added)
{
    // Stays locked on return, as the caller reads the array until UnlockRemapNames. It is taken
    // before m_Lock, so code holding m_Lock must not call this.
    m_RemapNamesLock.Lock();
    const size_t before = m_RemapNames.size();
    {
        ReadSpinLockScope read(m_Lock);
        // With 300 names copied earlier and 302 now known, only 300 and 301 are copied and `added`
        // becomes 2.
        for (size_t i = before; i < m_Names.size(); ++i)
            m_RemapNames.EmplaceBackFromView(core::string_ref(m_Names[i]));
    }
    added = m_RemapNames.size() - before;
    return m_RemapNames;
}

void ShaderKeywordSpace::SetKeyword(uint32_t index, bool on, ShaderKeywordSet& set)
{
    // The count is read under its own short read lock, released before the write lock is taken.
    // The check cannot go stale, because the count only grows.
    if (index >= GetKeywordCount())
        return;
    WriteSpinLockScope write(m_Lock);
    // The set may have been sized before the keyword was added.
    if (on)
    {
        set.EnsureBit(index);
        set.Enable(index);
    }
    else if (index < set.GetBitCount())
    {
        set.Disable(index);
    }
}

void ShaderKeywordSpace::DisableKeyword(core::string_ref name, ShaderKeywordSet& set)
{
    const uint32_t index = FindKeyword(name);
    if (index != kNotFound)
        DisableKeyword(index, set);
}

bool ShaderKeywordSpace::IsKeywordEnabled(uint32_t index, const ShaderKeywordSet& set)
{
    ReadSpinLockScope read(m_Lock);
    // The set may be smaller than the space, and IsEnabled does not check its index, so both
    // bounds are tested first.
    return index < m_Names.size() && index < set.GetBitCount() && set.IsEnabled(index);
}

bool ShaderKeywordSpace::IsKeywordEnabled(core::string_ref name, const ShaderKeywordSet& set)
{
    const uint32_t index = FindKeyword(name);
    return index != kNotFound && IsKeywordEnabled(index, set);
}

void InitGlobalShaderKeywordSpace()
{
    if (s_GlobalSpace != nullptr)
        return;
    // A second call keeps the existing space, so indices already handed out stay valid.
    s_GlobalSpace = new (VISTREL_MALLOC_ALIGNED(kLabel, sizeof(ShaderKeywordSpace), 64)) ShaderKeywordSpace();
}

void CleanupGlobalShaderKeywordSpace()
{
    if (s_GlobalSpace == nullptr)
        return;
    VISTREL_DELETE(s_GlobalSpace, kLabel);
    s_GlobalSpace = nullptr;
}

ShaderKeywordSpace* GetGlobalShaderKeywordSpace()
{
    return s_GlobalSpace;
}
