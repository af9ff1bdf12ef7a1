#include <gtest/gtest.h>

#include "graphics/metal/MetalTessellation.h"

namespace
{
TessellationProgramInfo Program(int32_t patchType, int32_t stepFunction)
{
    TessellationProgramInfo program;
    program.inputControlPoints = 3;
    program.vertexOutputSize = 32;
    program.controlPointCount = 4;
    program.controlPointStride = 16;
    program.patchDataStride = 24;
    program.patchType = patchType;
    program.tessFactorStepFunction = stepFunction;
    return program;
}

TEST(MetalTessellation, PatchCountsFollowTheControlPoints)
{
    struct Case
    {
        bool vertexKernel;
        TessellationDrawRange range;
        uint32_t multiplier;
        uint32_t patches, instances, threadgroups;
    };
    const Case cases[] = {
        {true, {true, 9, 0, 0, 1}, 1, 3, 1, 1},
        {true, {true, 8, 0, 0, 1}, 1, 2, 1, 1},
        // No instances draw one instance's patches.
        {true, {false, 0, 9, 0, 0}, 1, 3, 1, 1},
        {true, {false, 0, 12, 3, 2}, 2, 3, 4, 1},
        // 100 patches x 1 instance over threadgroups of 32.
        {true, {false, 0, 300, 0, 1}, 1, 100, 1, 4},
        // The direct form divides by the output control points.
        {false, {true, 9, 0, 0, 1}, 1, 2, 1, 1},
    };
    const TessellationProgramInfo program = Program(0, 0);
    for (const Case& c : cases)
    {
        const TessellationCounts counts = ComputeTessellationCounts(program, c.vertexKernel, c.range, c.multiplier);
        EXPECT_EQ(counts.patches, c.patches) << "control points " << counts.controlPoints;
        EXPECT_EQ(counts.instances, c.instances);
        EXPECT_EQ(counts.threadgroups, c.threadgroups);
    }
    TessellationProgramInfo noInput = program;
    noInput.inputControlPoints = 0;
    EXPECT_EQ(ComputeTessellationCounts(noInput, true, {true, 9, 0, 0, 1}, 1).patches, 0u);
}

TEST(MetalTessellation, BufferSizesPerForm)
{
    struct Case
    {
        int32_t patchType, stepFunction;
        bool vertexKernel;
        TessellationBufferSizes sizes;
    };
    // 10 patches x 2 instances, one threadgroup of 32 patches; sizes round up to 64.
    const Case cases[] = {
        {2, 0, true, {1920, 2048, 768, 384, 64}},
        {0, 0, true, {1920, 2048, 768, 256, 64}},
        {2, 0, false, {0, 1280, 512, 64, 64}},
        {0, 1, false, {0, 1280, 512, 192, 64}},
        {2, 2, false, {0, 1280, 512, 256, 64}},
    };
    for (const Case& c : cases)
    {
        const TessellationProgramInfo program = Program(c.patchType, c.stepFunction);
        TessellationCounts counts;
        counts.patches = 10;
        counts.instances = 2;
        counts.threadgroups = 1;
        const TessellationBufferSizes sizes = ComputeTessellationBufferSizes(program, c.vertexKernel, counts);
        SCOPED_TRACE(testing::Message() << "patch type " << c.patchType << " step " << c.stepFunction << (c.vertexKernel ? " kernel" : " direct"));
        EXPECT_EQ(sizes.vertexOutputs, c.sizes.vertexOutputs);
        EXPECT_EQ(sizes.hullOutputs, c.sizes.hullOutputs);
        EXPECT_EQ(sizes.patchConstants, c.sizes.patchConstants);
        EXPECT_EQ(sizes.factors, c.sizes.factors);
        EXPECT_EQ(sizes.parameters, 64u);
    }
    EXPECT_EQ(GetTessellationFactorSize(Program(2, 0)), 12u);
    EXPECT_EQ(GetTessellationFactorSize(Program(1, 0)), 8u);
}
}  // namespace
