// Built with AVX enabled: three-operand forms and broadcasts straight from
// memory shorten the vertex loops by about a third.
#include "graphics/device/MeshBatchVertexLoops.h"

void TransformBatchVerticesAvx(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }
