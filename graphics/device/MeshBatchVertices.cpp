/*
 * Picks at run time between two builds of the same vertex loops, for single vertex runs and for
 * whole dynamic batch groups. Both choices rest on one processor test and are kept after their
 * first use.
 */
#include "graphics/device/MeshBatchGroupLoop.h"

BatchVertexRun UnpackBatchVertexRun(uint8_t* destination, const uint8_t* sourceVertices, uint32_t firstVertex, uint32_t vertexCount,
                                    uint64_t packedLayout, const float* alternativePositions)
{
    return UnpackBatchVertexRunInline(destination, sourceVertices, firstVertex, vertexCount, packedLayout, alternativePositions);
}

void TransformBatchVerticesSse2(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }

uint32_t BuildDynamicBatchGroupSse2(const DynamicBatchGroup& group) { return BuildGroupNodes(group); }

bool BatchVertexTransformAvxSupported()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The AVX build is compiled with both features on, so a processor with AVX2 but no FMA must
    // take the SSE2 build or fault on a fused multiply-add.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

namespace
{
BatchVertexTransform Chosen()
{
    // Initialised once, even when several threads make the first call together.
    static const BatchVertexTransform chosen = BatchVertexTransformAvxSupported() ? &TransformBatchVerticesAvx : &TransformBatchVerticesSse2;
    return chosen;
}
}  // namespace

DynamicBatchGroupBuild ChosenDynamicBatchGroupBuild()
{
    static const DynamicBatchGroupBuild chosen = BatchVertexTransformAvxSupported() ? &BuildDynamicBatchGroupAvx : &BuildDynamicBatchGroupSse2;
    return chosen;
}

uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const uint8_t* sourceVertices, uint32_t firstVertex,
                                uint32_t vertexCount, uint64_t packedLayout, uint32_t transformFlags, const float* alternativePositions)
{
    (void)transformFlags;
    // The flags play no part: the matrix and the first stream's stride decide whether directions
    // are renormalised.
    Chosen()(UnpackBatchVertexRunInline(destination, sourceVertices, firstVertex, vertexCount, packedLayout, alternativePositions), matrix);
    return vertexCount;
}
