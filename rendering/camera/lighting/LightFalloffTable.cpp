/*
 * Builds the 64-byte falloff block for one light kind and range, and owns it through an atomic
 * reference count. The constructor starts from the default block and overwrites its first thirteen
 * values, one sample per fraction, so the closing 1 in values[13] survives. The legacy kinds
 * ignore the range in both the samples and the hash, which lets lights of different ranges share
 * one table.
 */
#include "rendering/camera/lighting/LightFalloffTable.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/utilities/SpookyHash.h"
#include "rendering/camera/lighting/LightAttenuation.h"

namespace
{
    constexpr int32_t kSampleCount = 13;
    // Fractions of the range; their squares are 13/28, 2/7, ... 1/196.
    constexpr float kSampleFractions[kSampleCount] = { 0.681385f, 0.534522f, 0.443203f, 0.377964f, 0.327327f, 0.285714f, 0.25f,
                                                       0.218218f, 0.188982f, 0.161165f, 0.133631f, 0.104828f, 0.0714286f };
    constexpr float kSquaredFloor = 0.0001f;

    bool IsLegacyKind(int32_t kind) { return kind == kLightFalloffLegacy || kind == kLightFalloffLegacyAlias; }

    float SampleValue(int32_t kind, float range, int32_t i)
    {
        // The samples run from the far end inwards: with range 10, i = 0 lies at 6.81 and i = 12
        // at 0.71.
        const float distance = kSampleFractions[i] * range;
        const float squaredDistance = distance * distance;
        switch (kind)
        {
        case kLightFalloffInverseSquared:
        {
            // Both divisors are floored, so a range of 0 yields large finite numbers instead of a
            // division by zero. For range 10 and i = 6 the squared distance is 6.25, the ratio
            // 0.0625, t 0.9961 and the result about 0.159.
            const float inverseSquaredRange = 1.0f / std::max(range * range, kSquaredFloor);
            const float ratio = squaredDistance * inverseSquaredRange;
            const float t = std::clamp(1.0f - ratio * ratio, 0.0f, 1.0f);
            return 1.0f / std::max(squaredDistance, kSquaredFloor) * t * t;
        }
        case kLightFalloffInverseSquaredNoRangeAttenuation: return 1.0f / std::max(squaredDistance, kSquaredFloor);
        case kLightFalloffLinear: return range * static_cast<float>(i + 1) / 13.0f;
        default: return ComputeLightFalloff(kSampleFractions[i] * kSampleFractions[i]);
        }
    }
}

void InitDefaultInputLightFalloffTable(InputLightFalloffTableBlock& block)
{
    std::memset(&block, 0, sizeof block);
    block.values[13] = 1.0f;
}

Hash128 HashLightFalloffParams(int32_t kind, float range)
{
    Hash128 key;
    SpookyHash128(&kind, sizeof kind, key.u64[0], key.u64[1]);
    // The second call continues from the first one's result, so kind and range both shape the key.
    if (!IsLegacyKind(kind))
        SpookyHash128(&range, sizeof range, key.u64[0], key.u64[1]);
    return key;
}

ZerozaInputLightFalloffTable* ZerozaInputLightFalloffTable::Create(MemLabelId label, int32_t kind, float range)
{
    return VISTREL_NEW(ZerozaInputLightFalloffTable, label)(label, kind, range);
}

ZerozaInputLightFalloffTable::ZerozaInputLightFalloffTable(MemLabelId label, int32_t kind, float range)
    : m_Kind(kind), m_Range(range), m_Label(label)
{
    m_Table = static_cast<InputLightFalloffTableBlock*>(VISTREL_MALLOC_ALIGNED(label, sizeof(InputLightFalloffTableBlock), 4));
    InitDefaultInputLightFalloffTable(*m_Table);
    // An unknown kind keeps the default block.
    if (kind > kLightFalloffLegacyAlias || kind < 0)
        return;
    if (kind == kLightFalloffLinear || IsLegacyKind(kind))
        m_Table->header[0] = m_Table->header[1] = 0;
    for (int32_t i = 0; i < kSampleCount; ++i)
        m_Table->values[i] = SampleValue(kind, range, i);
    if (IsLegacyKind(kind))
        m_Range = -1.0f;
}

void ZerozaInputLightFalloffTable::ReleaseTableData()
{
    VISTREL_FREE(m_Label, m_Table);
    m_Table = nullptr;
}

void ZerozaInputLightFalloffTable::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last owner. An
    // object never retained goes from 0 to -1 in the signed sum and is freed too.
    if (static_cast<int32_t>(m_RefCount.fetch_sub(1, std::memory_order_acq_rel)) - 1 >= 1)
        return;
    // The destructor does not free the block, so this must come before the delete.
    ReleaseTableData();
    // Copied out because the member dies with the object.
    const MemLabelId label = m_Label;
    ZerozaInputLightFalloffTable* self = this;
    VISTREL_DELETE(self, label);
}
