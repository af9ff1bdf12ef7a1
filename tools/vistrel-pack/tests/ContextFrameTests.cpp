// The sample's camera frame drawn as the managed pipeline draws it, through
// the render context, against its stored frame; and against the built-in
// forward loop's stored frame when both light it alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/apple/metal/tests/GoldenImage.h"
#include "tools/png/tests/GoldenPng.h"
#include "tools/vistrel-pack/tests/ContextFrame.h"

namespace
{
    namespace fs = std::filesystem;

    fs::path Golden(const char* name)
    {
        return goldenBeside(__FILE__, name);
    }
}

// The lit, textured cube and the bent skinned arm under the main light and
// the flat ambient colour. The sample's lit shader keeps all its values in one
// block, which the SRP batcher cannot bind: on or off, the standard path draws it.
TEST(VistrelPackContextFrame, TheSampleDrawnThroughTheContextIsItsStoredFrameWithTheSRPBatcherOnAndOff)
{
    std::vector<uint32_t> off, on;
    ASSERT_EQ(DrawSampleThroughContext({ .srpBatcher = false }, off), "");
    ASSERT_EQ(DrawSampleThroughContext({ .srpBatcher = true }, on), "");
    expectGolden(off, Golden("sample_context_320x180.rgba"));
    EXPECT_TRUE(on == off) << "the SRP batcher changed the frame";
}

// Lit by the same light and the same ambient colour (the forward loop takes it
// from the render settings), the context's frame is the forward loop's, pixel
// for pixel.
TEST(VistrelPackContextFrame, TheContextDrawsTheForwardLoopsFrame)
{
    std::vector<uint32_t> pixels;
    ASSERT_EQ(DrawSampleThroughContext({}, pixels), "");
    expectOpaqueGoldenPng(reinterpret_cast<const uint8_t*>(pixels.data()), 320, 180, Golden("sample_forward_320x180.png"));
}

// The same scene with a copy of the lit shader whose values sit in the blocks
// the SRP batcher binds: with the batcher on, the cube and the skinned arm are
// drawn as one batch, and the frame is the standard path's, pixel for pixel.
TEST(VistrelPackContextFrame, AShaderTheSRPBatcherDrawsGivesTheSameFrameWithTheBatcherOnAndOff)
{
    std::vector<uint32_t> off, on;
    ASSERT_EQ(DrawSampleThroughContext({ .srpBatcher = false, .batchableShader = true }, off), "");
    ASSERT_EQ(DrawSampleThroughContext({ .srpBatcher = true, .batchableShader = true }, on), "");
    expectGolden(on, Golden("sample_context_320x180.rgba"));
    EXPECT_TRUE(on == off) << "the SRP batcher changed the frame";
}

// Batches replay through the client-threaded device and both kinds of graphics jobs alike.
TEST(VistrelPackContextFrame, TheBatchersFrameIsTheSameWhenTheDeviceRunsThreadedOrInGraphicsJobs)
{
    for (const char* mode : { "force-gfx-mt", "force-gfx-jobs", "force-gfx-jobs=native" })
    {
        std::vector<uint32_t> on;
        ASSERT_EQ(DrawSampleThroughContext({ .srpBatcher = true, .batchableShader = true, .bootOption = mode }, on), "");
        SCOPED_TRACE(mode);
        expectGolden(on, Golden("sample_context_320x180.rgba"));
    }
}
