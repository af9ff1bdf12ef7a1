#pragma once
// The smallest drawable mesh of the draw tests: one triangle in the XY plane.

#include "graphics/meshes/Mesh.h"

inline void FillTriangleMesh(Mesh& mesh)
{
    mesh.AwakeFromLoad(0);
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.SetVertices(positions, 3, 0);
    const uint32_t indices[] = {0, 1, 2};
    mesh.SetIndicesUInt32(indices, 3, 0, kPrimitiveTriangles, true, 0);
}
