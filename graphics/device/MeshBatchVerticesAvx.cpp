// Built with AVX2 and FMA enabled: three-operand forms, broadcasts straight from
// memory, fused multiply-adds and whole-register permutes shorten the vertex
// loops by more than half.
#include "graphics/device/MeshBatchVertexLoops.h"

void TransformBatchVerticesAvx(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }
