// The managed Mesh's normal and tangent recalculation, handed to the managed
// runtime by the start-up list.
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/renderers/mesh/MeshNormalsAndTangents.h"
#include "sdk/runtime/Embedding.h"

namespace
{
Mesh& Self(ScriptingObjectPtr self)
{
    void* native = GetCachedPtrFromScriptingWrapper(self);
    if (native == nullptr)
        brelt_raise_exception(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NullReferenceException", ""));
    return *static_cast<Mesh*>(native);
}

void RecalculateNormalsImpl(ScriptingObjectPtr self, int32_t options) { RecalculateMeshNormals(Self(self), options); }
void RecalculateTangentsImpl(ScriptingObjectPtr self, int32_t options) { RecalculateMeshTangents(Self(self), options); }

void RegisterMeshNormalsInternalCalls(void*)
{
    brelt_add_internal_call("ZerozaEngine.Mesh::RecalculateNormalsImpl", reinterpret_cast<const void*>(&RecalculateNormalsImpl));
    brelt_add_internal_call("ZerozaEngine.Mesh::RecalculateTangentsImpl", reinterpret_cast<const void*>(&RecalculateTangentsImpl));
}

AutoInitializeAndCleanup gMeshNormalsInternalCalls(RegisterMeshNormalsInternalCalls, nullptr, 0);
} // namespace
