#include "graphics/metal/MetalTessellation.h"

namespace
{
constexpr uint32_t kDefaultPatchesPerThreadgroup = 32;
constexpr int32_t kQuadPatches = 2;

uint64_t RoundUp64(uint64_t size) { return (size + 63) & ~uint64_t(63); }
}  // namespace

uint32_t GetTessellationThreadgroupWidth(const TessellationProgramInfo& program)
{
    return program.patchesPerThreadgroup != 0 ? program.patchesPerThreadgroup : kDefaultPatchesPerThreadgroup;
}

uint32_t GetTessellationFactorSize(const TessellationProgramInfo& program) { return program.patchType == kQuadPatches ? 12 : 8; }

TessellationCounts ComputeTessellationCounts(const TessellationProgramInfo& program, bool vertexKernelForm, const TessellationDrawRange& range,
                                             uint32_t instanceMultiplier)
{
    TessellationCounts counts;
    counts.controlPoints = range.indexed ? range.indexCount : range.vertexCount - range.firstVertex;
    counts.instances = (range.instanceCount != 0 ? range.instanceCount : 1) * instanceMultiplier;
    const uint32_t perPatch = vertexKernelForm ? program.inputControlPoints : program.controlPointCount;
    counts.patches = perPatch != 0 ? counts.controlPoints / perPatch : 0;
    const uint32_t width = GetTessellationThreadgroupWidth(program);
    counts.threadgroups = (counts.patches * counts.instances + width - 1) / width;
    return counts;
}

TessellationBufferSizes ComputeTessellationBufferSizes(const TessellationProgramInfo& program, bool vertexKernelForm,
                                                       const TessellationCounts& counts)
{
    TessellationBufferSizes sizes;
    const uint64_t patches = uint64_t(counts.patches) * counts.instances;
    // The vertex-as-kernel form writes whole threadgroups of patches.
    const uint64_t written = vertexKernelForm ? uint64_t(GetTessellationThreadgroupWidth(program)) * counts.threadgroups : patches;
    if (vertexKernelForm)
        sizes.vertexOutputs = RoundUp64(patches * program.inputControlPoints * program.vertexOutputSize);
    sizes.hullOutputs = RoundUp64(written * program.controlPointCount * program.controlPointStride);
    sizes.patchConstants = RoundUp64(written * program.patchDataStride);
    const uint64_t factorPatches = vertexKernelForm ? written : program.tessFactorStepFunction != 0 ? patches : 1;
    sizes.factors = RoundUp64(factorPatches * GetTessellationFactorSize(program));
    return sizes;
}
