#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/VariantLookupTable.h"
#include "objects/types/RWLock.h"

class KeywordRemapTable;
class LocalKeywordSpace;
class ShaderSubProgram;
struct ShaderProgramCreationRequest;

// Statuses of ShaderProgram::FindVariant.
enum ShaderVariantStatus : int32_t
{
    kShaderVariantNone = 0,
    kShaderVariantFailed = 2,
};

// Whether a registered rendering extension claims programs of a type; null while
// no extension is registered (the rendering layer fills it).
using ShaderProgramTypeClaimHook = bool (*)(int32_t programType);
void SetShaderProgramTypeClaimHook(ShaderProgramTypeClaimHook hook);

// The compiled variants of one stage of a pass, one per keyword combination, and
// which of them serves a keyword state: the best match, remembered per state, never
// one whose program the device cannot run.
class ShaderProgram
{
public:
    ShaderProgram(MemLabelId label, int32_t variantCount, const LocalKeywordSpace& space);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Takes ownership. A variant whose program already exists and is unsupported is
    // dropped (on a real device) and its keywords marked unusable.
    void AddSubProgram(ShaderSubProgram* subProgram, const LocalKeywordState& keywords);
    // Stored once however often it is marked.
    void MarkUnusable(const LocalKeywordState& keywords);
    bool IsUnusable(const LocalKeywordState& keywords);
    bool ContainsAnyVariant(const LocalKeywordState* keywordSets, int32_t count) const;
    // Clears the remembered answers, then destroys every variant of the given keywords.
    // Graphics jobs may remove while others look up: both hold the variants lock.
    void RemoveVariants(const LocalKeywordState* keywordSets, int32_t count);
    bool HasVariantsInUse() const;
    // Whether any variant is compiled for a shadow caster or receiver pass
    // (SHADOWS_DEPTH, SHADOWS_SCREEN or SHADOWS_CUBE), and whether any is an
    // instancing variant (INSTANCING_ON); refreshed here, not on every add.
    void UpdateBuiltinKeywordFlag();
    bool UsesShadowKeywords() const { return m_UsesShadowKeywords; }
    bool HasInstancingVariants() const { return m_HasInstancingVariants; }
    // Appends the unusable keyword combinations, read under the list's lock.
    void CopyUnusableTo(dynamic_array<LocalKeywordState>& out);
    // The local index of SHADOWS_DEPTH, SHADOWS_SCREEN, SHADOWS_CUBE or INSTANCING_ON
    // (slot 0 to 3); kInvalidLocalKeyword when the space lacks it.
    uint16_t GetBuiltinKeywordIndex(int32_t slot) const { return m_BuiltinKeywords[slot]; }
    // Both read under the variants lock: a graphics job may remove variants meanwhile.
    int32_t GetVariantCount() const;
    int32_t GetUnusableCount() const { return static_cast<int32_t>(m_Unusable.size()); }

    // The variant that serves `wanted` (a state of the program's space), its device program
    // created. `status` kShaderVariantFailed (null answer) when no usable variant exists or
    // the best one cannot run; a failed status on entry skips the search. With
    // `unusableVariant`, a variant found unusable copies its keywords there.
    ShaderSubProgram* FindVariant(const LocalKeywordState& wanted, int32_t& status, const ShaderProgramCreationRequest& request,
                                  LocalKeywordState* unusableVariant = nullptr);
    // As above with HashKeywordState(wanted) given, for callers asking several programs.
    ShaderSubProgram* FindVariant(const LocalKeywordState& wanted, uint32_t wantedHash, int32_t& status,
                                  const ShaderProgramCreationRequest& request, LocalKeywordState* unusableVariant = nullptr);
    // As above for a state of another shader's space (a pass taken from a fallback or
    // through a use-pass), translated through `remap` into this program's space; a
    // null table takes the state as it is.
    ShaderSubProgram* FindVariant(const LocalKeywordState& state, const KeywordRemapTable* remap, int32_t& status,
                                  const ShaderProgramCreationRequest& request, LocalKeywordState* unusableVariant = nullptr);

    void SetProgramIndex(int32_t index) { m_ProgramIndex = index; }
    // Null for an index outside the variants.
    ShaderSubProgram* GetSubProgram(int32_t index) const;
    const LocalKeywordState& GetVariantKeywords(int32_t index) const { return m_Keywords[index]; }
    // The serialized program type of the last variant built; 0 when none was.
    void SetLastGpuProgramType(int32_t type) { m_LastGpuProgramType = type; }
    int32_t GetLastGpuProgramType() const { return m_LastGpuProgramType; }
    // Once every variant is added.
    void ShrinkVariantLists();
    // Sorted keyword indices the created programs reported.
    dynamic_array<int32_t>& GetKeywordIndices() { return m_KeywordIndices; }
    ReadWriteSpinLock& GetKeywordIndicesLock() { return m_KeywordIndicesLock; }

private:
    // A remembered answer an extension must not get: the state asks for extension
    // keywords that the cached variant was not compiled with.
    bool ExtensionRejects(const LocalKeywordState& wanted, const ShaderSubProgram* hit, int32_t programType) const;

    MemLabelId m_Label;
    const LocalKeywordSpace& m_Space;
    dynamic_array<ShaderSubProgram*> m_SubPrograms;
    dynamic_array<LocalKeywordState> m_Keywords;
    // Over both arrays and the search that fills the cache, so that no removed
    // variant is remembered after the removal cleared the cache. Blocking: a
    // search can hold it while a device program is compiled.
    mutable RWLock m_VariantsLock;
    VariantLookupTable m_Cache;
    dynamic_array<LocalKeywordState> m_Unusable{MemLabelId::DynamicArray};
    ReadWriteSpinLock m_UnusableLock;
    dynamic_array<int32_t> m_KeywordIndices;
    ReadWriteSpinLock m_KeywordIndicesLock;
    int32_t m_ProgramIndex = -1;
    int32_t m_LastGpuProgramType = 0;
    uint16_t m_BuiltinKeywords[4];
    bool m_HasVariants = false;
    bool m_UsesShadowKeywords = false;
    bool m_HasInstancingVariants = false;
};

// Advances whenever a variant may be destroyed, added or answer differently
// (removal, a program's end or replacement, the claim hook changing), so a
// selection remembered under an older generation is never handed out.
uint64_t GetVariantGeneration();
void AdvanceVariantGeneration();
bool HasShaderProgramTypeClaimHook();

// The variant cache's key hash: XXH32 over the state's words, under the seed the
// property sheets use.
uint32_t HashKeywordState(const LocalKeywordState& state);
