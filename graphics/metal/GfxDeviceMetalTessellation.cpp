// Tessellated draws: compute kernels run the vertex and hull work of a patch
// program into temporary buffers on the asynchronous compute encoder; the
// render encoder then draws the patches with the domain program, after the
// tessellation fence lets its vertex stage see the kernels' writes.

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalTessellation.h"
#include "graphics/metal/MetalTessellationBuffers.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"

// What both forms read for one draw range.
struct TessellationRangeInput
{
    // The references last for one range of DrawTessellated's loop and must not be kept beyond it.
    GpuProgramMetal& program;
    const TessellationProgramInfo& info;
    const MetalDrawGeometry& geometry;
    // Null for a draw without indices; indexSize then plays no part in choosing the kernel.
    const MetalScratchBufferArea* indices;
    uint32_t indexSize;
    const DrawBuffersRange& range;
    const TessellationRangePlan& plan;
    const TessellationBuffers& buffers;
    MTLComputeCommandEncoder& compute;
    MTLRenderCommandEncoder& render;
};

namespace
{
constexpr NSUInteger kMemoryBarrierScopeBuffers = 1;
// Threadgroup width the vertex kernel's pipeline is made with. The hull kernels take theirs from
// the range's plan instead.
constexpr uint16_t kVertexKernelThreads = 32;

TessellationProgramInfo ProgramInfoOf(const GpuProgramMetal& program)
{
    TessellationProgramInfo info;
    info.inputControlPoints = program.header.inputControlPoints;
    info.vertexOutputSize = program.header.vertexOutputSize;
    // Clamped before the cast, because a count of -1 would otherwise turn into 4294967295 control
    // points.
    info.controlPointCount = uint32_t(std::max(program.controlPointCount, 0));
    info.controlPointStride = program.controlPointStride;
    info.patchDataStride = program.patchDataStride;
    info.patchesPerThreadgroup = program.header.patchesPerThreadgroup;
    // 2 stands for quads, and whatever is not a quad is planned as triangles, 1.
    info.patchType = program.patchType == MTLPatchTypeQuad ? 2 : 1;
    info.tessFactorStepFunction = int32_t(program.tessFactorStepFunction);
    return info;
}

MTLSize SizeOf(const uint32_t size[3]) { return MTLSizeMake(size[0], size[1], size[2]); }

void Dispatch(MTLComputeCommandEncoder& encoder, const TessellationDispatch& dispatch, bool readsStageInput)
{
    // Only kernels that read vertex streams as stage input need the region, and it has to be set
    // before the dispatch it applies to.
    if (readsStageInput)
        encoder.setStageInRegion(MTLRegionMake3D(dispatch.regionOrigin[0], dispatch.regionOrigin[1], dispatch.regionOrigin[2],
                                                 dispatch.regionSize[0], dispatch.regionSize[1], dispatch.regionSize[2]));
    encoder.dispatchThreadgroups(SizeOf(dispatch.threadgroups), SizeOf(dispatch.threadsPerThreadgroup));
}

void SetArea(MetalBindingState& bindings, int32_t stage, uint32_t slot, const MetalScratchBufferArea& area)
{
    // An area without a buffer, or a slot of ~0u, is passed over and leaves the binding as it was.
    // Callers can therefore offer every buffer, whether or not this form and program use it.
    if (area.buffer != nullptr && slot != ~0u)
        bindings.SetBuffer(stage, int32_t(slot), area.buffer, area.offset, false);
}

// 0 for no indices, otherwise the index size in bytes. It goes into the pipeline key, so indexed
// and plain draws, and 16-bit and 32-bit indices, do not share a pipeline.
uint32_t IndexTypeOf(const TessellationRangeInput& input)
{
    if (input.indices == nullptr)
        return 0;
    return input.indexSize == 4 ? 4 : 2;
}

MetalComputePipelineKey KernelKey(const std::shared_ptr<MTLFunction>& function)
{
    MetalComputePipelineKey key;
    // Clears the padding between the fields too, so equal keys are equal byte for byte.
    std::memset(&key, 0, sizeof(key));
    // A bare pointer that keeps nothing alive; the program owns the function.
    key.function = function.get();
    // Marks each stream as unbound. A kernel without stage input keeps this, while StageInputKey
    // overwrites it with the draw's strides.
    std::memset(key.strides, metal::kNoStreamBound, sizeof(key.strides));
    return key;
}

// A kernel reading the draw's vertex streams as its stage input.
MetalComputePipelineKey StageInputKey(const std::shared_ptr<MTLFunction>& function, const MetalPreparedDraw& draw,
                                      const TessellationRangeInput& input, uint32_t firstStream)
{
    // Starts from the plain key and adds what shapes the stage input: program, vertex layout,
    // index type, first stream slot and strides. A draw that differs in one of them gets a
    // pipeline of its own.
    MetalComputePipelineKey key = KernelKey(function);
    key.programSerial = input.program.GetSerial();
    // Without a layout the serial is fixed at 0, so a leftover serial in the geometry cannot split
    // the key.
    key.layoutSerial = input.geometry.layout != nullptr ? input.geometry.layoutSerial : 0;
    key.indexType = IndexTypeOf(input);
    key.firstStreamBuffer = uint16_t(firstStream);
    std::memcpy(key.strides, draw.key.strides, sizeof(key.strides));
    return key;
}
}  // namespace

// Checks and plans each range, gives it temporary buffers, encodes its kernels and then draws its
// patches. A range that fails is skipped by itself and the following ones are still tried.
void GfxDeviceMetalBase::DrawTessellated(const MetalPreparedDraw& draw, GfxBuffer* indexBuffer, uint32_t indexSize,
                                         const MetalDrawGeometry& geometry, const DrawBuffersRange* ranges, int32_t rangeCount,
                                         uint32_t instanceMultiplier)
{
    GpuProgramMetal* program = m_Context.GetBoundProgram(kMetalStageVertex);
    MTLRenderCommandEncoder* render = m_Context.GetRenderEncoder();
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    if (program == nullptr || render == nullptr || memory == nullptr || m_MetalDevice == nullptr)
        return;
    // Tested before the compute encoder is asked for, so a job leaves no compute work behind. The
    // message is logged once for the site, not for each draw.
    if (IsJobDevice())
    {
        // A job commits nothing: kernels encoded here would never run.
        static LogMessageOnceSite s_SkippedInJob;
        s_SkippedInJob.Log("Metal: tessellated draws are not recorded in graphics jobs; the draw is skipped",
                           kLogMessage | kLogNoStackTrace, 0);
        return;
    }
    MTLComputeCommandEncoder* compute = m_Context.GetAsyncComputeEncoder();
    if (compute == nullptr)
        return;
    // Called once, ahead of the first kernel, and covers all ranges of this draw.
    m_Context.OrderTessellationWork(*compute);

    const MetalScratchBufferArea* indices = CurrentBufferArea(indexBuffer);
    const TessellationProgramInfo info = ProgramInfoOf(*program);
    const TessellationForm form = ChooseTessellationForm(program->HasTessellationComputeForm());
    const TessellationBufferSources sources = GetTessellationBufferSources(*memory, GetGraphicsCaps(), GetGfxThreadingMode());
    const MetalPipelineProgram* vertex = m_Draw->programs.vertex;
    // A bit mask with one bit for each vertex stream the program reads. It is 0 without a vertex
    // program or layout, and the range check for draws without indices is then left out.
    const uint32_t streamsRead = vertex != nullptr && geometry.layout != nullptr ? StreamsRead(*vertex, *geometry.layout) : 0;
    // A batch counts once, at the first range drawn: earlier ones may be skipped.
    bool firstDrawn = true;
    for (int32_t r = 0; r < rangeCount; ++r)
    {
        const DrawBuffersRange& range = ranges[r];
        // Both tests have to pass: the index range must lie inside the index buffer, and the base
        // vertex must suit the streams read. They run before any buffer is allocated for the
        // range.
        if (indices != nullptr && (!MeshIndexRangeFits(BufferBytes(*indices, *indexBuffer), indexSize, range, "Metal: a tessellated draw") ||
                                   !BaseVertexFits(geometry, streamsRead, range, "Metal: a tessellated draw")))
            continue;
        // Without indices the kernels read the control points from the streams' base vertex on, as many as the range counts.
        // Their threads start at 0 whatever the base: with no stream read it moves nothing.
        if (indices == nullptr && streamsRead != 0)
        {
            DrawBuffersRange read = range;
            read.firstVertex = 0;
            // Compared first because the values are unsigned: a firstVertex above vertexCount
            // gives 0 instead of wrapping to a huge count.
            read.vertexCount = range.vertexCount > range.firstVertex ? range.vertexCount - range.firstVertex : 0;
            if (!VertexRangeFits(geometry, streamsRead, read, "Metal: a tessellated draw"))
                continue;
        }
        const TessellationDrawRange planned{indices != nullptr, range.indexCount, range.vertexCount, range.firstVertex, range.instanceCount,
                                            range.baseInstance};
        const TessellationRangePlan plan = PlanTessellatedRange(info, form, planned, instanceMultiplier, range.topology == kPrimitiveQuads);
        // Stops before allocation, as buffers sized from a patch count that had wrapped would be
        // too small.
        if (!plan.counts.fits)
        {
            LogFormat(kLogError, "Metal: a tessellated draw of %u control points x %u instances (x%u) has more patches than 32 bits count; it is skipped",
                      plan.counts.controlPoints, range.instanceCount, instanceMultiplier);
            continue;
        }
        // Written anew for each range and before the encode functions, which flush the bindings.
        m_Context.GetBindingState().WriteDrawCallInfo(range.baseInstance, range.instanceCount);
        TessellationBuffers buffers;
        if (!AllocateTessellationBuffers(sources, info, form, plan, buffers))
            continue;
        const TessellationRangeInput input{*program, info, geometry, indices, indexSize, range, plan, buffers, *compute, *render};
        const bool encoded =
            form == TessellationForm::kVertexKernel ? EncodeTessellationVertexKernel(draw, input) : EncodeTessellationDirect(draw, input);
        if (!encoded)
            continue;
        // Draws a single instance without a patch index buffer. Further instances can reach the
        // draw only as extra patches in plan.patchCount, so the count must already include them.
        render->drawPatches(plan.controlPointsPerPatch, 0, plan.patchCount, nullptr, 0, 1, 0);
        CountDraw(range.topology, plan.counts.controlPoints, plan.counts.instances, firstDrawn);
        firstDrawn = false;
    }
}

// Shared by both forms, which differ in the slots they pass. It records buffers in the binding
// state only; the caller still has to flush them before it dispatches.
void GfxDeviceMetalBase::BindTessellationKernelInputs(const TessellationRangeInput& input, const TessellationDirectSlots& slots)
{
    const TessellationBuffers& buffers = input.buffers;
    MetalBindingState& bindings = m_Context.GetBindingState();
    bindings.BindVertexConstantBuffersToCompute(kMetalStageVertex);
    // Buffers this program did not need have no area and are left out by SetArea.
    SetArea(bindings, kMetalStageCompute, slots.hullOutputs, buffers.hullOutputs);
    SetArea(bindings, kMetalStageCompute, slots.patchConstants, buffers.patchConstants);
    SetArea(bindings, kMetalStageCompute, slots.factors, buffers.factors);
    SetArea(bindings, kMetalStageCompute, slots.parameters, buffers.parameters);
    // The offset already includes the range's first index, so the kernel counts indices from 0. An
    // area at 256 with a firstIndexByte of 600 is bound at 856.
    if (input.indices != nullptr)
        bindings.SetBuffer(kMetalStageCompute, int32_t(slots.indexBuffer), input.indices->buffer,
                           input.indices->offset + input.range.firstIndexByte, false);
    // The base vertex is applied here, in the stream bindings, and the streams take consecutive
    // slots from firstStream on.
    BindStreamBuffers(kMetalStageCompute, slots.firstStream, input.geometry, input.range.baseVertex);
    // Runs after the real streams are bound and starts at the same slot, so both calls must be
    // given the same firstStream.
    BindMissingStreams(kMetalStageCompute, slots.firstStream, input.geometry);
    if (MetalTextureBindings* textures = GetTextureBindings())
        textures->ApplyComputeBindings(input.compute, kMetalTextureStageVertex);
}

// Runs two kernels: one processes the vertices, the next turns their outputs into hull outputs,
// patch constants and factors for the domain program. False means that nothing was bound or
// dispatched and the range must not be drawn.
bool GfxDeviceMetalBase::EncodeTessellationVertexKernel(const MetalPreparedDraw& draw, const TessellationRangeInput& input)
{
    GpuProgramMetal& program = input.program;
    const MetalBoundPrograms& programs = m_Draw->programs;
    // This form cannot do without either kernel, and the vertex program is needed to describe the
    // stage input.
    if (program.prePatchVertexKernel == nullptr || program.patchKernel == nullptr || programs.vertex == nullptr)
        return false;
    const MetalComputePipelineOptions vertexThreads{kVertexKernelThreads, 1, 1};
    const std::shared_ptr<MTLComputePipelineState> vertexPipeline =
        m_Draw->computePipelines.Get(*m_MetalDevice, StageInputKey(program.prePatchVertexKernel, draw, input, kTessellationSlotFirstStream),
                                     program.prePatchVertexKernel, {programs.vertex, input.geometry.layout, true}, &vertexThreads);
    const MetalComputePipelineOptions hullThreads{uint16_t(input.plan.hullKernel.threadsPerThreadgroup[0]), 1, 1};
    // Uses the plain key and no stage input, because this kernel reads the vertex kernel's output
    // buffer instead of the vertex streams.
    const std::shared_ptr<MTLComputePipelineState> hullPipeline =
        m_Draw->computePipelines.Get(*m_MetalDevice, KernelKey(program.patchKernel), program.patchKernel, {}, &hullThreads);
    // Both pipelines are settled before the first binding changes, so a failure leaves the state
    // untouched for the next range.
    if (vertexPipeline == nullptr || hullPipeline == nullptr)
        return false;

    const TessellationBuffers& buffers = input.buffers;
    MetalBindingState& bindings = m_Context.GetBindingState();
    BindTessellationKernelInputs(input, {.hullOutputs = kTessellationSlotHullOutputs,
                                         .patchConstants = kTessellationSlotPatchConstants,
                                         .factors = kTessellationSlotFactors,
                                         .parameters = kTessellationSlotParameters,
                                         .indexBuffer = kTessellationSlotIndexBuffer,
                                         .firstStream = kTessellationSlotFirstStream});
    // Bound here and not in the shared function, since only this form has a separate buffer
    // between the two kernels.
    SetArea(bindings, kMetalStageCompute, kTessellationSlotVertexOutputs, buffers.vertexOutputs);
    // The domain program reads the hull outputs from the slots the kernels wrote them to.
    SetArea(bindings, kMetalStageVertex, kTessellationSlotHullOutputs, buffers.hullOutputs);
    SetArea(bindings, kMetalStageVertex, kTessellationSlotPatchConstants, buffers.patchConstants);
    SetArea(bindings, kMetalStageVertex, kTessellationSlotFactors, buffers.factors);
    // The tessellator takes its factors from this call, separately from the slot that lets the
    // domain program read them. The instance stride is 0 in this form.
    input.render.setTessellationFactorBuffer(buffers.factors.buffer, buffers.factors.offset, 0);
    // Dispatches and draws use what is on the encoder at that moment, so recorded bindings are
    // flushed before the first dispatch.
    bindings.FlushBufferBindings(false, kMetalStageCompute, kMetalStageFragment);
    FlushDrawBindings();

    input.compute.setComputePipelineState(vertexPipeline);
    Dispatch(input.compute, input.plan.vertexKernel, true);
    // The hull kernel reads what the vertex kernel wrote.
    input.compute.memoryBarrierWithScope(kMemoryBarrierScopeBuffers);
    // The bindings made for the vertex kernel stay in force; only the pipeline changes between the
    // two dispatches.
    input.compute.setComputePipelineState(hullPipeline);
    Dispatch(input.compute, input.plan.hullKernel, false);
    input.render.setTessellationFactorScale(1.0f);
    return true;
}

// A single kernel does the vertex and hull work, reading the vertex streams itself. Its slots
// depend on the program and on which buffers the range has, so they are worked out and checked
// before anything is bound.
bool GfxDeviceMetalBase::EncodeTessellationDirect(const MetalPreparedDraw& draw, const TessellationRangeInput& input)
{
    GpuProgramMetal& program = input.program;
    const MetalBoundPrograms& programs = m_Draw->programs;
    const TessellationBuffers& buffers = input.buffers;
    const TessellationDirectSlots slots =
        GetTessellationDirectSlots(program.header.headerVersion, program.header.firstFreeBufferSlot, draw.key.firstVertexBuffer,
                                   buffers.hullOutputs.buffer != nullptr, buffers.patchConstants.buffer != nullptr, input.indices != nullptr);
    // The first free slot comes from the blob: buffers past the last slot cannot be bound.
    const uint32_t sharedBuffers = uint32_t(buffers.hullOutputs.buffer != nullptr) + uint32_t(buffers.patchConstants.buffer != nullptr) + 1;
    // Headers from version 2 on name their first free slot; older ones start at the draw's first
    // vertex buffer slot. The 64-bit type keeps a huge slot number from wrapping in the sum below.
    const uint64_t kernelFirst = program.header.headerVersion >= 2 ? program.header.firstFreeBufferSlot : draw.key.firstVertexBuffer;
    // The kernel reads its streams from the slot after those: each one read needs a slot too.
    const uint32_t streamsRead = program.patchKernel != nullptr && programs.vertex != nullptr && input.geometry.layout != nullptr
                                     ? StreamsRead(*programs.vertex, *input.geometry.layout)
                                     : 0;
    // Number of the highest stream read, plus one. Streams keep their positions, so reading
    // streams 0 and 2 (mask 5) takes 3 slots, and a mask of 0 takes none.
    const uint32_t streamSlots = uint32_t(32 - std::countl_zero(streamsRead));
    // The kernel needs the shared buffers, one slot for the parameters, one for indices if used,
    // and the streams. From slot 20 with 3 shared buffers, indices and 3 stream slots that is 20 +
    // 3 + 1 + 1 + 3 = 28, so slots 20 to 27. The vertex stage needs only the shared ones.
    if (kernelFirst + sharedBuffers + 1 + uint32_t(input.indices != nullptr) + streamSlots > kMetalBufferSlotCount ||
        uint64_t(draw.key.firstVertexBuffer) + sharedBuffers > kMetalBufferSlotCount)
    {
        LogFormat(kLogError, "Metal: a tessellated draw's buffers from slot %llu (vertex slot %u) lie past the last buffer slot; the range is skipped",
                  static_cast<unsigned long long>(kernelFirst), uint32_t(draw.key.firstVertexBuffer));
        return false;
    }
    std::shared_ptr<MTLComputePipelineState> hullPipeline;
    if (program.patchKernel != nullptr && programs.vertex != nullptr)
    {
        const MetalComputePipelineOptions hullThreads{uint16_t(input.plan.hullKernel.threadsPerThreadgroup[0]), 1, 1};
        // Keyed with slots.firstStream because the first stream slot moves with the buffers
        // present, and the stage input is built for that slot.
        hullPipeline = m_Draw->computePipelines.Get(*m_MetalDevice, StageInputKey(program.patchKernel, draw, input, slots.firstStream),
                                                    program.patchKernel, {programs.vertex, input.geometry.layout, false}, &hullThreads);
    }

    MetalBindingState& bindings = m_Context.GetBindingState();
    if (hullPipeline != nullptr)
        BindTessellationKernelInputs(input, slots);
    // The domain program reads hull outputs, per-patch constants and factors from the draw's first vertex slot on.
    uint32_t vertexSlot = draw.key.firstVertexBuffer;
    // Only buffers that exist use up a slot. From slot 10 without patch constants, hull outputs go
    // to 10 and factors to 11, in step with the count in sharedBuffers.
    for (const MetalScratchBufferArea* area : {&buffers.hullOutputs, &buffers.patchConstants, &buffers.factors})
        if (area->buffer != nullptr)
            SetArea(bindings, kMetalStageVertex, vertexSlot++, *area);
    input.render.setTessellationFactorBuffer(buffers.factors.buffer, buffers.factors.offset, input.plan.factorInstanceStride);
    // Comes after both the kernel's and the domain program's buffers are recorded, so one flush
    // covers the compute and the render side.
    bindings.FlushBufferBindings(false, kMetalStageCompute, kMetalStageFragment);
    FlushDrawBindings();
    input.render.setTessellationFactorScale(1.0f);

    if (hullPipeline != nullptr)
    {
        // No barrier is needed within this form, as no second kernel reads what this one writes.
        input.compute.setComputePipelineState(hullPipeline);
        Dispatch(input.compute, input.plan.hullKernel, true);
    }
    return true;
}
