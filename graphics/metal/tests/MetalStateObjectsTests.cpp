// Pipeline, depth-stencil and sampler states: what each description becomes
// and how often the device is asked to make one.

#include <cstring>
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/MetalComputePipelines.h"
#include "graphics/metal/MetalDepthStencilStates.h"
#include "graphics/metal/MetalPipelineStates.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/MetalSamplers.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
// An empty pipeline object. The cache test just checks whether the pointer it gets back is null,
// so device() can answer null.
struct StubPipeline : MTLRenderPipelineState
{
    MTLDevice* device() const override { return nullptr; }
};
// Carries no state of its own. Samplers are told apart by address, which is why the device below
// makes a fresh one for every request.
struct StubSampler : MTLSamplerState
{
    MTLDevice* device() const override { return nullptr; }
};

// Makes stand-in objects and remembers what it was asked for.
struct CountingMetalDevice : StubMetalDevice
{
    // Affects render pipelines alone: compute pipelines are refused whatever this says, and
    // samplers are made whatever it says.
    bool refusePipelines = false;
    // The lists hold copies of the descriptors in the order asked for, so their sizes count the
    // requests that got past a cache and their elements can be inspected after the call.
    std::vector<MTLRenderPipelineDescriptor> pipelines;
    std::vector<MTLSamplerDescriptor> samplers;
    std::vector<MTLComputePipelineDescriptor> computePipelines;

    std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor& d, NSErrorPtr* error) override
    {
        // Recorded before the outcome is decided, so a refused request counts too. The cache test
        // relies on this to see that a failing key reaches the device once.
        pipelines.push_back(d);
        if (!refusePipelines)
            return std::make_shared<StubPipeline>();
        // The two texts end up in the log line the cache test expects, "link failed" first and
        // "missing vertex output" on the line after it. The pointer is checked first because a
        // caller may pass none.
        if (error != nullptr)
            *error = NSError::errorWithDomain("MTLLibraryErrorDomain", 3, "link failed", "missing vertex output");
        return nullptr;
    }
    std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor& d, NSUInteger, void*,
                                                                                   NSErrorPtr* error) override
    {
        // Every request is recorded and then fails. That is enough for the compute cache test,
        // which checks that a null result is remembered.
        computePipelines.push_back(d);
        if (error != nullptr)
            *error = NSError::errorWithDomain("MTLLibraryErrorDomain", 3, "no kernel");
        return nullptr;
    }
    std::shared_ptr<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor& d) override
    {
        samplers.push_back(d);
        // A new object per call: two equal pointers from GetSampler therefore mean one cached
        // entry, and two different ones mean two requests.
        return std::make_shared<StubSampler>();
    }
};

constexpr MTLPixelFormat kRGBA8 = MTLPixelFormatRGBA8Unorm;
// Has no named constant here, so the raw value is cast. The same 73 appears in the expected
// blending message.
constexpr MTLPixelFormat kRGBA8Uint = static_cast<MTLPixelFormat>(73);

// Registers a set of attachment formats and returns its id, which is what a pipeline key stores
// instead of the formats themselves. Colours take the slots from 0 up and depth sits in slot 8, so
// the list may hold at most eight colours.
uint16_t FormatSet(std::initializer_list<MTLPixelFormat> colors, MTLPixelFormat depth, uint8_t samples)
{
    // Value-initialised, so slots that are not filled below hold zero and the same arguments
    // produce the same key contents.
    RenderTargetFormatKey key{};
    int32_t i = 0;
    for (MTLPixelFormat color : colors)
        key[i++] = static_cast<uint16_t>(color);
    key[8] = static_cast<uint16_t>(depth);
    // The low byte is the sample count and the next byte the number of colours: one colour with 4
    // samples gives 4 | 1 << 8 = 260. A colour given as MTLPixelFormatInvalid is counted as well.
    key[10] = static_cast<uint16_t>(samples | (i << 8));
    return GetRenderTargetFormatSetId(key);
}

// A key for programs 1 and 2 with no stream bound, which each test then changes where it needs to.
// The blend state is stored as a pointer, so it has to outlive the use of the key.
metal::PipeKey BaseKey(uint16_t formatSet, const DeviceBlendState* blend)
{
    metal::PipeKey key;
    // Clears the padding along with the fields. The cache treats keys that differ just in padding
    // as different, so leftover bytes would make equal keys miss each other.
    std::memset(&key, 0, sizeof(key));
    key.vertexProgram = 1;
    key.fragmentProgram = 2;
    key.blendState = blend;
    key.remapWord = kMetalNoRemap;
    key.formatSetId = formatSet;
    // Unbound streams need a marker of their own because a stride of 0 is meaningful: it makes a
    // stream give one value to every vertex.
    std::memset(key.strides, metal::kNoStreamBound, sizeof(key.strides));
    return key;
}

// GoogleTest builds a new fixture object for each test, so changes to the two programs do not
// carry over from one test to the next.
struct PipelineStates : ::testing::Test
{
    MetalPipelineProgram vertex, fragment;
    // Hands out pointers to the fixture's programs, so edits made to them before a build are seen
    // by it. The third pointer, the vertex layout, is null; a test with a layout passes its own
    // inputs.
    MetalPipelineInputs Inputs() { return {&vertex, &fragment, nullptr}; }
};

// The final write mask keeps the channels allowed by both the blend entry and the shader's
// outputs. With all four outputs written (0xF), the pass-through entry's red and alpha remain;
// with no blend state, the shader's mask decides.
TEST_F(PipelineStates, BlendEntriesAndWriteMasksPerAttachment)
{
    GfxBlendState passThrough;
    passThrough.renderTargetWriteMask[0] = MTLColorWriteMaskRed | MTLColorWriteMaskAlpha;
    GfxBlendState alpha;
    alpha.sourceBlend = 5;         // source alpha
    alpha.destinationBlend = 10;   // one minus source alpha
    alpha.blendOpAlpha = 20;       // an advanced operation: adds
    struct Case
    {
        const char* name;
        MTLPixelFormat format;
        const GfxBlendState* blend;
        uint32_t outputMask;
        bool blending;
        NSUInteger writeMask;
        // How many log lines the build may write. Exact counts also prove that the other cases
        // stay silent.
        size_t messages;
    };
    // Metal's mask runs from red in the highest bit to alpha in the lowest, the reverse of the
    // shader's. 0x9 reads the same both ways, so the last case is the one that shows the turn: 0x3
    // (binary 0011) becomes 1100, red and green, where an unturned mask would mean blue and alpha.
    const Case cases[] = {
        // Source one, destination zero, add: no blending, but the entry's mask still applies.
        {"pass-through", kRGBA8, &passThrough, 0xF, false, MTLColorWriteMaskRed | MTLColorWriteMaskAlpha, 0},
        {"alpha blend", kRGBA8, &alpha, 0xF, true, MTLColorWriteMaskAll, 0},
        // Shader outputs x and w only: red and alpha in Metal's order.
        {"shader mask reversed", kRGBA8, nullptr, 0x9, false, MTLColorWriteMaskRed | MTLColorWriteMaskAlpha, 0},
        {"unblendable format", kRGBA8Uint, &alpha, 0xF, false, MTLColorWriteMaskAll, 1},
        {"no format", MTLPixelFormatInvalid, &alpha, 0x3, false, MTLColorWriteMaskRed | MTLColorWriteMaskGreen, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // When the case has no blend state this holds defaults and goes unused, since the key
        // below then gets a null pointer.
        DeviceBlendState blend{c.blend != nullptr ? *c.blend : GfxBlendState()};
        fragment.outputMask = c.outputMask;
        // Created anew for each case, so a message from an earlier case is not counted again.
        LogCapture log;
        MTLRenderPipelineDescriptor descriptor;
        ASSERT_TRUE(BuildPipelineDescriptor(BaseKey(FormatSet({c.format}, MTLPixelFormatInvalid, 1), c.blend ? &blend : nullptr), Inputs(),
                                            descriptor));
        const MTLRenderPipelineColorAttachmentDescriptor& attachment = descriptor.colorAttachments[0];
        EXPECT_EQ(attachment.blendingEnabled, c.blending);
        EXPECT_EQ(attachment.writeMask, c.writeMask);
        // An ASSERT, because the check that follows reads entry 0 and must not run on an empty
        // log.
        ASSERT_EQ(log.entries().size(), c.messages);
        if (c.messages)
        {
            EXPECT_EQ(log.entries()[0].message, "Metal: Blending not supported for format 73\n");
        }
        // Factors are checked where blending is on; the unblendable and formatless cases use the
        // same alpha state but must come out with blending off.
        if (c.blending)
        {
            EXPECT_EQ(attachment.sourceRGBBlendFactor, MTLBlendFactorSourceAlpha);
            EXPECT_EQ(attachment.destinationRGBBlendFactor, MTLBlendFactorOneMinusSourceAlpha);
            EXPECT_EQ(attachment.alphaBlendOperation, MTLBlendOperationAdd);
        }
    }
}

// Alpha to coverage turns alpha into a sample mask, so it is enabled just when the state asks for
// it and there is more than one sample: the same blend state gives false at 1 sample and true at
// 4.
TEST_F(PipelineStates, DepthStencilFormatsAndAlphaToCoverage)
{
    DeviceBlendState blend{};
    blend.sourceState.alphaToMask = true;
    MTLRenderPipelineDescriptor single, multi, withStencil;
    BuildPipelineDescriptor(BaseKey(FormatSet({kRGBA8}, MTLPixelFormatDepth32Float, 1), &blend), Inputs(), single);
    BuildPipelineDescriptor(BaseKey(FormatSet({kRGBA8}, MTLPixelFormatDepth32Float, 4), &blend), Inputs(), multi);
    BuildPipelineDescriptor(BaseKey(FormatSet({kRGBA8}, MTLPixelFormatDepth32Float_Stencil8, 1), nullptr), Inputs(), withStencil);
    EXPECT_FALSE(single.alphaToCoverageEnabled);
    EXPECT_TRUE(multi.alphaToCoverageEnabled);
    EXPECT_EQ(multi.rasterSampleCount, 4u);
    EXPECT_EQ(single.depthAttachmentPixelFormat, MTLPixelFormatDepth32Float);
    // Depth32Float has no stencil part, so the stencil format stays invalid. The combined format
    // is repeated as the stencil format, as Metal expects for a depth-stencil texture.
    EXPECT_EQ(single.stencilAttachmentPixelFormat, MTLPixelFormatInvalid);
    EXPECT_EQ(withStencil.stencilAttachmentPixelFormat, MTLPixelFormatDepth32Float_Stencil8);

    MTLRenderPipelineDescriptor none;
    fragment.outputMask = 0xF;
    // With format set id 0 and no fragment program there is nothing to draw into or with, and the
    // build reports this by returning false.
    EXPECT_FALSE(BuildPipelineDescriptor(BaseKey(0, nullptr), {&vertex, nullptr, nullptr}, none));
}

// Follows two streams from channel descriptions to Metal's vertex descriptor. Each channel reads
// as stream, offset, format and component count. The program decides which attribute a channel
// feeds, and the key decides which buffer slot a stream takes.
TEST_F(PipelineStates, VertexLayoutBecomesAttributesAndStreamLayouts)
{
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};  // position: float3 at 0 of stream 0
    layout.channels[3] = {0, 12, 0, 2}; // uv: float2 at 12 of stream 0
    layout.channels[2] = {1, 4, 2, 4};  // colour: unorm8 x4 at 4 of stream 1
    // Bits 0, 2 and 3, one for each channel described above: 1 + 4 + 8 = 13.
    vertex.inputChannelMask = 1u << 0 | 1u << 2 | 1u << 3;
    // 255 marks a channel that feeds no attribute. The three channels in use are then given
    // indices that differ from their channel order: channel 3 is attribute 1 and channel 2 is
    // attribute 2.
    std::memset(vertex.attributeIndex, 255, sizeof(vertex.attributeIndex));
    vertex.attributeIndex[0] = 0;
    vertex.attributeIndex[3] = 1;
    vertex.attributeIndex[2] = 2;
    metal::PipeKey key = BaseKey(FormatSet({kRGBA8}, MTLPixelFormatInvalid, 1), nullptr);
    // Stream s is bound at slot 3 + s, so stream 0 is expected in buffer 3 and stream 1 in buffer
    // 4.
    key.firstVertexBuffer = 3;
    // A float3 of 12 bytes followed by a float2 of 8 bytes.
    key.strides[0] = 20;
    // The layout still needs a nonzero stride, and gets the end of the stream's last channel:
    // offset 4 plus 4 bytes of unorm8 x4 gives 8.
    key.strides[1] = 0;  // stride 0: one value for every vertex
    MTLRenderPipelineDescriptor descriptor;
    ASSERT_TRUE(BuildPipelineDescriptor(key, {&vertex, &fragment, &layout}, descriptor));
    ASSERT_NE(descriptor.vertexDescriptor, nullptr);
    const MTLVertexDescriptor& vd = *descriptor.vertexDescriptor;
    EXPECT_EQ(vd.attributes[0].format, MTLVertexFormatFloat3);
    EXPECT_EQ(vd.attributes[1].offset, 12u);
    EXPECT_EQ(vd.attributes[1].bufferIndex, 3u);
    EXPECT_EQ(vd.attributes[2].format, MTLVertexFormatUChar4Normalized);
    EXPECT_EQ(vd.attributes[2].bufferIndex, 4u);
    EXPECT_EQ(vd.layouts[3].stride, 20u);
    EXPECT_EQ(vd.layouts[3].stepFunction, MTLVertexStepFunctionPerVertex);
    // Without a stride of its own the stream spans its channels, and steps never.
    EXPECT_EQ(vd.layouts[4].stride, 8u);
    EXPECT_EQ(vd.layouts[4].stepFunction, MTLVertexStepFunctionConstant);
    EXPECT_EQ(vd.layouts[4].stepRate, 0u);
}

// A vertex function of the given inputs.
struct StubVertexFunction : MTLFunction
{
    // Filled by the test after the function has been handed to the program. The shared pointer
    // makes the additions visible to the next build.
    std::vector<MTLVertexAttribute> attributes;
    std::string label = "vertex";
    MTLDevice* device() const override { return nullptr; }
    const std::string& name() const override { return label; }
    MTLFunctionType functionType() const override { return MTLFunctionTypeVertex; }
    std::vector<MTLVertexAttribute> vertexAttributes() const override { return attributes; }
};

// Without a vertex layout every input the function declares reads one value,
// of its own type, from the first stream (where draws bind the zero buffer):
// the pipeline describes each, so none is left for the device to make up.
TEST_F(PipelineStates, KeysWithoutALayoutReadEveryInputFromTheFirstStream)
{
    auto function = std::make_shared<StubVertexFunction>();
    vertex.function = function;
    metal::PipeKey key = BaseKey(FormatSet({kRGBA8}, MTLPixelFormatInvalid, 1), nullptr);
    key.firstVertexBuffer = 3;
    MTLRenderPipelineDescriptor noInputs;
    ASSERT_TRUE(BuildPipelineDescriptor(key, Inputs(), noInputs));
    // Checked before any attribute is added, so the same function and key serve as the empty case.
    EXPECT_EQ(noInputs.vertexDescriptor, nullptr) << "a function without inputs reads no stream";

    // Locations are out of order and leave out 1, so a builder that numbered inputs by their
    // position in the list would fail. The types cover float, half and integers of 8, 16 and 32
    // bits, each needing the matching vertex format.
    const struct
    {
        NSUInteger location;
        MTLDataType type;
        MTLVertexFormat format;
    } inputs[] = {{0, MTLDataTypeFloat4, MTLVertexFormatFloat4}, {2, MTLDataTypeInt2, MTLVertexFormatInt2}, {5, MTLDataTypeUInt, MTLVertexFormatUInt},
                  {3, MTLDataTypeHalf, MTLVertexFormatHalf},     {4, MTLDataTypeShort2, MTLVertexFormatShort2}, {6, MTLDataTypeUChar, MTLVertexFormatUChar},
                  {7, MTLDataTypeChar4, MTLVertexFormatChar4}};
    for (const auto& input : inputs)
        function->attributes.push_back({input.location, true, input.type});
    MTLRenderPipelineDescriptor descriptor;
    ASSERT_TRUE(BuildPipelineDescriptor(key, Inputs(), descriptor));
    ASSERT_NE(descriptor.vertexDescriptor, nullptr);
    const MTLVertexDescriptor& vd = *descriptor.vertexDescriptor;
    for (const auto& input : inputs)
    {
        SCOPED_TRACE(input.location);
        EXPECT_EQ(vd.attributes[input.location].format, input.format);
        // All inputs overlap at offset 0 of the one buffer, which is enough because they all read
        // the same zeros.
        EXPECT_EQ(vd.attributes[input.location].offset, 0u);
        EXPECT_EQ(vd.attributes[input.location].bufferIndex, 3u);
    }
    EXPECT_EQ(vd.attributes[1].format, MTLVertexFormatInvalid) << "an input the function lacks";
    // 16 bytes is the size of a Float4, the widest input in the list, so every input fits in one
    // element.
    EXPECT_EQ(vd.layouts[3].stride, 16u);
    EXPECT_EQ(vd.layouts[3].stepFunction, MTLVertexStepFunctionConstant);
    // Metal requires a step rate of 0 with the constant step function.
    EXPECT_EQ(vd.layouts[3].stepRate, 0u);

    // A tessellated draw's vertex function reads its patch, not vertex streams.
    key.flags = metal::kPipeKeyTessellated;
    MTLRenderPipelineDescriptor tessellated;
    ASSERT_TRUE(BuildPipelineDescriptor(key, Inputs(), tessellated));
    EXPECT_EQ(tessellated.vertexDescriptor, nullptr);
}

// Counts device requests through three phases: 16 keys asked for twice each, two more keys that
// make the table grow and test the padding, and a key whose pipeline is refused.
TEST_F(PipelineStates, CacheCreatesOncePerKeyGrowsAtThe17thAndNeverRetriesAFailure)
{
    CountingMetalDevice device;
    MetalPipelineCache cache;
    const uint16_t formats = FormatSet({kRGBA8}, MTLPixelFormatInvalid, 1);
    for (uint64_t program = 1; program <= 16; ++program)
    {
        metal::PipeKey key = BaseKey(formats, nullptr);
        key.fragmentProgram = program;
        EXPECT_NE(GetPipelineState(cache, device, key, Inputs()), nullptr);
        EXPECT_NE(GetPipelineState(cache, device, key, Inputs()), nullptr);
    }
    EXPECT_EQ(device.pipelines.size(), 16u);
    // 16 entries fill half of the 32 buckets. The next insertion would pass that half, and the
    // table doubles to 64.
    EXPECT_EQ(cache.BucketCount(), 32u);
    metal::PipeKey seventeenth = BaseKey(formats, nullptr);
    seventeenth.fragmentProgram = 17;
    GetPipelineState(cache, device, seventeenth, Inputs());
    EXPECT_EQ(cache.BucketCount(), 64u);

    // Keys differing only in padding are different keys.
    metal::PipeKey padded = seventeenth;
    // Every named field equals that of the seventeenth key, yet the device is asked an eighteenth
    // time.
    padded.padding[2] = 1;
    GetPipelineState(cache, device, padded, Inputs());
    EXPECT_EQ(device.pipelines.size(), 18u);

    device.refusePipelines = true;
    // The vertex program's label is what names the pipeline in the error message, in parentheses.
    vertex.label = "Broken";
    metal::PipeKey failing = BaseKey(formats, nullptr);
    failing.fragmentProgram = 99;
    LogCapture log;
    EXPECT_EQ(GetPipelineState(cache, device, failing, Inputs()), nullptr);
    EXPECT_EQ(GetPipelineState(cache, device, failing, Inputs()), nullptr);
    // 16 + 1 + 1 successful requests and a single one for the refused key: its second lookup is
    // answered from the cache, which also keeps the error from being logged twice.
    EXPECT_EQ(device.pipelines.size(), 19u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Metal: Error creating pipeline state (Broken): link failed\nmissing vertex output");
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
}

// With reversed depth nearer values are larger, so "less" in a description must become "greater"
// on the GPU: code 4 is GreaterEqual for depth and LessEqual for stencil. Equal, NotEqual, Never
// and Always read the same both ways, and stencil values are not reversed at all.
TEST(DepthStencilStates, CompareFunctionsAreMirroredForReversedDepth)
{
    struct Case
    {
        int32_t code;
        MTLCompareFunction depth;
        MTLCompareFunction stencil;
    };
    const Case cases[] = {
        {0, MTLCompareFunctionAlways, MTLCompareFunctionAlways},  {1, MTLCompareFunctionNever, MTLCompareFunctionNever},
        {2, MTLCompareFunctionGreater, MTLCompareFunctionLess},   {3, MTLCompareFunctionEqual, MTLCompareFunctionEqual},
        {4, MTLCompareFunctionGreaterEqual, MTLCompareFunctionLessEqual}, {5, MTLCompareFunctionLess, MTLCompareFunctionGreater},
        {6, MTLCompareFunctionNotEqual, MTLCompareFunctionNotEqual}, {7, MTLCompareFunctionLessEqual, MTLCompareFunctionGreaterEqual},
        {8, MTLCompareFunctionAlways, MTLCompareFunctionAlways},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MapDepthCompareFunction(c.code), c.depth) << c.code;
        EXPECT_EQ(MapStencilCompareFunction(c.code), c.stencil) << c.code;
    }
}

TEST(DepthStencilStates, StencilFacesAndDepthWrites)
{
    // Writes are on and the compare code is 2, which comes out as Greater under reversed depth.
    DeviceDepthState depth{{true, 2}};
    DeviceStencilState stencil{};
    stencil.sourceState.stencilEnable = true;
    // Code 0 leaves the face without a stencil descriptor, although the function map would turn it
    // into Always.
    stencil.sourceState.stencilFuncFront = 0;  // front face untested
    stencil.sourceState.stencilFuncBack = 3;
    stencil.sourceState.stencilPassOpBack = 2;
    stencil.sourceState.readMask = 0x0F;

    // The last two arguments say whether the pass has depth and stencil; the second build below
    // turns both off while the states stay the same.
    const MTLDepthStencilDescriptor both = BuildDepthStencilDescriptor(MakeDepthStencilKey(&depth, &stencil, false, true, true));
    EXPECT_EQ(both.frontFaceStencil, nullptr);
    // An ASSERT, since the checks below dereference the face.
    ASSERT_NE(both.backFaceStencil, nullptr);
    EXPECT_EQ(both.backFaceStencil->stencilCompareFunction, MTLCompareFunctionEqual);
    EXPECT_EQ(both.backFaceStencil->depthStencilPassOperation, MTLStencilOperationReplace);
    EXPECT_EQ(both.backFaceStencil->readMask, 0x0Fu);
    EXPECT_EQ(both.depthCompareFunction, MTLCompareFunctionGreater);
    EXPECT_TRUE(both.depthWriteEnabled);
    EXPECT_EQ(both.label, "DepthState");

    // No depth attachment: no writes whatever the description says; no stencil format: no faces.
    const MTLDepthStencilDescriptor noDepth = BuildDepthStencilDescriptor(MakeDepthStencilKey(&depth, &stencil, false, false, false));
    EXPECT_FALSE(noDepth.depthWriteEnabled);
    EXPECT_EQ(noDepth.backFaceStencil, nullptr);
}

// The key reads as filter, the three address modes, anisotropy and the mip flag. Filter 0 is
// nearest throughout, 1 is linear within a level and nearest between levels, and 2 is linear in
// both. An anisotropy of 0 becomes 1, the lowest value Metal accepts.
TEST(Samplers, DescriptorsFromKeys)
{
    struct Case
    {
        MetalSamplerKey key;
        MTLSamplerMinMagFilter filter;
        MTLSamplerMipFilter mip;
        NSUInteger anisotropy;
        MTLSamplerAddressMode u, v, w;
        const char* label;
    };
    const Case cases[] = {
        {{0, 1, 1, 1, 0, 0}, MTLSamplerMinMagFilterNearest, MTLSamplerMipFilterNearest, 1, MTLSamplerAddressModeClampToEdge,
         MTLSamplerAddressModeClampToEdge, MTLSamplerAddressModeClampToEdge, "Sampler_flt0_wrap111"},
        // Anisotropy is capped at 16; mirror once mirrors, the label keeps 3.
        {{2, 3, 2, 0, 32, 1}, MTLSamplerMinMagFilterLinear, MTLSamplerMipFilterLinear, 16, MTLSamplerAddressModeMirrorRepeat,
         MTLSamplerAddressModeMirrorRepeat, MTLSamplerAddressModeRepeat, "Sampler_flt2_wrap320"},
        {{1, 0, 0, 0, 4, 0}, MTLSamplerMinMagFilterLinear, MTLSamplerMipFilterNearest, 4, MTLSamplerAddressModeRepeat,
         MTLSamplerAddressModeRepeat, MTLSamplerAddressModeRepeat, "Sampler_flt1_wrap000"},
    };
    for (const Case& c : cases)
    {
        const MTLSamplerDescriptor d = BuildSamplerDescriptor(c.key);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(d.minFilter, c.filter);
        EXPECT_EQ(d.magFilter, c.filter);
        EXPECT_EQ(d.mipFilter, c.mip);
        EXPECT_EQ(d.maxAnisotropy, c.anisotropy);
        EXPECT_EQ(d.sAddressMode, c.u);
        EXPECT_EQ(d.tAddressMode, c.v);
        EXPECT_EQ(d.rAddressMode, c.w);
        EXPECT_EQ(d.label, c.label);
    }
}

TEST(Samplers, MipFlagSeparatesEntriesOfEqualSamplers)
{
    // The sampler cache is shared by the whole process: an entry left by another test would be
    // returned without asking this device, and the count of two would be wrong. It is cleared
    // again at the end so that stub samplers do not reach later tests.
    ClearSamplerCache();
    CountingMetalDevice device;
    const MetalSamplerKey withMips{1, 0, 0, 0, 1, 1};
    const MetalSamplerKey withoutMips{1, 0, 0, 0, 1, 0};
    const std::shared_ptr<MTLSamplerState>& a = GetSampler(device, withMips);
    const std::shared_ptr<MTLSamplerState>& b = GetSampler(device, withoutMips);
    EXPECT_EQ(GetSampler(device, withMips), a);
    EXPECT_NE(a, b);
    ASSERT_EQ(device.samplers.size(), 2u);
    // The mip flag is part of the cache key but not of the label, so two separate entries carry
    // the same name.
    EXPECT_EQ(device.samplers[0].label, device.samplers[1].label);
    ClearSamplerCache();
}
// The compute counterpart of the vertex layout test: a kernel fetches vertices through a stage
// input descriptor, with streams placed from the key's first stream buffer and the index buffer in
// the slot just before it.
TEST(ComputePipelines, StageInputOfVertexReadingKernels)
{
    MetalPipelineProgram program;
    program.inputChannelMask = 1u << 0 | 1u << 2;
    std::fill(std::begin(program.attributeIndex), std::end(program.attributeIndex), uint8_t(255));
    program.attributeIndex[0] = 0;
    program.attributeIndex[2] = 1;
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[2] = {1, 0, 2, 4};
    MetalComputePipelineKey key;
    // Clears the whole key, padding included, before the fields are set.
    std::memset(&key, 0, sizeof(key));
    key.programSerial = 5;
    key.indexType = 4;
    // Stream 1 lands in buffer 10 + 1 = 11 and the indices in 10 - 1 = 9.
    key.firstStreamBuffer = 10;
    std::memset(key.strides, metal::kNoStreamBound, sizeof(key.strides));
    key.strides[0] = 12;
    // The expected stride is 16 although the stream's one channel takes 4 bytes, unlike the render
    // path, where the span of the channels is used.
    key.strides[1] = 0;
    const MetalComputePipelineOptions options{8, 4, 2};
    const MTLComputePipelineDescriptor d = BuildComputePipelineDescriptor(key, nullptr, {&program, &layout, false}, &options);
    ASSERT_NE(d.stageInputDescriptor, nullptr);
    const MTLStageInputOutputDescriptor& stage = *d.stageInputDescriptor;
    EXPECT_EQ(stage.attributes[1].format, MTLVertexFormatUChar4Normalized);
    EXPECT_EQ(stage.attributes[1].bufferIndex, 11u);
    EXPECT_EQ(stage.layouts[10].stride, 12u);
    // Metal then uses the thread's x position to look up an index and fetches the vertex that
    // index names.
    EXPECT_EQ(stage.layouts[10].stepFunction, MTLStepFunctionThreadPositionInGridXIndexed);
    // A stride of 0 reads one value for every thread.
    EXPECT_EQ(stage.layouts[11].stride, 16u);
    EXPECT_EQ(stage.layouts[11].stepFunction, MTLStepFunctionConstant);
    EXPECT_EQ(stage.layouts[11].stepRate, 0u);
    EXPECT_EQ(stage.indexType, MTLIndexTypeUInt32);
    EXPECT_EQ(stage.indexBufferIndex, 9u);
    // The product of the three options: 8 * 4 * 2 = 64.
    EXPECT_EQ(d.maxTotalThreadsPerThreadgroup, 64u);

    // The tessellation compute form reads streams from slot 26 and indices from 25.
    const MTLComputePipelineDescriptor tessellation = BuildComputePipelineDescriptor(key, nullptr, {&program, &layout, true}, nullptr);
    // The same key is used, so its first stream buffer of 10 is ignored in this form.
    EXPECT_EQ(tessellation.stageInputDescriptor->attributes[0].bufferIndex, 26u);
    EXPECT_EQ(tessellation.stageInputDescriptor->indexBufferIndex, 25u);
}

// The cache must remember a null result as an answer. Otherwise each dispatch with a broken kernel
// would ask the device to compile it again.
TEST(ComputePipelines, AFailedKernelIsAskedForOnce)
{
    CountingMetalDevice device;
    MetalComputePipelineCache cache;
    MetalComputePipelineKey key;
    std::memset(&key, 0, sizeof(key));
    EXPECT_EQ(cache.Get(device, key, nullptr, {}, nullptr), nullptr);
    EXPECT_EQ(cache.Get(device, key, nullptr, {}, nullptr), nullptr);
    EXPECT_EQ(device.computePipelines.size(), 1u);
    // Without a vertex program or layout in the inputs, no stage input is described.
    EXPECT_EQ(device.computePipelines[0].stageInputDescriptor, nullptr);
}
}  // namespace
