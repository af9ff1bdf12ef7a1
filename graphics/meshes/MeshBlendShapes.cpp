// A mesh's blend shapes as scripts build and query them: frames added under a
// channel name with rising weights, read back densely, looked up by name.

#include <utility>

#include "graphics/device/GfxBuffer.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/Mesh.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
// Blend shapes live in flat arrays of the shared mesh data: a channel names a run of frames by
// first frame and count, a frame names a run of vertex records, and full weights run parallel to
// the frames. New frames go on the end of these arrays, so just the last channel can grow. Queries
// resolve shape, then frame, then records, and report a bad index through the exception argument
// with a neutral result. Code that changes the shapes also releases the device buffer built from
// them.
bool ShapeInRange(const BlendShapeData* shapes, int32_t shape, ScriptingExceptionPtr* exception)
{
    if (shape >= 0 && shapes != nullptr && static_cast<size_t>(shape) < shapes->channels.size())
        return true;
    *exception = ScriptingCreateArgumentException("Blend shape index out of range.");
    return false;
}

// The shape must have passed ShapeInRange first, as it indexes the channels unchecked here. The
// frame counts from the channel's own first frame, not from the start of the frame array.
bool FrameInRange(const BlendShapeData& shapes, int32_t shape, int32_t frame, ScriptingExceptionPtr* exception)
{
    if (frame >= 0 && frame < shapes.channels[shape].frameCount)
        return true;
    *exception = ScriptingCreateArgumentException("Blend shape frame index out of range.");
    return false;
}

// Lengths the managed arrays are measured by: null positions count as empty,
// null normals and tangents as matching.
bool LengthsMatch(uint32_t vertexCount, const Vector3f* deltaVertices, uint32_t vertexLength, const Vector3f* deltaNormals, uint32_t normalLength,
                  const Vector3f* deltaTangents, uint32_t tangentLength)
{
    // For 100 vertices, null positions count as length 0 and fail, while null normals count as 100
    // and pass. With no vertices, null positions pass too.
    return (deltaVertices != nullptr ? vertexLength : 0) == vertexCount && (deltaNormals != nullptr ? normalLength : vertexCount) == vertexCount &&
           (deltaTangents != nullptr ? tangentLength : vertexCount) == vertexCount;
}
} // namespace

void Mesh::ClearBlendShapes()
{
    // Unsharing comes first, since the lines below act on whatever m_SharedMeshData points to by
    // then.
    UnshareMeshData();
    ReleaseMeshBuffer(m_BlendShapeBuffer);
    m_SharedMeshData->SetBlendShapeData(nullptr);
    m_BonesAABB.clear();
    NotifyDataChanged();
}

// Creates the shape data on first use and drops what was derived from the old shapes. It doesn't
// unshare the mesh data, so a caller must do that before calling.
BlendShapeData& Mesh::GetWritableBlendShapeData()
{
    SharedMeshData& data = *m_SharedMeshData;
    if (data.m_Shapes == nullptr)
        data.SetBlendShapeData(VISTREL_NEW(BlendShapeData, data.GetMemoryLabel())(data.GetMemoryLabel()));
    ReleaseMeshBuffer(m_BlendShapeBuffer);
    // The bone boxes reach as far as the shapes move each vertex.
    m_BonesAABB.clear();
    return *data.m_Shapes;
}

// Removes the deltas of vertices at or past vertexCount, leaving channels, frame count and weights
// as they are. A frame may end up with no records but keeps its place, so frame indices stay
// valid.
void Mesh::DropBlendShapeVertices(uint32_t vertexCount)
{
    BlendShapeData* shapes = m_SharedMeshData->m_Shapes;
    if (shapes == nullptr || shapes->vertices.empty())
        return;
    // Frames read from a file are checked after the read: those naming records past the array,
    // or sharing records (whose copies behind each other would grow without bound), are the check's to refuse.
    uint64_t frameRecords = 0;
    for (const MeshBlendShape& frame : shapes->shapes)
    {
        // The sum is taken in 64 bits: a first record of 4294967295 with a count of 2 would wrap
        // to 1 in 32 bits and pass.
        if (uint64_t(frame.firstVertex) + frame.vertexCount > shapes->vertices.size())
            return;
        frameRecords += frame.vertexCount;
    }
    // Past this test the frames together name no more records than the array holds, so the reserve
    // below covers every push.
    if (frameRecords > shapes->vertices.size())
        return;
    // Each frame's deltas are repacked behind the previous frame's, without those of the vertices dropped.
    dynamic_array<BlendShapeVertex> kept(shapes->vertices.get_memory_label());
    // Packing goes into a second array because frames need not lie in record order; packing in
    // place could overwrite records a later frame still has to read.
    kept.reserve(shapes->vertices.size());
    for (MeshBlendShape& frame : shapes->shapes)
    {
        // With vertexCount 8 and two frames holding vertices 0, 5, 9 and 5, 12, the kept records
        // are 0, 5, 5. The frames become first 0 count 2, and first 2 count 1.
        const uint32_t first = static_cast<uint32_t>(kept.size());
        for (uint32_t i = frame.firstVertex; i < frame.firstVertex + frame.vertexCount; ++i)
        {
            if (shapes->vertices[i].index < vertexCount)
                kept.push_back(shapes->vertices[i]);
        }
        // The frame's old range is overwritten after its loop has finished, as the loop bounds
        // read it.
        frame.firstVertex = first;
        frame.vertexCount = static_cast<uint32_t>(kept.size()) - first;
    }
    shapes->vertices = std::move(kept);
    ReleaseMeshBuffer(m_BlendShapeBuffer);
}

int32_t Mesh::GetBlendShapeCount() const
{
    const BlendShapeData* shapes = m_SharedMeshData->m_Shapes;
    return shapes != nullptr ? static_cast<int32_t>(shapes->channels.size()) : 0;
}

void Mesh::AddBlendShapeFrame(const char* name, float weight, const Vector3f* deltaVertices, uint32_t vertexLength, const Vector3f* deltaNormals,
                              uint32_t normalLength, const Vector3f* deltaTangents, uint32_t tangentLength, ScriptingExceptionPtr* exception)
{
    const uint32_t vertexCount = GetVertexCount();
    if (!LengthsMatch(vertexCount, deltaVertices, vertexLength, deltaNormals, normalLength, deltaTangents, tangentLength))
    {
        *exception = ScriptingCreateArgumentException("AddBlendShape() input arrays size must match mesh vertex count");
        return;
    }
    // Name and weight are tested on the data as it is: a refused frame must not drop the device copy of the deltas.
    const BlendShapeData* current = m_SharedMeshData->m_Shapes;
    // These defaults describe the very first frame: channel 0, starting at frame 0, with one
    // frame.
    int32_t channel = 0;
    int32_t firstFrame = 0;
    int32_t frameCount = 1;
    if (current != nullptr && !current->channels.empty())
    {
        const int32_t last = static_cast<int32_t>(current->channels.size()) - 1;
        const MeshBlendShapeChannel& lastChannel = current->channels[last];
        const int32_t found = FindBlendShapeChannelByName(*current, name);
        // A channel's frames must be adjacent, so a frame for an earlier channel would have to be
        // inserted before those of later ones. Such a name is refused.
        if (found >= 0 && found != last)
        {
            *exception = ScriptingCreateArgumentException("Blend shape name already exists");
            return;
        }
        // One past the last channel's frames, which is where the new frame goes in either case. If
        // the last channel starts at frame 2 and has 1 frame, this is 3.
        const int32_t frame = lastChannel.frameIndex + lastChannel.frameCount;
        if (found == last)
        {
            // The count is tested first, as without frames the entry at frame - 1 would not belong
            // to this channel. The negated comparison also refuses a NaN weight here, along with
            // equal ones.
            if (lastChannel.frameCount > 0 && !(weight > current->fullWeights[frame - 1]))
            {
                *exception = ScriptingCreateArgumentException("Blend shape frame weight must be greater than previous frame weight");
                return;
            }
            channel = last;
            firstFrame = lastChannel.frameIndex;
            frameCount = lastChannel.frameCount + 1;
        }
        else
        {
            channel = last + 1;
            firstFrame = frame;
        }
    }
    // All refusals are behind us, so changes may start. Unsharing must precede the writable
    // lookup, and the pointers read above are not used after it.
    UnshareMeshData();
    BlendShapeData& shapes = GetWritableBlendShapeData();
    if (static_cast<size_t>(channel) == shapes.channels.size())
        shapes.channels.push_back(MeshBlendShapeChannel());

    // Growing a channel that starts at 2 from 1 frame to 2 gives 2 + 2 - 1 = 3; a new channel
    // starting at 3 with 1 frame gives 3 as well.
    const size_t frame = static_cast<size_t>(firstFrame + frameCount - 1);
    shapes.shapes.resize_initialized(frame + 1, MeshBlendShape());
    shapes.fullWeights.resize_initialized(frame + 1, 0.0f);
    // The frame record is referenced after the resize above, which may move the array.
    AppendBlendShapeFrameVertices(deltaVertices, deltaNormals, deltaTangents, shapes.vertices, shapes.shapes[frame], vertexCount);
    shapes.fullWeights[frame] = weight;
    // The channel is set up again even when it already existed, because its frame count has grown
    // by one.
    InitBlendShapeChannel(name, firstFrame, frameCount, shapes.channels[channel]);
}

void Mesh::GetBlendShapeFrameVertices(int32_t shape, int32_t frame, Vector3f* deltaVertices, uint32_t vertexLength, Vector3f* deltaNormals,
                                      uint32_t normalLength, Vector3f* deltaTangents, uint32_t tangentLength, ScriptingExceptionPtr* exception) const
{
    const BlendShapeData* shapes = m_SharedMeshData->m_Shapes;
    // The order matters: the first test proves shapes non-null and the channel present, which the
    // second relies on.
    if (!ShapeInRange(shapes, shape, exception) || !FrameInRange(*shapes, shape, frame, exception))
        return;
    const uint32_t vertexCount = GetVertexCount();
    if (!LengthsMatch(vertexCount, deltaVertices, vertexLength, deltaNormals, normalLength, deltaTangents, tangentLength))
    {
        *exception = ScriptingCreateArgumentException("GetBlendShapeFrameVertices() output arrays size must match mesh vertex count");
        return;
    }
    const MeshBlendShape& record = shapes->shapes[shapes->channels[shape].frameIndex + frame];
    ExpandBlendShapeFrame(deltaVertices, deltaNormals, deltaTangents, shapes->vertices, record, vertexCount);
}

int32_t Mesh::GetBlendShapeIndex(const char* name, ScriptingExceptionPtr* exception) const
{
    // Without shapes even a null name gives -1 and no exception. Past this line the shape data is
    // known to exist, so the lookup can dereference it.
    if (GetBlendShapeCount() == 0)
        return -1;
    if (name == nullptr)
    {
        *exception = ScriptingCreateArgumentNullException("blendShapeName");
        return -1;
    }
    return FindBlendShapeChannelByName(*m_SharedMeshData->m_Shapes, name);
}

const char* Mesh::GetBlendShapeName(int32_t shape, ScriptingExceptionPtr* exception) const
{
    if (!ShapeInRange(m_SharedMeshData->m_Shapes, shape, exception))
        return nullptr;
    return GetBlendShapeChannelName(*m_SharedMeshData->m_Shapes, shape);
}

int32_t Mesh::GetBlendShapeFrameCount(int32_t shape, ScriptingExceptionPtr* exception) const
{
    if (!ShapeInRange(m_SharedMeshData->m_Shapes, shape, exception))
        return 0;
    return m_SharedMeshData->m_Shapes->channels[shape].frameCount;
}

float Mesh::GetBlendShapeFrameWeight(int32_t shape, int32_t frame, ScriptingExceptionPtr* exception) const
{
    const BlendShapeData* shapes = m_SharedMeshData->m_Shapes;
    if (!ShapeInRange(shapes, shape, exception) || !FrameInRange(*shapes, shape, frame, exception))
        return 0.0f;
    // Weights use the same index as frame records: frame 1 of a channel starting at 2 reads entry
    // 3.
    return shapes->fullWeights[shapes->channels[shape].frameIndex + frame];
}
