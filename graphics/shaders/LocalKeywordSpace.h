#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/threads/Mutex.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/KeywordNameTable.h"
#include "graphics/shaders/LocalKeywordState.h"

class ShaderKeywordSet;

// A shader's (or compute shader's) own numbering of the keywords its programs
// know, with the map from global keyword indices to local ones. The keywords are
// filled while its shader is prepared and read afterwards; the global map also
// changes (a new global keyword, a keyword added) while render jobs read it,
// so jobs read it without a lock from what it publishes.
class LocalKeywordSpace
{
public:
    // Local indices are 16-bit and kInvalidLocalKeyword is reserved.
    static constexpr uint32_t kMaxKeywords = 0xFFFF;

    explicit LocalKeywordSpace(MemLabelId label);
    ~LocalKeywordSpace();
    LocalKeywordSpace(const LocalKeywordSpace&) = delete;
    LocalKeywordSpace& operator=(const LocalKeywordSpace&) = delete;

    // A space made with VISTREL_NEW under its label starts with its owner's
    // reference. Passes made in it take one each: other shaders may share a
    // pass after its own shader has gone, and its variants are numbered here.
    void Retain() const;
    // Drops one reference; the last frees the space. Null does nothing.
    static void Release(const LocalKeywordSpace* space);

    // Same keywords at the same indices, each as local-only, declared and passed
    // through as in `other`: a state of one names the same keywords in the other.
    // The owner's thread only.
    bool NumbersAs(const LocalKeywordSpace& other) const;

    // Forgets every keyword and the global map; the declared and extra-global
    // masks, the first extra-global index and the stereo flag stay.
    void Clear();

    // Render jobs size their states by it while the space gains keywords.
    uint32_t GetKeywordCount() const { return m_KeywordCount.load(std::memory_order_acquire); }
    // The owner's thread only: a render job goes through EnableKeywordsNamedIn.
    const dynamic_array<core::string>& GetKeywordNames() const { return m_Names; }
    // kInvalidLocalKeyword when absent.
    uint16_t FindKeyword(core::string_ref name) const;
    // A local-only keyword is never driven by a global keyword; an undeclared one
    // stays out of the declared mask. kInvalidLocalKeyword when the space is full.
    uint16_t AddKeyword(core::string_ref name, bool localOnly, bool undeclared);
    // A keyword found local-only becomes globally driven when asked for as
    // global; one found global stays so when asked for as local-only.
    uint16_t FindOrAddKeyword(core::string_ref name, bool localOnly);
    // As FindOrAddKeyword; a state too short for a new keyword grows to cover it.
    uint16_t FindOrAddKeywordForState(core::string_ref name, bool localOnly, LocalKeywordState& state);
    // A keyword of the engine's extra global list: passed through, globally driven.
    void AddExtraGlobalKeyword(core::string_ref name);
    // The stereo rendering keywords, passed through by every pass.
    void AddStereoKeywords();

    // kInvalidLocalKeyword for a global keyword this space does not map.
    uint16_t GlobalToLocal(uint32_t globalIndex) const;
    // Extends the global-to-local map to the global names, given in index order
    // (from the first after a drop); a shorter, older list changes nothing.
    void UpdateGlobalKeywordMap(const dynamic_array<core::string>& globalNames);
    // `out` becomes this space's keywords driven by `globalSet`, or-ed with `extra`.
    void MapGlobalKeywords(const ShaderKeywordSet& globalSet, const LocalKeywordState& extra, LocalKeywordState& out) const;
    // Enables in `out` (a state of this space) the keywords of `state` (a state
    // of `source`) that this space has by name; `out` is not resized. Safe on a
    // render job while either space gains keywords or is cleared.
    void EnableKeywordsNamedIn(const LocalKeywordSpace& source, const LocalKeywordState& state, LocalKeywordState& out) const;

    // Bounded operations on a state of this space: an index at or above the
    // keyword count is ignored (false / nothing).
    bool IsKeywordEnabled(uint16_t index, const LocalKeywordState& state) const;
    bool EnableKeyword(uint16_t index, LocalKeywordState& state) const;
    bool DisableKeyword(uint16_t index, LocalKeywordState& state) const;
    void SetKeyword(uint16_t index, bool on, LocalKeywordState& state) const;
    bool IsGlobalKeywordEnabled(uint32_t globalIndex, const LocalKeywordState& state) const;
    void EnableGlobalKeyword(uint32_t globalIndex, LocalKeywordState& state) const;
    // False when the name is not in this space.
    bool EnableKeywordByName(core::string_ref name, LocalKeywordState& state) const;
    bool DisableKeywordByName(core::string_ref name, LocalKeywordState& state) const;

    // Rebinds `state` to this space and enables the space-separated names of
    // `text`; names the space lacks are skipped.
    void ParseKeywordString(core::string_ref text, LocalKeywordState& state) const;
    // Rebinds `state` to this space and enables the listed names it holds.
    void StateFromNames(const dynamic_array<core::string_ref>& names, LocalKeywordState& state) const;
    void StateFromNames(const dynamic_array<core::string>& names, LocalKeywordState& state) const;

    // The names of the state's set bits, sorted byte-wise unless index order is asked for.
    void GetEnabledKeywordNames(const LocalKeywordState& state, bool indexOrder, dynamic_array<core::string_ref>& out) const;
    void GetEnabledKeywordStrings(const LocalKeywordState& state, bool indexOrder, dynamic_array<core::string>& out) const;
    // Those names joined by single spaces.
    void GetKeywordString(const LocalKeywordState& state, bool indexOrder, core::string& out) const;

    // Keywords every pass lets through to variant selection.
    const LocalKeywordState& GetPassThroughMask() const { return m_PassThroughMask; }
    const LocalKeywordState& GetDeclaredMask() const { return m_DeclaredMask; }
    // The owner's thread only: a render job goes through SharesExtraGlobalKeyword.
    const LocalKeywordState& GetExtraGlobalMask() const { return m_ExtraGlobalMask; }
    // Whether `state` enables a keyword of the engine's extra global list. Safe on
    // a render job while the space gains keywords.
    bool SharesExtraGlobalKeyword(const LocalKeywordState& state) const;
    // Keywords a global keyword may drive.
    const LocalKeywordState& GetGlobalMask() const { return m_GlobalMask; }
    // -1 when no extra global keyword was added.
    int64_t GetFirstExtraGlobalIndex() const { return m_FirstExtraGlobalIndex; }
    bool HasStereoKeywords() const { return m_StereoKeywordsAdded; }
    // How many global names the map covers; 0 until built.
    uint64_t GetMappedGlobalCount() const { return m_MappedGlobalCount; }

private:
    struct GlobalMap;
    // With m_GlobalMapWriters held.
    void DropGlobalKeywordMap();
    void PublishGlobalMap(GlobalMap* map);
    void AllowGlobalDriving(uint16_t index);

    MemLabelId m_Label;
    mutable std::atomic<int32_t> m_References{1};
    KeywordNameTable m_Table;
    dynamic_array<core::string> m_Names;
    std::atomic<uint32_t> m_KeywordCount{0};
    // Taken to change the names, the table and the extra-global mask, and by
    // render jobs to read them; the owner's thread reads them without it.
    mutable ReadWriteSpinLock m_NamesLock;
    // Entries are appended in place and shown by the count after them; a dropped
    // map is emptied in place. An outgrown map moves to a block twice its size and
    // the one it leaves is kept until the space goes, as a job may still be
    // reading it: the blocks kept hold fewer entries than the one in use. Null: none
    // mapped yet.
    std::atomic<GlobalMap*> m_GlobalMap{nullptr};
    dynamic_array<GlobalMap*> m_ReplacedGlobalMaps;
    // Held by whoever changes the map, m_MappedGlobalCount or the global mask,
    // never by readers: the main thread remaps every shader while a loading
    // thread may be building one that another shader it prepares falls back to.
    mutable Mutex m_GlobalMapWriters;
    LocalKeywordState m_PassThroughMask;
    LocalKeywordState m_DeclaredMask;
    LocalKeywordState m_ExtraGlobalMask;
    LocalKeywordState m_GlobalMask;
    uint64_t m_MappedGlobalCount;
    int64_t m_FirstExtraGlobalIndex;
    bool m_StereoKeywordsAdded;
};
