/*
 * Works out the numbers for a tessellated draw without touching Metal objects: how many patches
 * there are, how large the intermediate buffers must be and how the compute kernels are
 * dispatched. PlanTessellatedRange ties this together: counts come first, buffer sizes follow from
 * the counts, and the dispatches use both. Two forms run through it all: in the direct form the
 * hull kernel is dispatched row by row per instance, while in the vertex-kernel form a separate
 * kernel runs first and the hull kernel takes the patches of all instances as one sequence. Slot
 * numbering for the direct form stands apart and needs no plan.
 */
#include "graphics/metal/MetalTessellation.h"

#include <cstdint>

namespace
{
constexpr uint32_t kDefaultPatchesPerThreadgroup = 32;
constexpr int32_t kQuadPatches = 2;

constexpr uint32_t kVertexKernelThreads = 32;

// Rounds up to a multiple of 64: 0 stays 0, 64 stays 64, 65 becomes 128.
uint64_t RoundUp64(uint64_t size) { return (size + 63) & ~uint64_t(63); }
// In 64 bits: a count near the 32-bit limit must not round up past it to a handful of groups.
uint32_t DivideRoundingUp(uint32_t value, uint32_t divisor) { return uint32_t((uint64_t(value) + divisor - 1) / divisor); }

// Rows of the region are instances: a draw of 4 instances from base instance 2 gets origin y = 2
// and height 4.
TessellationDispatch Dispatch(uint32_t baseInstance, uint32_t regionWidth, uint32_t instances, uint32_t groupsX, uint32_t groupsY,
                              uint32_t threads)
{
    TessellationDispatch dispatch;
    dispatch.regionOrigin[1] = baseInstance;
    dispatch.regionSize[0] = regionWidth;
    dispatch.regionSize[1] = instances;
    dispatch.regionSize[2] = 1;
    dispatch.threadgroups[0] = groupsX;
    dispatch.threadgroups[1] = groupsY;
    dispatch.threadgroups[2] = 1;
    dispatch.threadsPerThreadgroup[0] = threads;
    dispatch.threadsPerThreadgroup[1] = 1;
    dispatch.threadsPerThreadgroup[2] = 1;
    return dispatch;
}
}  // namespace

TessellationForm ChooseTessellationForm(bool hasTessellationComputeForm)
{
    return hasTessellationComputeForm ? TessellationForm::kVertexKernel : TessellationForm::kDirect;
}

uint32_t GetTessellationThreadgroupWidth(const TessellationProgramInfo& program)
{
    return program.patchesPerThreadgroup != 0 ? program.patchesPerThreadgroup : kDefaultPatchesPerThreadgroup;
}

// A quad patch has four edge and two inside factors, a triangle three and one, at two bytes each:
// 12 or 8 bytes.
uint32_t GetTessellationFactorSize(const TessellationProgramInfo& program) { return program.patchType == kQuadPatches ? 12 : 8; }

TessellationCounts ComputeTessellationCounts(const TessellationProgramInfo& program, bool vertexKernelForm, const TessellationDrawRange& range,
                                             uint32_t instanceMultiplier)
{
    TessellationCounts counts;
    // A first vertex past the count leaves nothing to draw, not a wrapped count of some four billion.
    const uint32_t unindexed = range.vertexCount > range.firstVertex ? range.vertexCount - range.firstVertex : 0;
    counts.controlPoints = range.indexed ? range.indexCount : unindexed;
    // An instance count of zero is taken as one. The product of two 32-bit values fits in 64 bits.
    const uint64_t instances = uint64_t(range.instanceCount != 0 ? range.instanceCount : 1) * instanceMultiplier;
    const uint32_t perPatch = vertexKernelForm ? program.inputControlPoints : program.controlPointCount;
    // Control points that do not fill a patch are dropped: 100 points at 3 per patch give 33
    // patches. A patch size of zero gives no patches instead of a division by zero.
    const uint64_t patches = perPatch != 0 ? counts.controlPoints / perPatch : 0;
    const uint64_t width = GetTessellationThreadgroupWidth(program);
    // Groups are counted over all instances together: 10 patches in 5 instances are 50, which
    // needs 2 groups of 32.
    const uint64_t threadgroups = (patches * instances + width - 1) / width;
    // The order of the tests matters: once instances is known to fit in 32 bits, the 64-bit
    // product with patches cannot wrap. The group count computed above is discarded when either
    // test fails.
    if (instances > UINT32_MAX || patches * instances > UINT32_MAX)
    {
        counts.fits = false;
        counts.patches = counts.instances = counts.threadgroups = 0;
        return counts;
    }
    counts.instances = uint32_t(instances);
    counts.patches = uint32_t(patches);
    counts.threadgroups = uint32_t(threadgroups);
    return counts;
}

TessellationBufferSizes ComputeTessellationBufferSizes(const TessellationProgramInfo& program, bool vertexKernelForm,
                                                       const TessellationCounts& counts)
{
    TessellationBufferSizes sizes;
    const uint64_t patches = uint64_t(counts.patches) * counts.instances;
    // The vertex-as-kernel form writes whole threadgroups of patches.
    const uint64_t written = vertexKernelForm ? uint64_t(GetTessellationThreadgroupWidth(program)) * counts.threadgroups : patches;
    // Vertex outputs need room only for the real patches, while hull outputs cover whole groups:
    // 50 patches at width 32 give vertex outputs for 50 and hull outputs for 64.
    if (vertexKernelForm)
        sizes.vertexOutputs = RoundUp64(patches * program.inputControlPoints * program.vertexOutputSize);
    sizes.hullOutputs = RoundUp64(written * program.controlPointCount * program.controlPointStride);
    sizes.patchConstants = RoundUp64(written * program.patchDataStride);
    // In the direct form, step function 0 needs a single set of factors for the whole draw, so 8
    // bytes round up to a 64-byte buffer; other values get a set for each patch of each instance.
    const uint64_t factorPatches = vertexKernelForm ? written : program.tessFactorStepFunction != 0 ? patches : 1;
    sizes.factors = RoundUp64(factorPatches * GetTessellationFactorSize(program));
    return sizes;
}

TessellationRangePlan PlanTessellatedRange(const TessellationProgramInfo& program, TessellationForm form, const TessellationDrawRange& range,
                                           uint32_t instanceMultiplier, bool quadTopology)
{
    const bool vertexKernel = form == TessellationForm::kVertexKernel;
    TessellationRangePlan plan;
    plan.counts = ComputeTessellationCounts(program, vertexKernel, range, instanceMultiplier);
    plan.sizes = ComputeTessellationBufferSizes(program, vertexKernel, plan.counts);
    const uint32_t width = GetTessellationThreadgroupWidth(program);
    // One thread per control point in the group: 32 patches of 3 points make 96 threads.
    const uint32_t hullThreads = width * program.controlPointCount;
    const uint32_t instances = plan.counts.instances;
    const uint32_t patches = plan.counts.patches;
    if (vertexKernel)
    {
        // Cannot overflow, since patches is the control point count divided by this same number.
        // For 33 patches of 3 it is 99, which takes 4 groups of 32 threads per instance.
        const uint32_t points = patches * program.inputControlPoints;
        plan.vertexKernel =
            Dispatch(range.baseInstance, points, instances, DivideRoundingUp(points, kVertexKernelThreads), instances, kVertexKernelThreads);
        // The hull kernel reads the vertex outputs, not a stage-input region.
        plan.hullKernel = Dispatch(0, 0, 0, plan.counts.threadgroups, 1, hullThreads);
        // Dispatch sets a depth of 1, so it is cleared here to leave the region empty in all three
        // dimensions.
        plan.hullKernel.regionSize[2] = 0;
        plan.parameters[0] = program.inputControlPoints;
        plan.parameters[1] = patches * instances;
    }
    else
    {
        // Groups are rounded up per instance, so no group mixes instances: 40 patches at width 32
        // take 2 groups in each instance's row.
        plan.hullKernel = Dispatch(range.baseInstance, patches * program.controlPointCount, instances, DivideRoundingUp(patches, width), instances,
                                   hullThreads);
        plan.parameters[0] = patches;
        plan.parameters[1] = uint16_t(program.controlPointCount);
        const bool perInstance = program.tessFactorStepFunction == 2 || program.tessFactorStepFunction == 3;
        plan.factorInstanceStride = perInstance ? uint32_t(plan.sizes.factors) : 0;
        plan.presetFactorWords = program.tessFactorStepFunction == 0 ? (quadTopology ? 6 : 4) : 0;
    }
    // Fits in 32 bits, because ComputeTessellationCounts sets both factors to zero when their
    // product would not.
    plan.patchCount = patches * instances;
    plan.controlPointsPerPatch = program.controlPointCount;
    return plan;
}

// Slots are handed out consecutively, and an absent buffer uses up no number. Starting at 5 with
// hull outputs and an index buffer but no patch constants: hull outputs 5, factors 6, parameters
// 7, index buffer 8, first stream 9.
TessellationDirectSlots GetTessellationDirectSlots(uint32_t headerVersion, uint32_t firstFreeBufferSlot, uint32_t drawFirstVertexBuffer,
                                                   bool hasHullOutputs, bool hasPatchConstants, bool hasIndexBuffer)
{
    uint32_t slot = headerVersion >= 2 ? firstFreeBufferSlot : drawFirstVertexBuffer;
    TessellationDirectSlots slots;
    if (hasHullOutputs)
        slots.hullOutputs = slot++;
    if (hasPatchConstants)
        slots.patchConstants = slot++;
    slots.factors = slot++;
    slots.parameters = slot++;
    if (hasIndexBuffer)
        slots.indexBuffer = slot++;
    slots.firstStream = slot;
    return slots;
}
