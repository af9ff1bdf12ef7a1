/*
 * Runs a table of requested sizes and sample counts through InitSurfaceFromDrawable on the
 * fixture's device and checks the surface that comes back. The scaled size must equal the plain
 * one, and a captured log tells whether the limit was reported.
 */
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"

namespace
{
using MetalDrawableSurfaceTest = MetalDeviceTest;

// Sizes past the record's 16 bits keep the largest size it holds rather
// than wrapping round to a small or empty surface.
TEST_F(MetalDrawableSurfaceTest, SizesTheRecordCannotHoldAreLimitedNotWrapped)
{
    // Wrapping would give believable sizes here: 131072 + 16 cut to 16 bits is 16, and 65536 + 2
    // is 2. Width -4 becomes 0, depth and samples of 0 become 1, and 258 samples become 4, all
    // without the log message.
    struct Case
    {
        int32_t width, height, depth, samples;
        uint32_t flags;
        uint16_t expectedWidth, expectedHeight, expectedDepth;
        uint8_t expectedSamples;
        bool logged;
    } cases[] = {
        {65535, 65535, 1, 1, 0, 65535, 65535, 1, 1, false},
        {65536, 70000, 1, 1, 0, 65535, 65535, 1, 1, true},
        {131072 + 16, 8, 1, 1, 0, 65535, 8, 1, 1, true},
        {16, 8, 65536 + 2, 1, 0, 16, 8, 65535, 1, true},
        {-4, 8, 0, 0, 0, 0, 8, 1, 1, false},
        {16, 8, 1, 256 + 2, 0, 16, 8, 1, 4, false},
        {70000, 65536, 1, 1, kSurfaceCreateNoTextures, 65535, 65535, 1, 1, true},
    };
    for (const Case& c : cases)
    {
        DrawableSurfaceDesc desc;
        desc.width = c.width;
        desc.height = c.height;
        desc.depth = c.depth;
        desc.samples = c.samples;
        // Made anew before each call, so a message from an earlier row cannot count for this one.
        LogCapture log;
        RenderSurfaceMetal* surface = InitSurfaceFromDrawable(*device, nullptr, true, kTexDim2D, 0, MTLPixelFormatBGRA8Unorm, c.flags, desc);
        ASSERT_NE(surface, nullptr);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth) + ", " +
                                 std::to_string(c.samples) + " samples, flags " + std::to_string(c.flags);
        EXPECT_EQ(surface->width, c.expectedWidth) << name;
        EXPECT_EQ(surface->scaledWidth, c.expectedWidth) << name;
        EXPECT_EQ(surface->height, c.expectedHeight) << name;
        EXPECT_EQ(surface->scaledHeight, c.expectedHeight) << name;
        // Without textures, depth and samples go unchecked, so the last row's expected values for
        // them have no effect.
        if (!(c.flags & kSurfaceCreateNoTextures))
        {
            EXPECT_EQ(surface->depth, c.expectedDepth) << name;
            EXPECT_EQ(surface->samples, c.expectedSamples) << name;
        }
        EXPECT_EQ(log.Contains("larger than a render surface can describe"), c.logged) << name;
        device->DeallocRenderSurface(surface);
    }
}
}  // namespace
