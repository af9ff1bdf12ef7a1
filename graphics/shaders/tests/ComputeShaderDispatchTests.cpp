// Compute kernels dispatched through the shader object on the Metal stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/tests/ComputeShaderTestKernels.h"
#include "graphics/shaders/tests/ComputeShaderTestScope.h"
#include "objects/types/Object.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
// Not a multiple of 64 on purpose of the arithmetic in the tests: (1000 + 63) / 64 gives 16
// groups, where plain division would give 15 and leave the last 40 values out.
constexpr uint32_t kValueCount = 1000;

class ComputeDispatchTest : public MetalDeviceTest
{
protected:
    // The base class runs first because the current-device scope below needs its device.
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        m_Scope = std::make_unique<ComputeShaderTestScope>();
        m_Current = std::make_unique<CurrentGfxDeviceScope>(*device);
    }
    // Takes things down against the order of use: the shaders go while their buffers and the
    // device still exist, then the buffers, then the current-device scope, and the base class
    // comes last.
    void TearDown() override
    {
        m_Scope.reset();
        for (GfxBuffer* buffer : m_Buffers)
            device->ReleaseBuffer(buffer);
        m_Current.reset();
        MetalDeviceTest::TearDown();
    }
    // Wraps one kernel in a Metal variant with the scale-and-bias constant block. The scope owns
    // the shader, so the reference holds until TearDown, and a test may make several. The name
    // "Fill" is the one that the expected log messages quote.
    ComputeShader& Make(ComputeShaderKernelParent kernel)
    {
        ComputeShaderPlatformVariant variant;
        variant.targetRenderer = kGfxRendererMetal;
        variant.kernels.push_back(kernel);
        variant.constantBuffers.push_back(ScaleBiasParams());
        return m_Scope->New({variant}, "Fill");
    }
    // Returns the id, since shaders and read-backs refer to the buffer by it. The pointer stays in
    // m_Buffers and is released in TearDown, so tests never free a buffer themselves.
    GfxBufferID ComputeBuffer(uint64_t size)
    {
        GfxBufferDesc desc;
        desc.size = size;
        desc.stride = 4;
        desc.target = 0x10;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* buffer = device->CreateBuffer(desc);
        device->UpdateBuffer(buffer, nullptr, kGfxBufferUpdateImmutable);
        m_Buffers.push_back(buffer);
        return desc.bufferID;
    }
    // Passes the four bytes as they are, with no conversion, unlike a float property of the global
    // sheet.
    static void SetWord(ComputeShader& shader, const char* name, uint32_t value)
    {
        shader.SetParameterData(FastPropertyName(name), 4, &value);
    }
    // The scale-and-bias kernel writing `values`, with own values that give 3 * i + 1.
    ComputeShader& MakeScaleBiasOver(GfxBufferID values)
    {
        ComputeShader& shader = Make(ScaleBiasKernel());
        shader.SetKernelParam(0, FastPropertyName("values"), values);
        SetWord(shader, "scale", 3);
        SetWord(shader, "bias", 1);
        SetWord(shader, "count", kValueCount);
        return shader;
    }

    std::unique_ptr<ComputeShaderTestScope> m_Scope;
    std::unique_ptr<CurrentGfxDeviceScope> m_Current;
    std::vector<GfxBuffer*> m_Buffers;
};

// Scale and count are the shader's own values; the bias a float of the global
// sheet written as an unsigned integer (7.9 gives 7).
TEST_F(ComputeDispatchTest, DispatchWritesWhatTheKernelComputes)
{
    ComputeShader& shader = Make(ScaleBiasKernel());
    const GfxBufferID values = ComputeBuffer(kValueCount * 4);
    SetWord(shader, "scale", 3);
    SetWord(shader, "count", kValueCount);
    GetGlobalShaderState()->SetFloat(FastPropertyName("bias"), 0, 7.9f);
    ASSERT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), values));
    // Created after the setup and alive to the end of the test, so it covers both dispatches.
    LogCapture log;
    ASSERT_TRUE(shader.Dispatch(0, (kValueCount + 63) / 64, 1, 1, nullptr));
    // Dispatch only submits the work. Reading before the commands have finished could return old
    // contents.
    device->FinishCommands();
    std::vector<uint32_t> out(kValueCount);
    device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
    for (uint32_t i = 0; i < kValueCount; ++i)
        ASSERT_EQ(out[i], i * 3 + 7) << "value " << i;

    // A shader value wins over a global property of the same name.
    SetWord(shader, "bias", 100);
    ASSERT_TRUE(shader.Dispatch(0, (kValueCount + 63) / 64, 1, 1, nullptr));
    device->FinishCommands();
    device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
    // With the shader's bias of 100 in place of the global 7, value 10 is 10 * 3 + 100 = 130.
    EXPECT_EQ(out[10], 130u);
    // The streamed message is evaluated only when the expectation fails, so entries()[0] is never
    // taken from an empty list.
    EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
}

// A buffer bound to "Params" by id serves every kernel instead of the shader's
// own values; unbinding it brings the own values back.
TEST_F(ComputeDispatchTest, ConstantBufferBoundByIdOverridesTheOwnValues)
{
    const GfxBufferID values = ComputeBuffer(kValueCount * 4);
    ComputeShader& shader = MakeScaleBiasOver(values);
    const GfxBufferID params = ComputeBuffer(16);
    // The words are scale, bias, count and one to fill the 16 bytes. Value 100 is then 5 * 100 + 2
    // = 502, against 3 * 100 + 1 = 301 with the shader's own values.
    const uint32_t words[4] = {5, 2, kValueCount, 0};
    device->UpdateBufferById(params, words, 0, sizeof(words));
    // Runs the kernel again before each read, so the value reflects the binding in force at that
    // moment and not an earlier result.
    const auto valueAt = [&](uint32_t index) {
        EXPECT_TRUE(shader.Dispatch(0, (kValueCount + 63) / 64, 1, 1, nullptr));
        device->FinishCommands();
        uint32_t value = 0;
        device->GetBufferDataById(values, &value, 4, index * 4ull);
        return value;
    };
    shader.SetConstantBufferParam(FastPropertyName("Params"), int32_t(params), 0, 16);
    EXPECT_EQ(valueAt(100), 502u);
    // Buffer id 0 removes the binding.
    shader.SetConstantBufferParam(FastPropertyName("Params"), 0, 0, 16);
    EXPECT_EQ(valueAt(100), 301u);
}

// "Params" is a 16-byte block: a bound range shorter than it would have the
// kernel read past what it was given. Such a range is refused with an error and
// the own values serve; the rest of the buffer (size 0) must hold the block too.
TEST_F(ComputeDispatchTest, ConstantBufferRangesShortOfTheBlockAreRefused)
{
    struct Case
    {
        int32_t offset, size;
        const char* refusal;  // null: the bound buffer's values are used
    };
    // Size 0 means the rest of the 40 bytes: from offset 16 that is 24, enough for the block, but
    // from 32 it is 8, too few. That last case is refused with a different message from the
    // explicit sizes 8 and 4.
    const Case cases[] = {
        {0, 16, nullptr},          {16, 16, nullptr},         {0, 40, nullptr},          {0, 0, nullptr},
        {16, 0, nullptr},          {0, 8, "shorter than the"}, {16, 4, "shorter than the"}, {32, 0, "do not lie inside"},
    };
    const GfxBufferID values = ComputeBuffer(kValueCount * 4);
    ComputeShader& shader = MakeScaleBiasOver(values);
    // 40 bytes: the block at 0 and at 16, and 8 bytes after.
    const GfxBufferID params = ComputeBuffer(40);
    // Both copies of the block hold the same numbers, so a bound range gives 502 at either offset,
    // which is easy to tell from the shader's own 301.
    const uint32_t words[10] = {5, 2, kValueCount, 0, 5, 2, kValueCount, 0, 9, 9};
    device->UpdateBufferById(params, words, 0, sizeof(words));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
        shader.SetConstantBufferParam(FastPropertyName("Params"), int32_t(params), c.offset, c.size);
        // Starts after the binding call, so the refusal counted below is logged by Dispatch.
        LogCapture log;
        EXPECT_TRUE(shader.Dispatch(0, (kValueCount + 63) / 64, 1, 1, nullptr));
        device->FinishCommands();
        uint32_t value = 0;
        device->GetBufferDataById(values, &value, 4, 100 * 4ull);
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(value, 502u);
            EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
        }
        else
        {
            EXPECT_EQ(log.Count(c.refusal), 1);
            // A range refused before it reaches the device leaves the own values.
            if (c.size != 0)
            {
                EXPECT_EQ(value, 301u);
            }
        }
    }
}

// One kernel writing a texture (at binding 2) and a buffer: both outputs reach
// the device in one list, the texture at the level given with it, on the device
// itself, through a forwarding client and through the render thread.
TEST_F(ComputeDispatchTest, OutputTexturesAreBoundAtTheirLevelBesideOutputBuffers)
{
    ComputeShaderPlatformVariant variant;
    variant.targetRenderer = kGfxRendererMetal;
    // These references point into vectors of the variant, so nothing may be added to kernels or
    // variantMap while they are in use.
    ComputeShaderKernelParent& parent = variant.kernels.emplace_back();
    parent.name.Init("Paint");
    ComputeShaderKernel& kernel = parent.variantMap.emplace_back().second;
    kernel.outBuffers.push_back(Resource("values", 0));
    kernel.outBuffers.push_back(Resource("target", 2, 2));
    // Each invocation writes its own number plus one to the buffer and red to its texel. With a
    // local size of 1, a 2 x 2 dispatch gives the values 1 to 4.
    kernel.code = ComputeBlob("#pragma stage(compute) computeMain\nlayout(local_size_x = 1) in;\n"
                              "layout(set = 0, binding = 0) buffer Values { uint values[]; };\n"
                              "layout(set = 1, binding = 2, rgba8) uniform writeonly image2D target;\n"
                              "void main() { uvec2 p = gl_GlobalInvocationID.xy; values[p.y * 2u + p.x] = p.y * 2u + p.x + 1u;\n"
                              "imageStore(target, ivec2(p), vec4(1.0, 0.0, 0.0, 1.0)); }\n",
                              1);
    kernel.threadGroupSize[0] = kernel.threadGroupSize[1] = kernel.threadGroupSize[2] = 1;

    for (int32_t mode : {0, 1, 2})
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // Declared before the device scope, so the client outlives it: locals are destroyed in
        // reverse order.
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
        CurrentGfxDeviceScope current(*device);
        SetGfxDevice(&DeviceForMode(*device, client));
        // A mipmapped 4 x 4 texture has three levels, of 4, 2 and 1 texels a side. Shader-write
        // usage lets the kernel store to it, and shared storage lets the test fill and read it
        // from the CPU.
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
        descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
        descriptor.setStorageMode(MTLStorageModeShared);
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        ASSERT_NE(texture, nullptr);
        // Sixteen words cover level 0, the largest; the smaller levels use the front of the same
        // array.
        const std::vector<uint32_t> zeros(16, 0);
        for (NSUInteger level = 0; level < 3; ++level)
            texture->replaceRegion(MTLRegionMake2D(0, 0, 4 >> level, 4 >> level), level, 0, zeros.data(), (4 >> level) * 4, 0);
        const TextureID id = device->CreateTextureID();
        // The texture is made straight from Metal, so it has to be registered under an id before
        // the shader can refer to it.
        RegisterTextureObject(id, texture, device->GetVersionCounter());
        const GfxBufferID values = ComputeBuffer(4 * 4);
        {
            // The shader's programs belong to the device of this mode: it goes first.
            ComputeShaderTestScope scope;
            ComputeShader& shader = scope.New({variant}, "Paint");
            ASSERT_TRUE(shader.SetKernelParam(0, FastPropertyName("values"), values));
            // The 1 is the level to write. That level is 2 x 2, so the dispatch below covers it
            // completely.
            ASSERT_TRUE(shader.SetKernelTextureParam(0, FastPropertyName("target"), id, 2, 1, false));
            LogCapture log;
            EXPECT_TRUE(shader.Dispatch(0, 2, 2, 1, nullptr));
            EXPECT_TRUE(log.entries().empty()) << log.entries()[0].message;
            // The current device is the one of this mode, so its work is finished before the
            // shader goes. The underlying device is finished afterwards, just before the direct
            // read-back.
            GetGfxDevice()->FinishCommands();
        }
        device->FinishCommands();
        std::vector<uint32_t> out(4, 0);
        device->GetBufferDataById(values, out.data(), out.size() * 4, 0);
        // Read-back goes to the device itself, so in the client modes it also shows that the work
        // got through.
        EXPECT_EQ(out, (std::vector<uint32_t>{1, 2, 3, 4}));
        for (uint32_t level = 0; level < 3; ++level)
            EXPECT_EQ(Read(texture, level), std::vector<uint32_t>((4u >> level) * (4u >> level), level == 1 ? rgba(255, 0, 0, 255) : 0u))
                << "level " << level;
        // Each mode makes its own texture and drops it here, while the value buffers wait for
        // TearDown.
        device->DeleteTexture(id);
    }
}

TEST_F(ComputeDispatchTest, GroupCountsAreChecked)
{
    ComputeShader& shader = Make(ScaleBiasKernel());
    // An unbound output would refuse the dispatch by itself, so the buffer is bound to leave the
    // group counts as the one thing under test.
    shader.SetKernelParam(0, FastPropertyName("values"), ComputeBuffer(kValueCount * 4));
    SetWord(shader, "count", kValueCount);
    struct Case
    {
        int32_t x, y, z;
        bool accepted;
        const char* message;
    };
    // 65535 is the largest accepted count and 65536 the first refused. Zero and negative counts
    // share one message, tried on different axes.
    const Case cases[] = {
        {1, 1, 1, true, nullptr},
        {65535, 1, 1, true, nullptr},
        {0, 1, 1, false, "Thread group size must be above zero"},
        {1, 1, -1, false, "Thread group size must be above zero"},
        {65536, 1, 1, false, "Thread group count is above the maximum allowed limit. Maximum allowed thread group count is 65535."},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(shader.Dispatch(0, c.x, c.y, c.z, nullptr), c.accepted) << c.x << " " << c.y << " " << c.z;
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        else
            EXPECT_TRUE(log.entries().empty());
    }
    device->FinishCommands();
}

TEST_F(ComputeDispatchTest, KernelsThatCannotRunAreRefused)
{
    // Each change edits the kernel before the shader is built from it. The lambdas capture
    // nothing, which is what lets them convert to plain function pointers.
    struct Case
    {
        const char* what;
        void (*change)(ComputeShaderKernel&);
        bool bindValues;
        const char* message;
    };
    const Case cases[] = {
        {"no code", [](ComputeShaderKernel& k) { k.code.clear(); }, true, "Fill.compute: Kernel at index (0) is invalid"},
        {"missing features", [](ComputeShaderKernel& k) { k.requirements = 0x200 | 0x4000; }, true,
         "Fill.compute: Kernel at index (0) requires features which are unavailable on the current platform - 'interpolators15' 'integers'. Make "
         "sure '#pragma require' is used correctly as unnecessary arguments can restrict platform reach"},
        {"unbound output", [](ComputeShaderKernel&) {}, false, "Compute shader (Fill): Property (values) at kernel index (0) is not set"},
        {"unbound input", [](ComputeShaderKernel& k) { k.inBuffers.push_back(Resource("input", 2)); }, true,
         "Compute shader (Fill): Property (input) at kernel index (0) is not set"},
        {"unbound texture", [](ComputeShaderKernel& k) { k.textures.push_back(Resource("_Tex", 0, 2)); }, true,
         "Compute shader (Fill): Property (_Tex) at kernel index (0) is not set"},
    };
    // Takes the 0x200 capability away so that the "missing features" case fails whatever the
    // device reported. GetGraphicsCaps gives access to the shared caps, so the change stays in
    // force for the rest of the test.
    GetGraphicsCaps().shaderCaps &= ~uint64_t(0x200);
    for (const Case& c : cases)
    {
        ComputeShaderKernelParent kernel = ScaleBiasKernel();
        c.change(kernel.variantMap[0].second);
        ComputeShader& shader = Make(kernel);
        // Only the "unbound output" case leaves the buffer out. The others bind it, so the refusal
        // they get comes from their own change.
        if (c.bindValues)
            shader.SetKernelParam(0, FastPropertyName("values"), ComputeBuffer(16));
        LogCapture log;
        EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1, nullptr)) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what << ": " << (log.entries().empty() ? "" : log.entries()[0].message);
    }
    // A counter buffer may stay unbound; the index is checked first of all.
    ComputeShaderKernelParent counter = ScaleBiasKernel();
    // The kernel gains an output that is never bound, yet the dispatch below succeeds. The same
    // omission under an ordinary name is refused in the cases above.
    counter.variantMap[0].second.outBuffers.push_back(Resource("values_counterBuf", 3));
    ComputeShader& shader = Make(counter);
    shader.SetKernelParam(0, FastPropertyName("values"), ComputeBuffer(16));
    EXPECT_TRUE(shader.Dispatch(0, 1, 1, 1, nullptr));
    // Begins after the successful dispatch, so it holds messages from the two refusals below.
    LogCapture log;
    EXPECT_FALSE(shader.Dispatch(4, 1, 1, 1, nullptr));
    EXPECT_TRUE(log.Contains("Fill.compute: Kernel index (4) out of range"));
    // Removed last, because without compute support even the dispatch that has just worked is
    // refused.
    GetGraphicsCaps().shaderCaps &= ~uint64_t(kShaderRequireCompute);
    EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1, nullptr));
    EXPECT_TRUE(log.Contains("Platform does not support compute shaders"));
    device->FinishCommands();
}

TEST_F(ComputeDispatchTest, TooManyConstantBuffersOnlyLog)
{
    ComputeShaderKernelParent kernel = ScaleBiasKernel();
    // Sixteen extra entries and the kernel's own make the 17 that the message reports, one more
    // than the limit of 16. They take slots 20 to 35, so none of them shares a slot with another.
    for (int32_t i = 0; i < 16; ++i)
        kernel.variantMap[0].second.cbs.push_back(Resource("Extra", 20 + i));
    ComputeShader& shader = Make(kernel);
    shader.SetKernelParam(0, FastPropertyName("values"), ComputeBuffer(16));
    LogCapture log;
    // Going over the limit is reported but does not stop the kernel: Dispatch still returns true,
    // unlike the refusals in the previous test.
    EXPECT_TRUE(shader.Dispatch(0, 1, 1, 1, nullptr));
    EXPECT_TRUE(log.Contains("There are more constant buffers (17) than the maximum supported (16) in ComputeShader 'Fill' kernel 'Fill'."));
    device->FinishCommands();
}
} // namespace
