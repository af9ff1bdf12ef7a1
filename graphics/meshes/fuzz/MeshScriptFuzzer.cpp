// Mesh data set the way scripts set it: vertex layouts and raw vertex bytes,
// indices and index buffers, sub-mesh ranges with and without validation,
// variable-count and four-bone skin, bind poses, uploads and skin buffers, in
// any order and with any arguments. What scripts read back must stay inside
// what the managed side sizes its arrays by: triangle arrays by the triangle
// count, index arrays by the index count, skin arrays by the vertex count and
// the sum of the bones per vertex.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/log/Console.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/fuzz/ByteInput.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "objects/types/ObjectModelStartup.h"

namespace
{
// Sizes stay small so that a run stays fast; ranges may still claim far more.
constexpr uint32_t kMaxVertices = 48;
// Bounds the two arrays ReadSubMesh allocates by a sub-mesh's claimed index count. That count
// comes from the record and can be close to 0x7FFFFFFF, while 65536 indices need at most 256 KiB.
constexpr uint32_t kMaxReadIndices = 1u << 16;

// A script's int argument: mostly small, sometimes at the edges of the range.
int32_t ScriptInt(ByteInput& input, int32_t range)
{
    // Three of the eight kinds give edge values and the other five a small one. The range must be
    // positive, since it is the divisor below.
    const uint8_t kind = input.Byte();
    switch (kind % 8)
    {
        // -1 to -4: a byte of 6 gives -(6 % 4) - 1 = -3.
        case 0: return -int32_t(input.Byte() % 4) - 1;
        // Multiples of 4096, far past the small buffers but mostly below the integer limit: a word
        // of 3 gives 12288.
        case 1: return int32_t(input.Word()) << 12;
        // From 0x7FFFFF00 to 0x7FFFFFFF, so that adding even a small start or count can pass the
        // end of the int range.
        case 2: return int32_t(0x7FFFFFFF - input.Byte());
        default: return int32_t(input.Byte() % uint32_t(range));
    }
}

// A script's float: small values, or any bit pattern (NaN, infinities, negatives).
float ScriptFloat(ByteInput& input)
{
    const uint8_t kind = input.Byte();
    // An odd kind gives multiples of 1/32 from -4 to 3.96875: a byte of 16 becomes 0.5.
    if (kind & 1)
        return float(int8_t(input.Byte())) / 32.0f;
    const uint32_t bits = input.Word() | (input.Word() << 16);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::vector<uint8_t> Bytes(ByteInput& input, size_t count)
{
    // The block has exactly the requested length, so a mesh call that reads more than its
    // arguments describe leaves the allocation.
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = input.Byte();
    return bytes;
}

// Draws every field on its own, so the fields need not agree: indexStart 60 with indexCount 60 is
// possible on a buffer of 10 indices, as is a negative or unknown topology.
SubMeshDescriptor Descriptor(ByteInput& input)
{
    SubMeshDescriptor d;
    d.topology = ScriptInt(input, 6);
    d.indexStart = ScriptInt(input, 64);
    d.indexCount = ScriptInt(input, 64);
    d.baseVertex = ScriptInt(input, 8);
    d.firstVertex = ScriptInt(input, 8);
    d.vertexCount = ScriptInt(input, kMaxVertices);
    return d;
}

// What the managed reads of a sub-mesh copy into arrays they size themselves.
void ReadSubMesh(Mesh& mesh, uint32_t subMesh, bool applyBaseVertex)
{
    // A list of whole triangles may hold at most three indices per counted triangle. The count is
    // widened before the multiplication, so a huge count does not wrap to a small bound.
    dynamic_array<uint32_t> triangles(MemLabelIdentifier::TempAlloc);
    mesh.GetTriangles(triangles, subMesh, applyBaseVertex);
    if (triangles.size() > size_t(mesh.GetSubMeshTriangleCount(subMesh)) * 3)
        __builtin_trap();
    dynamic_array<uint32_t> indices(MemLabelIdentifier::TempAlloc);
    mesh.GetIndices(indices, subMesh, applyBaseVertex);
    // The claim is taken from the stored record, not from what was copied, because a caller sizes
    // its array by it before the copy.
    const uint32_t claimed = mesh.GetSubMesh(subMesh).indexCount;
    if (indices.size() > claimed)
        __builtin_trap();
    // Both arrays have exactly the claimed length. These calls report no size to compare, so a
    // copy that is too long shows only as a write past the heap block.
    if (claimed <= kMaxReadIndices)
    {
        std::vector<uint32_t> wide(claimed);
        mesh.GetIndicesUInt32(wide.data(), subMesh, applyBaseVertex);
        std::vector<uint16_t> narrow(claimed);
        mesh.GetIndicesUInt16(narrow.data(), subMesh, applyBaseVertex);
    }
    (void)mesh.GetSubMeshIndexData(subMesh);
    (void)mesh.GetSubMeshDrawRange(subMesh, applyBaseVertex);
}

// Variable-count skin: every vertex's entries lie in the array and their weights sum to exactly 65535.
void CheckVariableSkin(Mesh& mesh)
{
    // The buffer starts with vertexCount + 1 word offsets, and vertex v owns the words from
    // packed[v] up to packed[v + 1]. An entry keeps its weight in the upper 16 bits. With two
    // vertices, offsets 3, 4, 6 in a buffer of 6 words give the first vertex word 3 and the second
    // words 4 and 5.
    const uint32_t vertexCount = mesh.GetVertexCount();
    uint64_t bytes = 0;
    const auto* packed = static_cast<const uint32_t*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kVariableBones, bytes));
    // Without a variable-count buffer there is nothing to check.
    if (packed == nullptr)
        return;
    const uint64_t words = bytes / sizeof(uint32_t);
    // The loop reads packed[v + 1] for the last vertex too, so one offset more than there are
    // vertices must exist before it starts.
    if (words < uint64_t(vertexCount) + 1)
        __builtin_trap();
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        // Order and end are checked before the entries are summed, which keeps the inner loop
        // inside the buffer.
        if (packed[v] > packed[v + 1] || packed[v + 1] > words)
            __builtin_trap();
        uint32_t sum = 0;
        for (uint32_t e = packed[v]; e < packed[v + 1]; ++e)
            sum += packed[e] >> 16;
        // A vertex without entries is valid and sums to 0. Any other must reach 65535 exactly, for
        // example 32768 + 32767.
        if (packed[v + 1] > packed[v] && sum != 65535)
            __builtin_trap();
    }
}

// Checks the skin in each form it can be read back. The vertex count is taken from the mesh now,
// so skin left over from an earlier, smaller vertex count is caught as too short.
void ReadSkin(Mesh& mesh)
{
    CheckVariableSkin(mesh);
    const uint32_t vertexCount = mesh.GetVertexCount();
    uint64_t size = 0;
    // Null means no four-bone skin and is accepted. A buffer that is returned must hold one whole
    // record per vertex.
    if (mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size) != nullptr && size < uint64_t(vertexCount) * sizeof(BoneWeights4))
        __builtin_trap();
    uint64_t count = 0;
    // This call fills in count, which the sum over perVertex is compared with below.
    const BoneWeight1* all = mesh.GetAllBoneWeights(count);
    const uint8_t* perVertex = mesh.GetBonesPerVertex();
    if (perVertex != nullptr)
    {
        uint64_t sum = 0;
        for (uint32_t v = 0; v < vertexCount; ++v)
            sum += perVertex[v];
        // The weights are walked by adding up the bones per vertex, so both totals must match:
        // counts 2, 0, 4 need exactly 6 weights, and a non-null array to hold them.
        if (sum != count || (count != 0 && all == nullptr))
            __builtin_trap();
    }
    // From here on results are not compared; the calls only have to get through whatever skin the
    // script left, including none.
    for (int32_t bones : {int32_t(kOneBone), int32_t(kTwoBones), int32_t(kFourBones), int32_t(kVariableBones)})
        mesh.GetSkinBuffer(bones);
    mesh.GetMaxBoneIndex();
    mesh.BoneIndicesInRange(int32_t(mesh.GetBindposes().size()));
    mesh.GetBonesAABB();
}

// Interprets the input as a script of at most 48 operations. The low four bits of each op byte
// choose the operation and the upper four supply its flags: 0x19 is operation 9 with bit 16 set,
// which sizes the bones-per-vertex array to the mesh.
void Run(Mesh& mesh, ByteInput& input)
{
    ScriptingExceptionPtr exception;
    for (int ops = 0; ops < 48 && !input.Empty(); ++ops)
    {
        const uint8_t op = input.Byte();
        // Starts each operation without an exception. Refused arguments are an expected outcome,
        // so the script simply goes on with the mesh as the call left it.
        exception = ScriptingExceptionPtr();
        switch (op % 16)
        {
            case 0:
            {
                const uint32_t count = input.Byte() % (kMaxVertices + 1);
                std::vector<float> positions(size_t(count) * 3);
                for (float& p : positions)
                    p = ScriptFloat(input);
                mesh.SetVertices(positions.data(), count, op >> 4);
                break;
            }
            case 1:
            {
                const uint32_t vertexCount = input.Byte() % (kMaxVertices + 1);
                std::vector<VertexAttributeDescriptor> layout(input.Byte() % 5);
                // The entries are independent, so the same attribute can appear twice or on
                // conflicting streams. Braces evaluate from left to right, which keeps the order
                // of the input bytes fixed.
                for (VertexAttributeDescriptor& d : layout)
                    d = {int32_t(input.Byte() % 15), int32_t(input.Byte() % 13), int32_t(input.Byte() % 6), int32_t(input.Byte() % 5)};
                mesh.SetVertexBufferParams(vertexCount, layout.data(), int32_t(layout.size()), &exception);
                break;
            }
            case 2:
            {
                const uint32_t stream = input.Byte() % 5;
                const uint32_t elementSize = 1 + input.Byte() % 32;
                const uint32_t count = input.Byte() % (kMaxVertices + 1);
                const uint32_t start = input.Byte() % kMaxVertices;
                // Holds count elements and no more; start applies to the mesh side only. With
                // start 47 and count 48 the write asks for elements up to 94, past the largest
                // mesh made here.
                const std::vector<uint8_t> source = Bytes(input, size_t(elementSize) * count);
                // An empty vector may have a null data pointer, so a zero count makes no call.
                if (count != 0)
                    mesh.SetVertexData(source.data(), elementSize, count, start, stream, op >> 4);
                break;
            }
            case 3:
            {
                // -1 to 2, which includes an index before the first sub-mesh.
                const int32_t subMesh = int32_t(input.Byte() % 4) - 1;
                const int32_t topology = input.Byte() % 6;
                const int32_t format = input.Byte() % 3;
                const int32_t start = input.Byte() % 8;
                const int32_t count = input.Byte() % 64;
                const size_t size = format == kIndexFormatUInt32 ? 4 : 2;
                // The call is given both start and count, so the array must cover the skipped
                // elements as well: start 7 and count 63 need 70.
                std::vector<uint8_t> data(size * size_t(start + count));
                // Sets one byte per element and leaves the others zero, which on a little-endian
                // machine gives indices 0 to 47. On a mesh with 10 vertices many of them point
                // past the end.
                for (size_t i = 0; i < data.size(); i += size)
                    data[i] = input.Byte() % kMaxVertices;
                SetIndicesFromScript(mesh, subMesh, topology, format, data.data(), start, count, (op & 16) != 0, ScriptInt(input, 8), &exception);
                break;
            }
            case 4: SetIndexBufferParams(mesh, ScriptInt(input, 96), input.Byte() % 3, &exception); break;
            case 5:
            {
                const size_t elementSize = size_t(1) << (input.Byte() % 3);
                const size_t sourceStart = input.Byte() % 8;
                const size_t count = input.Byte() % 64;
                // A negative argument turns into a huge size_t: -1 becomes the largest value, and
                // adding a count to it wraps around.
                const size_t meshStart = size_t(ScriptInt(input, 64));
                // Covers sourceStart + count elements, so the source side is always valid and only
                // the mesh side can be out of range.
                const std::vector<uint8_t> source = Bytes(input, elementSize * (sourceStart + count));
                SetIndexBufferData(mesh, source.data(), sourceStart, meshStart, count, elementSize, op >> 4, &exception);
                break;
            }
            case 6: SetSubMeshCountFromScript(mesh, int32_t(input.Byte() % 6) - 1); break;
            case 7: SetSubMesh(mesh, int32_t(input.Byte() % 5) - 1, Descriptor(input), op >> 4, &exception); break;
            case 8:
            {
                std::vector<SubMeshDescriptor> descriptors(1 + input.Byte() % 4);
                for (SubMeshDescriptor& d : descriptors)
                    d = Descriptor(input);
                const int32_t start = input.Byte() % 2;
                // Keeps start + count within the descriptors: with 3 of them and start 1 the count
                // is 0 to 2. The divisor is at least 1, because there is at least one descriptor
                // and start is at most 1.
                const int32_t count = int32_t(input.Byte() % (descriptors.size() + 1 - size_t(start)));
                SetAllSubMeshesAtOnce(mesh, descriptors.data(), start, count, op >> 4, &exception);
                break;
            }
            case 9:
            {
                // The managed call passes the array lengths: bones per vertex and weights as given.
                std::vector<uint8_t> perVertex((op & 16) ? mesh.GetVertexCount() : input.Byte() % (kMaxVertices + 1));
                size_t sum = 0;
                // Stores the new count in the array and adds it to the sum in one expression.
                for (uint8_t& n : perVertex)
                    sum += n = input.Byte() % 10;
                // Replaces the matching total with an unrelated one, so the bones per vertex may
                // ask for more or fewer weights than are passed.
                if (op & 32)
                    sum = input.Byte() % 64;
                std::vector<BoneWeight1> weights(sum);
                for (BoneWeight1& w : weights)
                    w = {ScriptFloat(input), int32_t(input.Byte() % 12)};
                mesh.SetBoneWeights(perVertex.data(), uint32_t(perVertex.size()), weights.data(), weights.size());
                break;
            }
            case 10:
            {
                // Bit 16 matches the record count to the mesh; otherwise it is usually wrong,
                // which tests the length check instead of the conversion.
                std::vector<BoneWeights4> records((op & 16) ? mesh.GetVertexCount() : input.Byte() % (kMaxVertices + 1));
                for (BoneWeights4& r : records)
                    for (int k = 0; k < 4; ++k)
                    {
                        r.weight[k] = ScriptFloat(input);
                        r.boneIndex[k] = input.Byte() % 12;
                    }
                mesh.SetBoneWeights4(records.data(), uint32_t(records.size()));
                break;
            }
            case 11:
            {
                // At most 11 poses, while the skin operations use bone indices 0 to 11, so index
                // 11 never has a pose.
                std::vector<Matrix4x4f> poses(input.Byte() % 12);
                for (Matrix4x4f& pose : poses)
                    pose.SetIdentity();
                mesh.SetBindposes(poses.data(), uint32_t(poses.size()));
                break;
            }
            case 12:
                // Reading in the middle of a script sees states that a later operation may replace
                // before the final read.
                for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
                    ReadSubMesh(mesh, s, (op & 16) != 0);
                break;
            case 13: ReadSkin(mesh); break;
            case 14:
                // Bit 16 splits this number between two operations, which leaves the three bits
                // above it as the argument for the bounds.
                if (op & 16)
                    mesh.RecalculateBounds(op >> 5);
                else
                    mesh.UploadMeshData(false);
                break;
            case 15:
                // Bit 32 passes on as the argument of Clear; the upper bits do nothing when the
                // index format is set.
                if (op & 16)
                    mesh.Clear((op & 32) != 0);
                else
                    mesh.SetIndexFormat(input.Byte() % 2);
                break;
        }
    }
}
}  // namespace

// libFuzzer calls this once before the first input, so the object model and the limits are in
// place for every script.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    StartObjectModel();
    // Every read walks the whole index data, up to 48 times per script: buffers
    // past this are refused, so a script of reads stays well under a second.
    GetGraphicsCaps().maxGraphicsBufferSize = 256 << 10;
    // The device limit too: it bounds the triangle-list copies of strip and quad sub-meshes.
    GetGraphicsCaps().maxBufferLength = 256 << 10;
    return 0;
}

// Runs one script on a fresh device and mesh, so nothing of the mesh carries over to the next
// input. An empty input is valid: no operation runs and the reads below see an empty mesh.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    auto* mesh = static_cast<Mesh*>(Object::CreateOfType(Mesh::GetTypeInfo(), &Mesh::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    mesh->AwakeFromLoad(0);
    ByteInput input(data, size);
    Run(*mesh, input);
    // Checks the end state even when the script has no read operation of its own.
    for (uint32_t s = 0; s < mesh->GetSubMeshCount(); ++s)
        ReadSubMesh(*mesh, s, true);
    ReadSkin(*mesh);
    // Must come before the return, where the scope and then the device go away, so that the mesh
    // is destroyed while its device is still current.
    Object::DestroyAndUnregister(mesh);
    return 0;
}
