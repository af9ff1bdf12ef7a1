/*
 * Checks GPU skinning from the choice of a kernel to the upload of its matrices. The dispatch
 * tests go through a stub device into a shader that records each call as text, so both the
 * bindings and their order are compared. The upload tests let a job write the data and look at
 * what the device sees when the upload reaches it. The remaining tests cover which meshes qualify
 * for compute skinning or dynamic batching, and that the builtin kernels compile.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/SanitizerSupport.h"
#include "graphics/device/GpuSkinning.h"
#include "graphics/device/GpuSkinningKernels.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/JobQueueForTest.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/shaders/FastPropertyName.h"
#include "sdk/apple/metal/vulkan/ShaderCompiler.h"

namespace
{
// Records what the dispatches ask of the builtin shaders.
class RecordingComputeShader : public BuiltinComputeShader
{
public:
    // Each setter leaves one string of the form kernel:name=value. Buffers get a # before the id,
    // so a buffer and an integer with the same number stay distinguishable.
    void SetInt(int32_t kernel, FastPropertyName name, int32_t value) override { calls.push_back(Call(kernel, name) + "=" + std::to_string(value)); }
    void SetFloat(int32_t kernel, FastPropertyName name, float value) override { calls.push_back(Call(kernel, name) + "=" + std::to_string(value)); }
    void SetBuffer(int32_t kernel, FastPropertyName name, GfxBufferID buffer) override
    {
        calls.push_back(Call(kernel, name) + "=#" + std::to_string(buffer));
    }
    void Dispatch(GfxDevice&, int32_t kernel, uint32_t x, uint32_t y, uint32_t z) override
    {
        calls.push_back("dispatch " + std::to_string(kernel) + " " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z));
    }
    static std::string Call(int32_t kernel, FastPropertyName name) { return std::to_string(kernel) + ":" + name.GetName(); }

    std::vector<std::string> calls;
};

// The loader is a plain function pointer without a context argument, so the shader it returns and
// the count of its calls have to be globals. SetUp resets both for each test.
RecordingComputeShader* s_Shader = nullptr;
int32_t s_Loads = 0;
BuiltinComputeShader* LoadRecording(const char*)
{
    ++s_Loads;
    return s_Shader;
}

class GpuSkinning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Shader = &m_Shader;
        s_Loads = 0;
        SetBuiltinComputeShaderLoader(&LoadRecording);
        // The capabilities are global and SkinningDispatch changes them, so they are saved here
        // and put back in TearDown.
        m_SavedCaps = GetGraphicsCaps();
    }
    void TearDown() override
    {
        // The registered loader hands out a pointer to m_Shader, which dies with the fixture, so
        // it is unregistered first.
        SetBuiltinComputeShaderLoader(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
    }

    RecordingComputeShader m_Shader;
    StubGfxDevice m_Device;
    GraphicsCaps m_SavedCaps;
};

TEST_F(GpuSkinning, FlagsKernelsAndGroups)
{
    // Valid flags have bit 0 set and nothing above bit 2. The values 0, 2, 4 and 6 lack bit 0,
    // while 9 and 17 carry a higher bit.
    for (int32_t flags : {1, 3, 5, 7})
        EXPECT_TRUE(IsGpuSkinningFlagsValid(flags)) << flags;
    for (int32_t flags : {0, 2, 9, 4, 6, 17})
        EXPECT_FALSE(IsGpuSkinningFlagsValid(flags)) << flags;

    struct Case
    {
        int32_t bones;
        int32_t flags;
        bool variant;
        int32_t kernel;
    };
    // The expected numbers fit 4 * row + (flags >> 1), with rows 0 to 3 for variable, 1, 2 and 4
    // bones, plus 16 for the variant. Two bones with flags 3 give 8 + 1 = 9; four bones with flags
    // 1 in the variant give 12 + 0 + 16 = 28.
    const Case cases[] = {{1, 1, false, 4}, {2, 3, false, 9}, {4, 7, false, 15}, {kVariableBonesPerVertex, 5, false, 2}, {4, 1, true, 28}, {1, 7, true, 23}};
    for (const Case& test : cases)
        EXPECT_EQ(GetSkinningKernelIndex(test.bones, test.flags, test.variant), test.kernel) << test.bones << " " << test.flags;
    // Flags 5 share the kernel of flags 1, so four flag values map to three kernels and the
    // variants follow at an offset of 3.
    const int32_t blendKernels[][3] = {{1, 0, 3}, {3, 1, 4}, {5, 0, 3}, {7, 2, 5}};
    for (const auto& [flags, kernel, variantKernel] : blendKernels)
    {
        EXPECT_EQ(GetBlendShapeKernelIndex(flags, false), kernel) << flags;
        EXPECT_EQ(GetBlendShapeKernelIndex(flags, true), variantKernel) << flags;
    }
    // The count is vertices / 64 rounded up: 65 vertices need a second group for the last one, and
    // 0 vertices need none.
    const uint32_t groups[][2] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
    for (const auto& [vertices, expected] : groups)
        EXPECT_EQ(GetSkinningThreadGroupCount(vertices), expected) << vertices;
}

TEST_F(GpuSkinning, SkinningDispatch)
{
    // Four bones with flags 3 select kernel 12 + 1 = 13, and 65 vertices take 2 groups. The 13 in
    // front of each name is that kernel, while #13 is the id of the matrix buffer.
    m_Device.SkinOnGPU({11, 12, 13, 14}, 65, 4, 3);
    EXPECT_EQ(m_Shader.calls, (std::vector<std::string>{"13:g_VertCount=65", "13:inMatrices=#13", "13:inVertices=#11", "13:inSkin=#12",
                                                        "13:outVertices=#14", "dispatch 13 2,1,1"}));
    m_Shader.calls.clear();
    // Invalid flags must stop the call before the first binding, not just before the dispatch.
    for (int32_t flags : {0, 2, 9})
        m_Device.SkinOnGPU({11, 12, 13, 14}, 65, 4, flags);
    EXPECT_TRUE(m_Shader.calls.empty());

    // This capability value switches to the variant kernels: one bone with flags 1 moves from
    // kernel 4 to 20.
    GetGraphicsCaps().computeSkinningFlags = 32;
    m_Device.SkinOnGPU({1, 2, 3, 4}, 64, 1, 1);
    EXPECT_EQ(m_Shader.calls.back(), "dispatch 20 1,1,1");
}

TEST_F(GpuSkinning, BlendShapeDispatch)
{
    m_Device.ApplyBlendShapesOnGPU(5, 6, 10, 65, 7, 0.5f);
    // Flags 7 select kernel 2. The weight reads 0.500000 because std::to_string prints six
    // decimals for a float.
    EXPECT_EQ(m_Shader.calls, (std::vector<std::string>{"2:g_FirstVert=10", "2:g_VertCount=65", "2:g_Weight=0.500000", "2:inOutMeshVertices=#5",
                                                        "2:inBlendShapeVertices=#6", "dispatch 2 2,1,1"}));
    m_Shader.calls.clear();
    // Neither a vertex count of 0 nor flags of 8 may leave a binding or a dispatch behind.
    m_Device.ApplyBlendShapesOnGPU(5, 6, 0, 0, 1, 1.0f);
    m_Device.ApplyBlendShapesOnGPU(5, 6, 0, 10, 8, 1.0f);
    EXPECT_TRUE(m_Shader.calls.empty());
}

TEST_F(GpuSkinning, MissingShaderIsLookedUpAgain)
{
    s_Shader = nullptr;
    // A failed lookup is not remembered, so both calls ask the loader. After the shader turns up,
    // the third call loads it and the fourth reuses it, which makes 3 loads. The two successful
    // calls record 6 entries each, 12 in all.
    m_Device.SkinOnGPU({}, 10, 1, 1);
    m_Device.SkinOnGPU({}, 10, 1, 1);
    EXPECT_EQ(s_Loads, 2);
    s_Shader = &m_Shader;
    m_Device.SkinOnGPU({}, 10, 1, 1);
    m_Device.SkinOnGPU({}, 10, 1, 1);
    EXPECT_EQ(s_Loads, 3);
    EXPECT_EQ(m_Shader.calls.size(), 12u);
}

class UploadRecordingDevice : public StubGfxDevice
{
public:
    void UpdateBufferById(GfxBufferID buffer, const void* data, size_t, size_t size) override
    {
        ids.push_back(buffer);
        sizes.push_back(size);
        // Reads the data during the upload itself, so a device that doesn't wait for the job would
        // record the old value here. The data must hold at least one float.
        firstValue = *static_cast<const float*>(data);
    }
    std::vector<GfxBufferID> ids;
    std::vector<size_t> sizes;
    float firstValue = 0;
};

void FillPose(void* data) { static_cast<float*>(data)[0] = 42.0f; }

TEST(SkinMatrices, UploadWaitsForTheJobAndDropsAReference)
{
    const JobQueueForTest queue;
    // The matrices stay on the stack and the record points to them. Releasing the last reference
    // frees the record, which is why it is placed in a block from the memory manager and carries
    // the label it was allocated with.
    float matrices[3 * 16] = {};
    SkinPoseRecord* pose = new (VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(SkinPoseRecord), alignof(SkinPoseRecord)))
        SkinPoseRecord{MemLabelId::TempJobAlloc, {2}, matrices, 3, JobFence()};
    ScheduleJob(pose->fence, &FillPose, matrices);

    UploadRecordingDevice device;
    // The first upload waits for the job, empties the fence and lowers the count from 2 to 1, so
    // the record may still be read below.
    device.UploadSkinMatrices(nullptr, pose);
    EXPECT_EQ(device.firstValue, 42.0f);
    EXPECT_EQ(pose->referenceCount.load(), 1);
    EXPECT_TRUE(pose->fence.IsEmpty());
    // The last reference frees the record (the sanitizers watch it).
    device.UploadSkinMatrices(nullptr, pose);
    // From here on pose is dangling and only the device's notes are checked. The null buffer
    // arrives as id 0, and 3 matrices of 16 floats make 192 bytes per upload.
    EXPECT_EQ(device.ids, (std::vector<GfxBufferID>{0, 0}));
    EXPECT_EQ(device.sizes, (std::vector<size_t>{192, 192}));
}

// A pose without matrices has nothing to write; the record is still released.
TEST(SkinMatrices, AnEmptyPoseUploadsNothing)
{
    float matrix[16] = {};
    SkinPoseRecord* pose = new (VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(SkinPoseRecord), alignof(SkinPoseRecord)))
        SkinPoseRecord{MemLabelId::TempJobAlloc, {1}, matrix, 0, JobFence()};
    UploadRecordingDevice device;
    device.UploadSkinMatrices(nullptr, pose);
    EXPECT_TRUE(device.ids.empty()) << "a size of 0 is the device's 'to the end of the buffer'";
}

// The job fills a block that the update hands over: the device writes it once
// the job is done and then frees it.
TEST(SkinMatrices, BufferUpdateFromAJobWaitsForItAndFreesTheData)
{
    const JobQueueForTest queue;
    void* data = VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, 64, 16);
    JobFence fence;
    ScheduleJob(fence, &FillPose, data);

    UploadRecordingDevice device;
    // The call takes over the block, so its content is checked through the value the device
    // recorded and not through data.
    device.UpdateBufferFromJob(fence, data, 9, 0, 64);
    EXPECT_EQ(device.firstValue, 42.0f);
    EXPECT_EQ(device.ids, (std::vector<GfxBufferID>{9}));
#if defined(__SANITIZE_ADDRESS__)
    // A freed block stays poisoned while it waits to be reused.
    EXPECT_TRUE(__asan_address_is_poisoned(data)) << "the block is still allocated";
#endif
}

TEST(MeshChecks, ComputeSkinnableLayouts)
{
    // Builds the channel table together with its mask, one bit per listed channel; channels that
    // aren't listed stay zeroed. Positions and colours, for instance, give the mask 0x9.
    auto layout = [](std::initializer_list<std::pair<int32_t, ChannelInfo>> channels, uint32_t& mask) {
        VertexChannelsInfo info{};
        mask = 0;
        for (const auto& [channel, placement] : channels)
        {
            info[channel] = placement;
            mask |= 1u << channel;
        }
        return info;
    };
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<int32_t, ChannelInfo>> channels;
        bool skinnable;
    };
    // A placement lists stream, offset, format and component count. Channels must follow one
    // another without a gap in stream 0: three floats end at byte 12, a colour of four bytes ends
    // at 16, so a uv at 16 fits and one at 20 does not. A colour of three bytes would end at 15,
    // which is not a multiple of 4.
    const Case cases[] = {
        {"position, normal, tangent", {{0, {0, 0, 0, 3}}, {1, {0, 12, 0, 3}}, {2, {0, 24, 0, 4}}}, true},
        {"position only", {{0, {0, 0, 0, 3}}}, true},
        {"half positions", {{0, {0, 0, kVertexFormatFloat16, 3}}}, false},
        {"position not first", {{0, {0, 4, 0, 3}}}, false},
        {"normal after a gap", {{0, {0, 0, 0, 3}}, {1, {0, 16, 0, 3}}}, false},
        {"tangent with three components", {{0, {0, 0, 0, 3}}, {1, {0, 12, 0, 3}}, {2, {0, 24, 0, 3}}}, false},
        {"colour and uv packed", {{0, {0, 0, 0, 3}}, {3, {0, 12, kVertexFormatUNorm8, 4}}, {4, {0, 16, 0, 2}}}, true},
        {"uv in a second stream", {{0, {0, 0, 0, 3}}, {4, {1, 0, 0, 2}}}, false},
        {"gap between colour and uv", {{0, {0, 0, 0, 3}}, {3, {0, 12, kVertexFormatUNorm8, 4}}, {4, {0, 20, 0, 2}}}, false},
        {"odd byte count", {{0, {0, 0, 0, 3}}, {3, {0, 12, kVertexFormatUNorm8, 3}}}, false},
    };
    for (const Case& test : cases)
    {
        uint32_t mask = 0;
        const VertexChannelsInfo info = layout(test.channels, mask);
        EXPECT_EQ(IsVertexLayoutComputeSkinnable(info, mask), test.skinnable) << test.what;
    }
}

TEST(MeshChecks, DynamicBatchingLimits)
{
    const DynamicBatchingMarkers batchable{true, true, true, false};
    struct Case
    {
        DynamicBatchingMarkers mesh;
        uint32_t mask;
        uint32_t vertices;
        bool flag;
        bool expected;
    };
    // Vertices and channels count together: 225 * 4 = 900 passes and 300 * 4 = 1,200 fails, while
    // 300 * 2 = 600 passes. The vertex count also has a limit of its own, since 301 vertices fail
    // with a single channel.
    const Case cases[] = {
        {batchable, 0xF, 225, false, true},   {batchable, 0xF, 300, false, false},  {batchable, 0x3, 300, false, true},
        {batchable, 0x1, 301, false, false},  {batchable, 0xF, 225, true, false},   {{true, true, false, false}, 0x1, 3, false, false},
        {{true, true, true, true}, 0x1, 3, false, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(CanBatchMeshDynamically(test.mesh, test.mask, test.vertices, test.flag), test.expected) << test.vertices << " " << test.mask;
}

TEST(SkinningKernels, EveryKernelCompiles)
{
    for (const char* name : {"Internal-Skinning.compute", "Internal-BlendShape.compute"})
    {
        // Stops the test if the source is missing, because the loop below hands it to the compiler
        // for each kernel with that kernel's macros.
        ASSERT_NE(GetBuiltinSkinningShaderSource(name), nullptr) << name;
        for (int32_t kernel = 0; kernel < GetBuiltinSkinningKernelCount(name); ++kernel)
        {
            std::vector<mtlvk::CompiledFunction> functions;
            std::string error;
            EXPECT_TRUE(mtlvk::compileLibrary(GetBuiltinSkinningShaderSource(name), GetBuiltinSkinningKernelMacros(name, kernel), &functions, &error))
                << name << " kernel " << kernel << ": " << error;
        }
    }
    EXPECT_EQ(GetBuiltinSkinningShaderSource("Internal-Other.compute"), nullptr);
}
}  // namespace
