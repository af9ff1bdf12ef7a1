#pragma once
// The counts and temporary-buffer sizes of tessellated draws: compute kernels
// write control points, per-patch constants and factors, then the render
// encoder draws the patches. Two forms: the vertex work as a kernel of its
// own ("vertex-as-kernel"), or the hull kernel reading the streams directly.

#include <cstdint>

// What the bound vertex program tells about its tessellation stages.
struct TessellationProgramInfo
{
    uint16_t inputControlPoints = 0;
    uint16_t vertexOutputSize = 0;
    uint32_t controlPointCount = 0;
    uint32_t controlPointStride = 0;
    uint32_t patchDataStride = 0;
    // 0 means 32.
    uint32_t patchesPerThreadgroup = 0;
    // 2 quads, else triangles.
    int32_t patchType = 0;
    // 0 one set of factors; 1 per patch; 2 and 3 per instance as well.
    int32_t tessFactorStepFunction = 0;
};

// One draw range, as the draw gives it.
struct TessellationDrawRange
{
    bool indexed = false;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t firstVertex = 0;
    uint32_t instanceCount = 0;
};

struct TessellationCounts
{
    uint32_t controlPoints = 0;
    uint32_t instances = 0;
    uint32_t patches = 0;
    uint32_t threadgroups = 0;
};

// Every temporary buffer of a range, each rounded up to 64 bytes.
struct TessellationBufferSizes
{
    uint64_t vertexOutputs = 0;
    uint64_t hullOutputs = 0;
    uint64_t patchConstants = 0;
    uint64_t factors = 0;
    uint64_t parameters = 64;
};

uint32_t GetTessellationThreadgroupWidth(const TessellationProgramInfo& program);
// Half-precision factor bytes of one patch: 12 for quads, 8 for triangles.
uint32_t GetTessellationFactorSize(const TessellationProgramInfo& program);
// Instances count at least 1; patches = control points / the points per input
// patch (vertex-as-kernel) or per output patch (direct).
TessellationCounts ComputeTessellationCounts(const TessellationProgramInfo& program, bool vertexKernelForm, const TessellationDrawRange& range,
                                             uint32_t instanceMultiplier);
TessellationBufferSizes ComputeTessellationBufferSizes(const TessellationProgramInfo& program, bool vertexKernelForm,
                                                       const TessellationCounts& counts);
