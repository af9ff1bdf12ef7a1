// Built with AVX2 and FMA enabled: three-operand forms, broadcasts straight from
// memory, fused multiply-adds and whole-register permutes shorten the vertex
// loops by more than half.
#include "graphics/device/MeshBatchGroupLoop.h"

void TransformBatchVerticesAvx(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }

uint32_t BuildDynamicBatchGroupAvx(const DynamicBatchGroup& group) { return BuildGroupNodes(group); }
