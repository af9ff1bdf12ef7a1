#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "graphics/shaders/LocalKeywordState.h"

class LocalKeywordSpace;
class ShaderSubProgram;
struct ShaderProgramCreationRequest;

// Statuses of ShaderProgram::FindVariant.
enum ShaderVariantStatus : int32_t
{
    kShaderVariantNone = 0,
    kShaderVariantFailed = 2,
};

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
    void RemoveVariants(const LocalKeywordState* keywordSets, int32_t count);
    bool HasVariantsInUse() const { return m_HasVariants && !m_SubPrograms.empty(); }
    int32_t GetVariantCount() const { return static_cast<int32_t>(m_SubPrograms.size()); }
    int32_t GetUnusableCount() const { return static_cast<int32_t>(m_Unusable.size()); }

    // The variant that serves `wanted` (a state of the program's space), its device program
    // created. `status` kShaderVariantFailed (null answer) when no usable variant exists or
    // the best one cannot run; a failed status on entry skips the search. With
    // `unusableVariant`, a variant found unusable copies its keywords there.
    ShaderSubProgram* FindVariant(const LocalKeywordState& wanted, int32_t& status, const ShaderProgramCreationRequest& request,
                                  LocalKeywordState* unusableVariant = nullptr);

    void SetProgramIndex(int32_t index) { m_ProgramIndex = index; }
    // Sorted keyword indices the created programs reported.
    dynamic_array<int32_t>& GetKeywordIndices() { return m_KeywordIndices; }
    ReadWriteSpinLock& GetKeywordIndicesLock() { return m_KeywordIndicesLock; }

private:
    struct VariantCache;

    ShaderSubProgram* LookUp(const LocalKeywordState& wanted, uint32_t hash);
    void Remember(const LocalKeywordState& wanted, ShaderSubProgram* variant);

    MemLabelId m_Label;
    dynamic_array<ShaderSubProgram*> m_SubPrograms;
    dynamic_array<LocalKeywordState> m_Keywords;
    VariantCache* m_Cache;
    ReadWriteSpinLock m_CacheLock;
    dynamic_array<LocalKeywordState> m_Unusable{MemLabelId::DynamicArray};
    ReadWriteSpinLock m_UnusableLock;
    dynamic_array<int32_t> m_KeywordIndices;
    ReadWriteSpinLock m_KeywordIndicesLock;
    int32_t m_ProgramIndex = -1;
    bool m_HasVariants = false;
};

// The variant cache's key hash: XXH32 over the state's words, under the seed the
// property sheets use.
uint32_t HashKeywordState(const LocalKeywordState& state);
