// Building LOD group records, choosing a group's level for a camera, and the
// fade word of a render node.

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/log/Log.h"
#include "rendering/renderers/LODFadeTags.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // The flag alone is not enough: the last level must also list exactly one renderer, and that
    // one must resolve to a mesh renderer.
    bool IsBillboardLevel(const LODGroupData& group)
    {
        if (group.levels.empty() || !group.lastLevelIsBillboard)
            return false;
        const dynamic_array<int32_t>& ids = group.levels.back().rendererIDs;
        if (ids.size() != 1)
            return false;
        const Renderer* renderer = dynamic_instanceID_cast<Renderer>(ids[0]);
        return renderer != nullptr && renderer->GetRendererType() == kRendererMesh;
    }

    // Levels below the returned index fade by range; those from it on take the cross-fade
    // settings. Four levels give 3, which leaves the last one to fade into culled. With a
    // billboard at the end they give 2, so the level before the billboard cross-fades into it.
    uint32_t RangeFadedLevelCount(const LODGroupData& group, uint32_t levelCount)
    {
        if (group.fadeMode != LODGroupData::kFadeByLevelRange)
            return 0;
        if (!IsBillboardLevel(group))
            return levelCount > 0 ? levelCount - 1 : 0;
        return levelCount < 3 ? 0 : levelCount - 2;
    }

    // The animated cross-fade of a selected level with bit `a`; false when it does not apply.
    bool AdvanceAnimatedFade(uint32_t tag, uint32_t a, float fadeStep, uint8_t& mask, float& fade)
    {
        // A step of 0 or less could never finish a fade, so the caller switches levels at once.
        if (fadeStep <= 0)
            return false;
        // Bit 1 is set in kAnimatedAfterAnimated and clear in kAnimated, so a fade out of the
        // finer level starts just where that level is animated too.
        if ((tag & 2u) != 0)
        {
            const uint32_t previous = a >> 1;
            if (mask == previous)
            {
                // While two bits are set, the fade is the finer level's share: it falls from 1 to
                // 0 here and rises from 0 to 1 in the branches below. With a step of 0.25 this
                // fade ends on the fourth call after this one.
                mask = static_cast<uint8_t>(a | previous);
                fade = 1.0f;
                return true;
            }
            if (mask == (a | previous))
            {
                fade -= fadeStep;
                if (fade <= 0)
                {
                    mask = static_cast<uint8_t>(a);
                    fade = 0;
                }
                return true;
            }
        }
        if (a == 128)
            return false;
        const uint32_t next = a << 1;
        if (mask == next)
        {
            mask = static_cast<uint8_t>(a | next);
            fade = 0;
            return true;
        }
        // The pair has the same mask in both directions, so a camera that turns back continues
        // from the current value: mask 3 at 0.75, with level 0 selected again, ends as mask 1
        // after one step of 0.25.
        if (mask == (a | next))
        {
            fade += fadeStep;
            if (fade >= 1)
            {
                mask = static_cast<uint8_t>(a);
                fade = 0;
            }
            return true;
        }
        return false;
    }

    // Bit n, one past the last level, stands for culled while the last level is animated. Keeping
    // it set lets AdvanceAnimatedFade recognise the group's return and fade the last level back
    // in. With three levels the mask goes 4, 12, 8. Eight levels leave no spare bit, so such a
    // group gets mask 0 at once.
    void SelectCulled(const LODGroupRecord& record, float fadeStep, uint8_t& mask, float& fade)
    {
        const uint32_t n = record.levelCount;
        const bool lastAnimated = n > 0 && n < LODGroupRecord::kMaxLevels && LODFadeTags::IsAnimated(record.levelFades[n - 1]);
        if (!lastAnimated)
        {
            mask = 0;
            fade = 0;
            return;
        }
        const uint32_t culled = 1u << n;
        const uint32_t last = 1u << (n - 1);
        if (fadeStep > 0 && mask == last)
        {
            mask = static_cast<uint8_t>(culled | last);
            fade = 1.0f;
            return;
        }
        if (fadeStep > 0 && mask == (culled | last))
        {
            fade -= fadeStep;
            if (fade > 0)
                return;
        }
        mask = static_cast<uint8_t>(culled);
        fade = 0;
    }
}

void LODGroupData::GetRendererLODInfo(const Renderer& renderer, uint32_t& groupIndex, uint8_t& mask) const
{
    const int32_t id = renderer.GetInstanceID();
    mask = 0;
    for (size_t i = 0; i < levels.size() && i < LODGroupRecord::kMaxLevels; ++i)
    {
        const dynamic_array<int32_t>& ids = levels[i].rendererIDs;
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            mask = static_cast<uint8_t>(mask | 1u << i);
    }
    groupIndex = managerRecordIndex;
}

void LODGroupManager::UpdateGroupRecord(uint32_t recordIndex, LODGroupData& group, const Vector3f& worldReferencePoint, float worldSize)
{
    LODGroupRecord& record = m_Records[recordIndex];
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(group.levels.size()), LODGroupRecord::kMaxLevels);
    record.worldReferencePoint = worldReferencePoint;
    record.worldSize = worldSize;
    record.group = &group;
    record.levelCount = n;
    float cullingDistance = 0;
    const uint32_t k = RangeFadedLevelCount(group, n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const LODGroupData::Level& level = group.levels[i];
        // A size of 3 at height 0.5 gives distance 6.
        const float distance = worldSize / level.screenRelativeHeight;
        float fadeSetting = 0;
        cullingDistance = std::max(cullingDistance, distance);
        bool stop = false;
        if (std::fabs(worldSize) > 0.000001f)
        {
            if (i >= k && group.fadeMode != LODGroupData::kFadeNone)
            {
                if (group.animateCrossFading)
                {
                    // Level k follows a level faded by range, or none, so it must not carry the
                    // tag that looks back at an animated one.
                    fadeSetting = LODFadeTags::FromBits(i > k ? LODFadeTags::kAnimatedAfterAnimated : LODFadeTags::kAnimated);
                    stop = i > 6;
                }
                else if (i > 6)
                    stop = true;
                else if (level.fadeTransitionWidth > 0.00001f)
                {
                    // The width moves the height part of the way to the previous level's. For size
                    // 3, height 0.5 and transition 0.5 on level 0, the fade starts at height 0.75,
                    // distance 4, so the width is 6 - 4 = 2. Rising heights give a negative width,
                    // stored as 0.
                    const float previousHeight = i == 0 ? 1.0f : group.levels[i - 1].screenRelativeHeight;
                    const float width =
                        distance - worldSize / (level.screenRelativeHeight + level.fadeTransitionWidth * (previousHeight - level.screenRelativeHeight));
                    fadeSetting = width > 0 ? width : 0;
                }
            }
            else if (i < k && group.fadeMode == LODGroupData::kFadeByLevelRange)
                fadeSetting = LODFadeTags::FromBits(LODFadeTags::kFadeByRange);
        }
        record.levelDistances[i] = distance;
        record.levelFades[i] = fadeSetting;
        if (stop)
        {
            if (!level.rendererIDs.empty())
                LogFormat(kLogScriptingWarning, "Cross-fading from LOD%d to Culled is disabled.", static_cast<int32_t>(i));
            break;
        }
    }
    record.cullingDistance = cullingDistance;
}

void LODGroupManager::SelectLevel(const LODGroupRecord& record, float relativeDistance, uint32_t firstBit, float fadeStep, uint8_t& mask,
                                  float& fade) const
{
    if (record.forcedLODMask != 0)
    {
        mask = record.forcedLODMask;
        fade = 0;
        return;
    }
    if (m_MaximumLODLevel >= static_cast<int32_t>(record.levelCount) || relativeDistance >= record.cullingDistance)
    {
        SelectCulled(record, fadeStep, mask, fade);
        return;
    }
    uint32_t bit = firstBit;
    // The index and firstBit must start at the same level: a maximum level of 2 starts with index
    // 2 and bit 4.
    for (uint32_t i = static_cast<uint32_t>(std::max(m_MaximumLODLevel, 0)); i < record.levelCount; ++i, bit <<= 1)
    {
        const float distance = record.levelDistances[i];
        if (!(distance > relativeDistance))
            continue;
        const float setting = record.levelFades[i];
        if (LODFadeTags::IsAnimated(setting) && AdvanceAnimatedFade(LODFadeTags::Bits(setting), bit, fadeStep, mask, fade))
            return;
        mask = static_cast<uint8_t>(bit);
        fade = 0;
        // The tags are negative zero or tiny negative floats and fail this test. With distance 6
        // and width 2, a camera at 5 gets both bits and fade 0.5. For the last level the second
        // bit matches no level, so it fades into nothing.
        if (setting > 0 && setting > distance - relativeDistance)
        {
            mask = static_cast<uint8_t>(bit | bit << 1);
            fade = (distance - relativeDistance) / setting;
        }
        else if (LODFadeTags::Bits(setting) == LODFadeTags::kFadeByRange)
        {
            // A range from 4 to 8 gives 0.25 at 5. When the maximum level hides finer levels, the
            // camera can be nearer than the start, and the fade is held at 0.
            const float start = i == 0 ? record.worldSize : record.levelDistances[i - 1];
            // A first level as high as the screen starts at its own distance: an empty range has no fade,
            // nor has one between two levels at infinity (no number), which would reach the fade word.
            const float range = distance - start;
            fade = range > 0 ? std::max(relativeDistance - start, 0.0f) / range : 0.0f;
        }
        return;
    }
    // A distance of NaN fails the comparisons above and ends here.
    mask = 0;
    fade = 0;
}

uint32_t PackLODFade(uint8_t rendererMask, uint8_t activeMask, float fade)
{
    // Bits 16 and 17 hold the kind and the low 16 bits the fade. One active level with fade 0.25
    // packs as kind 1 and 16383.
    const int bits = std::popcount(static_cast<uint32_t>(activeMask));
    if (bits == 1)
        return (fade != 0 ? 1u : 0u) << 16 | static_cast<uint16_t>(static_cast<uint32_t>(fade * 65535.0f));
    if (bits != 2 || (activeMask & ~rendererMask) == 0)
        return 0;
    // Two active levels reach here unless the renderer belongs to both, which needs no fade. The
    // clamp keeps 0, 0.5 and 1 out of the word: 0.5 becomes 0.499.
    const float clamped = fade <= 0.5f ? std::clamp(fade, 0.001f, 0.499f) : std::clamp(fade, 0.501f, 0.999f);
    const uint32_t coarser = ((rendererMask >> 1) & activeMask) != 0 ? 3u : 2u;
    return coarser << 16 | static_cast<uint16_t>(static_cast<uint32_t>(clamped * 65535.0f));
}
