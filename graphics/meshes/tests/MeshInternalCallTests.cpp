// The managed Mesh reaches the native mesh through its internal calls.

#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "sdk/runtime/InternalCalls.h"

namespace
{
template<typename Function>
Function Call(const char* name)
{
    const void* function = rt::FindInternalCall((std::string("ZerozaEngine.Mesh::") + name).c_str());
    EXPECT_NE(function, nullptr) << name;
    return reinterpret_cast<Function>(function);
}

// A managed wrapper standing for a script's Mesh object.
struct Wrapper
{
    alignas(8) uint8_t bytes[kScriptingObjectHeaderSize + sizeof(void*)] = {};
    explicit Wrapper(Mesh& mesh) { SetCachedPtrOnScriptingWrapper(Managed(), &mesh); }
    ScriptingObjectPtr Managed() { return reinterpret_cast<ScriptingObjectPtr>(bytes); }
};
} // namespace

TEST_F(MeshTest, ScriptsLayOutWriteAndReadThroughInternalCalls)
{
    Mesh& mesh = NewMesh();
    Wrapper self(mesh);

    const VertexAttributeDescriptor layout[] = {{kVertexAttributePosition, kVertexFormatFloat, 3, 0}, {kVertexAttributeTexCoord0, kVertexFormatFloat16, 2, 1}};
    Call<void (*)(ScriptingObjectPtr, int32_t, const VertexAttributeDescriptor*, int32_t)>("SetVertexBufferParamsFromPtr")(self.Managed(), 4, layout, 2);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr, int32_t)>("GetVertexBufferStride")(self.Managed(), 1), 4);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetVertexAttributeCountImpl")(self.Managed()), 2);

    // Positions from the fourth element of the caller's array on.
    const float positions[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    Call<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, const void*, int32_t, int32_t, int32_t, int32_t)>("SetNativeArrayForChannelImpl")(
        self.Managed(), kVertexAttributePosition, kVertexFormatFloat, 3, positions, 7, 3, 4, 0);
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE((Call<bool (*)(ScriptingObjectPtr, const void*, int32_t, int32_t, int32_t, int32_t, int32_t)>("SetIndicesImpl")(
        self.Managed(), quad, 6, 0, kPrimitiveTriangles, kIndexSource16Bit, 0)));
    uint32_t indices[6] = {};
    Call<void (*)(ScriptingObjectPtr, uint32_t*, int32_t, bool)>("GetIndicesNonAllocImpl")(self.Managed(), indices, 0, false);
    EXPECT_EQ(std::vector<uint32_t>(indices, indices + 6), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    std::vector<float> read(12);
    mesh.GetVerticesFloat3(read.data());
    EXPECT_EQ(read, std::vector<float>(positions + 9, positions + 21));
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("get_vertexBufferCount")(self.Managed()), 2);

    // Skin through the variable-count call, read back as four-bone records.
    const uint8_t perVertex[] = {1, 2, 1, 1};
    const BoneWeight1 weights[] = {{1, 0}, {0.75f, 1}, {0.25f, 2}, {1, 3}, {1, 4}};
    ASSERT_TRUE((Call<bool (*)(ScriptingObjectPtr, const uint8_t*, int32_t, const BoneWeight1*, int32_t)>("InternalSetBoneWeights")(
        self.Managed(), perVertex, 4, weights, 5)));
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetAllBoneWeightsArraySize")(self.Managed()), 5);
    BoneWeights4 records[4] = {};
    Call<void (*)(ScriptingObjectPtr, BoneWeights4*)>("GetBoneWeightsNonAllocImpl")(self.Managed(), records);
    EXPECT_EQ(records[1].boneIndex[1], 2);
    EXPECT_FLOAT_EQ(records[1].weight[0], 0.75f);

    Call<void (*)(ScriptingObjectPtr, bool)>("ClearImpl")(self.Managed(), false);
    EXPECT_EQ(mesh.GetVertexCount(), 0u);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("GetTotalIndexCount")(self.Managed()), 0);
}
