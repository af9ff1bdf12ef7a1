/*
 * Picks the quality level the streaming code reads its limits from, falling back to a
 * default-built one, and derives from it how much reduction a texture has left.
 */
#include "graphics/textures/streaming/TextureStreamingQuality.h"

#include "graphics/textures/streaming/TextureStreamingData.h"
#include "objects/settings/QualitySettings.h"

const QualityLevel& CurrentStreamingQuality()
{
    static const QualityLevel kDefaults;
    const QualitySettings* settings = GetQualitySettingsPtr();
    return settings != nullptr ? settings->GetCurrent() : kDefaults;
}

int32_t StreamingReductionLeft(int32_t mipsStripped)
{
    return StreamingLevelsLeft(CurrentStreamingQuality().streamingMipmapsMaxLevelReduction, mipsStripped);
}
