/*
 * Turns stored render state into pass values, takes in the stage programs of a pass and publishes
 * its device state sets to readers that hold no lock. A program enters through SetStageProgram,
 * which also collects the keyword combinations the program could not use;
 * RemoveUnsupportedVariants later takes those combinations out of every stage, so the stages stay
 * in step. Device states of key 0 are either made at once or queued, depending on whether the
 * calling thread has a deferred work list set.
 */
#include "graphics/shaders/ShaderPassState.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/SerializedShaderState.h"
#include "graphics/shaders/ShaderDeferredDeviceWork.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderTags.h"

namespace
{
// Not owned here, and separate for each thread: setting a list on one thread leaves requests made
// on others immediate.
thread_local ShaderDeferredDeviceWork* t_DeferredDeviceWork = nullptr;
std::atomic<MakePassDeviceStatesHook> s_MakeDeviceStates{nullptr};

bool ContainsCombination(const dynamic_array<LocalKeywordState>& list, const LocalKeywordState& keywords)
{
    for (const LocalKeywordState& listed : list)
    {
        if (listed == keywords)
            return true;
    }
    return false;
}

PassStateValue Convert(const SerializedShaderFloatValue& value)
{
    // A valid name wins, and the stored number is then dropped.
    return value.name.IsValid() ? PassStateValue::Property(value.name) : PassStateValue::Constant(value.val);
}

StencilOpDesc Convert(const SerializedStencilOp& op)
{
    return {Convert(op.comp), Convert(op.pass), Convert(op.fail), Convert(op.zFail)};
}

PassBlendTarget Convert(const SerializedShaderRTBlendState& blend)
{
    // Filled by position in the member order of PassBlendTarget. All seven have the same type, so
    // a swapped pair would still compile.
    return {Convert(blend.srcBlend),     Convert(blend.destBlend), Convert(blend.srcBlendAlpha), Convert(blend.destBlendAlpha),
            Convert(blend.blendOp),      Convert(blend.blendOpAlpha), Convert(blend.colMask)};
}

bool IsShadowCasterState(const SerializedShaderState& stored)
{
    if (stored.m_Tags.tags.empty())
        return false;
    for (const auto& [tag, value] : stored.m_Tags.tags)
    {
        // The first light mode tag settles the answer; later entries are not looked at.
        if (tag == kShaderTagLightMode)
            return value == kShaderTagShadowCaster;
    }
    return false;
}
} // namespace

PassStateValue PassStateValue::Constant(float value)
{
    // Copies the float's bits unchanged: 1.0f is 0x3F800000, so the value becomes
    // 0xFFFFFFFF3F800000 and PropertyIndex() reads -1 from the high half.
    uint32_t low = 0;
    std::memcpy(&low, &value, sizeof(low));
    return {0xFFFFFFFF00000000ull | low};
}

PassStateValue PassStateValue::Property(FastPropertyName name)
{
    // Index 5 becomes 0x0000000500000000. An index of -1 would read back as the constant 0, so
    // callers check that the name is valid first.
    return {static_cast<uint64_t>(static_cast<uint32_t>(name.index)) << 32};
}

PassDeviceStateSets::~PassDeviceStateSets()
{
    VISTREL_FREE(m_Label, m_Sets.load(std::memory_order_relaxed));
    for (PassDeviceStateSet* outgrown : m_Outgrown)
        VISTREL_FREE(m_Label, outgrown);
}

void PassDeviceStateSets::push_back(const PassDeviceStateSet& set)
{
    constexpr uint32_t kFirstCapacity = 4;
    const uint32_t count = m_Count.load(std::memory_order_relaxed);
    PassDeviceStateSet* sets = m_Sets.load(std::memory_order_relaxed);
    // Capacity runs 4, 8, 16: the fifth set moves the first four to a block of eight, and the
    // block of four joins m_Outgrown because a reader may already have loaded its address.
    if (count == m_Capacity)
    {
        m_Capacity = std::max(kFirstCapacity, m_Capacity * 2);
        auto* grown = static_cast<PassDeviceStateSet*>(
            VISTREL_MALLOC_ALIGNED(m_Label, m_Capacity * sizeof(PassDeviceStateSet), alignof(PassDeviceStateSet)));
        std::uninitialized_copy_n(sets, count, grown);
        if (sets != nullptr)
            m_Outgrown.push_back(sets);
        sets = grown;
        m_Sets.store(grown, std::memory_order_release);
    }
    // The slot lies past the published count, so no reader looks at it until the store below. That
    // store comes last: a reader that sees a count of 5 also sees the fifth set and the block that
    // has room for it.
    new (sets + count) PassDeviceStateSet(set);
    m_Count.store(count + 1, std::memory_order_release);
}

ShaderPassState::ShaderPassState(MemLabelId memoryLabel)
    : deviceStates(memoryLabel), stateProperties(memoryLabel), unsupportedKeywordCombinations(memoryLabel), label(memoryLabel)
{
}

ShaderPassState::~ShaderPassState()
{
    for (ShaderProgram*& program : programs)
    {
        VISTREL_DELETE(program, label);
        program = nullptr;
    }
}

void ShaderPassState::SetStageProgram(int32_t stage, ShaderProgram* program)
{
    if (program == nullptr)
        return;
    // A rejected program is deleted before it touches the slot, so an earlier program of that
    // stage stays in place.
    if (!program->HasVariantsInUse())
    {
        incomplete = true;
        VISTREL_DELETE(program, label);
        return;
    }
    // Must come before the old program goes, and `program` must not already sit in the slot, or
    // the delete below would free the one being stored.
    MergeUnsupportedCombinations(*program);
    VISTREL_DELETE(programs[stage], label);
    programs[stage] = program;
    // A stage that had no program may be cached as selecting nothing.
    AdvanceVariantGeneration();
    program->UpdateBuiltinKeywordFlag();
}

void ShaderPassState::MergeUnsupportedCombinations(const ShaderProgram& program)
{
    dynamic_array<LocalKeywordState> programList(MemLabelId::TempAlloc);
    // The cast is needed because copying takes the program's own lock. Going through a temporary
    // list means that lock is released before the pass's lock is taken, so the two are not held
    // together.
    const_cast<ShaderProgram&>(program).CopyUnusableTo(programList);
    WriteSpinLockScope lock(unsupportedKeywordCombinationsLock);
    // Retries merge the same combinations again; the list keeps one of each.
    for (const LocalKeywordState& keywords : programList)
    {
        if (!ContainsCombination(unsupportedKeywordCombinations, keywords))
            unsupportedKeywordCombinations.push_back(LocalKeywordState(keywords, label));
    }
}

bool ShaderPassState::HasVariantsOfUnsupportedCombinations()
{
    ReadSpinLockScope lock(unsupportedKeywordCombinationsLock);
    if (unsupportedKeywordCombinations.empty())
        return false;
    for (const ShaderProgram* program : programs)
    {
        if (program != nullptr &&
            program->ContainsAnyVariant(unsupportedKeywordCombinations.data(), static_cast<int32_t>(unsupportedKeywordCombinations.size())))
            return true;
    }
    return false;
}

void ShaderPassState::RemoveUnsupportedVariants()
{
    // RemoveVariants clears the program's cache and advances the variant generation even when
    // nothing matches, so this test spares every cached selection when there is nothing to remove.
    // It releases its read lock before the one below is taken.
    if (!HasVariantsOfUnsupportedCombinations())
        return;
    ReadSpinLockScope lock(unsupportedKeywordCombinationsLock);
    for (ShaderProgram* program : programs)
    {
        if (program == nullptr)
            continue;
        program->RemoveVariants(unsupportedKeywordCombinations.data(), static_cast<int32_t>(unsupportedKeywordCombinations.size()));
        // The flag is only raised here; losing the last variant of one stage is enough to mark the
        // whole pass.
        if (!program->HasVariantsInUse())
            incomplete = true;
    }
}

bool ShaderPassState::HasInstancingVariants() const
{
    for (const ShaderProgram* program : programs)
    {
        if (program != nullptr && program->HasInstancingVariants())
            return true;
    }
    return false;
}

void ConvertPassRenderState(ShaderPassState& state, const SerializedShaderState& stored, GpuProgramNameSet& referencedNames)
{
    state.culling = Convert(stored.culling);
    state.offsetUnits = Convert(stored.offsetUnits);
    state.offsetFactor = Convert(stored.offsetFactor);
    state.zClip = Convert(stored.zClip);
    state.conservative = Convert(stored.conservative);

    // The default depth offset of shadow casters is left to the shadow pass itself.
    if (state.offsetUnits.IsConstant() && state.offsetFactor.IsConstant() && state.offsetUnits.ConstantValue() == 1.0f &&
        state.offsetFactor.ConstantValue() == 1.0f && IsShadowCasterState(stored))
    {
        // Only the exact constant pair (1, 1) is cleared. A pair such as (1, 2), or an offset
        // supplied by a property, is kept even on a shadow caster.
        state.offsetUnits = PassStateValue::Constant(0.0f);
        state.offsetFactor = PassStateValue::Constant(0.0f);
    }

    state.separateBlend = stored.rtSeparateBlend;
    // Without separate blending only target 0 is written and the other slots keep what they held.
    // The target count must not exceed the eight slots of blendTargets.
    const int targetCount = stored.rtSeparateBlend ? SerializedShaderState::kRenderTargetCount : 1;
    for (int target = 0; target < targetCount; ++target)
        state.blendTargets[target] = Convert(stored.rtBlend[target]);

    state.alphaToMask = Convert(stored.alphaToMask);
    state.zTest = Convert(stored.zTest);
    state.zWrite = Convert(stored.zWrite);
    state.stencilRef = Convert(stored.stencilRef);
    if (stored.stencilRef.name.IsValid() && stored.stencilRef.name.Tag() == 0)
        referencedNames.Insert(stored.stencilRef.name);

    state.stencilReadMask = Convert(stored.stencilReadMask);
    state.stencilWriteMask = Convert(stored.stencilWriteMask);
    state.stencilOp = Convert(stored.stencilOp);
    state.stencilOpFront = Convert(stored.stencilOpFront);
    state.stencilOpBack = Convert(stored.stencilOpBack);
    state.programID = stored.gpuProgramID;
}

void SetMakePassDeviceStatesHook(MakePassDeviceStatesHook hook)
{
    s_MakeDeviceStates.store(hook);
}

void RequestPassDeviceStates(ShaderPassState& state)
{
    if (ShaderDeferredDeviceWork* work = t_DeferredDeviceWork)
    {
        // Only the address is queued, so the pass state has to outlive the queued work.
        work->passStates.push_back(&state);
        return;
    }
    constexpr int32_t kGlobalStateKey = 0;
    if (state.deviceStates.Find(kGlobalStateKey) != nullptr)
        return;
    // The set is filled completely before it is added, since render jobs may read it as soon as
    // push_back publishes it.
    PassDeviceStateSet set;
    set.key = kGlobalStateKey;
    MakePassDeviceStatesHook make = s_MakeDeviceStates.load();
    (make != nullptr ? make : GetGlobalDeviceStatesMaker())(state, set);
    state.deviceStates.push_back(set);
}

ShaderDeferredDeviceWork* GetThreadShaderDeferredDeviceWork()
{
    return t_DeferredDeviceWork;
}

void SetThreadShaderDeferredDeviceWork(ShaderDeferredDeviceWork* work)
{
    // Passing null ends the deferral: later requests on this thread make their states at once.
    t_DeferredDeviceWork = work;
}
