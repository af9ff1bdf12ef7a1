// Built with AVX and FMA enabled: three-operand forms, broadcasts straight from
// memory and fused multiply-adds shorten the vertex loops by more than half.
#include "graphics/device/MeshBatchVertexLoops.h"

void TransformBatchVerticesAvx(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }
