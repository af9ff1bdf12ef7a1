#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/threads/Mutex.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/KeywordNameTable.h"

class ShaderKeywordSet;

// The process-wide keyword vocabulary: every keyword name gets a small index, in
// the order names are first seen, starting with the builtin keywords. Names are
// never removed. All members are guarded by one read/write lock.
class ShaderKeywordSpace
{
public:
    static constexpr uint32_t kNotFound = KeywordNameTable::kNotFound;

    // Holds the builtin keywords at their fixed indices.
    ShaderKeywordSpace();
    ShaderKeywordSpace(const ShaderKeywordSpace&) = delete;
    ShaderKeywordSpace& operator=(const ShaderKeywordSpace&) = delete;

    // kNotFound when absent.
    uint32_t FindKeyword(core::string_ref name);
    // Adds the name when absent; a given set then grows to cover the new index.
    uint32_t FindOrAddKeyword(core::string_ref name, ShaderKeywordSet* set = nullptr);
    uint32_t GetKeywordCount();

    // Holds the read lock until UnlockKeywordNames: for callers that read many names.
    const dynamic_array<core::string>& LockKeywordNames();
    void UnlockKeywordNames() { m_Lock.ReadUnlock(); }
    // A copy of the names in index order, taken under the read lock.
    dynamic_array<core::string> CopyKeywordNames(MemLabelId label);
    // The names for RemapGlobalShaderKeywords, from a copy kept between calls and
    // extended by the names added since the last one (names are never removed), so
    // that keywords added one at a time are each copied once; `added` says how many
    // this call copied. One caller at a time holds it until UnlockRemapNames; the
    // lock above is not held meanwhile.
    const dynamic_array<core::string>& LockRemapNames(size_t& added);
    void UnlockRemapNames() { m_RemapNamesLock.Unlock(); }

    // Guarded changes of a set over this space: an index at or above the keyword
    // count changes nothing; a set sized before the keyword was added grows to
    // enable it. The write lock serialises changes from several threads.
    void EnableKeyword(uint32_t index, ShaderKeywordSet& set) { SetKeyword(index, true, set); }
    void DisableKeyword(uint32_t index, ShaderKeywordSet& set) { SetKeyword(index, false, set); }
    void SetKeyword(uint32_t index, bool on, ShaderKeywordSet& set);
    void DisableKeyword(core::string_ref name, ShaderKeywordSet& set);
    // False for an index at or above the keyword count, or an absent name.
    bool IsKeywordEnabled(uint32_t index, const ShaderKeywordSet& set);
    bool IsKeywordEnabled(core::string_ref name, const ShaderKeywordSet& set);

private:
    // Caller holds the write lock.
    uint32_t AddKeywordLocked(core::string_ref name);

    KeywordNameTable m_Table;
    dynamic_array<core::string> m_Names;
    ReadWriteSpinLock m_Lock;
    Mutex m_RemapNamesLock;
    dynamic_array<core::string> m_RemapNames;
};

// The global keyword space exists from the shader module's start-up to its clean-up.
void InitGlobalShaderKeywordSpace();
void CleanupGlobalShaderKeywordSpace();
// Null outside that lifetime.
ShaderKeywordSpace* GetGlobalShaderKeywordSpace();
