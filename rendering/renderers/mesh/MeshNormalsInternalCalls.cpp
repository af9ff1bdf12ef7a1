// The managed Mesh's normal and tangent recalculation.
#include "graphics/meshes/MeshScriptingCalls.h"
#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// Both calls get the mesh by reference and test nothing themselves, so the wrapper has to resolve
// to a native mesh here.
Mesh& Self(ScriptingObjectPtr self) { return MeshFromScriptingWrapper(self); }

// Options pass through untouched, so kMeshUpdateDontNotify from a script also silences the
// modification message.
void RecalculateNormalsImpl(ScriptingObjectPtr self, int32_t options) { RecalculateMeshNormals(Self(self), options); }
void RecalculateTangentsImpl(ScriptingObjectPtr self, int32_t options) { RecalculateMeshTangents(Self(self), options); }

ScriptingInternalCall gCalls[] = {
    MESH_INTERNAL_CALL("RecalculateNormalsImpl", RecalculateNormalsImpl),
    MESH_INTERNAL_CALL("RecalculateTangentsImpl", RecalculateTangentsImpl),
};
} // namespace
