#pragma once
// The last variant selection of a pass, so a draw with the keywords of the one
// before skips the per-stage lookups. Render jobs read and fill it at once: a
// sequence counter lets readers detect a concurrent fill and miss, and a fill
// never waits (a busy cache is left as it is). An answer is only good under the
// variant generation it was selected in (see ShaderProgram.h).

#include <atomic>
#include <cstdint>

class LocalKeywordState;
class ShaderSubProgram;

// Stage slots of a pass (as kShaderStageCount, which includes this header).
constexpr int32_t kPassSelectionStages = 7;

class PassSelectionCache
{
public:
    PassSelectionCache() = default;
    PassSelectionCache(const PassSelectionCache&) = delete;
    PassSelectionCache& operator=(const PassSelectionCache&) = delete;

    // Copies the stored selection to `programs` when it was made for `keywords`
    // in the current variant generation; on a miss `programs` may hold anything.
    bool Find(const LocalKeywordState& keywords, ShaderSubProgram** programs) const;
    // `generation` is the variant generation read before the selection was made.
    void Store(const LocalKeywordState& keywords, uint64_t generation, ShaderSubProgram* const* programs);

private:
    // States of more words (rare) are not cached.
    static constexpr uint64_t kMaxWords = 2;

    std::atomic<uint32_t> m_Sequence{0};
    // Never a real generation until the first fill.
    std::atomic<uint64_t> m_Generation{~uint64_t{0}};
    std::atomic<uint64_t> m_BitCount{0};
    std::atomic<uint64_t> m_Words[kMaxWords] = {};
    std::atomic<ShaderSubProgram*> m_Programs[kPassSelectionStages] = {};
};
