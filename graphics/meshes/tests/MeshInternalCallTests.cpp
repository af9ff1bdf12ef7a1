// The managed Mesh reaches the native mesh through its internal calls.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/MeshSubMeshOperations.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/corlib/List.h"

namespace MeshInternalCallTests
{
// The image the reflection blocks below describe their types in. constinit makes it
// constant-initialized, so it does not depend on the order in which other static objects are set
// up.
constinit rt::Image gImage{"MeshInternalCallTests", "MeshInternalCallTests.dll"};

// The managed VertexAttributeDescriptor: four int32 fields, as the native one.
struct ManagedDescriptor
{
    RT_STRUCT(ManagedDescriptor)
    int32_t attribute, format, dimension, stream;
};

// Three floats, 12 bytes, with no padding. Tests read and write arrays of it as plain float
// triples.
struct ManagedVector3
{
    RT_STRUCT(ManagedVector3)
    float x, y, z;
};

// Managed arrays of the native records' layouts: Matrix4x4 and BoneWeight.
struct ManagedMatrix
{
    // The fields run column by column, so m03 is the thirteenth float and lines up with m_Data[12]
    // of the native matrix. Tests copy whole arrays between the two with memcpy, which relies on
    // this order.
    RT_STRUCT(ManagedMatrix)
    float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;
};

struct ManagedBoneWeight
{
    RT_STRUCT(ManagedBoneWeight)
    float weight0, weight1, weight2, weight3;
    // Four weights and then four bone numbers, 32 bytes in all, in the order of the native
    // BoneWeights4. Tests copy records across as bytes, so neither the order nor the widths may
    // change on one side alone.
    int32_t boneIndex0, boneIndex1, boneIndex2, boneIndex3;
};
} // namespace MeshInternalCallTests

// Tells the runtime about the struct, so that managed arrays of it can be made. The sequential
// layout and the order of the fields repeat the struct's own, and a field added there needs its
// line here.
RT_REFLECT(MeshInternalCallTests::ManagedMatrix)
{
    using MeshInternalCallTests::ManagedMatrix;
    b.Describe("MeshInternalCallTests", "ManagedMatrix", MeshInternalCallTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("m00", &ManagedMatrix::m00);
    b.Field("m10", &ManagedMatrix::m10);
    b.Field("m20", &ManagedMatrix::m20);
    b.Field("m30", &ManagedMatrix::m30);
    b.Field("m01", &ManagedMatrix::m01);
    b.Field("m11", &ManagedMatrix::m11);
    b.Field("m21", &ManagedMatrix::m21);
    b.Field("m31", &ManagedMatrix::m31);
    b.Field("m02", &ManagedMatrix::m02);
    b.Field("m12", &ManagedMatrix::m12);
    b.Field("m22", &ManagedMatrix::m22);
    b.Field("m32", &ManagedMatrix::m32);
    b.Field("m03", &ManagedMatrix::m03);
    b.Field("m13", &ManagedMatrix::m13);
    b.Field("m23", &ManagedMatrix::m23);
    b.Field("m33", &ManagedMatrix::m33);
}

// The field list follows the struct: weights first, then bone numbers.
RT_REFLECT(MeshInternalCallTests::ManagedBoneWeight)
{
    using MeshInternalCallTests::ManagedBoneWeight;
    b.Describe("MeshInternalCallTests", "ManagedBoneWeight", MeshInternalCallTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("weight0", &ManagedBoneWeight::weight0);
    b.Field("weight1", &ManagedBoneWeight::weight1);
    b.Field("weight2", &ManagedBoneWeight::weight2);
    b.Field("weight3", &ManagedBoneWeight::weight3);
    b.Field("boneIndex0", &ManagedBoneWeight::boneIndex0);
    b.Field("boneIndex1", &ManagedBoneWeight::boneIndex1);
    b.Field("boneIndex2", &ManagedBoneWeight::boneIndex2);
    b.Field("boneIndex3", &ManagedBoneWeight::boneIndex3);
}

// Describing this type also provides a class that a later test puts in place of the engine's
// vector class.
RT_REFLECT(MeshInternalCallTests::ManagedVector3)
{
    using MeshInternalCallTests::ManagedVector3;
    b.Describe("MeshInternalCallTests", "ManagedVector3", MeshInternalCallTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("x", &ManagedVector3::x);
    b.Field("y", &ManagedVector3::y);
    b.Field("z", &ManagedVector3::z);
}

// The four fields match the native descriptor in order and width, which the list and array reads
// depend on when they fill elements.
RT_REFLECT(MeshInternalCallTests::ManagedDescriptor)
{
    using MeshInternalCallTests::ManagedDescriptor;
using MeshInternalCallTests::ManagedVector3;
    b.Describe("MeshInternalCallTests", "ManagedDescriptor", MeshInternalCallTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("attribute", &ManagedDescriptor::attribute);
    b.Field("format", &ManagedDescriptor::format);
    b.Field("dimension", &ManagedDescriptor::dimension);
    b.Field("stream", &ManagedDescriptor::stream);
}

namespace
{
using MeshInternalCallTests::ManagedBoneWeight;
using MeshInternalCallTests::ManagedDescriptor;
using MeshInternalCallTests::ManagedMatrix;
using MeshInternalCallTests::ManagedVector3;
using DescriptorList = System::Collections::Generic::List<ManagedDescriptor>;
// Looks up an internal call by its managed name and casts it to the signature the caller spells
// out. Nothing checks that signature, so it must match the registered function in each parameter
// and in the return type, or the call is undefined. A missing name fails the expectation, which
// does not stop the test, and gives a null pointer.
template<typename Function>
Function Call(const char* name)
{
    void* function = const_cast<void*>(rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str()));
    EXPECT_NE(function, nullptr) << name;
    return reinterpret_cast<Function>(function);
}

// A managed wrapper standing for a script's Mesh object.
struct Wrapper
{
    // Room for the object header and the one pointer behind it, in which the native mesh is
    // cached. Zeroed and aligned to 8 so it can be read as an object; it lives on the stack and
    // must outlive the calls that get its address.
    alignas(8) uint8_t bytes[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    explicit Wrapper(Mesh& mesh) { SetCachedPtrOnScriptingWrapper(Managed(), &mesh); }
    ScriptingObjectPtr Managed() { return reinterpret_cast<ScriptingObjectPtr>(bytes); }
};
} // namespace

// Goes the way a script does, from layout to positions, indices, skin and clearing, and checks the
// native mesh between the calls. Later steps use the four vertices and two attributes set up
// first.
TEST_F(MeshTest, ScriptsLayOutWriteAndReadThroughInternalCalls)
{
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);

    // Position sits in stream 0 and the texture coordinate in stream 1. Two 16-bit floats make a
    // stride of 2 * 2 = 4 bytes in stream 1.
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 1}};
    Call<void (*)(ScriptingObjectPtr, int32_t, const VertexAttributeDescriptor*, int32_t)>("SetVertexBufferParamsFromPtr")(self.Managed(), 4, layout, 2);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr, int32_t)>("GetVertexBufferStride")(self.Managed(), 1), 4);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetVertexAttributeCountImpl")(self.Managed()), 2);

    // Positions from the fourth element of the caller's array on.
    const float positions[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The array holds 7 vectors, of which 4 are taken from element 3 on. The first 9 floats, all
    // 9, are skipped; had the start been ignored, they would show up in the read below.
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t)>("SetNativeArrayForChannelImpl")(
        self.Managed(), kVertexAttributePosition, kVertexFormatFloat, 3, positions, 7, 3, 4, 0);
    // Indices from the second element of a 16-bit managed array.
    auto quad = rt::Array<uint16_t>::New(7);
    // The leading 7 lies outside the four vertices and must be skipped by the start of 1.
    const uint16_t quadValues[] = {7, 0, 1, 2, 0, 2, 3};
    std::copy(std::begin(quadValues), std::end(quadValues), quad.begin());
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, bool, int32_t)>("SetIndicesImpl")(
        self.Managed(), 0, kPrimitiveTriangles, 0, reinterpret_cast<ScriptingArrayPtr>(quad.get()), 1, 6, true, 0);
    // 32-bit elements for 16-bit indices, so the read has to widen each value.
    auto indices = rt::Array<uint32_t>::New(6);
    Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, bool)>("GetIndicesNonAllocImpl")(
        self.Managed(), reinterpret_cast<ScriptingArrayPtr>(indices.get()), 0, false);
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Four vertices of three floats, to be equal to floats 9 to 20 of the source.
    std::vector<float> read(12);
    mesh.GetVerticesFloat3(read.data());
    EXPECT_EQ(read, std::vector<float>(positions + 9, positions + 21));
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("get_vertexBufferCount")(self.Managed()), 2);

    // A negative vertex count is refused, with or without streams, and the layout stays.
    for (const auto& [vertexCount, descriptorCount] : {std::pair{-1, 0}, std::pair{-1, 2}, std::pair{INT32_MIN, 0}})
    {
        SCOPED_TRACE(testing::Message() << vertexCount << " vertices, " << descriptorCount << " descriptors");
        EXPECT_THROW(Call<void (*)(ScriptingObjectPtr, int32_t, const VertexAttributeDescriptor*, int32_t)>("SetVertexBufferParamsFromPtr")(
                         self.Managed(), vertexCount, layout, descriptorCount),
                     rt::ManagedThrow);
        // The refusal has to come before the old layout is touched.
        EXPECT_EQ(mesh.GetVertexCount(), 4u);
        EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetVertexAttributeCountImpl")(self.Managed()), 2);
    }

    // Skin through the variable-count call, read back as four-bone records.
    const uint8_t perVertex[] = {1, 2, 1, 1};
    // The counts 1, 2, 1, 1 add up to the five weights, which are stored vertex after vertex.
    // Vertex 1 therefore takes entries 1 and 2: 0.75 on bone 1 and 0.25 on bone 2.
    const BoneWeight1 weights[] = {{1, 0}, {0.75f, 1}, {0.25f, 2}, {1, 3}, {1, 4}};
    ASSERT_TRUE((Call<bool (*)(ScriptingObjectPtr, const uint8_t*, int32_t, const BoneWeight1*, int32_t)>("InternalSetBoneWeights")(
        self.Managed(), perVertex, 4, weights, 5)));
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetAllBoneWeightsArraySize")(self.Managed()), 5);
    auto recordBytes = rt::Array<ManagedBoneWeight>::New(4);
    Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("GetBoneWeightsNonAllocImpl")(self.Managed(),
                                                                                       reinterpret_cast<ScriptingArrayPtr>(recordBytes.get()));
    BoneWeights4 records[4];
    // Copies from the first element, not from the array object, whose header comes before the
    // elements.
    std::memcpy(records, &*recordBytes.begin(), sizeof(records));
    // The second influence of vertex 1 comes from entry 2. This shows that the variable-count data
    // was split at the right places when it was widened to four bones.
    EXPECT_EQ(records[1].boneIndex[1], 2);
    EXPECT_FLOAT_EQ(records[1].weight[0], 0.75f);

    // Clearing must remove both the vertices and the indices.
    Call<void (*)(ScriptingObjectPtr, bool)>("ClearImpl")(self.Managed(), false);
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetTotalIndexCount")(self.Managed()), 0);
}

// Two sub-meshes hold the same three indices with different base vertices, so the results show
// whether the base was added.
TEST_F(MeshTest, ScriptsReadTrianglesOfOneOrEverySubMesh)
{
    FillSystemClasses(GetMonoManagerCommonClasses()); // the result is a new int array
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    mesh.SetVertexBufferParams(4, layout, 1, nullptr);
    // Both sub-meshes must exist before indices can be set for them.
    mesh.SetSubMeshCount(2, false);
    auto triangle = rt::Array<uint32_t>::New(3);
    const uint32_t values[] = {0, 1, 2};
    std::copy(std::begin(values), std::end(values), triangle.begin());
    using SetIndices = void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, bool, int32_t);
    // The sub-mesh number also serves as its base vertex. Sub-mesh 1 thus names vertices 1, 2 and
    // 3, the last of the four vertices.
    for (int32_t subMesh : {0, 1})
        Call<SetIndices>("SetIndicesImpl")(self.Managed(), subMesh, kPrimitiveTriangles, 1, reinterpret_cast<ScriptingArrayPtr>(triangle.get()), 0, 3,
                                           false, subMesh);

    // Passes false for adding the base vertex and copies the returned array into a vector, by its
    // own length and with 4-byte elements. Sub-mesh -1 asks for the triangles of all sub-meshes.
    const auto triangles = [&](int32_t subMesh) {
        ScriptingArrayPtr array = Call<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, bool)>("GetTrianglesImpl")(self.Managed(), subMesh, false);
        const auto* first = static_cast<const int32_t*>(ScriptingArrayElementPtr(array, 4, 0));
        return std::vector<int32_t>(first, first + ScriptingArrayLength(array));
    };
    // Asked for alone, sub-mesh 1 gives its stored indices, without the base of 1.
    EXPECT_EQ(triangles(1), (std::vector<int32_t>{0, 1, 2}));
    // Every sub-mesh adds its base vertex, whatever the caller asked.
    EXPECT_EQ(triangles(-1), (std::vector<int32_t>{0, 1, 2, 1, 2, 3}));
}

// The native side fills the managed list's fields directly, so the list's own rules have to be
// kept: array, size and version must end up as if the list had been filled through its methods.
TEST_F(MeshTest, AttributeListsAreRefilledInPlaceOrGrown)
{
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);
    // Two attributes, fewer than the four elements the first list holds and more than the none of
    // the second.
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeColor, kVertexFormatUNorm8, 4, 1}};
    mesh.SetVertexBufferParams(3, layout, 2, nullptr);
    auto fill = Call<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("GetVertexAttributesList");

    // A longer list keeps its array; the surplus elements are cleared.
    auto* roomy = rt::New<DescriptorList>();
    // Stale entries of 9 make an element that was not overwritten or cleared easy to see.
    for (int32_t i = 0; i < 4; ++i)
        roomy->Add({9, 9, 9, 9});
    // The array and the version are remembered before the call. The same array afterwards proves
    // that nothing was reallocated, since room for four is enough for two.
    auto* items = roomy->_items.get();
    const int32_t version = roomy->_version;
    fill(self.Managed(), reinterpret_cast<ScriptingObjectPtr>(roomy));
    EXPECT_EQ(roomy->_items.get(), items);
    ASSERT_EQ(roomy->_size, 2);
    // The version must go up, because an enumerator over the list compares it to notice that the
    // content has changed.
    EXPECT_EQ(roomy->_version, version + 1);
    // The second element must be the second descriptor of the layout with each of its fields in
    // place.
    const ManagedDescriptor color = roomy->get_Item(1);
    EXPECT_EQ(color.attribute, kVertexAttributeColor);
    EXPECT_EQ(color.format, kVertexFormatUNorm8);
    EXPECT_EQ(color.dimension, 4);
    EXPECT_EQ(color.stream, 1);
    // Reads the array itself, because get_Item refuses positions at or past the size of 2.
    for (int32_t i = 2; i < 4; ++i)
        EXPECT_EQ(roomy->_items[i].attribute, 0) << "surplus element " << i;

    // An empty list gets an array of exactly the attribute count.
    auto* empty = rt::New<DescriptorList>();
    fill(self.Managed(), reinterpret_cast<ScriptingObjectPtr>(empty));
    ASSERT_EQ(empty->_size, 2);
    // The array is made to fit, not with the spare room that adding elements one at a time would
    // leave.
    EXPECT_EQ(empty->_items.Length(), 2);
    EXPECT_EQ(empty->get_Item(0).attribute, kVertexAttributePosition);
    EXPECT_EQ(empty->get_Item(0).dimension, 3);
}

// Two frames build one shape, which is then looked up, read back, used to provoke refusals, and
// cleared. Each check depends on what the calls before it added.
TEST_F(MeshTest, ScriptsAddQueryAndClearBlendShapes)
{
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    mesh.SetVertexBufferParams(2, layout, 1, nullptr);
    // Makes a managed array holding the given vectors and returns it in the form the internal
    // calls take.
    auto vectors = [](std::initializer_list<ManagedVector3> values) {
        auto array = rt::Array<ManagedVector3>::New(static_cast<int64_t>(values.size()));
        std::copy(values.begin(), values.end(), array.begin());
        return reinterpret_cast<ScriptingArrayPtr>(array.get());
    };
    using Add = void (*)(ScriptingObjectPtr, ScriptingStringPtr, float, ScriptingArrayPtr, ScriptingArrayPtr, ScriptingArrayPtr);
    // One delta for each of the two vertices. The other two arrays may be null when a frame does
    // not have them.
    Call<Add>("AddBlendShapeFrame")(self.Managed(), ScriptingStringNew("smile"), 50.0f, vectors({{0, 1, 0}, {0, 0, 0}}), nullptr, nullptr);
    // The same name with a higher weight adds a second frame to the shape instead of making a
    // second shape, so the index stays 0 and the frame count becomes 2.
    Call<Add>("AddBlendShapeFrame")(self.Managed(), ScriptingStringNew("smile"), 100.0f, vectors({{0, 2, 0}, {1, 0, 0}}), nullptr, nullptr);

    auto index = Call<int32_t (*)(ScriptingObjectPtr, ScriptingStringPtr)>("GetBlendShapeIndex");
    EXPECT_EQ(index(self.Managed(), ScriptingStringNew("smile")), 0);
    EXPECT_EQ(index(self.Managed(), ScriptingStringNew("Smile")), -1) << "names compare case-sensitively";
    EXPECT_EQ(ScriptingStringToCoreString(Call<ScriptingStringPtr (*)(ScriptingObjectPtr, int32_t)>("GetBlendShapeName")(self.Managed(), 0)),
              "smile");
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr, int32_t)>("GetBlendShapeFrameCount")(self.Managed(), 0), 2);
    // Frame 1 is the second one added, with weight 100; frame 0 has 50.
    EXPECT_EQ(Call<float (*)(ScriptingObjectPtr, int32_t, int32_t)>("GetBlendShapeFrameWeight")(self.Managed(), 0, 1), 100.0f);

    // Filled with 9 beforehand, so that an element the call leaves alone cannot pass for a delta.
    auto read = vectors({{9, 9, 9}, {9, 9, 9}});
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, ScriptingArrayPtr, ScriptingArrayPtr, ScriptingArrayPtr)>("GetBlendShapeFrameVertices")(
        self.Managed(), 0, 1, read, nullptr, nullptr);
    const auto* deltas = static_cast<const ManagedVector3*>(ScriptingArrayElementPtr(read, sizeof(ManagedVector3), 0));
    // Frame 1 moves vertex 0 by (0, 2, 0) and vertex 1 by (1, 0, 0). Frame 0 would give 1 and 0 in
    // these two places, so the values also prove that the right frame was read.
    EXPECT_EQ(deltas[0].y, 2.0f);
    EXPECT_EQ(deltas[1].x, 1.0f);

    // Refusals come back as managed exceptions.
    EXPECT_THROW(index(self.Managed(), nullptr), rt::ManagedThrow);
    // There is one shape, number 0, so 1 is the first number out of range.
    EXPECT_THROW(Call<ScriptingStringPtr (*)(ScriptingObjectPtr, int32_t)>("GetBlendShapeName")(self.Managed(), 1), rt::ManagedThrow);
    EXPECT_THROW(Call<Add>("AddBlendShapeFrame")(self.Managed(), ScriptingStringNew("frown"), 1.0f, vectors({{0, 0, 0}}), nullptr, nullptr),
                 rt::ManagedThrow)
        << "one delta for two vertices";

    Call<void (*)(ScriptingObjectPtr)>("ClearBlendShapes")(self.Managed());
    // A name that is not found gives -1, not an exception, unlike the null name above.
    EXPECT_EQ(index(self.Managed(), ScriptingStringNew("smile")), -1);
}

// Calls whose managed side passes an array are handed the array itself: its
// elements, not its header, are what they copy from or fill.
TEST_F(MeshTest, ArrayTakingCallsUseTheArraysElements)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    // Makes room for six 16-bit indices, 12 bytes, before any are written; the data call below
    // fills existing room.
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t)>("SetIndexBufferParams")(self.Managed(), 6, kIndexFormatUInt16);

    auto indices = rt::Array<uint16_t>::New(7);
    // The leading 9 must not reach the mesh: the call starts at element 1 and takes six.
    const uint16_t values[] = {9, 0, 2, 1, 0, 3, 2};
    std::copy(std::begin(values), std::end(values), indices.begin());
    const auto setIndexData =
        Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>("InternalSetIndexBufferDataFromArray");
    // The numbers are source start 1, destination start 0, count 6, element size 2 and no flags.
    // Treating the array object's address as the data would copy header bytes as indices.
    EXPECT_NO_THROW(setIndexData(self.Managed(), reinterpret_cast<ScriptingArrayPtr>(indices.get()), 1, 0, 6, 2, 0));
    // Looks at the raw buffer, so no conversion on reading can hide misplaced bytes.
    const dynamic_array<uint8_t>& stored = mesh.GetSharedMeshData().m_IndexBuffer;
    ASSERT_EQ(stored.size(), 12u);
    std::vector<uint16_t> read(6);
    std::memcpy(read.data(), stored.data(), 12);
    EXPECT_EQ(read, std::vector<uint16_t>(values + 1, values + 7));

    // Two triangles side by side, indices 0 to 2 and 3 to 5, together covering the six just
    // stored.
    SubMeshDescriptor described[2];
    described[0].indexStart = 0;
    described[0].indexCount = 3;
    described[1].indexStart = 3;
    described[1].indexCount = 3;
    // A plain byte array stands for the managed descriptor array. Start and count are still given
    // in descriptors, 0 and 2, and not in bytes.
    auto descriptors = rt::Array<uint8_t>::New(sizeof(described));
    std::memcpy(&*descriptors.begin(), described, sizeof(described));
    const auto setSubMeshes = Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, int32_t, int32_t)>("SetAllSubMeshesAtOnceFromArray");
    EXPECT_NO_THROW(setSubMeshes(self.Managed(), reinterpret_cast<ScriptingArrayPtr>(descriptors.get()), 0, 2, 0));
    ASSERT_EQ(mesh.GetSubMeshCount(), 2u);
    // Three indices of two bytes come before the second sub-mesh, so an indexStart of 3 becomes
    // byte 6.
    EXPECT_EQ(mesh.GetSubMesh(1).firstByte, 6u);
    EXPECT_EQ(mesh.GetSubMesh(1).indexCount, 3u);
    EXPECT_EQ(mesh.GetSubMesh(1).topology, kPrimitiveTriangles);

    // Bind poses and four-bone skin records, each array's length giving the count.
    Matrix4x4f poses[2];
    poses[0].SetIdentity();
    poses[1].SetIdentity();
    // Sets the second pose apart from the identity, so that repeating the first pose would be
    // noticed. It is the float that ManagedMatrix calls m03.
    poses[1].m_Data[12] = 5.0f;
    auto poseBytes = rt::Array<ManagedMatrix>::New(2);
    std::memcpy(&*poseBytes.begin(), poses, sizeof(poses));
    Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("set_bindposes")(self.Managed(), reinterpret_cast<ScriptingArrayPtr>(poseBytes.get()));
    // The call gets no count of its own; two matrices in the array must give two poses.
    ASSERT_EQ(mesh.GetBindposes().size(), 2u);
    EXPECT_EQ(mesh.GetBindposes()[1].m_Data[12], 5.0f);
    auto posesRead = rt::Array<ManagedMatrix>::New(2);
    Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("GetBindposesNonAllocImpl")(self.Managed(),
                                                                                     reinterpret_cast<ScriptingArrayPtr>(posesRead.get()));
    // A byte comparison of both matrices, which would also catch a row and column mix-up on the
    // way back.
    EXPECT_EQ(std::memcmp(&*posesRead.begin(), poses, sizeof(poses)), 0);

    // Vertex 1 is shared evenly by bones 0 and 1. The other vertices follow a single bone, so
    // vertex 1 is the one that shows whether the second influence is kept.
    const BoneWeights4 skin[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    auto skinBytes = rt::Array<ManagedBoneWeight>::New(4);
    std::memcpy(&*skinBytes.begin(), skin, sizeof(skin));
    EXPECT_TRUE(Call<bool (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("SetBoneWeightsImpl")(self.Managed(),
                                                                                          reinterpret_cast<ScriptingArrayPtr>(skinBytes.get())));
    ASSERT_TRUE(mesh.GetSharedMeshData().HasBoneWeights());
    uint64_t size = 0;
    const auto* storedSkin = static_cast<const BoneWeights4*>(mesh.GetWritableSharedMeshData().GetBoneWeights(kFourBones, size));
    // GetBoneWeights reports a size in bytes: four records of 32 bytes are 128. It is checked
    // before the records are read through the pointer.
    ASSERT_EQ(size, sizeof(skin));
    EXPECT_EQ(storedSkin[1].boneIndex[1], 1);
    EXPECT_EQ(storedSkin[1].weight[1], 0.5f);
}

// The runtime gives no array when the element class is missing: the allocating reads give null and copy nothing.
TEST_F(MeshTest, AllocatingReadsGiveNullWithoutTheElementClass)
{
    // The mesh gets real positions and indices first, so each read below has something to return
    // and a null result can only come from the missing class.
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    mesh.SetVertexBufferParams(4, layout, 1, nullptr);
    // New managed arrays are zeroed, so the triangle is 0, 0, 0, which is valid for four vertices.
    auto triangle = rt::Array<uint32_t>::New(3);
    using SetIndices = void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, bool, int32_t);
    Call<SetIndices>("SetIndicesImpl")(self.Managed(), 0, kPrimitiveTriangles, 1, reinterpret_cast<ScriptingArrayPtr>(triangle.get()), 0, 3, false, 0);

    // The class tables are shared by the whole process. References are taken so that the
    // assignments below change the tables themselves, and copies are kept to put them back.
    CoreScriptingClasses& core = *GetCoreScriptingClasses();
    const CoreScriptingClasses keptCore = core;
    ScriptingClassPtr& intClass = GetMonoManagerCommonClasses().int32;
    ScriptingClassPtr const keptInt = intClass;
    core.vector3 = nullptr;
    core.vertexAttributeDescriptor = nullptr;
    intClass = nullptr;
    // The calls run while this table is being built, so the classes have to be cleared before it
    // and may be put back right after it.
    const struct
    {
        const char* name;
        ScriptingArrayPtr array;
    } cases[] = {
        {"GetTrianglesImpl", Call<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, bool)>("GetTrianglesImpl")(self.Managed(), 0, false)},
        {"GetIndicesImpl", Call<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, bool)>("GetIndicesImpl")(self.Managed(), 0, false)},
        {"GetAllocArrayFromChannelImpl", Call<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t)>("GetAllocArrayFromChannelImpl")(
                                             self.Managed(), kVertexAttributePosition, kVertexFormatFloat, 3)},
        {"GetVertexAttributesAlloc", Call<ScriptingArrayPtr (*)(ScriptingObjectPtr)>("GetVertexAttributesAlloc")(self.Managed())},
    };
    // Put back before any expectation is checked, so that neither a failure here nor a later test
    // meets the cleared classes.
    intClass = keptInt;
    core = keptCore;
    for (const auto& c : cases)
        EXPECT_EQ(c.array, nullptr) << c.name;
}

namespace
{
// The class of the managed exception `call` raised, with the parameter an
// argument exception names after a colon; "" when it raised none.
template<typename Body>
std::string RaisedClass(Body call)
{
    // Other exceptions are not caught and fail the test, so a refusal counts only if it comes as a
    // managed exception.
    try
    {
        call();
    }
    catch (const rt::ManagedThrow& thrown)
    {
        // The class is read from the thrown object, so the result is its actual type, not a base
        // class.
        std::string raised = ScriptingClassGetName(ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(thrown.Get())));
        // The colon is added for argument exceptions alone. An ArgumentNullException for
        // attributes gives "ArgumentNullException:attributes", one with no parameter named ends in
        // the bare colon, and a NullReferenceException has no colon at all.
        if (auto* argument = dynamic_cast<System::ArgumentException*>(thrown.Get()))
            raised += std::string(":") + ScriptingStringToCoreString(argument->_paramName).c_str();
        return raised;
    }
    return "";
}
} // namespace

// A script's mesh that was destroyed is refused before anything else is looked at,
// also by calls that would do nothing for the arguments given.
TEST_F(MeshTest, DestroyedMeshesAreRefusedWhateverTheArguments)
{
    // The wrapper lives on while its cached native pointer is cleared, which is how a destroyed
    // mesh looks to a script.
    Wrapper destroyed(NewMesh());
    SetCachedPtrOnScriptingWrapper(destroyed.Managed(), nullptr);
    // Has no room for any attribute, so a call that looked at the array first could return early
    // without noticing the missing mesh.
    auto noAttributes = rt::Array<ManagedDescriptor>::New(0);
    const struct
    {
        const char* name;
        // Each call is kept as a function, so that RaisedClass can run it inside its own try
        // block.
        std::function<void()> call;
    } cases[] = {
        {"GetVertexAttributesArray with an empty array",
         [&] {
             Call<int32_t (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("GetVertexAttributesArray")(
                 destroyed.Managed(), reinterpret_cast<ScriptingArrayPtr>(noAttributes.get()));
         }},
        {"InternalSetVertexBufferData of no elements",
         [&] {
             // No elements and no data, with an element size of 12. There would be nothing to
             // copy, yet the mesh has to be checked first.
             Call<void (*)(ScriptingObjectPtr, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("InternalSetVertexBufferData")(
                 destroyed.Managed(), 0, nullptr, 0, 0, 0, 12, 0);
         }},
        {"InternalSetVertexBufferDataFromArray of no elements",
         [&] {
             // The array is null as well. The expected NullReferenceException shows that the mesh
             // is checked ahead of the array.
             Call<void (*)(ScriptingObjectPtr, int32_t, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "InternalSetVertexBufferDataFromArray")(destroyed.Managed(), 0, nullptr, 0, 0, 0, 12, 0);
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedClass(c.call), "NullReferenceException") << c.name;
}

// The mesh is valid and has an attribute to report, so the refusal can come only from the null
// destination. It must name the parameter as the script knows it.
TEST_F(MeshTest, AttributeReadsIntoNoArrayOrListAreRefused)
{
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);
    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}};
    mesh.SetVertexBufferParams(3, layout, 1, nullptr);
    const struct
    {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"GetVertexAttributesArray",
         [&] { Call<int32_t (*)(ScriptingObjectPtr, ScriptingArrayPtr)>("GetVertexAttributesArray")(self.Managed(), nullptr); }},
        {"GetVertexAttributesList",
         [&] { Call<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("GetVertexAttributesList")(self.Managed(), nullptr); }},
    };
    // The expected text holds both the class and the parameter name, in the form RaisedClass gives
    // them.
    for (const auto& c : cases)
        EXPECT_EQ(RaisedClass(c.call), "ArgumentNullException:attributes") << c.name;
}

// A script hands an array with a start and a count of its own: a range the
// array does not hold, counted in the bytes its own elements take, is refused
// as out of range before any element is read, and the mesh keeps its data.
TEST_F(MeshTest, ArrayRangesTheArrayDoesNotHoldAreRefused)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    // Gives the mesh six 16-bit indices of room. The bytes are then written straight into the
    // buffer, so the state to compare with does not depend on the calls being tested.
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t)>("SetIndexBufferParams")(self.Managed(), 6, kIndexFormatUInt16);
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    std::memcpy(mesh.GetWritableSharedMeshData().m_IndexBuffer.data(), quad, sizeof(quad));
    mesh.SetSubMeshCount(1, false);
    // The index bytes and positions are copied before the first refused call, and each row is
    // compared with these copies.
    const std::vector<uint8_t> indexBytes(mesh.GetSharedMeshData().m_IndexBuffer.begin(), mesh.GetSharedMeshData().m_IndexBuffer.end());
    std::vector<float> positions(12);
    mesh.GetVerticesFloat3(positions.data());
    // Taken from the mesh, so the element size handed over is the one stream 0 really uses.
    const uint32_t stride = mesh.GetVertexData().GetStream(0).stride;

    // The sources are small on purpose: 2 vectors are 24 bytes, 4 bytes make no more than one
    // four-byte colour, and 3 indices are 6 bytes. A four-float value needs 16 bytes and so does
    // not fit in the byte array, though a count of 1 is below its length of 4.
    auto vectors = rt::Array<ManagedVector3>::New(2);
    auto bytes = rt::Array<uint8_t>::New(4);
    auto indices = rt::Array<uint16_t>::New(3);
    auto descriptor = rt::Array<uint8_t>::New(sizeof(SubMeshDescriptor));
    SubMeshDescriptor whole;
    whole.indexStart = 0;
    whole.indexCount = 6;
    std::memcpy(&*descriptor.begin(), &whole, sizeof(whole));
    const auto array = [](auto& managed) { return reinterpret_cast<ScriptingArrayPtr>(managed.get()); };
    // Returns the call instead of making it. The arguments are captured by value because they are
    // gone once this helper returns; the wrapper is captured by reference, so that it is not
    // copied into the function.
    const auto vertexData = [&](ScriptingArrayPtr data, int32_t start, int32_t count, int32_t elementSize) {
        return [=, &self] {
            Call<void (*)(ScriptingObjectPtr, int32_t, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                "InternalSetVertexBufferDataFromArray")(self.Managed(), 0, data, start, 0, count, elementSize, 0);
        };
    };
    // The element size is fixed at 2 and the destination start at 0, so the source start and count
    // decide the outcome.
    const auto indexData = [&](ScriptingArrayPtr data, int32_t start, int32_t count) {
        return [=, &self] {
            Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>("InternalSetIndexBufferDataFromArray")(
                self.Managed(), data, start, 0, count, 2, 0);
        };
    };
    // Start and count are in descriptors, while the array handed in is made of bytes. The check
    // has to multiply by the descriptor's size before comparing.
    const auto subMeshes = [&](ScriptingArrayPtr data, int32_t start, int32_t count) {
        return [=, &self] {
            Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, int32_t, int32_t)>("SetAllSubMeshesAtOnceFromArray")(self.Managed(), data,
                                                                                                                             start, count, 0);
        };
    };
    // Hands over the array's true length, so a refusal has to come from the start and count or
    // from the size of the elements, not from a false length.
    const auto channel = [&](int32_t attribute, int32_t format, int32_t dimension, ScriptingArrayPtr data, int32_t start, int32_t count) {
        return [=, &self] {
            Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t)>("SetArrayForChannelImpl")(
                self.Managed(), attribute, format, dimension, data, int32_t(ScriptingArrayLength(data)), start, count, 0);
        };
    };
    // The format says how wide the elements are to be read. Three 32-bit indices need 12 bytes,
    // but an array of three 16-bit elements holds 6, so matching element counts alone are not
    // enough.
    const auto setIndices = [&](int32_t format, ScriptingArrayPtr data, int32_t start, int32_t count) {
        return [=, &self] {
            Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t, bool, int32_t)>("SetIndicesImpl")(
                self.Managed(), 0, kPrimitiveTriangles, format, data, start, count, true, 0);
        };
    };
    const struct
    {
        // The rows cover, for several kinds of data, ranges that run past the end, negative starts
        // or counts, and elements wider than the array's own. One row passes no array at all and
        // expects the same exception.
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"channel: positions past the end", channel(kVertexAttributePosition, kVertexFormatFloat, 3, array(vectors), 1, 2)},
        {"channel: four-float texture coordinates from bytes", channel(kVertexAttributeTexCoord0, kVertexFormatFloat, 4, array(bytes), 0, 1)},
        {"channel: float colours from bytes", channel(kVertexAttributeColor, kVertexFormatFloat, 4, array(bytes), 0, 1)},
        {"channel: negative count", channel(kVertexAttributeNormal, kVertexFormatFloat, 3, array(vectors), 0, -1)},
        {"triangles: 32-bit from 16-bit elements", setIndices(kIndexFormatUInt32, array(indices), 0, 3)},
        {"triangles: past the end", setIndices(kIndexFormatUInt16, array(indices), 3, 3)},
        {"triangles: negative count", setIndices(kIndexFormatUInt16, array(indices), 0, -3)},
        {"vertices: one element past the end", vertexData(array(vectors), 1, 2, int32_t(stride))},
        {"vertices: elements larger than the array's", vertexData(array(bytes), 0, 1, int32_t(stride))},
        {"vertices: negative start", vertexData(array(vectors), -1, 1, int32_t(stride))},
        {"vertices: no array", vertexData(nullptr, 0, 1, int32_t(stride))},
        {"indices: one element past the end", indexData(array(indices), 1, 3)},
        {"indices: negative start", indexData(array(indices), -2, 2)},
        {"sub-meshes: two descriptors from one", subMeshes(array(descriptor), 0, 2)},
        {"sub-meshes: start past the end", subMeshes(array(descriptor), 1, 1)},
        {"sub-meshes: negative count", subMeshes(array(descriptor), 0, -1)},
        {"sub-meshes: negative start", subMeshes(array(descriptor), -1, 1)},
    };
    for (const auto& c : cases)
    {
        // The bare colon says that this is an argument exception which names no parameter.
        EXPECT_EQ(RaisedClass(c.call), "ArgumentOutOfRangeException:") << c.name;
        // Checked after each row rather than at the end, so that a row which changed something is
        // the one reported.
        std::vector<float> read(12);
        mesh.GetVerticesFloat3(read.data());
        EXPECT_EQ(read, positions) << c.name;
        EXPECT_TRUE(std::equal(indexBytes.begin(), indexBytes.end(), mesh.GetSharedMeshData().m_IndexBuffer.begin())) << c.name;
        ASSERT_EQ(mesh.GetSubMeshCount(), 1u) << c.name;
    }

    // The last elements, and no elements from the end, still fit.
    EXPECT_EQ(RaisedClass(channel(kVertexAttributeColor, kVertexFormatUNorm8, 4, array(bytes), 0, 0)), "");
    // Element 1 of two vectors covers bytes 12 to 23 of 24, right up to the end.
    EXPECT_EQ(RaisedClass(vertexData(array(vectors), 1, 1, 12)), "");
    // Three 16-bit indices use up the whole array of 6 bytes.
    EXPECT_EQ(RaisedClass(indexData(array(indices), 0, 3)), "");
    EXPECT_EQ(RaisedClass(subMeshes(array(descriptor), 0, 1)), "");
    // A start equal to the length is allowed when the count is 0. It describes no sub-meshes, so
    // the mesh is left with none, as the last line checks.
    EXPECT_EQ(RaisedClass(subMeshes(array(descriptor), 1, 0)), "");
    EXPECT_EQ(mesh.GetSubMeshCount(), 0u);
}

// The calls that fill a script's array write what the mesh holds: an array
// shorter than that is refused before anything is written, and so is a
// sub-mesh the mesh does not have.
TEST_F(MeshTest, ArraysShorterThanWhatACallWritesAreRefused)
{
    FillSystemClasses(GetMonoManagerCommonClasses());
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    const BoneWeights4 skin[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    // The mesh needs skin and bind poses, or the two reads of those records would have nothing to
    // write and could accept a short array.
    ASSERT_TRUE(mesh.SetBoneWeights4(skin, 4));
    Matrix4x4f poses[2];
    poses[0].SetIdentity();
    poses[1].SetIdentity();
    mesh.SetBindposes(poses, 2);

    using Fill = void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t, bool);
    // Builds the call for later, with the name of the internal call as a parameter, because the
    // index and triangle reads of both widths share one signature.
    const auto indices = [&](const char* name, ScriptingArrayPtr array, int32_t subMesh) {
        return [=, &self] { Call<Fill>(name)(self.Managed(), array, subMesh, false); };
    };
    // The same for the reads that take an array and nothing else.
    const auto records = [&](const char* name, ScriptingArrayPtr array) {
        return [=, &self] { Call<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>(name)(self.Managed(), array); };
    };
    // Takes the array by value, so that one made inside the table can be passed directly.
    const auto array = [](auto managed) { return reinterpret_cast<ScriptingArrayPtr>(managed.get()); };
    // The quad has six indices and, as it is a triangle list, six triangle indices too. Five
    // elements are one short, the smallest shortage possible.
    auto fiveInts = rt::Array<int32_t>::New(5);
    auto fiveShorts = rt::Array<uint16_t>::New(5);
    auto sixInts = rt::Array<int32_t>::New(6);
    // -1 is not an index the mesh could write, so any write would show, even one made before the
    // refusal.
    std::fill(fiveInts.begin(), fiveInts.begin() + 5, -1);
    const struct
    {
        const char* name;
        std::function<void()> call;
        // Two kinds of refusal are told apart: an argument exception for the array and an
        // IndexOutOfRangeException for the sub-mesh. The sub-mesh rows pass an array of six, so
        // that its size is no reason to refuse.
        const char* raised;
    } cases[] = {
        {"indices into five ints", indices("GetIndicesNonAllocImpl", array(fiveInts), 0), "ArgumentOutOfRangeException:"},
        {"16-bit indices into five shorts", indices("GetIndicesNonAllocImpl16", array(fiveShorts), 0), "ArgumentOutOfRangeException:"},
        {"indices into no array", indices("GetIndicesNonAllocImpl", nullptr, 0), "ArgumentOutOfRangeException:"},
        {"indices of a sub-mesh past the last", indices("GetIndicesNonAllocImpl", array(sixInts), 1), "IndexOutOfRangeException"},
        {"indices of sub-mesh -1", indices("GetIndicesNonAllocImpl16", array(sixInts), -1), "IndexOutOfRangeException"},
        {"triangles into five ints", indices("GetTrianglesNonAllocImpl", array(fiveInts), 0), "ArgumentOutOfRangeException:"},
        {"16-bit triangles into five shorts", indices("GetTrianglesNonAllocImpl16", array(fiveShorts), 0), "ArgumentOutOfRangeException:"},
        {"positions into three vectors",
         [&] {
             // Three vectors for the quad's four vertices, again one element short.
             Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr)>("GetArrayFromChannelImpl")(
                 self.Managed(), kVertexAttributePosition, kVertexFormatFloat, 3, array(rt::Array<ManagedVector3>::New(3)));
         },
         "ArgumentOutOfRangeException:"},
        {"four-bone records into three", records("GetBoneWeightsNonAllocImpl", array(rt::Array<ManagedBoneWeight>::New(3))),
         "ArgumentOutOfRangeException:"},
        {"bind poses into one matrix", records("GetBindposesNonAllocImpl", array(rt::Array<ManagedMatrix>::New(1))), "ArgumentOutOfRangeException:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedClass(c.call), c.raised) << c.name;
    // Also proves that the first five indices were not written before the sixth failed to fit.
    EXPECT_EQ(std::vector<int32_t>(fiveInts.begin(), fiveInts.begin() + 5), std::vector<int32_t>(5, -1)) << "nothing written";

    // An array of exactly the size is filled.
    EXPECT_EQ(RaisedClass(indices("GetTrianglesNonAllocImpl", array(sixInts), 0)), "");
    // Six elements for six indices, so the size check must refuse a shorter array but not an equal
    // one.
    EXPECT_EQ(std::vector<int32_t>(sixInts.begin(), sixInts.begin() + 6), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
}

// Channel values from a script's native array come as an address with a start
// and a count: a negative one names no values and changes nothing.
TEST_F(MeshTest, ChannelValuesFromANativeArrayWithANegativeRangeAreRefused)
{
    // The quad's four vertices make an unwanted change of the vertex count visible.
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    const float values[16] = {};
    // The position channel decides the number of vertices and the texture coordinate does not, so
    // both are tried.
    for (const auto& [channel, dimension] : {std::pair{kVertexAttributePosition, 3}, std::pair{kVertexAttributeTexCoord0, 2}})
    {
        // A negative count, a negative start, and a start so large that INT32_MAX + 4 does not fit
        // in 32 bits. A sum taken in 32 bits could wrap to a negative number and seem to lie
        // within the length of 4.
        for (const auto& [start, count] : {std::pair{0, -1}, std::pair{-1, 4}, std::pair{INT32_MAX, 4}})
        {
            EXPECT_EQ(RaisedClass([&] {
                          Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t)>(
                              "SetNativeArrayForChannelImpl")(self.Managed(), channel, kVertexFormatFloat, dimension, values, 4, start, count, 0);
                      }),
                      "ArgumentOutOfRangeException:")
                << channel << ": " << start << ", " << count;
            // Setting positions can change the vertex count, so this shows that the refusal came
            // first.
            EXPECT_EQ(mesh.GetVertexCount(), 4u);
        }
    }
}

// Vertex and index bytes from a script's native array: a negative source start
// would read before the array, and is refused with the mesh unchanged.
TEST_F(MeshTest, RawDataFromBeforeANativeArrayIsRefused)
{
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t)>("SetIndexBufferParams")(self.Managed(), 6, kIndexFormatUInt16);
    // 5 in each float, so a single vertex copied into the mesh would stand out in the comparison
    // below.
    const float positions[12] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    const uint16_t indices[6] = {};
    std::vector<float> before(12);
    mesh.GetVerticesFloat3(before.data());
    const struct
    {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"vertex data",
         [&] {
             // Source start -1 with an element size of 12 would begin 12 bytes before the array.
             // The destination start of 0 and the count of 1 are both fine, which leaves the start
             // as the reason for the refusal.
             Call<void (*)(ScriptingObjectPtr, int32_t, const void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("InternalSetVertexBufferData")(
                 self.Managed(), 0, positions, -1, 0, 1, 12, 0);
         }},
        {"index data",
         [&] {
             // Start -2 at 2 bytes an element would begin 4 bytes before the array. Validation of
             // the index values is switched off, so it cannot be what refuses the call.
             Call<void (*)(ScriptingObjectPtr, const void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("InternalSetIndexBufferData")(
                 self.Managed(), indices, -2, 0, 3, 2, kMeshUpdateDontValidateIndices);
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RaisedClass(c.call), "ArgumentOutOfRangeException:") << c.name;
    std::vector<float> after(12);
    mesh.GetVerticesFloat3(after.data());
    // Comparing all twelve floats shows that the vertex call copied nothing.
    EXPECT_EQ(after, before);
}

// A script may reach the channel calls by reflection with any number for the
// channel: one outside the channels reads as a missing channel (zeros), sets
// nothing, and is reported under a name of its own.
TEST_F(MeshTest, ChannelsOutsideTheChannelsReadAsMissingAndSetNothing)
{
    FillSystemClasses(GetMonoManagerCommonClasses());
    Mesh& mesh = NewMesh();
    MakeQuad(mesh);
    Wrapper self(mesh);
    CoreScriptingClasses& core = *GetCoreScriptingClasses();
    // The vector class is kept and replaced by the one described in this test, so the allocating
    // read has a 12-byte element class to build its array from. It is put back at the end, as the
    // table is shared with other tests.
    const ScriptingClassPtr keptVector3 = core.vector3;
    core.vector3 = ManagedVector3::StaticClass();
    using Alloc = ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t);
    using Fill = void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingArrayPtr);
    using SetNative = void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t);
    // Four vertices of four floats, none of them zero, so that values stored by mistake would be
    // seen.
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Negative numbers, the first number past the channels, one well beyond it, and the lowest
    // int. Using any of them as an array index or a shift count would be undefined, so the range
    // check has to come first.
    for (const int32_t channel : {-1, -4, int32_t(kVertexAttributeCount), 99, INT32_MIN})
    {
        ScriptingArrayPtr read = Call<Alloc>("GetAllocArrayFromChannelImpl")(self.Managed(), channel, kVertexFormatFloat, 3);
        ASSERT_NE(read, nullptr) << channel;
        // A missing channel still has one element for each of the four vertices; it is the values
        // that are zero, not the length.
        ASSERT_EQ(ScriptingArrayLength(read), 4u) << channel;
        const float* got = static_cast<const float*>(ScriptingArrayElementPtr(read, 12, 0));
        EXPECT_EQ(std::vector<float>(got, got + 12), std::vector<float>(12, 0.0f)) << channel;

        auto filled = rt::Array<ManagedVector3>::New(4);
        // Filled with 7 first, so the zeros expected below must have been written by the call and
        // are not left over from a new array.
        for (ManagedVector3& v : filled)
            v = {7, 7, 7};
        Call<Fill>("GetArrayFromChannelImpl")(self.Managed(), channel, kVertexFormatFloat, 3, reinterpret_cast<ScriptingArrayPtr>(filled.get()));
        for (const ManagedVector3& v : filled)
            EXPECT_EQ(v.x + v.y + v.z, 0.0f) << channel;

        // The mask is read just before the call, so an attribute added under any channel would
        // change it.
        const uint32_t mask = mesh.GetVertexData().GetChannelMask();
        Call<SetNative>("SetNativeArrayForChannelImpl")(self.Managed(), channel, kVertexFormatFloat, 4, values, 4, 0, 4, 0);
        EXPECT_EQ(mesh.GetVertexData().GetChannelMask(), mask) << channel;

        LogCapture log;
        // The number itself takes the place of an attribute name in the message. The name between
        // the quotes is empty, as the mesh was given none.
        Call<void (*)(ScriptingObjectPtr, int32_t)>("PrintErrorCantAccessChannel")(self.Managed(), channel);
        ASSERT_EQ(log.entries().size(), 1u) << channel;
        EXPECT_EQ(log.entries()[0].message,
                  "Not allowed to access attribute " + std::to_string(channel) +
                      " on mesh '' (isReadable is false; Read/Write must be enabled in import settings)");
    }
    // Later tests use the same table and need the original class in it.
    core.vector3 = keptVector3;
}
