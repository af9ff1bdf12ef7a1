/*
 * Moves blend shape data between memory and its stored form, and checks that loaded data is
 * consistent. One Transfer template per record type serves reading and writing alike, with the
 * top-level one handing over the vertex, shape and channel arrays and then the full weights.
 * Transferring validates nothing, so CheckBlendShapeData has to run on loaded data before
 * evaluation, which indexes by these numbers without checking them again.
 */
#include "graphics/meshes/BlendShapeDataTransfer.h"

#include "core/strings/String.h"
#include "files/serialization/Transfer.h"
#include "serialization/MathTypeTransfers.h"

// Records are stored field by field; the vertex index comes last.
template<>
struct SerializeTraits<BlendShapeVertex>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "BlendShapeVertex"; }
    template<class TransferFunction>
    static void Transfer(BlendShapeVertex& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.vertex, "vertex", kTransferAsVector3Mask);
        transfer.Transfer(data.normal, "normal", kTransferAsVector3Mask);
        transfer.Transfer(data.tangent, "tangent", kTransferAsVector3Mask);
        transfer.Transfer(data.index, "index");
    }
};

template<>
struct SerializeTraits<MeshBlendShape>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "MeshBlendShape"; }
    template<class TransferFunction>
    static void Transfer(MeshBlendShape& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.firstVertex, "firstVertex");
        transfer.Transfer(data.vertexCount, "vertexCount");
        transfer.Transfer(data.hasNormals, "hasNormals");
        transfer.Transfer(data.hasTangents, "hasTangents");
        // Pads after the flags, so that the next record starts aligned.
        transfer.Align();
    }
};

template<>
struct SerializeTraits<MeshBlendShapeChannel>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template<class TransferFunction>
    static void Transfer(MeshBlendShapeChannel& data, TransferFunction& transfer)
    {
        // The name travels through a temporary string, in which a null name becomes an empty one.
        // The copy is assigned back just when reading, so a writing pass leaves the channel's name
        // untouched.
        core::string name(data.name.c_str() != nullptr ? data.name.c_str() : "");
        transfer.Transfer(name, "name");
        transfer.Align();
        if (transfer.IsReading())
            data.name.AssignCString(name.c_str(), MemLabelIdentifier::Geometry);
        transfer.Transfer(data.nameHash, "nameHash");
        transfer.Transfer(data.frameIndex, "frameIndex");
        transfer.Transfer(data.frameCount, "frameCount");
    }
};

// Defined here rather than in the header, so the instantiations below are what other files link
// against. A pass missing from that list would fail to link.
template<class TransferFunction>
void SerializeTraits<BlendShapeData>::Transfer(BlendShapeData& data, TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(data.vertices, "vertices");
    transfer.Align();
    transfer.Transfer(data.shapes, "shapes");
    transfer.Align();
    transfer.Transfer(data.channels, "channels");
    transfer.Align();
    transfer.Transfer(data.fullWeights, "fullWeights");
    transfer.Align();
}

#define INSTANTIATE_BLEND_SHAPE_TRANSFER(Pass) template void SerializeTraits<BlendShapeData>::Transfer<Pass>(BlendShapeData&, Pass&);
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_BLEND_SHAPE_TRANSFER)
#undef INSTANTIATE_BLEND_SHAPE_TRANSFER

const char* CheckBlendShapeData(const BlendShapeData& data, uint32_t vertexCount)
{
    // Full weights run parallel to the shapes. With the sizes equal, a frame index proven to lie
    // inside the shapes may also index the weights below.
    if (data.fullWeights.size() != data.shapes.size())
        return "the blend shapes have a different number of frames and frame weights";
    // The frame at which the next channel has to start. Channels of 2 and 3 frames must start at 0
    // and 2, and the shapes must then number 5.
    uint64_t nextFrame = 0;
    for (const MeshBlendShapeChannel& channel : data.channels)
    {
        // Negative values are refused before the casts, which would turn them into huge numbers.
        // The sum is taken in 64 bits, where two 32-bit values cannot overflow.
        if (channel.frameIndex < 0 || channel.frameCount < 0 || uint64_t(channel.frameIndex) + uint64_t(channel.frameCount) > data.shapes.size())
            return "a blend shape names frames that do not exist";
        if (uint64_t(channel.frameIndex) != nextFrame)
            return "the blend shapes do not own their frames one after another";
        nextFrame += uint64_t(channel.frameCount);
        // Evaluation divides by the step between full weights, so they must rise (NaN never does).
        for (int32_t i = 1; i < channel.frameCount; ++i)
        {
            if (!(data.fullWeights[channel.frameIndex + i] > data.fullWeights[channel.frameIndex + i - 1]))
                return "the full weights of a blend shape do not rise from frame to frame";
        }
    }
    // Frames added later go behind the last channel's.
    if (!data.channels.empty() && nextFrame != data.shapes.size())
        return "the blend shapes do not own their frames one after another";
    // Each record is one frame's: frames sharing records would make every pass over the
    // frames (this one, evaluation, dropping vertices) as long as frames times records.
    uint64_t frameRecords = 0;
    for (const MeshBlendShape& frame : data.shapes)
        frameRecords += frame.vertexCount;
    // This bounds the total of the counts but not where each frame starts, so every range is still
    // checked on its own below.
    if (frameRecords > data.vertices.size())
        return "the blend shape frames name more vertex records than there are";
    for (const MeshBlendShape& frame : data.shapes)
    {
        // Added in 64 bits, so a start near the 32-bit limit cannot wrap round to a small end. It
        // must come before the order check, which reads the records in this range.
        if (uint64_t(frame.firstVertex) + frame.vertexCount > data.vertices.size())
            return "a blend shape frame names vertex records that do not exist";
        // Sampling finds a vertex's delta by binary search on the index.
        for (uint32_t i = 1; i < frame.vertexCount; ++i)
        {
            if (data.vertices[frame.firstVertex + i].index < data.vertices[frame.firstVertex + i - 1].index)
                return "a blend shape frame holds its vertices out of order";
        }
    }
    // Covers all records, including those that no frame names. With a vertexCount of 0, any record
    // at all is refused.
    for (const BlendShapeVertex& vertex : data.vertices)
    {
        if (vertex.index >= vertexCount)
            return "a blend shape moves a vertex the mesh does not have";
    }
    return nullptr;
}
