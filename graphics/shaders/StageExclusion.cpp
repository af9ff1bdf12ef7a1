/*
 * Tells from fixed platform and stage numbers which stages get no program of their own; the first
 * query is true exactly for platforms where the second excludes some stage.
 */
#include "graphics/shaders/StageExclusion.h"

namespace
{
constexpr uint32_t kMetalPlatform = 14;
constexpr uint32_t kVertexStage = 1;
constexpr uint32_t kHullStage = 4;
constexpr uint32_t kDomainStage = 5;
constexpr uint32_t kLastStage = 6;

// Platforms whose one program carries every stage after the vertex stage.
bool FoldsStagesIntoVertex(uint32_t platform)
{
    return platform == 5 || platform == 9 || platform == 15 || platform == 18 || platform == 19;
}
} // namespace

bool ShaderPlatformHasExcludedStages(uint32_t platform) { return platform == kMetalPlatform || FoldsStagesIntoVertex(platform); }

bool IsShaderStageExcluded(uint32_t platform, uint32_t stage)
{
    if (platform == kMetalPlatform)
        return stage == kHullStage || stage == kDomainStage;
    // On platform 9, stages 2 to 6 are excluded; 1 and 7 are not.
    return FoldsStagesIntoVertex(platform) && stage > kVertexStage && stage <= kLastStage;
}
