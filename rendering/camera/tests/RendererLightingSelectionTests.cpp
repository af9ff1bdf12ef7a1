// The lighting kind of a renderer from its lightmaps, probe usage and the
// context's probe features.

#include <gtest/gtest.h>

#include "rendering/camera/RendererLightingSelection.h"

TEST(RendererLightingSelection, KindFollowsLightmapsProbeUsageAndContext)
{
    constexpr uint16_t kNone = 0xFFFF, kNoneToo = 0xFFFE, kMap = 3;
    struct Case
    {
        uint8_t flags;
        int32_t usage;
        uint16_t first, second;
        int32_t count;
        bool enable;
        int32_t kind;
    };
    const Case cases[] = {
        // A second lightmap wins over everything, usage 4 included.
        { 3, 4, kNone, kMap, 2, true, 0 },
        { 3, 1, kMap, 0, 2, true, 0 },
        // Usage 4 without a second lightmap is the probe volume.
        { 0, 4, kMap, kNone, 0, false, 5 },
        // Two or more, with the usage's feature bit and the enable flag: mixed or probes.
        { 2, 1, kMap, kNone, 2, true, 3 },
        { 2, 2, kNone, kNoneToo, 3, true, 4 },
        { 1, 3, kMap, kNone, 2, true, 3 },
        // The wrong feature bit for the usage, too few, or not enabled.
        { 1, 1, kMap, kNone, 2, true, 0 },
        { 2, 3, kNone, kNone, 2, true, 1 },
        { 2, 1, kMap, kNone, 1, true, 0 },
        { 2, 1, kNone, kNone, 1, true, 4 },
        { 2, 1, kNone, kNone, 2, false, 4 },
        // No probe usage: ambient unless lightmapped.
        { 3, 0, kNone, kNone, 2, true, 1 },
        { 3, 0, kNoneToo, kNone, 2, true, 1 },
        { 3, 0, 0xFFFD, kNone, 2, true, 0 },
    };
    for (const Case& c : cases)
    {
        RendererLightingContext context;
        context.probeFeatureFlags = c.flags;
        EXPECT_EQ(SelectRendererLightingKind(context, c.usage, c.first, c.second, c.count, c.enable), c.kind)
            << int(c.flags) << " usage " << c.usage << " maps " << c.first << "," << c.second << " count " << c.count << " " << c.enable;
    }
}
