#pragma once
// The two meshes the sky is drawn with, built on the device on first use: a
// cube of six faces (36 vertices, face i from vertex 6i) and a finely
// tessellated unit sphere. Both are triangle lists without indices.

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

class GfxBuffer;
class MeshVertexFormat;

// Null while no device can make it.
GfxBuffer* GetSkyboxCubeVertexBuffer();
// Position, white colour, texture coordinate 0 (two floats): 24 bytes a vertex.
const MeshVertexFormat& GetSkyboxCubeVertexFormat();
// 6 once the cube was asked for since the last release, else 0.
int32_t GetSkyboxCubeFaceCount();

GfxBuffer* GetSkyboxSphereVertexBuffer();
int32_t GetSkyboxSphereVertexCount();
// Position, white colour, texture coordinate 0 (the direction, three floats): 28 bytes a vertex.
const MeshVertexFormat& GetSkyboxSphereVertexFormat();

// Frees both buffers (the engine does as it unloads its graphics resources); the next use builds them again.
void ReleaseSkyboxMeshes();

// The sphere's corners, three a triangle, each a unit direction.
void BuildSkyboxSphereTriangles(dynamic_array<Vector3f>& corners);
