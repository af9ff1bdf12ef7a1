#pragma once
// Reading meshes stored by older layouts: skin records kept beside the
// vertices (version 8 and older), and separate vertex arrays instead of a
// vertex data block (version 5 and older).

#include "core/strings/DynamicArray.h"
#include "graphics/meshes/BoneWeights.h"

class Mesh;
class SafeBinaryRead;

// Reads "m_Skin" when the stored mesh is of version 8 or older.
void ReadLegacySkin(SafeBinaryRead& transfer, dynamic_array<BoneWeights4>& skin);
// Gives the mesh a stored skin that has a record per vertex; any other
// non-empty count logs an error and keeps no skin.
void ApplyLegacySkin(Mesh& mesh, const dynamic_array<BoneWeights4>& skin);
// For version 5 and older: reads the vertex arrays into the mesh and returns true.
bool ReadLegacyVertexArrays(SafeBinaryRead& transfer, Mesh& mesh);
