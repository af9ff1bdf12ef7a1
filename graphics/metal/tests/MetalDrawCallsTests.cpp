// Draws through the Metal device, counted at a recording encoder.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalPipelineStates.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
// Reads a position (stream 0), a normal (stream 1) and a colour (stream 2).
const char* kShaders = R"(
#version 450
#pragma stage(vertex) drawVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 color;
layout(location = 0) out vec4 vColor;
void main() { gl_Position = vec4(position + normal * 0.0, 1.0); vColor = color; }

#pragma stage(vertex) nullVertex
layout(location = 0) out vec4 vColor;
void main() { gl_Position = vec4(float(gl_VertexIndex)); vColor = vec4(1.0); }

#pragma stage(vertex) quadVertex
layout(location = 0) out vec4 vColor;
// Six vertices cover the target in white.
const vec2 kCorners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(-1, 1), vec2(1, -1), vec2(1, 1));
void main() { gl_Position = vec4(kCorners[gl_VertexIndex % 6], 0.5, 1.0); vColor = vec4(1.0); }

#pragma stage(fragment) drawFragment
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vColor; }
)";

// A batch of `count` commands, each drawing one range of the next geometry; the
// device frees the commands once it has drawn them.
DrawBuffersBatch BatchOfCommands(int32_t count)
{
    DrawBuffersBatch batch;
    batch.drawCount = count;
    batch.commands = static_cast<DrawBuffersBatchCommand*>(
        VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, count * sizeof(DrawBuffersBatchCommand), alignof(DrawBuffersBatchCommand)));
    for (int32_t i = 0; i < count; ++i)
    {
        new (&batch.commands[i]) DrawBuffersBatchCommand();
        batch.commands[i].flags = kBatchCommandNextGeometry;
        batch.commands[i].rangeCount = 1;
    }
    return batch;
}

class MetalDrawTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        NSErrorPtr error;
        std::shared_ptr<MTLLibrary> library = metal->newLibraryWithSource(kShaders, MTLCompileOptions(), &error);
        ASSERT_NE(library, nullptr) << (error ? error->localizedDescription() : "");
        vertex.function = library->newFunctionWithName("drawVertex");
        vertex.label = "DrawVertex";
        vertex.inputChannelMask = 0b111;
        std::memset(vertex.attributeIndex, 255, sizeof(vertex.attributeIndex));
        for (uint8_t channel = 0; channel < 3; ++channel)
            vertex.attributeIndex[channel] = channel;
        noInputFunction = library->newFunctionWithName("nullVertex");
        quadFunction = library->newFunctionWithName("quadVertex");
        fragment.function = library->newFunctionWithName("drawFragment");
        fragment.outputMask = 0xF;
        layout.channels[0] = {0, 0, 0, 3};
        layout.channels[1] = {1, 0, 0, 3};
        layout.channels[2] = {2, 0, 0, 4};

        MetalBoundPrograms& programs = device->GetDrawState().programs;
        programs.vertexSerial = 1;
        programs.fragmentSerial = 2;
        programs.vertex = &vertex;
        programs.fragment = &fragment;
        programs.pipelines = &pipelines;
        programs.ownBufferCount = 2;

        RenderSurfaceBase* color = Color(16, 16);
        SetRenderTargetsSimple(*device, 1, &color, Depth(16, 16), 0, -1, 0, 0);
        device->SetDepthState(device->CreateDepthState(GfxDepthState()));
        device->SetRasterState(device->CreateRasterState(GfxRasterState()));
        device->GetContext().SetRenderEncoder(recorder);
    }
    void TearDown() override
    {
        device->GetContext().SetRenderEncoder(nullptr);
        pipelines.Clear();
        MetalDeviceTest::TearDown();
        ProcessDelayedDeletes();
        ProcessDelayedDeletes();
    }

    MetalDrawGeometry Geometry(const VertexStreamSource* streams, int32_t count)
    {
        MetalDrawGeometry geometry;
        geometry.layout = &layout;
        geometry.layoutSerial = 7;
        geometry.streams = streams;
        geometry.streamCount = count;
        return geometry;
    }
    const GfxDrawStats& Stats() { return device->GetDrawState().stats; }
    // A null-geometry draw from indirect arguments, plain or indexed: how many
    // draws reached the encoder, on either path.
    int DrawNullGeometryIndirectCounted(bool indexed, GfxBuffer* indices, GfxBuffer* arguments, uint32_t offset)
    {
        recorder->Reset();
        if (indexed)
            device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indices->GetBufferID(), arguments->GetBufferID(), offset);
        else
            device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), offset);
        return recorder->Count("drawPrimitivesIndirect") + recorder->Count("drawIndexedPrimitivesIndirect") + int(recorder->draws.size());
    }
    // Real draws of the unculled quad, on a device whose CPU reads indirect arguments.
    void DrawQuadsReadingArgumentsOnTheCpu()
    {
        GetGraphicsCaps().hasIndirectArguments = false;
        vertex.inputChannelMask = 0;
        vertex.function = quadFunction;
        device->GetContext().SetRenderEncoder(nullptr);
        GfxRasterState noCulling;
        noCulling.cullMode = 0;
        device->SetRasterState(device->CreateRasterState(noCulling));
    }

    MetalPipelineProgram vertex, fragment;
    // A vertex function without vertex attributes.
    std::shared_ptr<MTLFunction> noInputFunction;
    // One without vertex attributes that covers the target with six vertices.
    std::shared_ptr<MTLFunction> quadFunction;
    VertexChannelsInfo layout{};
    MetalPipelineCache pipelines;
    std::shared_ptr<RecordingRenderEncoder> recorder = std::make_shared<RecordingRenderEncoder>();
};

TEST_F(MetalDrawTest, RangesBecomeMetalDrawsAndCounts)
{
    struct Case
    {
        const char* name;
        uint32_t indexSize;  // 0: not indexed
        DrawBuffersRange range;
        uint32_t instanceMultiplier;
        MTLPrimitiveType type;
        NSUInteger count;
        NSUInteger instances;
        uint64_t primitives;
    };
    const Case cases[] = {
        {"quads", 2, {kPrimitiveQuads, 6, 6, 0, 0, 4, 0, 0}, 1, MTLPrimitiveTypeTriangle, 6, 1, 2},
        {"strip of one vertex", 0, {kPrimitiveTriangleStrip, 0, 0, 0, 0, 1, 1, 0}, 1, MTLPrimitiveTypeTriangleStrip, 1, 1, 0},
        {"instances 0 draw one", 0, {kPrimitiveTriangles, 0, 0, 0, 0, 6, 0, 0}, 1, MTLPrimitiveTypeTriangle, 6, 1, 2},
        {"a multiplier of 2 doubles instances", 0, {kPrimitiveTriangles, 0, 0, 0, 0, 6, 0, 0}, 2, MTLPrimitiveTypeTriangle, 6, 2, 4},
        {"32-bit indices", 4, {kPrimitiveLines, 8, 4, 0, 0, 4, 3, 0}, 1, MTLPrimitiveTypeLine, 4, 3, 6},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        GfxBuffer* indices = c.indexSize != 0 ? ZeroedBuffer(kGfxBufferTargetIndex, c.indexSize, 64) : nullptr;
        device->DrawGeometry(indices, c.range.topology, Geometry(streams, 3), &c.range, 1, c.instanceMultiplier);
        ASSERT_EQ(recorder->draws.size(), 1u);
        const RecordingRenderEncoder::Draw& draw = recorder->draws[0];
        EXPECT_EQ(draw.type, c.type);
        EXPECT_EQ(draw.count, c.count);
        EXPECT_EQ(draw.instances, c.instances);
        EXPECT_EQ(draw.indexed, c.indexSize != 0);
        if (c.indexSize != 0)
        {
            EXPECT_EQ(draw.indexType, c.indexSize == 4 ? MTLIndexTypeUInt32 : MTLIndexTypeUInt16);
            EXPECT_EQ(draw.indexOffset, c.range.firstIndexByte + static_cast<BufferMetal*>(indices)->GetCurrentVersion()->storage.offset);
        }
        EXPECT_EQ(Stats().drawCalls, 1u);
        EXPECT_EQ(Stats().batches, 1u);
        EXPECT_EQ(Stats().primitives, c.primitives);
    }
}

TEST_F(MetalDrawTest, StateIsSetOnlyWhenItChanges)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    for (int i = 0; i < 3; ++i)
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1);
    EXPECT_EQ(recorder->Count("setRenderPipelineState"), 1);
    EXPECT_EQ(recorder->Count("setDepthStencilState"), 1);
    EXPECT_EQ(recorder->Count("setCullMode"), 1);
    EXPECT_EQ(recorder->draws.size(), 3u);

    // A new blend state is a new pipeline; a new depth state a new depth-stencil state.
    GfxBlendState additive;
    additive.destinationBlend = 1;
    device->SetBlendState(device->CreateBlendState(additive));
    GfxDepthState always;
    always.depthFunc = 8;
    device->SetDepthState(device->CreateDepthState(always));
    device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1);
    EXPECT_EQ(recorder->Count("setRenderPipelineState"), 2);
    EXPECT_EQ(recorder->Count("setDepthStencilState"), 2);
}

TEST_F(MetalDrawTest, MissingStreamsGetTheDefaultBuffer)
{
    GfxBuffer* positions = ZeroedBuffer(kGfxBufferTargetVertex, 12, 120);
    const VertexStreamSource streams[1] = {{positions}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 1), &range, 1);
    ASSERT_EQ(recorder->vertexBuffers.size(), 3u);
    const MTLBuffer* supplied = static_cast<BufferMetal*>(positions)->GetCurrentVersion()->storage.buffer.get();
    EXPECT_EQ(recorder->vertexBuffers[0], std::make_pair(NSUInteger(2), const_cast<MTLBuffer*>(supplied)));
    const MTLBuffer* missing = device->GetDrawState().missingStreamBuffer.get();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->label(), "MISSING STREAM");
    EXPECT_EQ(recorder->vertexBuffers[1], std::make_pair(NSUInteger(3), const_cast<MTLBuffer*>(missing)));
    EXPECT_EQ(recorder->vertexBuffers[2], std::make_pair(NSUInteger(4), const_cast<MTLBuffer*>(missing)));
}

// A stream supplied without a buffer is missing too: the program reads the
// default buffer there, not the one an earlier draw left in its slot.
TEST_F(MetalDrawTest, StreamsSuppliedWithoutABufferGetTheDefaultBuffer)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource full[3] = {{vertices}, {vertices}, {vertices}};
    const VertexStreamSource gap[3] = {{vertices}, {nullptr}, {vertices}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(full, 3), &range, 1);
    device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(gap, 3), &range, 1);
    ASSERT_EQ(recorder->draws.size(), 2u);
    EXPECT_EQ(device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageVertex, 3), device->GetDrawState().missingStreamBuffer);
}

// A stream without a buffer is read from the default buffer, which holds one
// vertex: its layout reads that one for every vertex, whatever stride the
// caller gave, or the GPU would read past the buffer from the next vertex on.
TEST_F(MetalDrawTest, StreamsWithoutABufferReadOneValueForEveryVertex)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource gap[3] = {{vertices}, {nullptr}, {vertices}};
    const uint32_t strides[3] = {24, 24, 24};
    struct Case
    {
        const uint32_t* strides;
        uint32_t suppliedStride;
    } cases[] = {{nullptr, 40}, {strides, 24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.strides != nullptr ? "strides given" : "buffer strides"));
        metal::PipeKey key;
        std::memset(&key, 0, sizeof(key));
        key.firstVertexBuffer = 2;
        StreamStrides(key.strides, gap, c.strides, 3);
        MTLRenderPipelineDescriptor descriptor;
        ASSERT_TRUE(BuildPipelineDescriptor(key, {&vertex, &fragment, &layout}, descriptor));
        ASSERT_NE(descriptor.vertexDescriptor, nullptr);
        const MTLVertexDescriptor& vd = *descriptor.vertexDescriptor;
        for (const NSUInteger slot : {NSUInteger(2), NSUInteger(4)})
        {
            EXPECT_EQ(vd.layouts[slot].stride, c.suppliedStride) << "slot " << slot;
            EXPECT_EQ(vd.layouts[slot].stepFunction, MTLVertexStepFunctionPerVertex) << "slot " << slot;
        }
        // The normal's three floats, read once.
        EXPECT_EQ(vd.layouts[3].stride, 12u);
        EXPECT_EQ(vd.layouts[3].stepFunction, MTLVertexStepFunctionConstant);
        EXPECT_EQ(vd.layouts[3].stepRate, 0u);
    }
}

// Streams are read by their index in the layout: one read past the streams
// supplied gets the default buffer even when a stream between is not read,
// rather than an unbound slot or the buffer an earlier draw left there.
TEST_F(MetalDrawTest, MissingStreamsPastAGapInTheLayoutGetTheDefaultBuffer)
{
    // Position in stream 0, normal in stream 2, no colour.
    layout.channels[1] = {2, 0, 0, 3};
    layout.channels[2] = {};
    vertex.inputChannelMask = 0b011;
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 120);
    GfxBuffer* earlier = ZeroedBuffer(kGfxBufferTargetVertex, 12, 120);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const VertexStreamSource earlierStreams[3] = {{earlier}, {earlier}, {earlier}};
    const MTLBuffer* supplied = static_cast<BufferMetal*>(vertices)->GetCurrentVersion()->storage.buffer.get();
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    const int32_t streamTwoSlot = device->GetDrawState().programs.ownBufferCount + 2;
    for (int32_t count : {1, 2, 3})
    {
        SCOPED_TRACE(testing::Message() << count << " streams supplied");
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(earlierStreams, 3), &range, 1);
        recorder->Reset();
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, count), &range, 1);
        ASSERT_EQ(recorder->draws.size(), 1u);
        const MTLBuffer* missing = device->GetDrawState().missingStreamBuffer.get();
        EXPECT_EQ(device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageVertex, streamTwoSlot).get(), count > 2 ? supplied : missing);
    }
}

// A missing stream is read at its channel's offset in the layout, every vertex
// the same: the default buffer must hold those bytes wherever a layout may
// place them, or the GPU reads past its end.
TEST_F(MetalDrawTest, TheDefaultBufferHoldsWhatAMissingStreamIsReadAt)
{
    struct Case
    {
        uint8_t offset, format, dimension;
        NSUInteger read;  // bytes from the buffer's start
    } cases[] = {
        {0, 0, 4, 16}, {112, 0, 4, 128}, {120, 0, 4, 136}, {200, 0, 3, 212}, {240, 0, 4, 256}, {255, 2, 4, 259},
    };
    GfxBuffer* positions = ZeroedBuffer(kGfxBufferTargetVertex, 12, 120);
    const VertexStreamSource streams[1] = {{positions}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    const int32_t streamTwoSlot = device->GetDrawState().programs.ownBufferCount + 2;
    uint32_t serial = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "colour at offset " << int(c.offset));
        layout.channels[2] = {2, c.offset, c.format, c.dimension};
        MetalDrawGeometry geometry = Geometry(streams, 1);
        geometry.layoutSerial = serial++;
        recorder->Reset();
        device->DrawGeometry(nullptr, kPrimitiveTriangles, geometry, &range, 1);
        ASSERT_EQ(recorder->draws.size(), 1u);
        const std::shared_ptr<MTLBuffer>& bound = device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageVertex, streamTwoSlot);
        ASSERT_EQ(bound, device->GetDrawState().missingStreamBuffer);
        EXPECT_GE(bound->length(), c.read);
    }
}

TEST_F(MetalDrawTest, DrawsWithoutAPipelineOrLayoutAreSkipped)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    MetalDrawGeometry noLayout = Geometry(streams, 3);
    noLayout.layout = nullptr;
    device->DrawGeometry(nullptr, kPrimitiveTriangles, noLayout, &range, 1);

    // A program without a function: the device refuses the pipeline, the draw is dropped.
    vertex.function = nullptr;
    device->GetDrawState().programs.vertexSerial = 3;
    LogCapture log;
    device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1);
    device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_TRUE(recorder->draws.empty());
    EXPECT_EQ(Stats().drawCalls, 0u);
    ASSERT_GE(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message.rfind("Metal: Error creating pipeline state (DrawVertex)", 0), 0u);
}

// The pipeline key keeps a stride in one byte: strides it cannot hold, given
// by the caller or the buffer's own, are refused rather than drawn with the
// pipeline of another stride.
TEST_F(MetalDrawTest, StridesThePipelineKeyCannotHoldAreRefused)
{
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 4096);
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint32_t words[4] = {3, 1, 0, 0};
    device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    struct Case
    {
        uint32_t secondStride;
        bool indirect;
        bool bufferStride;  // no strides given: the second buffer's description has it
        bool drawn;
    } cases[] = {{40, false, false, true},   {252, false, false, true},  {252, true, false, true},
                 {255, false, false, false}, {256, false, false, false}, {296, false, false, false},
                 {296, true, false, false},  {0xFFFFFFFFu, false, false, false},
                 {252, false, true, true},   {252, true, true, true},    {255, false, true, false},
                 {256, false, true, false},  {296, true, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stride " << c.secondStride << (c.indirect ? ", indirect" : "")
                                        << (c.bufferStride ? ", the buffer's own" : ""));
        recorder->Reset();
        GfxBuffer* second = c.bufferStride ? ZeroedBuffer(kGfxBufferTargetVertex, c.secondStride, 4096) : vertices;
        const VertexStreamSource streams[3] = {{vertices}, {second}, {vertices}};
        const uint32_t given[3] = {40, c.secondStride, 40};
        const uint32_t* strides = c.bufferStride ? nullptr : given;
        LogCapture log;
        if (c.indirect)
            device->DrawBuffersIndirect(nullptr, kPrimitiveTriangles, streams, strides, 3, arguments->GetBufferID(), 0, declaration);
        else
            device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, strides, 3, &range, 1, declaration);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Contains("DrawBuffers: vertex stream 1 has a stride of"), !c.drawn);
    }
    EXPECT_EQ(pipelines.Size(), 2u) << "one pipeline per stride drawn";
}

TEST_F(MetalDrawTest, NullGeometryDraws)
{
    // A function with vertex attributes gets the default stream in the first stream slot.
    vertex.inputChannelMask = 0;
    device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ASSERT_EQ(recorder->vertexBuffers.size(), 1u);
    EXPECT_EQ(recorder->vertexBuffers[0], std::make_pair(NSUInteger(2), device->GetDrawState().missingStreamBuffer.get()));
    recorder->Reset();
    device->GetDrawState().stats = GfxDrawStats();

    vertex.function = noInputFunction;
    device->GetDrawState().programs.vertexSerial = 4;
    device->DrawNullGeometry(kPrimitiveTriangleStrip, 4, 0);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 4, 64);
    device->DrawIndexedNullGeometry(kPrimitiveTriangles, indices->GetBufferID(), 6, 2, 3);
    ASSERT_EQ(recorder->draws.size(), 2u);
    EXPECT_EQ(recorder->draws[0].count, 4u);
    EXPECT_EQ(recorder->draws[0].instances, 1u);
    EXPECT_FALSE(recorder->draws[0].indexed);
    EXPECT_EQ(recorder->draws[1].indexType, MTLIndexTypeUInt32);
    EXPECT_EQ(recorder->draws[1].indexOffset, 12 + static_cast<BufferMetal*>(indices)->GetCurrentVersion()->storage.offset);
    EXPECT_EQ(recorder->draws[1].instances, 2u);
    EXPECT_EQ(Stats().primitives, 2u + 4u);
    // Programs without vertex input bind no default stream.
    EXPECT_TRUE(recorder->vertexBuffers.empty());
}

// A program whose own buffers fill every slot leaves its vertex inputs no
// stream slot: the default stream is bound nowhere past the last slot.
TEST_F(MetalDrawTest, NullGeometryOfAProgramWithoutAStreamSlotBindsNoDefaultStream)
{
    vertex.inputChannelMask = 0;
    for (const uint16_t ownBuffers : {uint16_t(30), uint16_t(31), uint16_t(40)})
    {
        SCOPED_TRACE(testing::Message() << ownBuffers << " own buffers");
        device->GetDrawState().programs.ownBufferCount = ownBuffers;
        recorder->Reset();
        device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
        for (const auto& [slot, buffer] : recorder->vertexBuffers)
        {
            EXPECT_LT(slot, NSUInteger(kMetalBufferSlotCount));
        }
    }
}

// Scripts name the index count and start of an indexed null-geometry draw:
// a range that does not lie inside the index buffer is refused, not drawn.
TEST_F(MetalDrawTest, IndexedNullGeometryStaysInsideItsIndexBuffer)
{
    struct Case
    {
        uint32_t indexSize;
        int32_t firstIndex;
        int32_t count;
        bool drawn;
    } cases[] = {
        // 64 bytes: 16 indices of 32 bits, 32 of 16 bits.
        {4, 0, 16, true},
        {4, 3, 13, true},
        {4, 3, 14, false},
        {4, 0, 17, false},
        {4, 16, 1, false},
        {4, 0x7FFFFFFF, 1, false},
        {4, -1, 2, false},
        {4, 0, -1, false},
        {2, 0, 32, true},
        {2, 31, 1, true},
        {2, 31, 2, false},
    };
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* indices[] = {ZeroedBuffer(kGfxBufferTargetIndex, 2, 64), ZeroedBuffer(kGfxBufferTargetIndex, 4, 64)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.indexSize << "-byte indices, first " << c.firstIndex << ", count " << c.count);
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        LogCapture log;
        GfxBuffer* buffer = indices[c.indexSize == 4 ? 1 : 0];
        device->DrawIndexedNullGeometry(kPrimitiveTriangles, buffer->GetBufferID(), c.count, 1, c.firstIndex);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(Stats().drawCalls, c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("lie outside the index buffer"), c.drawn ? 0 : 1);
        if (c.drawn && recorder->draws.size() == 1)
        {
            EXPECT_EQ(recorder->draws[0].count, uint32_t(c.count));
            EXPECT_EQ(recorder->draws[0].indexOffset,
                      uint64_t(c.firstIndex) * c.indexSize + static_cast<BufferMetal*>(buffer)->GetCurrentVersion()->storage.offset);
        }
    }
}

// A mesh's index range comes from its data: one reaching past the index buffer
// would have the GPU read beyond it, so that range is refused and the others draw.
TEST_F(MetalDrawTest, MeshIndexRangesStayInsideTheirIndexBuffer)
{
    struct Case
    {
        uint32_t indexSize;
        uint32_t firstIndexByte;
        uint32_t indexCount;
        bool drawn;
    } cases[] = {
        // 64 bytes: 16 indices of 32 bits, 32 of 16 bits.
        {4, 0, 16, true},         {4, 12, 13, true},        {4, 12, 14, false},       {4, 64, 1, false},
        {4, 0, 0x40000001, false}, {4, 0xFFFFFFFC, 2, false}, {2, 0, 32, true},          {2, 62, 1, true},
        {2, 62, 2, false},        {2, 0, 0xFFFFFFFF, false},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    GfxBuffer* indices[] = {ZeroedBuffer(kGfxBufferTargetIndex, 2, 64), ZeroedBuffer(kGfxBufferTargetIndex, 4, 64)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.indexSize << "-byte indices from byte " << c.firstIndexByte << ", count " << c.indexCount);
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        LogCapture log;
        // A fitting range after it still draws.
        const DrawBuffersRange ranges[2] = {{kPrimitiveTriangles, c.firstIndexByte, c.indexCount, 0, 0, 3, 1, 0},
                                            {kPrimitiveTriangles, 0, 3, 0, 0, 3, 1, 0}};
        device->DrawGeometry(indices[c.indexSize == 4 ? 1 : 0], kPrimitiveTriangles, Geometry(streams, 3), ranges, 2, 1);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 2u : 1u);
        EXPECT_EQ(log.Count("lie outside the index buffer"), c.drawn ? 0 : 1);
        EXPECT_EQ(Stats().batches, 1u);
        if (!recorder->draws.empty())
        {
            EXPECT_EQ(recorder->draws.back().count, 3u);
        }
    }
}

// Streams follow the vertex program's own buffers, up to the last buffer slot:
// those the program reads fit below it (or the pipeline is refused), and
// unread ones past it stay unbound while the draw goes on.
TEST_F(MetalDrawTest, StreamsPastTheLastBufferSlotStayUnbound)
{
    struct Case
    {
        uint16_t ownBuffers;
        int32_t streamCount;
    } cases[] = {{0, 3}, {28, 3}, {28, 4}, {20, 16}, {0, 40}};
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    std::vector<VertexStreamSource> streams(40, VertexStreamSource{vertices});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.ownBuffers << " own buffers, " << c.streamCount << " streams");
        device->GetDrawState().programs.ownBufferCount = c.ownBuffers;
        recorder->Reset();
        const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams.data(), c.streamCount), &range, 1, 1);
        EXPECT_EQ(recorder->draws.size(), 1u);
        const MetalBindingState& bindings = device->GetContext().GetBindingState();
        for (int32_t stream = 0; stream < 3; ++stream)
        {
            EXPECT_NE(bindings.GetSlotBuffer(kMetalStageVertex, c.ownBuffers + stream), nullptr) << "stream " << stream;
        }
    }
}

// An index buffer whose stride is neither 2 nor 4 bytes is drawn with 16-bit
// indices: its ranges are held to what those read.
TEST_F(MetalDrawTest, IndexBuffersOfOtherStridesAreHeldToTheirSixteenBitReads)
{
    struct Case
    {
        uint32_t stride;
        uint32_t indexCount;
        bool drawn;
    } cases[] = {
        // 64 bytes: 32 indices of 16 bits.
        {0, 32, true}, {0, 33, false}, {0, 0x10000000, false}, {1, 32, true}, {1, 40, false}, {3, 32, true}, {3, 33, false},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << ", count " << c.indexCount);
        GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, c.stride, 64);
        recorder->Reset();
        LogCapture log;
        const DrawBuffersRange range{kPrimitiveTriangles, 0, c.indexCount, 0, 0, 3, 1, 0};
        device->DrawGeometry(indices, kPrimitiveTriangles, Geometry(streams, 3), &range, 1, 1);
        ASSERT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("lie outside the index buffer"), c.drawn ? 0 : 1);
        if (c.drawn)
        {
            EXPECT_EQ(recorder->draws[0].indexType, MTLIndexTypeUInt16);
        }
    }
}

// GPU-only storage of a size off the copy unit is padded past the buffer's
// bytes, which were never written: indices or vertices reaching into that
// padding lie outside the buffer, on every draw that checks them.
TEST_F(MetalDrawTest, RangesInThePaddingOfGpuOnlyStorageAreRefused)
{
    enum Draw
    {
        kMeshIndices,
        kMeshVertices,
        kNullGeometryIndices,
        kCpuIndirectIndices
    };
    struct Case
    {
        Draw draw;
        uint32_t count;
        bool drawn;
    } cases[] = {
        // 16,386 bytes: 8,193 indices of 16 bits, 4,096 vertices of 4 bytes and half of another.
        {kMeshIndices, 8193, true},         {kMeshIndices, 8194, false},         {kMeshVertices, 4096, true},
        {kMeshVertices, 4097, false},       {kNullGeometryIndices, 8193, true},  {kNullGeometryIndices, 8194, false},
        {kCpuIndirectIndices, 8193, true},  {kCpuIndirectIndices, 8194, false},
    };
    constexpr uint64_t kBytes = 16386;
    const std::shared_ptr<MTLFunction> drawFunction = vertex.function;
    device->GetContext().SetRenderEncoder(nullptr);
    GetGraphicsCaps().isAppleGPU = false;
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, kBytes);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 4, kBytes);
    device->GetContext().SetRenderEncoder(recorder);
    for (GfxBuffer* buffer : {indices, vertices})
    {
        ASSERT_TRUE(static_cast<BufferMetal*>(buffer)->GetCurrentVersion()->storage.IsPrivate());
        ASSERT_EQ(static_cast<BufferMetal*>(buffer)->GetCurrentVersion()->storage.size, kBytes + 2);
    }
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    GetGraphicsCaps().hasIndirectArguments = false;
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const uint32_t strides[3] = {4, 4, 4};
    MetalDrawGeometry geometry = Geometry(streams, 3);
    geometry.strides = strides;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "draw " << c.draw << ", count " << c.count);
        const bool meshDraw = c.draw == kMeshIndices || c.draw == kMeshVertices;
        vertex.inputChannelMask = meshDraw ? 0b111 : 0;
        vertex.function = meshDraw ? drawFunction : noInputFunction;
        recorder->Reset();
        LogCapture log;
        const uint32_t words[5] = {c.count, 1, 0, 0, 0};
        const DrawBuffersRange indexed{kPrimitiveTriangles, 0, c.count, 0, 0, 3, 1, 0};
        const DrawBuffersRange plain{kPrimitiveTriangles, 0, 0, 0, 0, c.count, 1, 0};
        switch (c.draw)
        {
            case kMeshIndices:
                device->DrawGeometry(indices, kPrimitiveTriangles, geometry, &indexed, 1, 1);
                break;
            case kMeshVertices:
                device->DrawGeometry(nullptr, kPrimitiveTriangles, geometry, &plain, 1, 1);
                break;
            case kNullGeometryIndices:
                device->DrawIndexedNullGeometry(kPrimitiveTriangles, indices->GetBufferID(), int32_t(c.count), 1, 0);
                break;
            case kCpuIndirectIndices:
                device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
                device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indices->GetBufferID(), arguments->GetBufferID(), 0);
                break;
        }
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count(c.draw == kMeshVertices ? "lie outside vertex stream" : "lie outside the index buffer"), c.drawn ? 0 : 1);
    }
}

// Without indices a range names its vertices: one reaching past a stream the
// program reads would have the GPU fetch beyond that buffer, so the range is
// refused and the others draw; a stream the program does not read is not held to it.
TEST_F(MetalDrawTest, VertexRangesStayInsideTheStreamsTheyRead)
{
    struct Case
    {
        int32_t baseVertex;
        uint32_t firstVertex;
        uint32_t vertexCount;
        uint32_t stride;  // 0: the buffers' own 40 bytes
        bool drawn;
    } cases[] = {
        // 400 bytes: 10 vertices of 40 bytes, 5 of 80.
        {0, 0, 10, 0, true},  {0, 7, 3, 0, true},          {0, 7, 4, 0, false},         {0, 10, 1, 0, false},
        {2, 0, 8, 0, true},   {2, 0, 9, 0, false},         {-1, 0, 1, 0, false},        {-1, 1, 9, 0, true},
        {0, 0xFFFFFFFF, 2, 0, false}, {0x7FFFFFFF, 0x7FFFFFFF, 3, 0, false}, {0, 0, 5, 80, true}, {0, 0, 6, 80, false},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* unread = ZeroedBuffer(kGfxBufferTargetVertex, 40, 40);
    const VertexStreamSource streams[4] = {{vertices}, {vertices}, {vertices}, {unread}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.vertexCount << " vertices from " << c.firstVertex << ", base " << c.baseVertex << ", stride "
                                        << c.stride);
        recorder->Reset();
        LogCapture log;
        const DrawBuffersRange ranges[2] = {{kPrimitiveTriangles, 0, 0, c.baseVertex, c.firstVertex, c.vertexCount, 1, 0},
                                            {kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0}};
        const uint32_t strides[4] = {c.stride, c.stride, c.stride, 40};
        MetalDrawGeometry geometry = Geometry(streams, 4);
        if (c.stride != 0)
            geometry.strides = strides;
        device->DrawGeometry(nullptr, kPrimitiveTriangles, geometry, ranges, 2, 1);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 2u : 1u);
        EXPECT_EQ(log.Count("lie outside vertex stream"), c.drawn ? 0 : 1);
        if (!recorder->draws.empty())
        {
            EXPECT_EQ(recorder->draws.back().count, 3u);
        }
    }
}

// Without indices a base vertex only moves where the range starts. A negative
// one must not move the streams below their own bytes (to a wrapped offset, or
// into whatever lies before them in the Metal buffer): the range starts at its
// first vertex plus the base instead, and the same vertices are drawn.
TEST_F(MetalDrawTest, NegativeBaseVerticesOfPlainRangesStayInsideTheStreams)
{
    struct Case
    {
        int32_t baseVertex;
        uint32_t firstVertex;
        NSUInteger start;  // of the Metal draw
        uint64_t streamOffset;  // vertices past the stream's own offset
    } cases[] = {
        {-1, 1, 0, 0}, {-3, 5, 2, 0}, {-4, 4, 0, 0}, {0, 4, 4, 0}, {2, 1, 1, 2},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const uint64_t own = static_cast<BufferMetal*>(vertices)->GetCurrentVersion()->storage.offset;
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const uint32_t firstSlot = device->GetDrawState().programs.ownBufferCount;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "base " << c.baseVertex << ", first " << c.firstVertex);
        recorder->Reset();
        const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, c.baseVertex, c.firstVertex, 3, 1, 0};
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1, 1);
        ASSERT_EQ(recorder->draws.size(), 1u);
        EXPECT_EQ(recorder->draws[0].start, c.start);
        for (uint32_t stream = 0; stream < 3; ++stream)
            EXPECT_EQ(device->GetContext().GetBindingState().GetSlotOffset(kMetalStageVertex, int32_t(firstSlot + stream)),
                      own + 40 * c.streamOffset)
                << "stream " << stream;
    }
}

// Without streams to read, a plain range whose base moves its start before
// vertex 0 has no vertices either: its start must not wrap to some four
// billion, it is refused as one reading streams is.
TEST_F(MetalDrawTest, PlainRangesStartingBeforeVertexZeroAreRefusedWithoutStreamsRead)
{
    struct Case
    {
        int32_t baseVertex;
        uint32_t firstVertex;
        bool drawn;
        NSUInteger start;
    } cases[] = {{-1, 1, true, 0}, {-2, 5, true, 3}, {-2, 1, false, 0}, {INT32_MIN, 0, false, 0}};
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "base " << c.baseVertex << ", first " << c.firstVertex);
        recorder->Reset();
        LogCapture log;
        const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, c.baseVertex, c.firstVertex, 3, 1, 0};
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1, 1);
        ASSERT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("start before vertex 0"), c.drawn ? 0 : 1);
        if (c.drawn)
        {
            EXPECT_EQ(recorder->draws[0].start, c.start);
        }
    }
}

// Indexed ranges bind each stream a base vertex of strides in. One that puts
// a stream the program reads before its bytes (a negative base wraps the
// offset) or past its last vertex leaves the GPU no vertex of that stream to
// fetch, so the range is refused and the others draw.
TEST_F(MetalDrawTest, IndexedBaseVerticesStayInsideTheStreamsTheyRead)
{
    struct Case
    {
        int32_t baseVertex;
        bool drawn;
    } cases[] = {
        // 400 bytes: 10 vertices of 40 bytes.
        {0, true}, {9, true}, {10, false}, {-1, false}, {0x7FFFFFFF, false}, {INT32_MIN, false},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* unread = ZeroedBuffer(kGfxBufferTargetVertex, 40, 40);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[4] = {{vertices}, {vertices}, {vertices}, {unread}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "base " << c.baseVertex);
        recorder->Reset();
        LogCapture log;
        const DrawBuffersRange ranges[2] = {{kPrimitiveTriangles, 0, 6, c.baseVertex, 0, 3, 1, 0}, {kPrimitiveTriangles, 0, 3, 0, 0, 3, 1, 0}};
        device->DrawGeometry(indices, kPrimitiveTriangles, Geometry(streams, 4), ranges, 2, 1);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 2u : 1u);
        EXPECT_EQ(log.Count("lies outside vertex stream"), c.drawn ? 0 : 1);
        if (!recorder->draws.empty())
        {
            EXPECT_EQ(recorder->draws.back().count, 3u);
        }
    }
}

// A stream the program does not read holds no vertex of the range and is not
// checked against the base: it must still be bound inside its own bytes, not
// at a wrapped offset for a negative base nor past its end for a large one
// (Metal refuses a binding past the buffer's end).
TEST_F(MetalDrawTest, IndexedBaseVerticesBindUnreadStreamsInsideTheirBytes)
{
    struct Case
    {
        const char* name;
        bool readsNothing;  // else the program reads streams 0 to 2
        int32_t baseVertex;
        uint64_t unreadOffset;  // vertices past the unread stream's own offset
    } cases[] = {
        {"base inside both", false, 0, 0},
        {"base inside the unread stream too", true, 1, 1},
        {"base past the unread stream", false, 9, 0},
        {"negative base, nothing read", true, -1, 0},
        {"most negative base, nothing read", true, INT32_MIN, 0},
    };
    // 10 vertices read, 2 in the stream not read.
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* unread = ZeroedBuffer(kGfxBufferTargetVertex, 40, 80);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const MetalScratchBufferArea& own = static_cast<BufferMetal*>(unread)->GetCurrentVersion()->storage;
    const VertexStreamSource streams[4] = {{vertices}, {vertices}, {vertices}, {unread}};
    const uint32_t unreadSlot = device->GetDrawState().programs.ownBufferCount + 3;
    const std::shared_ptr<MTLFunction> reading = vertex.function;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vertex.inputChannelMask = c.readsNothing ? 0 : 0b111;
        vertex.function = c.readsNothing ? noInputFunction : reading;
        device->GetDrawState().programs.vertexSerial = c.readsNothing ? 5 : 1;
        recorder->Reset();
        const DrawBuffersRange range{kPrimitiveTriangles, 0, 6, c.baseVertex, 0, 3, 1, 0};
        device->DrawGeometry(indices, kPrimitiveTriangles, Geometry(streams, 4), &range, 1, 1);
        ASSERT_EQ(recorder->draws.size(), 1u);
        const uint64_t bound = device->GetContext().GetBindingState().GetSlotOffset(kMetalStageVertex, int32_t(unreadSlot));
        EXPECT_EQ(bound, own.offset + 40 * c.unreadOffset);
        EXPECT_LT(bound, own.buffer->length());
    }
}

// A draw given an index buffer is indexed. One whose index buffer has no
// storage yet (nothing was uploaded, or Metal refused the memory) has no
// indices to draw with: it must not draw its vertices as a plain list instead,
// nor read indexed indirect arguments as plain ones.
TEST_F(MetalDrawTest, AnIndexBufferWithoutStorageDrawsNothing)
{
    enum Draw
    {
        kMesh,
        kIndirectOnTheGpu,
        kIndirectOnTheCpu
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint32_t words[5] = {6, 1, 0, 0, 0};
    device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
    GfxBufferDesc desc;
    desc.size = 64;
    desc.stride = 2;
    desc.target = kGfxBufferTargetIndex;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* indices = device->CreateBuffer(desc);
    ASSERT_EQ(CurrentBufferArea(indices), nullptr);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    for (const Draw draw : {kMesh, kIndirectOnTheGpu, kIndirectOnTheCpu})
    {
        SCOPED_TRACE(testing::Message() << "draw " << draw);
        LogCapture log;
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        if (draw == kMesh)
        {
            const DrawBuffersRange range{kPrimitiveTriangles, 0, 6, 0, 0, 9, 1, 0};
            device->DrawGeometry(indices, kPrimitiveTriangles, Geometry(streams, 3), &range, 1, 1);
        }
        else
        {
            GetGraphicsCaps().hasIndirectArguments = draw == kIndirectOnTheGpu;
            device->DrawGeometryIndirect(indices, kPrimitiveTriangles, Geometry(streams, 3), arguments->GetBufferID(), 0);
        }
        EXPECT_EQ(recorder->Count("drawPrimitivesIndirect") + recorder->Count("drawIndexedPrimitivesIndirect") + int(recorder->draws.size()), 0);
        EXPECT_EQ(Stats().drawCalls, 0u);
        EXPECT_EQ(log.Count("has no storage"), 1);
    }
    device->ReleaseBuffer(indices);
}

// A vertex stream the program reads whose buffer has no storage has no
// vertices to give: the draw must not read the buffer an earlier draw left in
// the stream's slot instead. A stream the program does not read may lack it.
TEST_F(MetalDrawTest, AVertexStreamReadWithoutStorageDrawsNothing)
{
    enum Draw
    {
        kMesh,
        kIndexedMesh,
        kIndirectOnTheGpu,
        kIndirectOnTheCpu
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint32_t words[4] = {3, 1, 0, 0};
    device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
    GfxBufferDesc desc;
    desc.size = 400;
    desc.stride = 40;
    desc.target = kGfxBufferTargetVertex;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* empty = device->CreateBuffer(desc);
    ASSERT_EQ(CurrentBufferArea(empty), nullptr);
    const VertexStreamSource full[3] = {{vertices}, {vertices}, {vertices}};
    const VertexStreamSource streams[4] = {{vertices}, {empty}, {vertices}, {empty}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 3, 0, 0, 3, 1, 0};
    for (const Draw draw : {kMesh, kIndexedMesh, kIndirectOnTheGpu, kIndirectOnTheCpu})
    {
        for (const uint32_t read : {0b111u, 0b101u})
        {
            SCOPED_TRACE(testing::Message() << "draw " << draw << ", channels read " << read);
            vertex.inputChannelMask = read;
            device->GetDrawState().programs.vertexSerial = read;
            GetGraphicsCaps().hasIndirectArguments = draw == kIndirectOnTheGpu;
            // Leaves a buffer in every stream's slot.
            device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(full, 3), &range, 1, 1);
            LogCapture log;
            recorder->Reset();
            if (draw == kMesh || draw == kIndexedMesh)
                device->DrawGeometry(draw == kIndexedMesh ? indices : nullptr, kPrimitiveTriangles, Geometry(streams, 4), &range, 1, 1);
            else
                device->DrawGeometryIndirect(nullptr, kPrimitiveTriangles, Geometry(streams, 4), arguments->GetBufferID(), 0);
            const bool drawn = read == 0b101u;
            EXPECT_EQ(recorder->Count("drawPrimitivesIndirect") + int(recorder->draws.size()), drawn ? 1 : 0);
            EXPECT_EQ(log.Count("vertex stream 1 has no storage"), drawn ? 0 : 1);
        }
    }
    device->ReleaseBuffer(empty);
}

// Indexed indirect arguments read on the CPU name a first index and a base
// vertex, which the GPU honours when it reads them: the direct draw made of
// them must start at that index and bind the streams that many vertices in,
// and refuse either when it lies outside its buffer.
TEST_F(MetalDrawTest, IndexedIndirectArgumentsReadOnTheCpuKeepTheirFirstIndexAndBaseVertex)
{
    struct Case
    {
        uint32_t firstIndex;
        int32_t baseVertex;
        const char* refusal;  // null: drawn
    } cases[] = {
        // 32 indices of 2 bytes; 10 vertices of 40 bytes.
        {0, 0, nullptr},
        {3, 2, nullptr},
        {26, 9, nullptr},
        {27, 0, "lie outside the index buffer"},
        {0xFFFFFFFFu, 0, "lie outside the index buffer"},
        {0, 10, "lies outside vertex stream"},
        {0, -1, "lies outside vertex stream"},
    };
    GetGraphicsCaps().hasIndirectArguments = false;
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint64_t ownVertices = static_cast<BufferMetal*>(vertices)->GetCurrentVersion()->storage.offset;
    const uint64_t ownIndices = static_cast<BufferMetal*>(indices)->GetCurrentVersion()->storage.offset;
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const uint32_t firstSlot = device->GetDrawState().programs.ownBufferCount;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first index " << c.firstIndex << ", base " << c.baseVertex);
        const uint32_t words[5] = {6, 1, c.firstIndex, uint32_t(c.baseVertex), 0};
        device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
        recorder->Reset();
        LogCapture log;
        device->DrawGeometryIndirect(indices, kPrimitiveTriangles, Geometry(streams, 3), arguments->GetBufferID(), 0);
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(recorder->draws.empty());
            EXPECT_EQ(log.Count(c.refusal), 1);
            continue;
        }
        ASSERT_EQ(recorder->draws.size(), 1u);
        EXPECT_TRUE(recorder->draws[0].indexed);
        EXPECT_EQ(recorder->draws[0].count, 6u);
        EXPECT_EQ(recorder->draws[0].indexOffset, ownIndices + 2 * c.firstIndex);
        for (uint32_t stream = 0; stream < 3; ++stream)
            EXPECT_EQ(device->GetContext().GetBindingState().GetSlotOffset(kMetalStageVertex, int32_t(firstSlot + stream)),
                      ownVertices + 40 * uint64_t(c.baseVertex))
                << "stream " << stream;
    }
}

TEST_F(MetalDrawTest, NullGeometryOfANegativeVertexCountIsRefused)
{
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    const struct
    {
        int32_t count;
        bool drawn;
    } cases[] = {{-1, false}, {INT32_MIN, false}, {0, true}, {3, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        LogCapture log;
        device->DrawNullGeometry(kPrimitiveTriangles, c.count, 1);
        ASSERT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(Stats().drawCalls, c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("cannot be drawn"), c.drawn ? 0 : 1);
        if (c.drawn)
        {
            EXPECT_EQ(recorder->draws[0].count, uint32_t(c.count));
        }
    }
}

// Instances times the stereo multiplier past 32 bits would wrap to a handful
// of instances, or none; such a draw is refused, one that fits still draws.
TEST_F(MetalDrawTest, InstanceCountsWrappingWithTheMultiplierAreRefused)
{
    struct Case
    {
        bool nullGeometry;
        uint32_t instanceCount;
        int32_t multiplier;
        NSUInteger drawn;  // 0: refused
    } cases[] = {
        {false, 0x80000000u, 2, 0},          {false, 0x80000001u, 2, 0},          {false, 0x7FFFFFFFu, 2, 0xFFFFFFFEu},
        {false, 0x55555556u, 3, 0},          {false, 0xFFFFFFFFu, 1, 0xFFFFFFFFu}, {true, 0x7FFFFFFFu, 3, 0},
        {true, 0x40000000u, 4, 0},           {true, 0x3FFFFFFFu, 4, 0xFFFFFFFCu},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.nullGeometry ? "null geometry, " : "mesh, ") << c.instanceCount << " x " << c.multiplier);
        recorder->Reset();
        LogCapture log;
        if (c.nullGeometry)
        {
            vertex.inputChannelMask = 0;
            vertex.function = noInputFunction;
            device->SetInstanceMultiplier(c.multiplier);
            device->DrawNullGeometry(kPrimitiveTriangles, 3, int32_t(c.instanceCount));
            device->SetInstanceMultiplier(0);
        }
        else
        {
            const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, c.instanceCount, 0};
            device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &range, 1, uint32_t(c.multiplier));
        }
        EXPECT_EQ(recorder->draws.size(), c.drawn != 0 ? 1u : 0u);
        EXPECT_EQ(log.Count("instances"), c.drawn != 0 ? 0 : 1);
        if (c.drawn != 0 && recorder->draws.size() == 1)
        {
            EXPECT_EQ(recorder->draws[0].instances, c.drawn);
        }
    }
}

// Side-by-side stereo draws once per active eye, in that eye's viewport,
// starting with the current eye. Instanced stereo doubles the instances of
// direct draws, unless a multiplier is set (null geometry), and draws the
// indirect mesh draw per eye, since its instance count is the GPU's.
TEST_F(MetalDrawTest, StereoModesDrawEyePassesOrMultiplyInstances)
{
    enum Entry
    {
        kMesh,
        kNullGeometry,
        kNullGeometryIndirect,
        kMeshIndirect,
        kEntryCount
    };
    struct Expected
    {
        NSUInteger instances;
        // One per draw: the x origin of its viewport (-1: any).
        std::vector<double> viewports;
    };
    struct Case
    {
        const char* name;
        int32_t mode;
        int32_t activeEyes;
        int32_t multiplier;
        Expected entries[kEntryCount];
    };
    const Case cases[] = {
        {"mono", 0, 3, 0, {{1, {-1}}, {1, {-1}}, {1, {-1}}, {1, {-1}}}},
        {"mono with a multiplier", 0, 3, 3, {{3, {-1}}, {3, {-1}}, {1, {-1}}, {1, {-1}}}},
        {"side by side, both eyes", 1, 3, 0, {{1, {0, 8}}, {1, {0, 8}}, {1, {0, 8}}, {1, {0, 8}}}},
        {"side by side, right eye only", 1, 2, 0, {{1, {8}}, {1, {8}}, {1, {8}}, {1, {8}}}},
        {"side by side, no eye", 1, 0, 0, {{1, {}}, {1, {}}, {1, {}}, {1, {}}}},
        {"instanced", 2, 3, 0, {{2, {-1}}, {2, {-1}}, {1, {-1}}, {1, {-1, -1}}}},
        {"instanced with a multiplier", 2, 3, 4, {{2, {-1}}, {4, {-1}}, {1, {-1}}, {1, {-1, -1}}}},
        {"multiview", 3, 3, 0, {{1, {-1}}, {1, {-1}}, {1, {-1}}, {1, {-1}}}},
    };
    GetGraphicsCaps().hasIndirectArguments = false;
    vertex.inputChannelMask = 0;
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 16);
    const uint32_t words[4] = {3, 1, 0, 0};
    device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
    device->SetStereoEyeViewport(0, {0, 0, 8, 16});
    device->SetStereoEyeViewport(1, {8, 0, 8, 16});
    for (const Case& c : cases)
    {
        device->SetInstanceMultiplier(c.multiplier);
        device->SetStereoActiveEye(c.activeEyes);
        for (int32_t entry = 0; entry < kEntryCount; ++entry)
        {
            SCOPED_TRACE(std::string(c.name) + ", entry " + std::to_string(entry));
            // A mode newly set starts at the left eye; a draw of both eyes ends at the right one.
            device->SetSinglePassStereo(0);
            device->SetSinglePassStereo(c.mode);
            recorder->Reset();
            if (entry == kMesh)
                device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 3, &range, 1, declaration);
            else if (entry == kNullGeometry)
                device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
            else if (entry == kNullGeometryIndirect)
                device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), 0);
            else
                device->DrawBuffersIndirect(nullptr, kPrimitiveTriangles, streams, nullptr, 3, arguments->GetBufferID(), 0, declaration);
            const Expected& expected = c.entries[entry];
            ASSERT_EQ(recorder->draws.size(), expected.viewports.size());
            for (size_t d = 0; d < recorder->draws.size(); ++d)
            {
                EXPECT_EQ(recorder->draws[d].instances, expected.instances);
                if (expected.viewports[d] >= 0)
                {
                    EXPECT_EQ(recorder->draws[d].viewportX, expected.viewports[d]) << "draw " << d;
                }
            }
        }
    }
    device->SetSinglePassStereo(0);
    device->SetInstanceMultiplier(0);
    device->SetStereoActiveEye(3);
}

TEST_F(MetalDrawTest, IndirectArgumentsReadOnTheCpuUnlessTheBufferIsGpuOnly)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint32_t words[4] = {9, 2, 3, 0};
    device->UpdateBufferById(arguments->GetBufferID(), words, 16, sizeof(words));
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), 16);
    ASSERT_EQ(recorder->draws.size(), 1u);
    EXPECT_EQ(recorder->draws[0].start, 3u);
    EXPECT_EQ(recorder->draws[0].count, 9u);
    EXPECT_EQ(recorder->draws[0].instances, 2u);

    LogCapture log;
    // Arguments past the end of the buffer.
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), 56);
    // GPU-only storage has no contents to read.
    device->GetContext().SetRenderEncoder(nullptr);
    GetGraphicsCaps().isAppleGPU = false;
    GfxBuffer* gpuOnly = ZeroedBuffer(0x10, 4, 64);
    ASSERT_TRUE(static_cast<BufferMetal*>(gpuOnly)->GetCurrentVersion()->storage.IsPrivate());
    device->GetContext().SetRenderEncoder(recorder);
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, gpuOnly->GetBufferID(), 0);
    EXPECT_EQ(recorder->draws.size(), 1u);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "DrawIndirect: the arguments at offset 56 lie past the end of the buffer; the draw is skipped\n");
    EXPECT_EQ(log.entries()[1].message, "DrawIndirect: the argument buffer is GPU-only and cannot be read; the draw is skipped\n");
}

// The GPU reading indirect arguments starts the instance ids at their base
// instance itself; the direct draw made of arguments read on the CPU does not,
// so the draw call info must carry that base (and the instance count), as it
// does for a direct draw's range. Draws of neither kind may see the base of
// the draw before them.
TEST_F(MetalDrawTest, DrawCallInfoCarriesTheBaseInstanceOfEachDraw)
{
    enum Draw
    {
        kNullGeometry,
        kNullGeometryIndirect,
        kIndexedNullGeometryIndirect,
        kMeshIndirect,
        kIndexedMeshIndirect
    };
    struct Case
    {
        const char* name;
        Draw draw;
        bool gpuArguments;
        uint32_t baseInstance, instances;  // of the draw call info
    } cases[] = {
        {"null geometry", kNullGeometry, false, 0, 2},
        {"null geometry, GPU arguments", kNullGeometryIndirect, true, 0, 1},
        {"null geometry, CPU arguments", kNullGeometryIndirect, false, 7, 2},
        {"indexed null geometry, GPU arguments", kIndexedNullGeometryIndirect, true, 0, 1},
        {"indexed null geometry, CPU arguments", kIndexedNullGeometryIndirect, false, 9, 2},
        {"mesh, GPU arguments", kMeshIndirect, true, 0, 1},
        {"mesh, CPU arguments", kMeshIndirect, false, 7, 2},
        {"indexed mesh, CPU arguments", kIndexedMeshIndirect, false, 9, 2},
    };
    MetalBindingState& bindings = device->GetContext().GetBindingState();
    bindings.AddConstantBuffer(MakeSpecialConstantBufferKeys().drawCallInfo, 16, false, kMetalStageVertex, 0);
    ASSERT_EQ(bindings.GetDrawCallInfoBinding(), 0);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    GfxBuffer* plain = ZeroedBuffer(kGfxBufferTargetVertex, 4, 16);
    const uint32_t plainWords[4] = {3, 2, 0, 7};
    device->UpdateBufferById(plain->GetBufferID(), plainWords, 0, sizeof(plainWords));
    GfxBuffer* indexed = ZeroedBuffer(kGfxBufferTargetVertex, 4, 20);
    const uint32_t indexedWords[5] = {3, 2, 0, 0, 9};
    device->UpdateBufferById(indexed->GetBufferID(), indexedWords, 0, sizeof(indexedWords));
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const std::shared_ptr<MTLFunction> reading = vertex.function;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().hasIndirectArguments = c.gpuArguments;
        const bool mesh = c.draw == kMeshIndirect || c.draw == kIndexedMeshIndirect;
        vertex.inputChannelMask = mesh ? 0b111 : 0;
        vertex.function = mesh ? reading : noInputFunction;
        device->GetDrawState().programs.vertexSerial = mesh ? 1 : 5;
        // A direct draw of another base before it.
        const DrawBuffersRange before{kPrimitiveTriangles, 0, 0, 0, 0, 3, 4, 5};
        device->DrawGeometry(nullptr, kPrimitiveTriangles, Geometry(streams, 3), &before, 1, 1);
        recorder->Reset();
        switch (c.draw)
        {
            case kNullGeometry: device->DrawNullGeometry(kPrimitiveTriangles, 3, 2); break;
            case kNullGeometryIndirect: device->DrawNullGeometryIndirect(kPrimitiveTriangles, plain->GetBufferID(), 0); break;
            case kIndexedNullGeometryIndirect:
                device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indices->GetBufferID(), indexed->GetBufferID(), 0);
                break;
            case kMeshIndirect: device->DrawGeometryIndirect(nullptr, kPrimitiveTriangles, Geometry(streams, 3), plain->GetBufferID(), 0); break;
            case kIndexedMeshIndirect:
                device->DrawGeometryIndirect(indices, kPrimitiveTriangles, Geometry(streams, 3), indexed->GetBufferID(), 0);
                break;
        }
        ASSERT_EQ(recorder->Count("drawPrimitivesIndirect") + recorder->Count("drawIndexedPrimitivesIndirect") + int(recorder->draws.size()), 1);
        const ConstantBufferPool& pool = bindings.GetPool(kConstantPoolDrawCallInfo);
        uint32_t info[4];
        std::memcpy(info, pool.area.Data() + pool.writeOffset, sizeof(info));
        EXPECT_EQ(info[0], c.baseInstance);
        EXPECT_EQ(info[1], c.instances);
        // The encoder was handed the block holding it before the draw.
        NSUInteger bound = ~NSUInteger(0);
        for (const RecordingRenderEncoder::Binding& b : recorder->bindings)
            if (b.stage == 1 && b.first == 0 && !b.offsets.empty())
                bound = b.offsets[0];
        EXPECT_EQ(bound, pool.area.offset + pool.writeOffset);
    }
}

// Read on the CPU, the arguments are the bytes the GPU was told to write
// earlier in the frame (a counter copied in), not those from before: the draw
// waits for that work, and only when the buffer awaits a GPU write.
TEST_F(MetalDrawTest, IndirectArgumentsReadOnTheCpuTakeTheGpuWritesBeforeThem)
{
    struct Case
    {
        const char* name;
        bool mesh;
        bool counterCopied;
    };
    const Case cases[] = {
        {"null geometry, counter copied in", false, true},
        {"mesh, counter copied in", true, true},
        {"null geometry, written by the CPU", false, false},
        {"mesh, written by the CPU", true, false},
    };
    DrawQuadsReadingArgumentsOnTheCpu();
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    GfxBuffer* append = ZeroedBuffer(0x40, 4, 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* color = Color(16, 16);
        SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
        GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 16);
        const uint32_t words[4] = {c.counterCopied ? 0u : 6u, 1, 0, 0};
        device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
        device->FinishCommands();
        if (c.counterCopied)
        {
            device->SetBufferCounterValue(append->GetBufferID(), 6);
            device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), 0);
        }
        const uint64_t waits = device->GetGpuBufferWaits();
        if (c.mesh)
            device->DrawBuffersIndirect(nullptr, kPrimitiveTriangles, streams, nullptr, 3, arguments->GetBufferID(), 0, declaration);
        else
            device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), 0);
        EXPECT_EQ(device->GetGpuBufferWaits() - waits, c.counterCopied ? 1u : 0u);
        EXPECT_EQ(Read(TextureOf(color)), std::vector<uint32_t>(16 * 16, 0xFFFFFFFF));
    }
}

// Read on the CPU, arguments whose GPU write failed are not the buffer's: the
// bytes from before the write are not drawn with.
TEST_F(MetalDrawTest, IndirectArgumentsReadOnTheCpuAfterAFailedGpuWriteDrawNothing)
{
    DrawQuadsReadingArgumentsOnTheCpu();
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    GfxBuffer* append = ZeroedBuffer(0x40, 4, 64);
    for (const bool mesh : {false, true})
    {
        SCOPED_TRACE(mesh ? "mesh" : "null geometry");
        RenderSurfaceBase* color = Color(16, 16);
        SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
        GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 16);
        const uint32_t words[4] = {6, 1, 0, 0};
        device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
        device->FinishCommands();
        const std::vector<uint32_t> before = Read(TextureOf(color));
        // The copy of a count of 0 goes out with the submission the draw waits for, which fails.
        device->SetBufferCounterValue(append->GetBufferID(), 0);
        device->CopyBufferCounterValue(append->GetBufferID(), arguments->GetBufferID(), 0);
        static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
        testing::internal::CaptureStderr();
        LogCapture log;
        if (mesh)
            device->DrawBuffersIndirect(nullptr, kPrimitiveTriangles, streams, nullptr, 3, arguments->GetBufferID(), 0, declaration);
        else
            device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.Count("DrawIndirect: a command buffer writing the arguments on the GPU failed; the draw is skipped\n"), 1);
        EXPECT_EQ(Read(TextureOf(color)), before);
    }
}

// Arguments that do not fit the buffer are refused before any draw, whether
// the GPU or the CPU would read them: 4 words plain, 5 indexed.
TEST_F(MetalDrawTest, IndirectArgumentsPastTheBufferAreRefusedOnEitherPath)
{
    struct Case
    {
        bool gpuArguments;
        bool indexed;
        uint32_t offset;
        bool drawn;
    } cases[] = {
        {true, false, 48, true},  {true, false, 52, false}, {true, false, 64, false}, {true, false, 0xFFFFFFF0u, false},
        {true, true, 44, true},   {true, true, 48, false},  {false, false, 48, true}, {false, false, 52, false},
        {false, true, 44, true},  {false, true, 48, false},
    };
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "GPU arguments " << c.gpuArguments << ", indexed " << c.indexed << ", offset " << c.offset);
        GetGraphicsCaps().hasIndirectArguments = c.gpuArguments;
        LogCapture log;
        const int drawn = DrawNullGeometryIndirectCounted(c.indexed, indices, arguments, c.offset);
        EXPECT_EQ(drawn, c.drawn ? 1 : 0);
        EXPECT_EQ(log.entries().size(), c.drawn ? 0u : 1u);
        EXPECT_EQ(log.Count("DrawIndirect: the arguments at offset " + std::to_string(c.offset) + " lie past the end of the buffer"),
                  c.drawn ? 0 : 1);
    }
}

// Read on the CPU, the vertex range of a mesh's indirect draw is data like any
// other: one past the vertex streams is refused as a direct draw's range is,
// rather than handed on for the GPU to fetch vertices past the buffer.
TEST_F(MetalDrawTest, CpuReadIndirectVertexRangesPastTheStreamsAreRefused)
{
    struct Case
    {
        uint32_t count;
        uint32_t first;
        bool drawn;
    } cases[] = {{10, 0, true}, {3, 7, true}, {11, 0, false}, {3, 8, false}, {1, 0xFFFFFFFFu, false}};
    GetGraphicsCaps().hasIndirectArguments = false;
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " vertices from " << c.first);
        const uint32_t words[4] = {c.count, 1, c.first, 0};
        device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
        recorder->Reset();
        LogCapture log;
        device->DrawBuffersIndirect(nullptr, kPrimitiveTriangles, streams, nullptr, 3, arguments->GetBufferID(), 0, declaration);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("DrawIndirect: " + std::to_string(c.count) + " vertices from vertex " + std::to_string(c.first) +
                            " lie outside vertex stream"),
                  c.drawn ? 0 : 1);
    }
}

// The device reads indirect arguments as 32-bit words at a multiple of 4
// bytes: an offset between words is refused by the device itself, whether the
// GPU would read them or the CPU, so no draw is counted or encoded for it.
TEST_F(MetalDrawTest, IndirectArgumentsBetweenWordsAreRefusedOnEitherPath)
{
    struct Case
    {
        bool gpuArguments;
        bool indexed;
        uint32_t offset;
    } cases[] = {
        {true, false, 2}, {true, false, 17}, {true, true, 6}, {false, false, 2}, {false, false, 17}, {false, true, 6},
    };
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    const uint32_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    device->UpdateBufferById(arguments->GetBufferID(), ones, 0, sizeof(ones));
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "GPU arguments " << c.gpuArguments << ", indexed " << c.indexed << ", offset " << c.offset);
        GetGraphicsCaps().hasIndirectArguments = c.gpuArguments;
        LogCapture log;
        EXPECT_EQ(DrawNullGeometryIndirectCounted(c.indexed, indices, arguments, c.offset), 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message,
                  "DrawIndirect: the arguments at offset " + std::to_string(c.offset) + " are not at a multiple of 4 bytes; the draw is skipped\n");
    }
}

// GPU-only storage of a size off the copy unit is padded past the buffer's
// bytes; arguments running into that padding lie past the buffer all the same.
TEST_F(MetalDrawTest, IndirectArgumentsInThePaddingOfGpuOnlyStorageAreRefused)
{
    struct Case
    {
        bool indexed;
        uint32_t offset;
        bool drawn;
    } cases[] = {{false, 44, true}, {false, 48, false}, {true, 40, true}, {true, 44, false}};
    GetGraphicsCaps().hasIndirectArguments = true;
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    device->GetContext().SetRenderEncoder(nullptr);
    GetGraphicsCaps().isAppleGPU = false;
    GfxBuffer* arguments = ZeroedBuffer(0x10, 4, 62);
    ASSERT_TRUE(static_cast<BufferMetal*>(arguments)->GetCurrentVersion()->storage.IsPrivate());
    ASSERT_EQ(static_cast<BufferMetal*>(arguments)->GetCurrentVersion()->storage.size, 64u);
    device->GetContext().SetRenderEncoder(recorder);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "indexed " << c.indexed << ", offset " << c.offset);
        recorder->Reset();
        LogCapture log;
        if (c.indexed)
            device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indices->GetBufferID(), arguments->GetBufferID(), c.offset);
        else
            device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments->GetBufferID(), c.offset);
        EXPECT_EQ(recorder->Count("drawPrimitivesIndirect") + recorder->Count("drawIndexedPrimitivesIndirect"), c.drawn ? 1 : 0);
        EXPECT_EQ(log.Count("DrawIndirect: the arguments at offset " + std::to_string(c.offset) + " lie past the end of the buffer"),
                  c.drawn ? 0 : 1);
    }
}

// Read on the CPU, an indexed draw's index count is data like any other: one
// past the index buffer would have the GPU read past it, and is refused.
TEST_F(MetalDrawTest, CpuReadIndirectIndexCountsPastTheIndexBufferAreRefused)
{
    GetGraphicsCaps().hasIndirectArguments = false;
    vertex.inputChannelMask = 0;
    vertex.function = noInputFunction;
    GfxBuffer* arguments = ZeroedBuffer(kGfxBufferTargetVertex, 4, 64);
    // 32 16-bit indices, or 16 32-bit ones.
    GfxBuffer* shortIndices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    GfxBuffer* wideIndices = ZeroedBuffer(kGfxBufferTargetIndex, 4, 64);
    const struct
    {
        GfxBuffer* indices;
        uint32_t count;
        bool drawn;
    } cases[] = {{shortIndices, 32, true}, {shortIndices, 33, false}, {shortIndices, 0xFFFFFFFFu, false}, {wideIndices, 16, true}, {wideIndices, 17, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "index count " << c.count << " of " << c.indices->GetDesc().stride << " bytes");
        const uint32_t words[5] = {c.count, 1, 0, 0, 0};
        device->UpdateBufferById(arguments->GetBufferID(), words, 0, sizeof(words));
        recorder->Reset();
        LogCapture log;
        device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, c.indices->GetBufferID(), arguments->GetBufferID(), 0);
        EXPECT_EQ(recorder->draws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("DrawIndirect: " + std::to_string(c.count) + " indices lie outside the index buffer"), c.drawn ? 0 : 1);
    }
}

// Programs from blobs bound by SetShadersThreadable, a declaration from the
// device and DrawBuffers: the pipeline is keyed by the program and made once,
// streams go through the slot cache, a repeated draw sends only the draw.
TEST_F(MetalDrawTest, MeshDrawsThroughTheDeviceEntryPoints)
{
    const MetalProgramDeviceInfo info{metal.get()};
    GpuProgramCreationData vertexData;
    vertexData.vertexInputMask = 0b111;
    std::memcpy(vertexData.attributeMap, vertex.attributeIndex, sizeof(vertexData.attributeMap));
    const std::vector<uint8_t> vertexBlob = MakeProgramBlob("drawVertex", kShaders, kMetalProgramSeparateCounters);
    const std::vector<uint8_t> fragmentBlob = MakeProgramBlob("drawFragment", kShaders, kMetalProgramSeparateCounters);
    GfxProgramStages stages;
    stages.programs[kMetalStageVertex] = CreateGpuProgramMetal(kGpuProgramMetalVertex, vertexBlob.data(), vertexBlob.size(), vertexData, info);
    stages.programs[kMetalStageFragment] = CreateGpuProgramMetal(kGpuProgramMetalFragment, fragmentBlob.data(), fragmentBlob.size(), {}, info);
    GpuProgramMetal* vertexProgram = static_cast<GpuProgramMetal*>(stages.programs[kMetalStageVertex]);
    device->SetShadersThreadable(stages);
    const MetalBoundPrograms& bound = device->GetDrawState().programs;
    EXPECT_EQ(bound.vertexSerial, vertexProgram->GetSerial());
    EXPECT_EQ(bound.fragmentSerial, static_cast<GpuProgramMetal*>(stages.programs[kMetalStageFragment])->GetSerial());
    EXPECT_EQ(bound.pipelines, &vertexProgram->GetPipelineStates());
    EXPECT_EQ(bound.vertex->inputChannelMask, 0b111u);
    EXPECT_EQ(bound.ownBufferCount, 0);
    EXPECT_TRUE(device->IsShaderActive(kMetalStageVertex));
    EXPECT_TRUE(device->IsShaderActive(kMetalStageFragment));
    EXPECT_FALSE(device->IsShaderActive(4));

    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 3, &range, 1, declaration);
    EXPECT_EQ(recorder->Count("setRenderPipelineState"), 1);
    EXPECT_EQ(recorder->Count("setVertexBuffers"), 1);
    EXPECT_EQ(recorder->vertexBuffers.size(), 3u);
    EXPECT_EQ(recorder->draws.size(), 1u);
    EXPECT_EQ(vertexProgram->GetPipelineStates().Size(), 1u);

    recorder->Reset();
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 3, &range, 1, declaration);
    EXPECT_EQ(recorder->Count("setRenderPipelineState"), 0);
    EXPECT_TRUE(recorder->vertexBuffers.empty());
    EXPECT_EQ(recorder->Count("setVertexBufferOffset"), 0);
    EXPECT_EQ(recorder->draws.size(), 1u);
    EXPECT_EQ(vertexProgram->GetPipelineStates().Size(), 1u);

    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 3, &range, 1, nullptr);
    EXPECT_EQ(recorder->draws.size(), 1u);

    // Destroying a bound program unbinds it: nothing keeps pointing into it.
    device->DestroyGpuProgram(stages.programs[kMetalStageVertex]);
    EXPECT_FALSE(device->IsShaderActive(kMetalStageVertex));
    EXPECT_FALSE(device->IsShaderActive(kMetalStageFragment));
    EXPECT_EQ(bound.vertex, nullptr);
    EXPECT_EQ(bound.pipelines, nullptr);
    device->DrawBuffers(nullptr, kPrimitiveTriangles, streams, nullptr, 3, &range, 1, declaration);
    EXPECT_EQ(recorder->draws.size(), 1u);
    device->DestroyGpuProgram(stages.programs[kMetalStageFragment]);
}
// A batch of four commands over three geometry records, the second without a
// declaration: each drawn command binds its own 64-byte constant slot, and a
// dropped command still consumes its draw ranges.
TEST_F(MetalDrawTest, BatchedDrawsBindEachDrawsConstantsAndKeepRangesInStep)
{
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    GfxBuffer* indices = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersBatchGeometry geometry[3] = {
        {nullptr, declaration, streams, nullptr, 3},
        {nullptr, nullptr, streams, nullptr, 3},
        {indices, declaration, streams, nullptr, 3},
    };
    const DrawBuffersRange ranges[5] = {
        {kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0},  {kPrimitiveTriangles, 0, 0, 0, 0, 6, 1, 0},
        {kPrimitiveTriangles, 0, 0, 0, 0, 9, 1, 0},  {kPrimitiveTriangles, 0, 12, 0, 0, 4, 1, 0},
        {kPrimitiveTriangles, 0, 15, 0, 0, 4, 1, 0},
    };
    struct Constants
    {
        float values[5];
    } constants[4] = {{{0}}, {{1}}, {{2}}, {{3}}};

    DrawBuffersBatch batch = BatchOfCommands(4);
    batch.commands[1].flags = kBatchCommandFrontFaceFlip;
    batch.commands[3].rangeCount = 2;
    batch.ranges = ranges;
    batch.geometry = geometry;
    batch.perDrawConstants = reinterpret_cast<const uint8_t*>(constants);
    batch.perDrawConstantSize = sizeof(Constants);
    // Vertex stage, constant-buffer slot 1.
    batch.perDrawConstantMask = 1u << (24 + kMetalStageVertex) | 1u << (4 * kMetalStageVertex);
    device->DrawBuffersBatched(batch);

    ASSERT_EQ(recorder->draws.size(), 4u);
    const NSUInteger counts[4] = {3, 6, 12, 15};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(recorder->draws[i].count, counts[i]) << i;
        EXPECT_EQ(recorder->draws[i].indexed, i >= 2) << i;
    }

    std::vector<NSUInteger> offsets;
    for (const RecordingRenderEncoder::Binding& binding : recorder->bindings)
    {
        if (binding.stage != kMetalStageVertex || binding.first > 1 || binding.first + binding.count <= 1)
            continue;
        const NSUInteger offset = binding.offsets[1 - binding.first];
        if (offsets.empty() || offsets.back() != offset)
            offsets.push_back(offset);
    }
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[1] - offsets[0], 64u);
    EXPECT_EQ(offsets[2] - offsets[0], 3 * 64u) << "the dropped draw keeps its slot";
    const MTLBuffer* area = device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageVertex, 1).get();
    ASSERT_NE(area, nullptr);
    for (int32_t draw = 0; draw < 4; ++draw)
    {
        Constants written;
        std::memcpy(&written, static_cast<const uint8_t*>(area->contents()) + offsets[0] + 64 * draw, sizeof(written));
        EXPECT_EQ(written.values[0], float(draw));
    }
}

// Draws of one batch reuse the pipeline while its key repeats and look it up
// again when the strides or the topology class change it, back to an earlier
// key included.
TEST_F(MetalDrawTest, BatchedDrawsSetThePipelineOfEachKeyChange)
{
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const uint32_t narrow[3] = {20, 20, 20};
    const DrawBuffersBatchGeometry wide = {nullptr, declaration, streams, nullptr, 3};
    const DrawBuffersBatchGeometry thin = {nullptr, declaration, streams, narrow, 3};
    const DrawBuffersRange triangles{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    const DrawBuffersRange lines{kPrimitiveLines, 0, 0, 0, 0, 2, 1, 0};
    struct Draw
    {
        const DrawBuffersBatchGeometry* geometry;
        const DrawBuffersRange* range;
    };
    const Draw draws[] = {{&wide, &triangles}, {&wide, &triangles}, {&thin, &triangles}, {&wide, &triangles}, {&wide, &lines}, {&wide, &lines}};
    constexpr int32_t kDraws = int32_t(std::size(draws));

    std::vector<DrawBuffersBatchGeometry> geometry;
    std::vector<DrawBuffersRange> ranges;
    DrawBuffersBatch batch = BatchOfCommands(kDraws);
    for (const Draw& draw : draws)
    {
        geometry.push_back(*draw.geometry);
        ranges.push_back(*draw.range);
    }
    batch.geometry = geometry.data();
    batch.ranges = ranges.data();
    device->DrawBuffersBatched(batch);

    EXPECT_EQ(recorder->draws.size(), size_t(kDraws));
    EXPECT_EQ(recorder->Count("setRenderPipelineState"), 4) << "wide, thin, wide again, lines";
    EXPECT_EQ(pipelines.Size(), 3u);
}

// Batched draws name their strides too: one the pipeline key cannot hold
// drops that draw alone, not drawn with the pipeline of its low byte.
TEST_F(MetalDrawTest, BatchedDrawsRefuseStridesThePipelineKeyCannotHold)
{
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 4096);
    GfxBuffer* wideVertices = ZeroedBuffer(kGfxBufferTargetVertex, 296, 4096);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const VertexStreamSource wideStreams[3] = {{vertices}, {wideVertices}, {vertices}};
    const uint32_t fitting[3] = {40, 40, 40}, tooWide[3] = {40, 296, 40};
    const DrawBuffersBatchGeometry geometries[] = {{nullptr, declaration, streams, fitting, 3},
                                                   {nullptr, declaration, streams, tooWide, 3},
                                                   {nullptr, declaration, wideStreams, nullptr, 3},
                                                   {nullptr, declaration, streams, fitting, 3}};
    constexpr int32_t kDraws = int32_t(std::size(geometries));
    std::vector<DrawBuffersBatchGeometry> geometry(std::begin(geometries), std::end(geometries));
    std::vector<DrawBuffersRange> ranges(kDraws, DrawBuffersRange{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0});
    DrawBuffersBatch batch = BatchOfCommands(kDraws);
    batch.geometry = geometry.data();
    batch.ranges = ranges.data();
    LogCapture log;
    device->DrawBuffersBatched(batch);

    EXPECT_EQ(recorder->draws.size(), 2u) << "the two draws whose strides fit";
    EXPECT_EQ(pipelines.Size(), 1u);
    EXPECT_TRUE(log.Contains("vertex stream 1 has a stride of 296 bytes"));
}

std::vector<void*> g_ReleasedInstanceData;
void RecordInstanceDataRelease(void* owner)
{
    g_ReleasedInstanceData.push_back(owner);
}

// A command with instance data: its bytes land in scratch memory bound to the
// batch's instance slot, it draws its ranges' instances, and the batch hands
// every owner back once, a draw without data included.
TEST_F(MetalDrawTest, BatchedDrawsBindTheirInstanceDataAndHandItBack)
{
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const DrawBuffersBatchGeometry geometry = {nullptr, declaration, streams, nullptr, 3};
    const DrawBuffersRange ranges[2] = {{kPrimitiveTriangles, 0, 0, 0, 0, 3, 4, 0}, {kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0}};
    const int32_t instanceWords[16] = {5, 5, 5, 5, 2, 2, 2, 2, 7, 7, 7, 7, 1, 1, 1, 1};
    int owners[2];

    DrawBuffersBatch batch = BatchOfCommands(2);
    batch.commands[1].flags = 0;
    for (int32_t i = 0; i < 2; ++i)
        batch.commands[i].instanceDataOwner = &owners[i];
    batch.commands[0].flags = kBatchCommandNextGeometry | kBatchCommandInstanceData;
    batch.commands[0].instanceData = instanceWords;
    batch.commands[0].instanceDataSize = sizeof(instanceWords);
    batch.ranges = ranges;
    batch.geometry = &geometry;
    // Vertex stage, constant-buffer slot 1.
    batch.instanceDataMask = 1u << (24 + kMetalStageVertex) | 1u << (4 * kMetalStageVertex);
    batch.releaseInstanceData = &RecordInstanceDataRelease;
    g_ReleasedInstanceData.clear();
    device->DrawBuffersBatched(batch);

    ASSERT_EQ(recorder->draws.size(), 2u);
    EXPECT_EQ(recorder->draws[0].instances, 4u);
    EXPECT_EQ(recorder->draws[1].instances, 1u);
    const MTLBuffer* bound = device->GetContext().GetBindingState().GetSlotBuffer(kMetalStageVertex, 1).get();
    ASSERT_NE(bound, nullptr);
    NSUInteger offset = 0;
    bool found = false;
    for (const RecordingRenderEncoder::Binding& binding : recorder->bindings)
        if (!found && binding.stage == kMetalStageVertex && binding.first <= 1 && binding.first + binding.count > 1)
        {
            offset = binding.offsets[1 - binding.first];
            found = true;
        }
    ASSERT_TRUE(found) << "the first draw binds its instance data at vertex slot 1";
    int32_t written[16];
    std::memcpy(written, static_cast<const uint8_t*>(bound->contents()) + offset, sizeof(written));
    EXPECT_EQ(std::vector<int32_t>(written, written + 16), std::vector<int32_t>(instanceWords, instanceWords + 16));
    EXPECT_EQ(g_ReleasedInstanceData, (std::vector<void*>{&owners[0], &owners[1]}));
}
}  // namespace

namespace
{
// Three draws: one of material A with its texture, the first of material B
// with B's texture but dropped, then another of B, which carries no textures
// since its material's were just given. That draw must see B's texture, not A's.
// A's draw is dropped instead when it comes before the first geometry record:
// it still consumes A's texture, so B's draws bind B's.
TEST_F(MetalDrawTest, BatchedDrawDroppedStillBindsItsMaterialsTextures)
{
    struct Case
    {
        const char* name;
        bool hasDeclaration;
        int32_t rangeCount;
        bool firstTakesGeometry;
    };
    const Case cases[] = {
        {"no vertex declaration", false, 1, true},
        {"no draw range", true, 0, true},
        {"no geometry record yet", true, 1, false},
    };
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 40, 400);
    const VertexStreamSource streams[3] = {{vertices}, {vertices}, {vertices}};
    const TextureID textureA = device->CreateTextureID(), textureB = device->CreateTextureID();
    const std::shared_ptr<MTLTexture> pixelsA = SharedTexture(1, 1, {0xFF0000FFu}), pixelsB = SharedTexture(1, 1, {0xFFFF0000u});
    RegisterTextureObject(textureA, pixelsA, device->GetVersionCounter());
    RegisterTextureObject(textureB, pixelsB, device->GetVersionCounter());
    const GfxTextureBinding textures[2] = {{textureA, 0, 0, 0}, {textureB, 0, 0, 0}};
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 3, 1, 0};
    const DrawBuffersRange ranges[3] = {range, range, range};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder->Reset();
        const DrawBuffersBatchGeometry geometry[3] = {
            {nullptr, declaration, streams, nullptr, 3},
            {nullptr, c.hasDeclaration ? declaration : nullptr, streams, nullptr, 3},
            {nullptr, declaration, streams, nullptr, 3},
        };
        DrawBuffersBatch batch = BatchOfCommands(3);
        for (int32_t i = 0; i < 2; ++i)
        {
            batch.commands[i].flags |= kBatchCommandOwnBuffer;
            batch.commands[i].ownFragmentTextureCount = 1;
        }
        batch.commands[1].rangeCount = c.rangeCount;
        if (!c.firstTakesGeometry)
            batch.commands[0].flags &= ~kBatchCommandNextGeometry;
        batch.geometry = geometry;
        batch.ranges = ranges;
        batch.textures = textures;
        device->DrawBuffersBatched(batch);

        EXPECT_EQ(recorder->draws.size(), 2u);
        EXPECT_EQ(device->GetTextureBindings()->GetSlotTexture(kMetalTextureStageFragment, 0).get(), pixelsB.get())
            << "the last draw samples its own material's texture";
    }
    ClearMetalTextureTable();
}
}  // namespace
