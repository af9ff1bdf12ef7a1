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
    uint32_t baseInstance = 0;
};

struct TessellationCounts
{
    uint32_t controlPoints = 0;
    uint32_t instances = 0;
    uint32_t patches = 0;
    uint32_t threadgroups = 0;
    // False when the instances or the patches of every instance pass 32 bits:
    // the kernels and the patch draw count them in 32 bits, so the range is not drawn.
    bool fits = true;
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

// The form a vertex program draws with: its vertex work as a kernel of its
// own when it has the compute form, else the hull kernel reads the streams.
enum class TessellationForm
{
    kVertexKernel,
    kDirect,
};
TessellationForm ChooseTessellationForm(bool hasTessellationComputeForm);

// One compute dispatch: the stage-input region it reads and its threadgroups.
struct TessellationDispatch
{
    uint32_t regionOrigin[3] = {};
    uint32_t regionSize[3] = {};
    uint32_t threadgroups[3] = {};
    uint32_t threadsPerThreadgroup[3] = {};
};

// Everything one draw range needs besides the buffers' contents.
struct TessellationRangePlan
{
    TessellationCounts counts;
    TessellationBufferSizes sizes;
    // Vertex-as-kernel form only.
    TessellationDispatch vertexKernel;
    TessellationDispatch hullKernel;
    // The first words of the parameter block.
    uint32_t parameters[2] = {};
    // Render encoder's tessellation factor buffer: bytes between instances.
    uint32_t factorInstanceStride = 0;
    // Half-precision words preset to kTessellationFactorPreset when the
    // factors come from CPU-visible scratch (direct form, one set of factors).
    uint32_t presetFactorWords = 0;
    // The patch draw: patches x instances of this many control points, one instance.
    uint32_t patchCount = 0;
    uint32_t controlPointsPerPatch = 0;
};
constexpr uint16_t kTessellationFactorPreset = 0x0001;
TessellationRangePlan PlanTessellatedRange(const TessellationProgramInfo& program, TessellationForm form, const TessellationDrawRange& range,
                                           uint32_t instanceMultiplier, bool quadTopology);

// The direct form's compute slots, packed from the first slot in the order
// hull outputs, per-patch constants, factors, parameter block, index buffer,
// then the streams; an absent buffer takes no slot (its entry is ~0u).
struct TessellationDirectSlots
{
    uint32_t hullOutputs = ~0u;
    uint32_t patchConstants = ~0u;
    uint32_t factors = 0;
    uint32_t parameters = 0;
    uint32_t indexBuffer = ~0u;
    uint32_t firstStream = 0;
};
// The first slot is the blob's first free slot from header version 2 on,
// else the draw's first vertex-buffer slot.
TessellationDirectSlots GetTessellationDirectSlots(uint32_t headerVersion, uint32_t firstFreeBufferSlot, uint32_t drawFirstVertexBuffer,
                                                   bool hasHullOutputs, bool hasPatchConstants, bool hasIndexBuffer);
// The vertex-as-kernel form's fixed compute slots.
enum TessellationKernelSlot : uint32_t
{
    kTessellationSlotVertexOutputs = 20,
    kTessellationSlotHullOutputs = 21,
    kTessellationSlotPatchConstants = 22,
    kTessellationSlotFactors = 23,
    kTessellationSlotParameters = 24,
    kTessellationSlotIndexBuffer = 25,
    kTessellationSlotFirstStream = 26,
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
