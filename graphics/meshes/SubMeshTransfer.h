#pragma once
// The stored form of a sub-mesh ("SubMesh", version 2; the first version kept
// a strip flag where the topology now is), and the check that loaded index
// data and sub-meshes stay inside the index buffer and the vertices.

#include "files/serialization/SerializeTraits.h"
#include "graphics/meshes/SharedMeshData.h"

template<>
struct SerializeTraits<SubMesh>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    static void Transfer(SubMesh& data, TransferFunction& transfer);
};

// Null when the index format is known and every sub-mesh's range, vertex range
// and index lie inside the index data and the vertices; else why not. Without
// `vertexRanges` the recorded vertex ranges are not tested (a clone's are its
// source's, which the mesh lets a script set to anything).
const char* CheckLoadedIndexData(const SharedMeshData& data, bool vertexRanges = true);
