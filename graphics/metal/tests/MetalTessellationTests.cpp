#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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
        // A first vertex past the count leaves no control points rather than about four billion.
        {true, {false, 0, 3, 6, 1}, 1, 0, 1, 0},
        {false, {false, 0, 4, 5, 1}, 1, 0, 1, 0},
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
    // Past 32 bits the kernels and the patch draw would see a cut count, so such a range does not fit.
    const Case tooLarge[] = {
        // 65536 patches x 65537 instances: 2^32 + 65536 patches.
        {false, {false, 0, 4 * 65536, 0, 65537}, 1, 0, 0, 0},
        {true, {false, 0, 3 * 65536, 0, 65537}, 1, 0, 0, 0},
        // The multiplier takes the instances past 32 bits.
        {true, {false, 0, 3, 0, 0x80000001u}, 2, 0, 0, 0},
    };
    for (const Case& c : tooLarge)
    {
        const TessellationCounts counts = ComputeTessellationCounts(program, c.vertexKernel, c.range, c.multiplier);
        EXPECT_FALSE(counts.fits) << "control points " << counts.controlPoints;
        EXPECT_EQ(counts.patches, 0u);
        EXPECT_EQ(counts.instances, 0u);
        EXPECT_EQ(counts.threadgroups, 0u);
    }
    EXPECT_TRUE(ComputeTessellationCounts(program, false, {false, 0, 4 * 65536, 0, 65535}, 1).fits);
    // Rounding the largest count up to whole threadgroups must not wrap it to none.
    TessellationProgramInfo onePoint = program;
    onePoint.inputControlPoints = 1;
    const TessellationCounts largest = ComputeTessellationCounts(onePoint, true, {false, 0, UINT32_MAX, 0, 1}, 1);
    EXPECT_TRUE(largest.fits);
    EXPECT_EQ(largest.patches, UINT32_MAX);
    EXPECT_EQ(largest.threadgroups, 0x8000000u);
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

namespace
{
TEST(MetalTessellation, TheComputeFormDrawsWithAVertexKernel)
{
    EXPECT_EQ(ChooseTessellationForm(true), TessellationForm::kVertexKernel);
    EXPECT_EQ(ChooseTessellationForm(false), TessellationForm::kDirect);
}

void ExpectDispatch(const TessellationDispatch& dispatch, const std::array<uint32_t, 3>& origin, const std::array<uint32_t, 3>& size,
                    const std::array<uint32_t, 3>& groups, uint32_t threads)
{
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(dispatch.regionOrigin[i], origin[i]) << "origin " << i;
        EXPECT_EQ(dispatch.regionSize[i], size[i]) << "size " << i;
        EXPECT_EQ(dispatch.threadgroups[i], groups[i]) << "threadgroups " << i;
    }
    EXPECT_EQ(dispatch.threadsPerThreadgroup[0], threads);
    EXPECT_EQ(dispatch.threadsPerThreadgroup[1], 1u);
    EXPECT_EQ(dispatch.threadsPerThreadgroup[2], 1u);
}

// 99 control points, 3 per input patch: 33 patches x 2 instances from base instance 5.
TEST(MetalTessellation, TheVertexKernelFormDispatchesBothKernelsAndDrawsEveryInstancesPatches)
{
    const TessellationProgramInfo program = Program(2, 0);
    const TessellationRangePlan plan = PlanTessellatedRange(program, TessellationForm::kVertexKernel, {false, 0, 99, 0, 2, 5}, 1, true);
    EXPECT_EQ(plan.counts.patches, 33u);
    // 99 stage-in points in threadgroups of 32: 4 across, one row per instance.
    ExpectDispatch(plan.vertexKernel, {0, 5, 0}, {99, 2, 1}, {4, 2, 1}, 32);
    // 66 patches over 32 per threadgroup; 32 x 4 output control points each.
    ExpectDispatch(plan.hullKernel, {0, 0, 0}, {0, 0, 0}, {3, 1, 1}, 128);
    EXPECT_EQ(plan.parameters[0], 3u);
    EXPECT_EQ(plan.parameters[1], 66u);
    EXPECT_EQ(plan.patchCount, 66u);
    EXPECT_EQ(plan.controlPointsPerPatch, 4u);
    EXPECT_EQ(plan.factorInstanceStride, 0u);
    EXPECT_EQ(plan.presetFactorWords, 0u);
}

// The most control points a range can name, one a patch: every kernel still
// gets enough threadgroups for them, none wraps round to almost nothing.
TEST(MetalTessellation, TheLargestRangesDispatchEveryPatch)
{
    TessellationProgramInfo program = Program(1, 0);
    program.inputControlPoints = 1;
    program.controlPointCount = 1;
    const TessellationDrawRange range{false, 0, UINT32_MAX, 0, 1, 0};
    const TessellationRangePlan kernel = PlanTessellatedRange(program, TessellationForm::kVertexKernel, range, 1, false);
    EXPECT_EQ(kernel.vertexKernel.threadgroups[0], 0x8000000u);
    EXPECT_EQ(kernel.hullKernel.threadgroups[0], 0x8000000u);
    const TessellationRangePlan direct = PlanTessellatedRange(program, TessellationForm::kDirect, range, 1, false);
    EXPECT_EQ(direct.hullKernel.threadgroups[0], 0x8000000u);
    EXPECT_EQ(direct.patchCount, UINT32_MAX);
}

TEST(MetalTessellation, TheDirectFormReadsTheStreamsAndPresetsOneSetOfFactors)
{
    struct Case
    {
        int32_t patchType, stepFunction;
        bool quadTopology;
        uint32_t factorInstanceStride, presetFactorWords;
    };
    // 40 indices, 4 output control points per patch: 10 patches x 3 instances.
    const Case cases[] = {
        {0, 0, false, 0, 4},
        {2, 0, true, 0, 6},
        {2, 1, true, 0, 0},
        // Per-instance factors step by the whole factor buffer (30 quads x 12 bytes, rounded to 64).
        {2, 2, true, 384, 0},
        {0, 3, false, 256, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "patch type " << c.patchType << " step " << c.stepFunction);
        TessellationProgramInfo program = Program(c.patchType, c.stepFunction);
        program.patchesPerThreadgroup = 8;
        const TessellationRangePlan plan = PlanTessellatedRange(program, TessellationForm::kDirect, {true, 40, 0, 0, 3, 1}, 1, c.quadTopology);
        EXPECT_EQ(plan.counts.patches, 10u);
        ExpectDispatch(plan.hullKernel, {0, 1, 0}, {40, 3, 1}, {2, 3, 1}, 32);
        EXPECT_EQ(plan.parameters[0], 10u);
        EXPECT_EQ(plan.parameters[1], 4u);
        EXPECT_EQ(plan.patchCount, 30u);
        EXPECT_EQ(plan.factorInstanceStride, c.factorInstanceStride);
        EXPECT_EQ(plan.presetFactorWords, c.presetFactorWords);
    }
}

TEST(MetalTessellation, DirectFormSlotsArePackedFromTheFirstSlot)
{
    struct Case
    {
        uint32_t headerVersion;
        bool hull, constants, indices;
        TessellationDirectSlots slots;
    };
    constexpr uint32_t kNone = ~0u;
    // First free slot 6 from header version 2 on, else the draw's first vertex buffer 3.
    const Case cases[] = {
        {2, true, true, true, {6, 7, 8, 9, 10, 11}},
        {1, true, true, true, {3, 4, 5, 6, 7, 8}},
        {5, true, false, true, {6, kNone, 7, 8, 9, 10}},
        {5, false, true, false, {kNone, 6, 7, 8, kNone, 9}},
        {5, false, false, false, {kNone, kNone, 6, 7, kNone, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.headerVersion << " hull " << c.hull << " constants " << c.constants << " indices "
                                        << c.indices);
        const TessellationDirectSlots slots = GetTessellationDirectSlots(c.headerVersion, 6, 3, c.hull, c.constants, c.indices);
        EXPECT_EQ(slots.hullOutputs, c.slots.hullOutputs);
        EXPECT_EQ(slots.patchConstants, c.slots.patchConstants);
        EXPECT_EQ(slots.factors, c.slots.factors);
        EXPECT_EQ(slots.parameters, c.slots.parameters);
        EXPECT_EQ(slots.indexBuffer, c.slots.indexBuffer);
        // The streams follow at first slot + 4 + constants - no indices - no hull outputs.
        EXPECT_EQ(slots.firstStream, (c.headerVersion >= 2 ? 6u : 3u) + 4 + c.constants - !c.indices - !c.hull);
    }
}
}  // namespace
