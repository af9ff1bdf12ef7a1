/*
 * Holds the variants of one shader stage and picks the one that best fits a wanted keyword state.
 * A lookup tries the remembered answers first, then scores every variant not known to be unusable,
 * then makes sure the winner has a GPU program the device can run. Variants and their keyword
 * states sit in two lists matched by index, guarded by m_VariantsLock, while the list of unusable
 * states has a spin lock of its own. Changes to the variants advance a process-wide generation
 * number, by which selections remembered elsewhere can tell that they are out of date.
 */
#include "graphics/shaders/ShaderProgram.h"

#include <xxhash.h>

#include <atomic>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/ProgramFreeingWait.h"
#include "graphics/shaders/ShaderSubProgram.h"

namespace
{
constexpr uint32_t kKeywordHashSeed = 0x8F37154B;
// The builtin keywords a program keeps the local indices of; the first three mark shadow passes.
constexpr BuiltinShaderKeyword kTrackedKeywords[4] = {kKeywordShadowsDepth, kKeywordShadowsScreen, kKeywordShadowsCube,
                                                      kKeywordInstancingOn};
// Slots 0 to 2 set the shadow flag and slot 3 the instancing flag, so this number and the order of
// the list above must change together.
constexpr int32_t kShadowKeywordSlots = 3;

bool IsNullDevice()
{
    // Without a device the answer is false. With the null renderer, programs count as usable even
    // when they report no support, so variants are not dropped there.
    const GfxDevice* device = GetRealGfxDevice();
    return device != nullptr && device->GetRenderer() == kGfxRendererNull;
}

ShaderProgramTypeClaimHook g_ProgramTypeClaimHook = nullptr;
// One counter serves all programs: a change in any of them makes every remembered generation
// differ.
std::atomic<uint64_t> g_VariantGeneration{0};

bool Contains(const dynamic_array<LocalKeywordState>& sets, const LocalKeywordState& keywords)
{
    for (const LocalKeywordState& set : sets)
        if (set == keywords)
            return true;
    return false;
}
} // namespace

void SetShaderProgramTypeClaimHook(ShaderProgramTypeClaimHook hook)
{
    g_ProgramTypeClaimHook = hook;
    // The hook decides which remembered variants ExtensionRejects turns down, so earlier
    // selections may no longer hold.
    AdvanceVariantGeneration();
}

bool HasShaderProgramTypeClaimHook()
{
    return g_ProgramTypeClaimHook != nullptr;
}

uint64_t GetVariantGeneration()
{
    return g_VariantGeneration.load(std::memory_order_acquire);
}

void AdvanceVariantGeneration()
{
    g_VariantGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t HashKeywordState(const LocalKeywordState& state)
{
    return XXH32(state.GetWords(), state.GetWordCount() * sizeof(uint64_t), kKeywordHashSeed);
}

ShaderProgram::ShaderProgram(MemLabelId label, int32_t variantCount, const LocalKeywordSpace& space)
    : m_Label(label), m_Space(space), m_SubPrograms(label), m_Keywords(label), m_Cache(label), m_KeywordIndices(label)
{
    // Looked up by name in this program's space; a keyword the space lacks is stored as
    // kInvalidLocalKeyword and skipped later.
    for (int32_t slot = 0; slot < 4; ++slot)
        m_BuiltinKeywords[slot] = space.FindKeyword(GetBuiltinKeywordName(kTrackedKeywords[slot]));
    // A negative count is raised to 0 first, as the cast would turn it into an enormous size.
    m_SubPrograms.reserve(static_cast<size_t>(std::max(variantCount, 0)));
    m_Keywords.reserve(static_cast<size_t>(std::max(variantCount, 0)));
}

ShaderProgram::~ShaderProgram()
{
    AdvanceVariantGeneration();
    for (ShaderSubProgram* subProgram : m_SubPrograms)
        VISTREL_DELETE(subProgram, m_Label);
}

void ShaderProgram::AddSubProgram(ShaderSubProgram* subProgram, const LocalKeywordState& keywords)
{
    // Set even if the variant is refused below. HasVariantsInUse also asks for a non-empty list,
    // so a program whose variants were all refused still counts as unusable.
    m_HasVariants = true;
    AdvanceVariantGeneration();
    const GpuProgram* program = subProgram->GetGpuProgram();
    // A variant without a GPU program yet is kept, because FindVariant creates it on first use.
    // Either way this program now owns `subProgram`, and a refused one is already deleted when the
    // call returns.
    if (program == nullptr || program->IsSupported() || IsNullDevice())
    {
        m_SubPrograms.push_back(subProgram);
        m_Keywords.push_back(keywords);
        return;
    }
    MarkUnusable(keywords);
    VISTREL_DELETE(subProgram, m_Label);
}

void ShaderProgram::MarkUnusable(const LocalKeywordState& keywords)
{
    WriteSpinLockScope lock(m_UnusableLock);
    if (!Contains(m_Unusable, keywords))
        m_Unusable.push_back(keywords);
}

bool ShaderProgram::IsUnusable(const LocalKeywordState& keywords)
{
    ReadSpinLockScope lock(m_UnusableLock);
    return Contains(m_Unusable, keywords);
}

// Like AddSubProgram, this changes the lists without taking m_VariantsLock, so it belongs to the
// time before other threads look variants up.
void ShaderProgram::ShrinkVariantLists()
{
    m_SubPrograms.shrink_to_fit();
    m_Keywords.shrink_to_fit();
}

void ShaderProgram::UpdateBuiltinKeywordFlag()
{
    m_UsesShadowKeywords = false;
    m_HasInstancingVariants = false;
    for (const LocalKeywordState& keywords : m_Keywords)
        for (int32_t slot = 0; slot < 4; ++slot)
        {
            const uint16_t index = m_BuiltinKeywords[slot];
            // The bound test covers keyword states with fewer bits than the space has keywords;
            // IsEnabled is then not asked about a bit that is not there.
            if (index == kInvalidLocalKeyword || index >= keywords.GetBitCount() || !keywords.IsEnabled(index))
                continue;
            if (slot < kShadowKeywordSlots)
                m_UsesShadowKeywords = true;
            else
                m_HasInstancingVariants = true;
        }
}

void ShaderProgram::CopyUnusableTo(dynamic_array<LocalKeywordState>& out)
{
    ReadSpinLockScope lock(m_UnusableLock);
    for (const LocalKeywordState& keywords : m_Unusable)
        out.push_back(LocalKeywordState(keywords, out.get_memory_label()));
}

int32_t ShaderProgram::GetVariantCount() const
{
    RWLockReadScope lock(m_VariantsLock);
    return static_cast<int32_t>(m_SubPrograms.size());
}

ShaderSubProgram* ShaderProgram::GetSubProgram(int32_t index) const
{
    RWLockReadScope lock(m_VariantsLock);
    // The index is checked under the lock because variants may have been removed since the caller
    // read the count. It is no lasting identity either: a removal moves the last variant into the
    // gap.
    return index >= 0 && static_cast<size_t>(index) < m_SubPrograms.size() ? m_SubPrograms[static_cast<size_t>(index)] : nullptr;
}

bool ShaderProgram::HasVariantsInUse() const
{
    RWLockReadScope lock(m_VariantsLock);
    return m_HasVariants && !m_SubPrograms.empty();
}

bool ShaderProgram::ContainsAnyVariant(const LocalKeywordState* keywordSets, int32_t count) const
{
    RWLockReadScope lock(m_VariantsLock);
    for (int32_t i = 0; i < count; ++i)
        if (Contains(m_Keywords, keywordSets[i]))
            return true;
    return false;
}

void ShaderProgram::RemoveVariants(const LocalKeywordState* keywordSets, int32_t count)
{
    RWLockWriteScope lock(m_VariantsLock);
    m_Cache.Clear();
    AdvanceVariantGeneration();
    for (int32_t i = 0; i < count; ++i)
    {
        // The index does not advance after a removal, since the variant moved into the slot still
        // has to be tested. Removing the first of A, B, C leaves C, B, and slot 0 is examined
        // again as C.
        for (size_t variant = 0; variant < m_SubPrograms.size();)
        {
            if (!(m_Keywords[variant] == keywordSets[i]))
            {
                ++variant;
                continue;
            }
            // Selection removes variants mid-frame: a binding recorded earlier may name this one.
            RetireSubProgram(m_SubPrograms[variant], m_Label);
            // The last variant takes the removed one's place.
            m_SubPrograms[variant] = m_SubPrograms.back();
            // The keyword list makes the same move, or every later lookup would pair a variant
            // with another one's keywords.
            m_Keywords[variant] = m_Keywords.back();
            m_SubPrograms.pop_back();
            m_Keywords.pop_back();
        }
    }
}

bool ShaderProgram::ExtensionRejects(const LocalKeywordState& wanted, const ShaderSubProgram* hit, int32_t programType) const
{
    // A remembered variant is questioned only when the hook claims this program type and the
    // wanted state shares an extra global keyword. It is then rejected if its own keywords share
    // none, which sends the lookup to the full search.
    if (g_ProgramTypeClaimHook == nullptr || !m_Space.SharesExtraGlobalKeyword(wanted) || !g_ProgramTypeClaimHook(programType))
        return false;
    RWLockReadScope lock(m_VariantsLock);
    for (size_t variant = 0; variant < m_SubPrograms.size(); ++variant)
        if (m_SubPrograms[variant] == hit)
            return !m_Space.SharesExtraGlobalKeyword(m_Keywords[variant]);
    // A variant no longer in the list has been removed since it was remembered, so it is rejected
    // too.
    return true;
}

ShaderSubProgram* ShaderProgram::FindVariant(const LocalKeywordState& state, const KeywordRemapTable* remap, int32_t& status,
                                             const ShaderProgramCreationRequest& request, LocalKeywordState* unusableVariant)
{
    // No remap means the state already uses this program's keyword indices; otherwise it is
    // translated into m_Space first, because the comparisons below work on local indices.
    if (remap == nullptr)
        return FindVariant(state, status, request, unusableVariant);
    LocalKeywordState translated(m_Space, MemLabelId::TempAlloc);
    remap->Apply(state, translated);
    return FindVariant(translated, status, request, unusableVariant);
}

ShaderSubProgram* ShaderProgram::FindVariant(const LocalKeywordState& wanted, int32_t& status, const ShaderProgramCreationRequest& request,
                                             LocalKeywordState* unusableVariant)
{
    return FindVariant(wanted, HashKeywordState(wanted), status, request, unusableVariant);
}

ShaderSubProgram* ShaderProgram::FindVariant(const LocalKeywordState& wanted, uint32_t wantedHash, int32_t& status,
                                             const ShaderProgramCreationRequest& request, LocalKeywordState* unusableVariant)
{
    // Remembered answers are read without the lock: a removal clears them before
    // it takes variants, and a variant taken stays allocated until the frame step.
    // A program without variants remembers none.
    ShaderSubProgram* hit = m_Cache.Find(wanted, wantedHash);
    if (hit != nullptr && !ExtensionRejects(wanted, hit, request.programType))
        return hit;
    RWLockReadScope variants(m_VariantsLock);
    // An empty list means "none" only while m_ProgramIndex is -1. With any other index the search
    // finds nothing and reports a failure instead.
    if (m_ProgramIndex == -1 && m_SubPrograms.empty())
    {
        status = kShaderVariantNone;
        return nullptr;
    }
    // `status` is read as well as written: a caller still passing the failed value gets null for
    // anything not remembered, so it must be reset before a fresh attempt.
    if (status == kShaderVariantFailed)
        return nullptr;

    int32_t best = -1, bestScore = 0;
    {
        // This lock ends with the block. MarkUnusable further down takes the same lock for writing
        // and would wait forever if it were still held.
        ReadSpinLockScope lock(m_UnusableLock);
        for (size_t variant = 0; variant < m_Keywords.size(); ++variant)
        {
            const int32_t score = wanted.MatchScore(m_Keywords[variant]);
            // The first usable variant is taken whatever its score, and later ones must beat it,
            // so ties go to the lower index: scores -2, 3, 3 choose index 1.
            if ((best == -1 || score > bestScore) && !Contains(m_Unusable, m_Keywords[variant]))
                best = static_cast<int32_t>(variant), bestScore = score;
        }
    }
    if (best == -1)
    {
        status = kShaderVariantFailed;
        return nullptr;
    }
    ShaderSubProgram* variant = m_SubPrograms[best];
    if (variant == nullptr)
    {
        status = kShaderVariantFailed;
        return nullptr;
    }
    // The variants lock is still held, so no removal can take the variant while its program is
    // made.
    const GpuProgram* program = variant->EnsureGpuProgram(request);
    if ((program == nullptr || !program->IsSupported()) && !IsNullDevice())
    {
        // Never again for these keywords, nor for the variant's own: the next lookup
        // takes the next best variant.
        MarkUnusable(wanted);
        MarkUnusable(m_Keywords[best]);
        if (unusableVariant != nullptr)
            *unusableVariant = m_Keywords[best];
        // The variant is still returned, so callers have to go by the status and not by a non-null
        // pointer.
        status = kShaderVariantFailed;
    }
    // Answers given under these status values are not remembered, so the next lookup for the same
    // keywords searches again.
    if (status != 1 && status != kShaderVariantFailed && status != 4)
        m_Cache.Insert(wanted, wantedHash, variant);
    return variant;
}
