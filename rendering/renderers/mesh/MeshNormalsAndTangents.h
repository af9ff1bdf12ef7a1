#pragma once
// A mesh's normals and tangents recomputed from its geometry (the managed
// RecalculateNormals and RecalculateTangents).

#include <cstdint>

class Mesh;

// Options are MeshUpdateFlags: kMeshUpdateDontNotify sends no modification message.
void RecalculateMeshNormals(Mesh& mesh, int32_t options);
void RecalculateMeshTangents(Mesh& mesh, int32_t options);
