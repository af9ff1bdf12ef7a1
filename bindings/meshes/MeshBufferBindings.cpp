// The managed Mesh's graphics-buffer objects over its device buffers. They sit
// here rather than with the other Mesh calls because the graphics buffer is a
// shader-side type that the mesh library does not link.
#include "bindings/frame/ScriptingRecordArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
using Self = ScriptingObjectPtr;

// A new managed GraphicsBuffer holding a native wrapper, which takes over the
// buffer set's reference the mesh acquired; null when the mesh gave none.
ScriptingObjectPtr WrapReference(const MeshBufferReference& reference, int32_t stream)
{
    ScriptingObjectPtr managed = nullptr;
    if (reference.buffer == nullptr)
        return managed;
    GraphicsBuffer* wrapper = GraphicsBuffer::WrapMeshBuffer(reference.gpuData, stream);
    CreateGraphicsBufferWrapper(&managed, wrapper);
    // Without a managed holder nothing would ever give the buffer set back.
    if (managed == nullptr)
        GraphicsBuffer::Destroy(wrapper);
    return managed;
}

ScriptingObjectPtr GetVertexBufferImpl(Self self, int32_t index)
{
    return RunWithReceiver<Mesh>(self, [index](Mesh& mesh, ScriptingExceptionPtr& exception) {
        return WrapReference(mesh.GetVertexBuffer(index, &exception), index);
    });
}

ScriptingObjectPtr GetIndexBufferImpl(Self self)
{
    return RunWithReceiver<Mesh>(self, [](Mesh& mesh, ScriptingExceptionPtr& exception) {
        return WrapReference(mesh.GetIndexBuffer(&exception), -1);
    });
}

ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Mesh::GetVertexBufferImpl", Entry(&GetVertexBufferImpl)},
    {"ZerozaEngine.Mesh::GetIndexBufferImpl", Entry(&GetIndexBufferImpl)},
};
} // namespace
