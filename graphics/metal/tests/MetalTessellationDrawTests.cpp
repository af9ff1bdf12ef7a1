// Tessellated draws through the Metal device over the stand-in: the kernels
// run on the asynchronous compute encoder (lavapipe runs them), the render
// side is recorded, since the stand-in draws no patches.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalFrameCounters.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/MetalTessellation.h"
#include "graphics/metal/MetalTessellationBuffers.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLSync.h"

namespace
{
// Both kernels run 32 threads a group: 8 patches of 4 control points.
const char* kKernels = R"(
#version 450
#pragma stage(compute) prePatchVertexKernel
layout(local_size_x = 32) in;
void main() {}

#pragma stage(compute) patchKernel
layout(local_size_x = 32) in;
void main() {}
)";

enum BufferSource
{
    kNone,
    kHeap,
    kTessellationScratch,
    kMainScratch,
};

class MetalTessellationDrawTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        NSErrorPtr error;
        library = metal->newLibraryWithSource(kKernels, MTLCompileOptions(), &error);
        ASSERT_NE(library, nullptr) << (error ? error->localizedDescription() : "");

        program.header.inputControlPoints = 3;
        program.header.vertexOutputSize = 16;
        program.header.patchesPerThreadgroup = 8;
        program.controlPointCount = 4;
        program.controlPointStride = 16;
        program.patchDataStride = 8;
        program.patchType = MTLPatchTypeTriangle;

        pipelineProgram.inputChannelMask = 1;
        std::memset(pipelineProgram.attributeIndex, 255, sizeof(pipelineProgram.attributeIndex));
        pipelineProgram.attributeIndex[0] = 0;
        layout.channels[0] = {0, 0, 0, 3};
        device->GetDrawState().programs.vertex = &pipelineProgram;
        GpuProgramMetal* const programs[2] = {&program, nullptr};
        const GpuProgramParamBlock* const params[2] = {};
        const uint8_t* const streams[2] = {};
        device->GetContext().BindPrograms(programs, params, streams);

        RenderSurfaceBase* color = Color(8, 8);
        SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
        device->GetContext().SetRenderEncoder(recorder);
    }
    void TearDown() override
    {
        // Commits the kernels; the recorder ends in place of the render encoder.
        device->GetContext().Submit(kMetalCommitWaitCompleted);
        GpuProgramMetal* const none[2] = {};
        const GpuProgramParamBlock* const params[2] = {};
        const uint8_t* const streams[2] = {};
        device->GetContext().BindPrograms(none, params, streams);
        device->GetDrawState().computePipelines.RemoveFunction(program.prePatchVertexKernel.get());
        device->GetDrawState().computePipelines.RemoveFunction(program.patchKernel.get());
        MetalDeviceTest::TearDown();
        ProcessDelayedDeletes();
        ProcessDelayedDeletes();
    }

    void UseKernels(bool vertexKernelForm)
    {
        program.header.flags = vertexKernelForm ? program.header.flags | kMetalProgramTessellationCompute
                                                : program.header.flags & ~uint32_t(kMetalProgramTessellationCompute);
        program.prePatchVertexKernel = vertexKernelForm ? library->newFunctionWithName("prePatchVertexKernel") : nullptr;
        program.patchKernel = library->newFunctionWithName("patchKernel");
    }
    MetalPreparedDraw Prepared(const VertexStreamSource* streams, int32_t count) const
    {
        MetalPreparedDraw draw;
        std::memset(static_cast<void*>(&draw.key), 0, sizeof(draw.key));
        draw.key.firstVertexBuffer = 2;
        draw.key.flags = metal::kPipeKeyTessellated;
        StreamStrides(draw.key.strides, streams, nullptr, count);
        draw.ok = true;
        return draw;
    }
    BufferSource SourceOf(const MetalScratchBufferArea& area) const
    {
        const MetalDeviceMemory& memory = *GetMetalDeviceMemory();
        if (area.buffer == nullptr)
            return kNone;
        if (area.buffer->heap() != nullptr)
            return kHeap;
        if (memory.privateScratch.GetCurrentChunk() != nullptr && area.buffer == memory.privateScratch.GetCurrentChunk()->buffer)
            return kTessellationScratch;
        if (memory.scratch.GetCurrentChunk() != nullptr && area.buffer == memory.scratch.GetCurrentChunk()->buffer)
            return kMainScratch;
        return kNone;
    }
    MetalBindingState& Bindings() { return device->GetContext().GetBindingState(); }

    std::shared_ptr<MTLLibrary> library;
    GpuProgramMetal program{MetalProgramDeviceInfo{}};
    MetalPipelineProgram pipelineProgram;
    VertexChannelsInfo layout{};
    std::shared_ptr<RecordingRenderEncoder> recorder = std::make_shared<RecordingRenderEncoder>();
};

TEST_F(MetalTessellationDrawTest, TemporaryBuffersComeFromTheHeapOnlyWhenTheCapsAllowIt)
{
    struct Case
    {
        const char* name;
        bool heaps;
        TessellationForm form;
        int32_t stepFunction;
        BufferSource vertexOutputs, hullOutputs, factors;
    };
    const Case cases[] = {
        {"heaps, vertex kernel", true, TessellationForm::kVertexKernel, 1, kHeap, kHeap, kHeap},
        {"no heaps, vertex kernel", false, TessellationForm::kVertexKernel, 1, kTessellationScratch, kTessellationScratch,
         kTessellationScratch},
        {"heaps, direct, factors per patch", true, TessellationForm::kDirect, 1, kNone, kHeap, kHeap},
        {"no heaps, direct, factors per patch", false, TessellationForm::kDirect, 1, kNone, kTessellationScratch, kTessellationScratch},
        // One preset set of factors: the CPU writes it.
        {"heaps, direct, one set of factors", true, TessellationForm::kDirect, 0, kNone, kHeap, kMainScratch},
        {"no heaps, direct, one set of factors", false, TessellationForm::kDirect, 0, kNone, kTessellationScratch, kMainScratch},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().hasHeaps = c.heaps;
        TessellationProgramInfo info;
        info.inputControlPoints = 3;
        info.vertexOutputSize = 16;
        info.controlPointCount = 3;
        info.controlPointStride = 16;
        info.tessFactorStepFunction = c.stepFunction;
        const TessellationRangePlan plan = PlanTessellatedRange(info, c.form, {false, 0, 9, 0, 1, 0}, 1, false);
        TessellationBuffers buffers;
        const TessellationBufferSources sources = GetTessellationBufferSources(*GetMetalDeviceMemory(), GetGraphicsCaps(), 0);
        ASSERT_TRUE(AllocateTessellationBuffers(sources, info, c.form, plan, buffers));
        EXPECT_EQ(SourceOf(buffers.vertexOutputs), c.vertexOutputs);
        EXPECT_EQ(SourceOf(buffers.hullOutputs), c.hullOutputs);
        // No per-patch constants in this program: no buffer.
        EXPECT_EQ(SourceOf(buffers.patchConstants), kNone);
        EXPECT_EQ(SourceOf(buffers.factors), c.factors);
        EXPECT_EQ(SourceOf(buffers.parameters), kMainScratch);
        const uint8_t* parameters = buffers.parameters.Data();
        ASSERT_NE(parameters, nullptr);
        uint32_t words[2];
        std::memcpy(words, parameters, sizeof(words));
        EXPECT_EQ(words[0], plan.parameters[0]);
        EXPECT_EQ(words[1], plan.parameters[1]);
        if (c.factors == kMainScratch)
        {
            // Four half-precision words for triangles, each 0x0001.
            uint16_t halves[4];
            std::memcpy(halves, buffers.factors.Data(), sizeof(halves));
            EXPECT_EQ(std::vector<uint16_t>(halves, halves + 4), (std::vector<uint16_t>{1, 1, 1, 1}));
        }
    }
}

TEST_F(MetalTessellationDrawTest, HeapBuffersAliasUnlessTheSubmissionThreadMayStillEncode)
{
    struct Case
    {
        const char* name;
        int32_t threadingMode;
        bool workaround;
        bool aliasable;
    };
    const Case cases[] = {
        {"single-threaded", 0, false, true},
        // Modes 4 and 5 are the native and direct graphics jobs.
        {"native graphics jobs", 4, false, false},
        {"direct graphics jobs", 5, false, false},
        {"native graphics jobs off for the GPU", 4, true, true},
    };
    MetalHeap& heap = GetMetalDeviceMemory()->heap;
    const int32_t storage = MetalHeap::HeapStorage(MTLResourceStorageModePrivate);
    const int32_t sizeClass = MetalHeap::HeapBufferIndex(1024);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().hasHeaps = true;
        GetGraphicsCaps().disableNativeGraphicsJobs = c.workaround;
        const TessellationBufferSources sources = GetTessellationBufferSources(*GetMetalDeviceMemory(), GetGraphicsCaps(), c.threadingMode);
        EXPECT_EQ(sources.aliasable, c.aliasable);
        const size_t aliasQueued = heap.GetAliasQueueLength();
        MetalScratchBufferArea area;
        // 1000 bytes at the heap's alignment of 32.
        ASSERT_NE(CreateTessellationBuffer(sources.heap, 1000, 32, &area, sources.aliasable), nullptr);
        EXPECT_EQ(area.size, 1024u);
        EXPECT_EQ(heap.GetAliasQueueLength() - aliasQueued, c.aliasable ? 1u : 0u);
        EXPECT_GE(heap.GetBufferHeapCount(storage, sizeClass, c.aliasable ? MetalHeap::kUsageAliasable : MetalHeap::kUsageOrdinary), 1u);
    }
    GetGraphicsCaps().hasHeaps = false;
    EXPECT_EQ(CreateTessellationBuffer(nullptr, 64, 32, nullptr, true), nullptr);
}

TEST_F(MetalTessellationDrawTest, ScratchPiecesAre64ByteAlignedAndTheChunkIsReusedOnceItsFrameCompleted)
{
    GetGraphicsCaps().hasHeaps = false;
    TessellationProgramInfo info;
    info.inputControlPoints = 3;
    // 3 patches x 3 points x 12 bytes = 108 bytes of vertex outputs, padded to 128.
    info.vertexOutputSize = 12;
    info.controlPointCount = 3;
    info.controlPointStride = 4;
    info.patchDataStride = 4;
    info.tessFactorStepFunction = 1;
    const TessellationBufferSources sources = GetTessellationBufferSources(*GetMetalDeviceMemory(), GetGraphicsCaps(), 0);
    const TessellationRangePlan plan = PlanTessellatedRange(info, TessellationForm::kVertexKernel, {false, 0, 9, 0, 1, 0}, 1, false);

    struct Case
    {
        const char* name;
        bool previousFrameCompleted;
        bool sameBuffer;
    };
    const Case cases[] = {
        {"first frame", true, false},
        // Its only chunk may still be read: it gets a fresh buffer.
        {"frame still on the GPU", false, false},
        {"frame completed", true, true},
    };
    MTLBuffer* previous = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AdvanceMetalFrameNumber();
        SetMetalLastCompletedFrame(c.previousFrameCompleted ? GetMetalFrameNumber() : GetMetalFrameNumber() - 1);
        TessellationBuffers buffers;
        ASSERT_TRUE(AllocateTessellationBuffers(sources, info, TessellationForm::kVertexKernel, plan, buffers));
        const MetalScratchBufferArea* areas[] = {&buffers.vertexOutputs, &buffers.hullOutputs, &buffers.patchConstants, &buffers.factors};
        uint64_t expectedOffset = 0;
        for (const MetalScratchBufferArea* area : areas)
        {
            EXPECT_EQ(area->buffer, buffers.vertexOutputs.buffer);
            EXPECT_EQ(area->offset, expectedOffset);
            expectedOffset = (area->offset + area->size + 63) / 64 * 64;
        }
        EXPECT_EQ(buffers.hullOutputs.offset, 128u);
        if (c.sameBuffer)
            EXPECT_EQ(buffers.vertexOutputs.buffer.get(), previous);
        else
            EXPECT_NE(buffers.vertexOutputs.buffer.get(), previous);
        previous = buffers.vertexOutputs.buffer.get();
    }
}

TEST_F(MetalTessellationDrawTest, OneFenceOrdersTheKernelsBeforeTheVertexStageAcrossDrawsAndFrames)
{
    MetalContext& context = device->GetContext();
    struct Case
    {
        const char* name;
        bool gpuFences;
        bool fencesActive;
    };
    const Case cases[] = {
        {"GPU fences", true, false},
        {"no GPU fences", false, false},
        // The fence pairs order every encoder already.
        {"fence pairs active", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().hasGPUFences = c.gpuFences;
        recorder->Reset();
        const bool expectFences = c.gpuFences && !c.fencesActive;

        // First draw: a new pending fence holds the vertex stage.
        context.SetRenderEncoder(recorder);
        context.SetFencesActive(c.fencesActive);
        context.OrderTessellationWork(*context.GetAsyncComputeEncoder());
        // Held, as an encoder holds what it waits for: a released fence's address may come back for the next one.
        const std::shared_ptr<MTLFence> firstHeld = context.GetTessellationFences().current;
        MTLFence* first = firstHeld.get();
        EXPECT_EQ(first != nullptr, expectFences);
        // Second draw on the same encoders: the fence is still pending.
        context.OrderTessellationWork(*context.GetAsyncComputeEncoder());
        EXPECT_EQ(context.GetTessellationFences().current.get(), first);
        // The kernels' encoder ends first and signals it.
        context.EndComputeEncoder();
        EXPECT_EQ(context.GetTessellationFences().current, nullptr);
        EXPECT_EQ(context.GetTessellationFences().previous.get(), first);

        // A third draw: the new kernels wait for the signalled fence and a new one holds the vertex stage.
        context.OrderTessellationWork(*context.GetAsyncComputeEncoder());
        const std::shared_ptr<MTLFence> secondHeld = context.GetTessellationFences().current;
        MTLFence* second = secondHeld.get();
        EXPECT_EQ(context.GetTessellationFences().previous, nullptr);
        EXPECT_EQ(second != nullptr, expectFences);
        if (expectFences)
        {
            EXPECT_NE(second, first);
            EXPECT_EQ(static_cast<MTLObject*>(second)->label(), "[" + std::to_string(GetMetalFrameNumber()) + "]TessFence");
        }
        // The frame ends: the render encoder ends after the compute one.
        context.Submit(kMetalCommitWaitCompleted);
        EXPECT_EQ(context.GetTessellationFences().current, nullptr);
        EXPECT_EQ(context.GetTessellationFences().previous.get(), second);
        EXPECT_FALSE(context.AreFencesActive());

        std::vector<std::string> calls;
        for (const RecordingRenderEncoder::FenceCall& call : recorder->fences)
        {
            EXPECT_EQ(call.stages, NSUInteger(MTLRenderStageVertex));
            calls.push_back(call.kind + (call.fence == first ? " first" : call.fence == second ? " second" : " other"));
        }
        const std::vector<std::string> expected = expectFences ? std::vector<std::string>{"wait first", "wait second"} : std::vector<std::string>();
        EXPECT_EQ(calls, expected);

        // The next frame's kernels wait for the last frame's fence.
        context.SetRenderEncoder(recorder);
        context.OrderTessellationWork(*context.GetAsyncComputeEncoder());
        EXPECT_EQ(context.GetTessellationFences().previous, nullptr);
        context.Submit(kMetalCommitWaitCompleted);
        context.OrderTessellationWork(*context.GetAsyncComputeEncoder());
        context.EndComputeEncoder();
    }
}

TEST_F(MetalTessellationDrawTest, BothFormsBindTheirBuffersAtTheirSlotsAndDrawThePatches)
{
    struct Case
    {
        const char* name;
        bool vertexKernel;
        bool indexed;
        bool patchConstants;
        uint32_t headerVersion;
        // Compute slots; ~0u: none.
        uint32_t hull, constants, factors, parameters, indices, firstStream;
        // Vertex-stage slots of hull outputs, constants and factors.
        uint32_t vertexHull, vertexConstants, vertexFactors;
        NSUInteger patches;
        int32_t stepFunction = 1;
        // Bytes between the instances' factors.
        NSUInteger factorStride = 0;
    };
    constexpr uint32_t no = ~0u;
    const Case cases[] = {
        {"vertex kernel, indexed", true, true, true, 5, 21, 22, 23, 24, 25, 26, 21, 22, 23, 4},
        {"vertex kernel, not indexed", true, false, true, 5, 21, 22, 23, 24, no, 26, 21, 22, 23, 4},
        // Direct form: packed from the blob's first free slot (3).
        {"direct, indexed", false, true, true, 5, 3, 4, 5, 6, 7, 8, 2, 3, 4, 3},
        {"direct, not indexed", false, false, true, 5, 3, 4, 5, 6, no, 7, 2, 3, 4, 3},
        {"direct, no per-patch constants", false, true, false, 5, 3, no, 4, 5, 6, 7, 2, no, 3, 3},
        // Older blobs start at the draw's first vertex-buffer slot (2).
        {"direct, header version 1", false, false, true, 1, 2, 3, 4, 5, no, 6, 2, 3, 4, 3},
        // 3 patches x 2 instances x 8 bytes, padded to 64.
        {"direct, factors per instance", false, true, true, 5, 3, 4, 5, 6, 7, 8, 2, 3, 4, 3, 2, 64},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    GfxBuffer* indexBuffer = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    // 12 control points from index byte 8 (or vertex 0), base vertex 2, two instances.
    const DrawBuffersRange range{kPrimitiveTriangles, 8, 12, 2, 0, 12, 2, 0};
    program.header.firstFreeBufferSlot = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseKernels(c.vertexKernel);
        program.header.headerVersion = c.headerVersion;
        program.patchDataStride = c.patchConstants ? 8 : 0;
        program.tessFactorStepFunction = uint32_t(c.stepFunction);
        recorder->Reset();
        Bindings().ResetBufferBindings(kMetalStageCompute, kMetalStageFragment);
        device->GetDrawState().stats = GfxDrawStats();

        device->DrawTessellated(Prepared(streams, 1), c.indexed ? indexBuffer : nullptr, 0, geometry, &range, 1, 1);

        const MetalBindingState& bindings = Bindings();
        for (uint32_t slot : {c.hull, c.constants, c.factors, c.parameters})
        {
            if (slot != no)
            {
                EXPECT_NE(bindings.GetSlotBuffer(kMetalStageCompute, int32_t(slot)), nullptr) << "compute slot " << slot;
            }
        }
        // Vertex outputs, for the hull kernel only.
        EXPECT_EQ(bindings.GetSlotBuffer(kMetalStageCompute, kTessellationSlotVertexOutputs) != nullptr, c.vertexKernel);
        if (c.indices != no)
        {
            EXPECT_EQ(bindings.GetSlotBuffer(kMetalStageCompute, int32_t(c.indices)), StorageOf(indexBuffer).buffer);
            EXPECT_EQ(bindings.GetSlotOffset(kMetalStageCompute, int32_t(c.indices)), StorageOf(indexBuffer).offset + 8);
        }
        EXPECT_EQ(bindings.GetSlotBuffer(kMetalStageCompute, int32_t(c.firstStream)), StorageOf(vertices).buffer);
        EXPECT_EQ(bindings.GetSlotOffset(kMetalStageCompute, int32_t(c.firstStream)), StorageOf(vertices).offset + 2 * 12);
        if (!c.indexed)
        {
            EXPECT_NE(bindings.GetSlotBuffer(kMetalStageCompute, int32_t(c.firstStream) - 1), StorageOf(indexBuffer).buffer);
        }

        // The domain program reads what the hull kernel wrote, where it wrote it.
        const std::pair<uint32_t, uint32_t> shared[] = {{c.hull, c.vertexHull}, {c.constants, c.vertexConstants}, {c.factors, c.vertexFactors}};
        for (const auto& [computeSlot, vertexSlot] : shared)
        {
            if (computeSlot == no)
                continue;
            EXPECT_EQ(bindings.GetSlotBuffer(kMetalStageVertex, int32_t(vertexSlot)), bindings.GetSlotBuffer(kMetalStageCompute, int32_t(computeSlot)))
                << "vertex slot " << vertexSlot;
            EXPECT_EQ(bindings.GetSlotOffset(kMetalStageVertex, int32_t(vertexSlot)), bindings.GetSlotOffset(kMetalStageCompute, int32_t(computeSlot)));
        }
        EXPECT_EQ(recorder->factorBuffer.buffer, bindings.GetSlotBuffer(kMetalStageCompute, int32_t(c.factors)).get());
        EXPECT_EQ(recorder->factorBuffer.offset, bindings.GetSlotOffset(kMetalStageCompute, int32_t(c.factors)));
        EXPECT_EQ(recorder->factorBuffer.instanceStride, c.factorStride);
        EXPECT_EQ(recorder->Count("setTessellationFactorScale"), 1);

        ASSERT_EQ(recorder->patchDraws.size(), 1u);
        const RecordingRenderEncoder::PatchDraw& draw = recorder->patchDraws[0];
        EXPECT_EQ(draw.controlPoints, 4u);
        EXPECT_EQ(draw.start, 0u);
        // Patches x 2 instances, drawn as one instance.
        EXPECT_EQ(draw.count, c.patches * 2);
        EXPECT_EQ(draw.instances, 1u);
        EXPECT_EQ(draw.baseInstance, 0u);
        EXPECT_EQ(device->GetDrawState().stats.drawCalls, 1u);
        EXPECT_EQ(device->GetDrawState().stats.vertices, 24u);
    }
}

// The direct form packs its buffers from the blob's first free slot, and the
// domain program's from the draw's first vertex slot: a range whose buffers
// would lie past the last buffer slot is skipped with an error.
TEST_F(MetalTessellationDrawTest, DirectFormBuffersPastTheLastSlotSkipTheRange)
{
    struct Case
    {
        uint32_t firstFreeSlot;
        uint32_t firstVertexBuffer;
        bool drawn;
    } cases[] = {
        // Hull outputs, constants, factors, parameters and indices: five slots.
        {3, 2, true}, {26, 2, true}, {27, 2, false}, {1000, 2, false}, {0xFFFFFFFFu, 2, false},
        // Hull outputs, constants and factors for the domain program: three.
        {3, 28, true}, {3, 29, false},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    GfxBuffer* indexBuffer = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    // The kernel reads no stream: its stage input needs no slot.
    pipelineProgram.inputChannelMask = 0;
    program.header.headerVersion = 5;
    UseKernels(false);
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 12, 0, 0, 12, 1, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first free slot " << c.firstFreeSlot << ", first vertex buffer " << c.firstVertexBuffer);
        program.header.firstFreeBufferSlot = c.firstFreeSlot;
        MetalPreparedDraw draw = Prepared(streams, 1);
        draw.key.firstVertexBuffer = uint16_t(c.firstVertexBuffer);
        recorder->Reset();
        Bindings().ResetBufferBindings(kMetalStageCompute, kMetalStageFragment);
        LogCapture log;
        device->DrawTessellated(draw, indexBuffer, 2, geometry, &range, 1, 1);
        EXPECT_EQ(recorder->patchDraws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("past the last buffer slot"), c.drawn ? 0 : 1);
    }
}

// The direct form's kernel reads the streams from the slot after its own
// buffers: a stream it reads past the last buffer slot has no binding, and the
// range is skipped with an error; one it does not read may lie there.
TEST_F(MetalTessellationDrawTest, DirectFormStreamsReadPastTheLastSlotSkipTheRange)
{
    struct Case
    {
        uint32_t firstFreeSlot;
        uint32_t inputChannels;
        bool drawn;
    } cases[] = {
        // Five buffers of the kernel's own, then stream 0.
        {25, 1, true}, {26, 1, false}, {26, 0, true},
    };
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    GfxBuffer* indexBuffer = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    program.header.headerVersion = 5;
    UseKernels(false);
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 12, 0, 0, 12, 1, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first free slot " << c.firstFreeSlot << ", channels " << c.inputChannels);
        program.header.firstFreeBufferSlot = c.firstFreeSlot;
        pipelineProgram.inputChannelMask = c.inputChannels;
        recorder->Reset();
        Bindings().ResetBufferBindings(kMetalStageCompute, kMetalStageFragment);
        LogCapture log;
        device->DrawTessellated(Prepared(streams, 1), indexBuffer, 2, geometry, &range, 1, 1);
        EXPECT_EQ(recorder->patchDraws.size(), c.drawn ? 1u : 0u);
        EXPECT_EQ(log.Count("past the last buffer slot"), c.drawn ? 0 : 1);
    }
}

TEST_F(MetalTessellationDrawTest, MissingKernelsSkipTheVertexKernelDrawButOnlyTheDirectFormsComputePart)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 16);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.streams = streams;
    geometry.streamCount = 1;
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 8, 1, 0};
    struct Case
    {
        const char* name;
        bool vertexKernel;
        size_t patchDraws;
    };
    const Case cases[] = {{"vertex kernel", true, 0}, {"direct", false, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseKernels(c.vertexKernel);
        program.patchKernel = nullptr;
        recorder->Reset();
        Bindings().ResetBufferBindings(kMetalStageCompute, kMetalStageFragment);
        device->DrawTessellated(Prepared(streams, 1), nullptr, 0, geometry, &range, 1, 1);
        EXPECT_EQ(recorder->patchDraws.size(), c.patchDraws);
        for (int32_t slot = 0; slot < kMetalBufferSlotCount; ++slot)
            EXPECT_EQ(Bindings().GetSlotBuffer(kMetalStageCompute, slot), nullptr) << "compute slot " << slot;
    }
}

// No hull kernel, hull outputs or constants: nothing is allocated per patch, so
// only the counts stand between a range past 32 bits of patches and the draw.
TEST_F(MetalTessellationDrawTest, ARangeOfMorePatchesThan32BitsCountIsSkippedWithAnErrorWhileTheOthersDraw)
{
    UseKernels(false);
    program.patchKernel = nullptr;
    program.controlPointStride = 0;
    program.patchDataStride = 0;
    const DrawBuffersRange ranges[] = {
        // 65536 patches x 65537 instances, which a 32-bit count cuts to 65536.
        {kPrimitiveTriangles, 0, 0, 0, 0, 4 * 65536, 65537, 0},
        {kPrimitiveTriangles, 0, 0, 0, 0, 8, 3, 0},
    };
    device->GetDrawState().stats = GfxDrawStats();
    LogCapture log;
    device->DrawTessellated(Prepared(nullptr, 0), nullptr, 0, MetalDrawGeometry(), ranges, 2, 1);
    ASSERT_EQ(recorder->patchDraws.size(), 1u);
    EXPECT_EQ(recorder->patchDraws[0].count, 6u);
    EXPECT_EQ(log.Count("more patches than 32 bits count"), 1);
    EXPECT_EQ(device->GetDrawState().stats.batches, 1u);
}

// The kernels read the range's indices from the index buffer: a range reaching
// past it is skipped with an error, in either form, and the others draw.
TEST_F(MetalTessellationDrawTest, AnIndexRangePastItsIndexBufferIsSkippedWhileTheOthersDraw)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    // 32 indices of 16 bits.
    GfxBuffer* indexBuffer = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    const DrawBuffersRange ranges[] = {
        {kPrimitiveTriangles, 48, 12, 0, 0, 12, 1, 0},
        {kPrimitiveTriangles, 0xFFFFFFF0u, 12, 0, 0, 12, 1, 0},
        {kPrimitiveTriangles, 40, 12, 0, 0, 12, 1, 0},
    };
    program.header.firstFreeBufferSlot = 3;
    for (const bool vertexKernel : {true, false})
    {
        SCOPED_TRACE(vertexKernel ? "vertex kernel" : "direct");
        UseKernels(vertexKernel);
        recorder->Reset();
        device->GetDrawState().stats = GfxDrawStats();
        LogCapture log;
        device->DrawTessellated(Prepared(streams, 1), indexBuffer, 2, geometry, ranges, 3, 1);
        EXPECT_EQ(recorder->patchDraws.size(), 1u);
        EXPECT_EQ(log.Count("lie outside the index buffer"), 2);
        // The batch counts at the range drawn, though it is not the first.
        EXPECT_EQ(device->GetDrawState().stats.drawCalls, 1u);
        EXPECT_EQ(device->GetDrawState().stats.batches, 1u);
    }
}

// Without indices the kernels read the control points from the stream, from
// its base vertex on: a range counting more than the stream holds is skipped
// with an error, in either form, and the others draw.
TEST_F(MetalTessellationDrawTest, AVertexRangePastItsStreamIsSkippedWhileTheOthersDraw)
{
    // 64 vertices of 12 bytes.
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    const DrawBuffersRange ranges[] = {
        {kPrimitiveTriangles, 0, 0, 0, 0, 12, 1, 0},
        {kPrimitiveTriangles, 0, 0, 0, 0, 65, 1, 0},
        {kPrimitiveTriangles, 0, 0, 60, 0, 6, 1, 0},
        // 64 control points, counted from the first vertex.
        {kPrimitiveTriangles, 0, 0, 0, 4, 68, 1, 0},
    };
    program.header.firstFreeBufferSlot = 3;
    for (const bool vertexKernel : {true, false})
    {
        SCOPED_TRACE(vertexKernel ? "vertex kernel" : "direct");
        UseKernels(vertexKernel);
        recorder->Reset();
        LogCapture log;
        device->DrawTessellated(Prepared(streams, 1), nullptr, 0, geometry, ranges, 4, 1);
        EXPECT_EQ(recorder->patchDraws.size(), 2u);
        EXPECT_EQ(log.Count("lie outside vertex stream 0"), 2);
    }
}

// Without indices a negative base vertex puts the control points before the
// stream, which only matters when the program reads it: one reading no stream
// draws, like an indexed range or a plain draw, in either form.
TEST_F(MetalTessellationDrawTest, ANegativeBaseVertexWithoutIndicesIsSkippedOnlyWhenAStreamIsRead)
{
    struct Case
    {
        uint32_t inputChannels;
        int32_t baseVertex;
        bool drawn;
    } cases[] = {{1, 0, true}, {1, -3, false}, {0, -3, true}, {0, INT32_MIN, true}};
    // 64 vertices of 12 bytes.
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    program.header.firstFreeBufferSlot = 3;
    for (const bool vertexKernel : {true, false})
    {
        UseKernels(vertexKernel);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << (vertexKernel ? "vertex kernel" : "direct") << ", channels " << c.inputChannels << ", base "
                                            << c.baseVertex);
            pipelineProgram.inputChannelMask = c.inputChannels;
            recorder->Reset();
            LogCapture log;
            const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, c.baseVertex, 0, 12, 1, 0};
            device->DrawTessellated(Prepared(streams, 1), nullptr, 0, geometry, &range, 1, 1);
            EXPECT_EQ(recorder->patchDraws.size(), c.drawn ? 1u : 0u);
        }
    }
}

// A stream the kernels read but the draw supplies without a buffer, or not at
// all, is read from the default stream buffer, in either form, not from the
// buffer an earlier draw left in its slot.
TEST_F(MetalTessellationDrawTest, StreamsReadButNotSuppliedGetTheDefaultBuffer)
{
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    const VertexStreamSource full[1] = {{vertices}};
    const VertexStreamSource empty[1] = {{nullptr}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streamCount = 1;
    program.header.firstFreeBufferSlot = 3;
    program.header.headerVersion = 5;
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 12, 1, 0};
    struct Case
    {
        bool vertexKernel;
        const VertexStreamSource* streams;
        int32_t streamCount;
        // The compute slot of stream 0: after the parameters, without indices.
        int32_t slot;
    } cases[] = {{true, empty, 1, 26}, {true, empty, 0, 26}, {false, empty, 1, 7}, {false, empty, 0, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.vertexKernel ? "vertex kernel" : "direct") << ", " << c.streamCount << " streams");
        UseKernels(c.vertexKernel);
        geometry.streams = full;
        geometry.streamCount = 1;
        device->DrawTessellated(Prepared(full, 1), nullptr, 0, geometry, &range, 1, 1);
        ASSERT_EQ(Bindings().GetSlotBuffer(kMetalStageCompute, c.slot), StorageOf(vertices).buffer);
        geometry.streams = c.streams;
        geometry.streamCount = c.streamCount;
        device->DrawTessellated(Prepared(c.streams, c.streamCount), nullptr, 0, geometry, &range, 1, 1);
        EXPECT_NE(Bindings().GetSlotBuffer(kMetalStageCompute, c.slot), StorageOf(vertices).buffer);
        EXPECT_EQ(Bindings().GetSlotBuffer(kMetalStageCompute, c.slot), device->GetDrawState().missingStreamBuffer);
    }
}

// With indices the kernels read the streams from the range's base vertex on:
// a base before the stream (negative) or past its last vertex leaves them no
// control point to read, so the range is skipped with an error, in either
// form, and the others draw.
TEST_F(MetalTessellationDrawTest, AnIndexedBaseVertexOutsideItsStreamIsSkippedWhileTheOthersDraw)
{
    // 64 vertices of 12 bytes; 32 indices of 16 bits.
    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 64);
    GfxBuffer* indexBuffer = ZeroedBuffer(kGfxBufferTargetIndex, 2, 64);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.layoutSerial = 7;
    geometry.streams = streams;
    geometry.streamCount = 1;
    const DrawBuffersRange ranges[] = {
        {kPrimitiveTriangles, 0, 12, 0, 0, 12, 1, 0},
        {kPrimitiveTriangles, 0, 12, 64, 0, 12, 1, 0},
        {kPrimitiveTriangles, 0, 12, -1, 0, 12, 1, 0},
        {kPrimitiveTriangles, 0, 12, 63, 0, 12, 1, 0},
    };
    program.header.firstFreeBufferSlot = 3;
    for (const bool vertexKernel : {true, false})
    {
        SCOPED_TRACE(vertexKernel ? "vertex kernel" : "direct");
        UseKernels(vertexKernel);
        recorder->Reset();
        LogCapture log;
        device->DrawTessellated(Prepared(streams, 1), indexBuffer, 2, geometry, ranges, 4, 1);
        EXPECT_EQ(recorder->patchDraws.size(), 2u);
        EXPECT_EQ(log.Count("lies outside vertex stream 0"), 2);
    }
}

TEST_F(MetalTessellationDrawTest, ADispatchAfterTheKernelsTakesAnEncoderOfTheFramesOwn)
{
    const std::string source = "#pragma stage(compute) computeMain\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    std::vector<uint8_t> blob(source.begin(), source.end());
    const uint32_t groupSize[3] = {1, 1, 1};
    blob.insert(blob.end(), reinterpret_cast<const uint8_t*>(groupSize), reinterpret_cast<const uint8_t*>(groupSize + 3));
    GfxComputeProgram compute = device->CreateComputeProgram({blob.data(), blob.size(), "Empty"});
    ASSERT_NE(compute, nullptr);
    MetalContext& context = device->GetContext();
    // The program was set on an earlier encoder of the frame.
    device->SetComputeProgram(compute);
    context.EndComputeEncoder();

    GfxBuffer* vertices = ZeroedBuffer(kGfxBufferTargetVertex, 12, 12 * 16);
    const VertexStreamSource streams[1] = {{vertices}};
    MetalDrawGeometry geometry;
    geometry.layout = &layout;
    geometry.streams = streams;
    geometry.streamCount = 1;
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 12, 1, 0};
    UseKernels(true);
    context.SetRenderEncoder(recorder);
    device->DrawTessellated(Prepared(streams, 1), nullptr, 0, geometry, &range, 1, 1);
    MTLComputeCommandEncoder* kernels = context.GetOpenComputeEncoder();
    ASSERT_NE(kernels, nullptr);
    EXPECT_TRUE(context.IsComputeEncoderAsync());

    // Its own encoder, so its pipeline is set again and its work stays in frame order.
    device->SetComputeProgram(compute);
    EXPECT_NE(context.GetOpenComputeEncoder(), kernels);
    EXPECT_FALSE(context.IsComputeEncoderAsync());
    device->DispatchComputeProgram(compute, 1, 1, 1);
    device->DestroyComputeProgram(compute);
}

// A job device records draws only; its context commits nothing.
class TessellationJobDevice : public GfxDeviceMetalBase
{
public:
    TessellationJobDevice() : GfxDeviceMetalBase(MemLabelId::GfxDevice) {}
};

TEST_F(MetalTessellationDrawTest, JobDevicesSkipTessellatedDrawsWithOneMessage)
{
    UseKernels(true);
    TessellationJobDevice job;
    job.SetMetalDevice(metal.get());
    job.GetContext().SetDevice(&job);
    GpuProgramMetal* const programs[2] = {&program, nullptr};
    const GpuProgramParamBlock* const params[2] = {};
    const uint8_t* const streams[2] = {};
    job.GetContext().BindPrograms(programs, params, streams);
    job.GetContext().SetRenderEncoder(recorder);
    const DrawBuffersRange range{kPrimitiveTriangles, 0, 0, 0, 0, 12, 1, 0};
    ClearLogMessageOnce();
    LogCapture log;
    for (int32_t draw = 0; draw < 2; ++draw)
        job.DrawTessellated(Prepared(nullptr, 0), nullptr, 0, MetalDrawGeometry(), &range, 1, 1);
    EXPECT_TRUE(recorder->patchDraws.empty());
    EXPECT_EQ(job.GetContext().GetOpenComputeEncoder(), nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].message.find("tessellated draws are not recorded in graphics jobs"), std::string::npos);
    job.GetContext().SetRenderEncoder(nullptr);
}
}  // namespace
