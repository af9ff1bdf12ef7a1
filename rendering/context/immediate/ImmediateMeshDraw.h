#pragma once

#include <cstdint>

class Matrix4x4f;
class Mesh;
struct Quaternionf;
struct Vector3f;

// Draws a sub-mesh (or every sub-mesh for -1, in order) for a pass reading
// `channelMask`, under `matrix` with the winding of `transformType`; the
// device's world matrix is given back.
void DrawMeshImmediate(uint32_t channelMask, Mesh& mesh, int32_t subMeshIndex, const Matrix4x4f& matrix, uint32_t transformType);

// Graphics.DrawMeshNow after material.SetPass, seen from the current camera when there is one.
void DrawMeshNow(Mesh& mesh, int32_t subMeshIndex, const Matrix4x4f& matrix);
void DrawMeshNow(Mesh& mesh, int32_t subMeshIndex, const Vector3f& position, const Quaternionf& rotation);
