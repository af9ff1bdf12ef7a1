// The Metal device's draw calls: pipeline, depth-stencil and raster state set
// up once per change, vertex streams bound, primitives drawn and counted.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/SinglePassStereoSupport.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "graphics/metal/MetalTextureBindings.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/VertexDeclarationMetal.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"

MetalDrawState::MetalDrawState() = default;
MetalDrawState::~MetalDrawState() = default;

// Fills the stride bytes of the pipeline key. Strides must be below kNoStreamBound, since the cast
// keeps only the low 8 bits, and out must hold kMaxVertexStreams entries. Two streams of strides
// 24 and 12 give 24, 12 and then kNoStreamBound to the end.
void StreamStrides(uint8_t out[8], const VertexStreamSource* streams, const uint32_t* strides, int32_t count)
{
    for (int32_t i = 0; i < kMaxVertexStreams; ++i)
    {
        // Differs from the 0 of a stream supplied without a buffer, so the two cases yield
        // different keys.
        if (i >= count)
            out[i] = metal::kNoStreamBound;
        // Without a buffer the stream reads the default one, which holds a single vertex.
        else if (streams[i].buffer == nullptr)
            out[i] = 0;
        else
            out[i] = static_cast<uint8_t>(strides != nullptr ? strides[i] : streams[i].buffer->GetDesc().stride);
    }
}

// An unlisted topology draws as triangles, the same fallback GetTopologyClass takes, so the
// pipeline key and the draw agree.
MTLPrimitiveType GetMetalPrimitiveType(int32_t topology)
{
    switch (topology)
    {
        case kPrimitiveTriangleStrip: return MTLPrimitiveTypeTriangleStrip;
        case kPrimitiveLines: return MTLPrimitiveTypeLine;
        case kPrimitiveLineStrip: return MTLPrimitiveTypeLineStrip;
        case kPrimitivePoints: return MTLPrimitiveTypePoint;
        default: return MTLPrimitiveTypeTriangle;
    }
}

uint8_t GetTopologyClass(int32_t topology)
{
    switch (topology)
    {
        case kPrimitivePoints: return 1;
        case kPrimitiveLines:
        case kPrimitiveLineStrip: return 2;
        default: return 3;
    }
}

namespace
{
// Valid only while the table holds nothing but BufferMetal objects. Callers test the result for
// null before they use it.
BufferMetal* FindDrawBuffer(GfxBufferID id)
{
    return static_cast<BufferMetal*>(GetGfxBufferTable().Get(id));
}

// Read on the CPU, indirect arguments must hold what the GPU was told to write
// into them before (a counter copied in): the wait ends the pass, so it comes
// before the draw begins one. Null when such a write failed.
BufferMetal* FindIndirectArguments(GfxBufferID id)
{
    BufferMetal* arguments = FindDrawBuffer(id);
    // The wait is spent only when EncodeIndirectDraw is going to read the words on the CPU; with
    // hasIndirectArguments the GPU reads them itself.
    if (arguments != nullptr && !GetGraphicsCaps().hasIndirectArguments && !arguments->AwaitCurrentGpuWrites())
    {
        LogFormat(kLogError, "DrawIndirect: a command buffer writing the arguments on the GPU failed; the draw is skipped\n");
        return nullptr;
    }
    return arguments;
}

// The range checks use the same rule: 4 means 32-bit indices and any other size 16-bit ones, so a
// stride of 0 or 1 is also read as two bytes an index.
MTLIndexType IndexTypeOf(uint32_t indexSize)
{
    return indexSize == 4 ? MTLIndexTypeUInt32 : MTLIndexTypeUInt16;
}

// Callers name the range of a null-geometry draw; the GPU would read past the buffer for one outside it.
bool IndexRangeFits(GfxBuffer* indexBuffer, uint32_t indexSize, int32_t firstIndex, int32_t count)
{
    const MetalScratchBufferArea* indices = CurrentBufferArea(indexBuffer);
    // Both operands are widened to 64 bits, so first plus count cannot wrap. With 16-bit indices,
    // first 10 and count 6 need 32 bytes: a buffer of 32 passes and one of 30 is refused.
    return indices != nullptr && firstIndex >= 0 && count >= 0 &&
           (uint64_t(firstIndex) + uint64_t(count)) * indexSize <= BufferBytes(*indices, *indexBuffer);
}

// Instances of a draw with the stereo multiplier; past 32 bits the GPU would
// get them wrapped to a few, so the draw is refused.
bool MultipliedInstances(const char* entry, uint32_t instanceCount, uint32_t multiplier, uint32_t& instances)
{
    // A count of 0 stands for one instance, so 0 with a multiplier of 2 gives 2. The 64-bit
    // product makes an overflow visible: 3000000000 times 2 is refused, where 32 bits would have
    // left 1705032704. On refusal the output keeps its old value.
    const uint64_t product = uint64_t(instanceCount != 0 ? instanceCount : 1) * multiplier;
    if (product > UINT32_MAX)
    {
        LogFormat(kLogError, "%s: %u instances times %u for stereo exceed the 4294967295 instances a draw holds; the draw is skipped\n", entry,
                  instanceCount, multiplier);
        return false;
    }
    instances = uint32_t(product);
    return true;
}

// Whether a stream of `stride` bytes a vertex, holding `bytes`, cannot serve the range.
using StreamRefusal = bool (*)(const DrawBuffersRange& range, uint32_t stride, uint64_t bytes);

// The first stream the program reads, with storage and a stride, that refuses the
// range (its bytes in `bytes`); -1 when every one serves it.
int32_t FirstStreamRefusing(const MetalDrawGeometry& geometry, uint32_t streamsRead, const DrawBuffersRange& range, StreamRefusal refuses,
                            uint64_t& bytes)
{
    // The mask has 32 bits, so a stream index of 32 or more could not be tested against it.
    for (int32_t stream = 0; stream < std::min(geometry.streamCount, 32); ++stream)
    {
        GfxBuffer* buffer = geometry.streams[stream].buffer;
        const MetalScratchBufferArea* area = CurrentBufferArea(buffer);
        // Streams without storage are passed over here. The draws refuse one whose buffer has none
        // through ReadStreamsHaveStorage beforehand, and one without a buffer reads the
        // zero-filled default.
        if ((streamsRead & (1u << stream)) == 0 || area == nullptr)
            continue;
        const uint32_t stride = geometry.strides != nullptr ? geometry.strides[stream] : buffer->GetDesc().stride;
        // With a stride of 0 every vertex reads the same bytes, so no vertex number can lead past
        // the end.
        if (stride == 0)
            continue;
        // Set before the test, because callers log it for the stream returned. After a result of
        // -1 it is only what the last stream examined held.
        bytes = BufferBytes(*area, *buffer);
        if (refuses(range, stride, bytes))
            return stream;
    }
    return -1;
}

// A stream read from a buffer without storage would read whatever an earlier
// draw left in its slot.
bool ReadStreamsHaveStorage(const MetalDrawGeometry& geometry, uint32_t streamsRead, const char* entry)
{
    for (int32_t stream = 0; stream < std::min(geometry.streamCount, 32); ++stream)
    {
        GfxBuffer* buffer = geometry.streams[stream].buffer;
        // A stream with no buffer at all passes, since BindMissingStreams gives it a default. One
        // whose buffer has no storage must refuse the draw: BindStreamBuffers skips it, and
        // BindMissingStreams does not count it as missing.
        if ((streamsRead & (1u << stream)) != 0 && buffer != nullptr && CurrentBufferArea(buffer) == nullptr)
        {
            LogFormat(kLogError, "%s: vertex stream %d has no storage; the draw is skipped\n", entry, stream);
            return false;
        }
    }
    return true;
}
}  // namespace

// Maps the channels the program takes to the streams that feed them, one bit a stream. Channels 0
// and 3 in stream 0 and channel 4 in stream 2 give binary 101. A channel of dimension 0 is absent
// from the layout and adds nothing, even when the program asks for it.
uint32_t StreamsRead(const MetalPipelineProgram& vertex, const VertexChannelsInfo& layout)
{
    uint32_t streams = 0;
    for (int32_t channel = 0; channel < kVertexChannelCount; ++channel)
        if ((vertex.inputChannelMask & (1u << channel)) && layout.channels[channel].dimension != 0)
            streams |= 1u << (layout.channels[channel].stream & 31);
    return streams;
}

// Checks a draw without indices, where the vertices fetched are known in full: each stream read
// must hold them up to the last. With base 10, first 5, count 6 and stride 16, a stream needs 21
// times 16, or 336 bytes.
bool VertexRangeFits(const MetalDrawGeometry& geometry, uint32_t streamsRead, const DrawBuffersRange& range, const char* entry)
{
    // A range of no vertices fetches nothing, so it passes wherever it starts.
    if (range.vertexCount == 0)
        return true;
    // Added in 64 bits with the sign kept: a base of -5 with a first vertex of 5 is a valid start
    // at 0, while a first vertex of 3 gives -2 and is refused.
    const int64_t first = int64_t(range.baseVertex) + range.firstVertex;
    uint64_t bytes = 0;
    const int32_t stream = FirstStreamRefusing(geometry, streamsRead, range,
                                               [](const DrawBuffersRange& r, uint32_t stride, uint64_t held) {
                                                   const int64_t start = int64_t(r.baseVertex) + r.firstVertex;
                                                   // The sign is tested first, because a negative start
                                                   // cast to unsigned would become a huge number.
                                                   return start < 0 || uint64_t(start + r.vertexCount) * stride > held;
                                               },
                                               bytes);
    // Without a stream to refuse it, a start before vertex 0 would wrap.
    if (stream < 0 && first < 0)
    {
        LogFormat(kLogError, "%s: %u vertices from vertex %lld start before vertex 0; the range is skipped\n", entry, range.vertexCount,
                  static_cast<long long>(first));
        return false;
    }
    if (stream < 0)
        return true;
    LogFormat(kLogError, "%s: %u vertices from vertex %lld lie outside vertex stream %d of %llu bytes; the range is skipped\n", entry,
              range.vertexCount, static_cast<long long>(first), stream, static_cast<unsigned long long>(bytes));
    return false;
}

// The indices decide which vertices an indexed draw fetches, and they are not read here, so only
// the base is checked: some bytes of each stream must lie behind it. A stream of 160 bytes with
// stride 16 allows a base of 9 but not of 10.
bool BaseVertexFits(const MetalDrawGeometry& geometry, uint32_t streamsRead, const DrawBuffersRange& range, const char* entry)
{
    uint64_t bytes = 0;
    const int32_t stream = FirstStreamRefusing(geometry, streamsRead, range,
                                               [](const DrawBuffersRange& r, uint32_t stride, uint64_t held) {
                                                   // The bound matches the one in BindStreamBuffers,
                                                   // which moves a stream only to an offset strictly
                                                   // inside its bytes. A looser test here would let a
                                                   // draw through whose base is then ignored.
                                                   return r.baseVertex < 0 || uint64_t(r.baseVertex) * stride >= held;
                                               },
                                               bytes);
    if (stream < 0)
        return true;
    LogFormat(kLogError, "%s: base vertex %d lies outside vertex stream %d of %llu bytes; the range is skipped\n", entry, range.baseVertex, stream,
              static_cast<unsigned long long>(bytes));
    return false;
}

// Mesh ranges name their first index in bytes, unlike the index number IndexRangeFits takes. From
// byte 12, six 16-bit indices need a buffer of 24 bytes. The sum is formed in 64 bits, so large
// values cannot wrap into the buffer.
bool MeshIndexRangeFits(uint64_t indexBytes, uint32_t indexSize, const DrawBuffersRange& range, const char* entry)
{
    if (uint64_t(range.firstIndexByte) + uint64_t(range.indexCount) * indexSize <= indexBytes)
        return true;
    LogFormat(kLogError, "%s: %u indices from byte %u lie outside the index buffer of %llu bytes; the range is skipped\n", entry, range.indexCount,
              range.firstIndexByte, static_cast<unsigned long long>(indexBytes));
    return false;
}

// StreamStrides stores each stride in one byte, where kNoStreamBound is reserved. A stride of 256
// would be cut to 0 and find a pipeline made for other data, so such draws are refused before a
// key is built.
bool StridesFitPipelineKey(const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount)
{
    for (int32_t i = 0; i < std::min(streamCount, kMaxVertexStreams); ++i)
    {
        // Strides passed in win over the buffers' own, as in StreamStrides. They are tested even
        // for a stream without a buffer, whose byte in the key is 0 regardless.
        const uint32_t stride = strides != nullptr ? strides[i] : streams[i].buffer != nullptr ? streams[i].buffer->GetDesc().stride : 0;
        if (stride >= metal::kNoStreamBound)
        {
            LogFormat(kLogError, "DrawBuffers: vertex stream %d has a stride of %u bytes, above the %u supported; the draw is skipped\n", i,
                      stride, uint32_t(metal::kNoStreamBound - 1));
            return false;
        }
    }
    return true;
}

// Null stands for three cases alike: no buffer, no current version, or a version without memory.
// The result points into the current version and is not owned, so each draw asks for it again
// instead of keeping it.
const MetalScratchBufferArea* CurrentBufferArea(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    BufferMetal::Version* version = static_cast<BufferMetal*>(buffer)->GetCurrentVersion();
    return version != nullptr && version->storage.buffer != nullptr ? &version->storage : nullptr;
}

// The smaller of the two sizes counts: padding behind the buffer's own bytes is not content, and
// storage shorter than the declared size limits what can be read. A buffer of 100 bytes in storage
// of 112 gives 100.
uint64_t BufferBytes(const MetalScratchBufferArea& area, const GfxBuffer& buffer)
{
    return std::min(area.size, buffer.GetDesc().size);
}

// A size of 0 means from the offset to the buffer's end. In a buffer of 256 bytes, offset 64 and
// size 0 give 192 bytes, enough for a block of 128 and too short for one of 256.
bool ConstantRangeFits(const MetalScratchBufferArea& area, const GfxBuffer& buffer, uint64_t offset, uint64_t size, uint64_t blockSize)
{
    const uint64_t bytes = BufferBytes(area, buffer);
    // The subtraction runs only once the offset is known to be smaller, so it cannot go below
    // zero, and offset plus size is never formed, so it cannot wrap. An offset right at the end is
    // refused even with size 0.
    if (offset >= bytes || size > bytes - offset)
    {
        LogFormat(kLogError, "Metal: constants of %llu bytes at offset %llu do not lie inside the %llu bytes of buffer %u; they are not bound\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset), static_cast<unsigned long long>(bytes),
                  buffer.GetBufferID());
        return false;
    }
    const uint64_t range = size != 0 ? size : bytes - offset;
    if (range >= blockSize)
        return true;
    LogFormat(kLogError, "Metal: constants of %llu bytes at offset %llu of buffer %u are shorter than the %llu bytes the program reads; they are not bound\n",
              static_cast<unsigned long long>(range), static_cast<unsigned long long>(offset), buffer.GetBufferID(),
              static_cast<unsigned long long>(blockSize));
    return false;
}

// Gathers what the pipeline depends on into a key, finds or builds that pipeline, then sends
// pipeline, depth-stencil and raster state to the encoder where they changed. Without a pipeline
// cache, device, pipeline or encoder, ok stays false and nothing may be drawn with the result.
// Vertex streams are left to BindVertexStreams, which takes the first slot from the returned key.
MetalPreparedDraw GfxDeviceMetalBase::PrepareDraw(const MetalDrawGeometry& geometry, int32_t topology, bool applyBuiltins,
                                                  MetalBatchPipelineMemo* memo)
{
    MetalPreparedDraw draw;
    // Keys are compared with memcmp, so the padding between fields has to be zero as well:
    // leftover bytes would make equal keys differ.
    std::memset(static_cast<void*>(&draw.key), 0, sizeof(draw.key));
    MetalDrawState& state = *m_Draw;
    const MetalBoundPrograms& programs = state.programs;
    const RenderPassState& pass = m_Context.GetPassState();

    bool depthPresent = false, stencilPresent = false;
    // A depth surface with flag bit 0x40 set is treated as no depth target. Stencil is reported
    // only along with depth, so the depth-stencil key never gets stencil alone.
    if (RenderSurfaceMetal* depth = AsMetalSurface(pass.targets.depth); depth != nullptr && !(depth->flags & 0x40))
    {
        const MTLPixelFormat format = GetSurfacePixelFormat(depth);
        depthPresent = format != MTLPixelFormatInvalid;
        stencilPresent = depthPresent && IsStencilMetalFormat(format);
    }

    metal::PipeKey& key = draw.key;
    key.vertexProgram = programs.vertexSerial;
    key.fragmentProgram = programs.fragmentSerial;
    // Without a layout the geometry's serial is ignored, so all draws without one carry the same
    // 0.
    key.vertexLayout = geometry.layout != nullptr ? geometry.layoutSerial : 0;
    key.blendState = m_BlendState;
    key.remapWord = m_OutputRemap;
    key.formatSetId = pass.formatSetId;
    // Vertex streams take the slots behind the program's own buffers. With an ownBufferCount of 3,
    // stream 0 goes to slot 3 and stream 2 to slot 5; the binding calls read this number back from
    // the key.
    key.firstVertexBuffer = programs.ownBufferCount;
    key.flags = static_cast<uint8_t>((programs.tessellated ? metal::kPipeKeyTessellated : 0) | (GetTopologyClass(topology) << 1));
    StreamStrides(key.strides, geometry.streams, geometry.strides, geometry.streamCount);

    // Only a warning: the draw goes on. A tested vertex program is needed here because its label
    // goes into the message.
    if (topology == kPrimitivePoints && programs.vertex != nullptr && !programs.hasPointSize)
        LogFormat(kLogScriptingWarning | kLogNoStackTrace, "Drawing with MeshTopology.Points, yet the vertex program '%s' does not have PSIZE output.",
                  programs.vertex->label.c_str());

    if (programs.pipelines == nullptr || m_MetalDevice == nullptr)
        return draw;
    const std::shared_ptr<MTLRenderPipelineState>* found = nullptr;
    // The memo answers only when the cache and every byte of the key match; a draw that differs in
    // a single stride or in the blend state goes through GetPipelineState again.
    if (memo != nullptr && memo->cache == programs.pipelines && std::memcmp(&memo->key, &key, sizeof(key)) == 0)
        found = memo->pipeline;
    else
    {
        const MetalPipelineProgram* fragment = programs.fragment;
        // The variant for a remapped output is asked for only when the memo missed. Without a
        // fragmentProgram the bound fragment function is used as it is.
        if (key.remapWord != kMetalNoRemap && programs.fragmentProgram != nullptr)
            fragment = &programs.fragmentProgram->GetPipelineProgram(key.remapWord);
        found = &GetPipelineState(*programs.pipelines, *m_MetalDevice, key, {programs.vertex, fragment, geometry.layout});
        // The memo keeps the address of the shared pointer GetPipelineState returned, not a copy,
        // so that pointer must stay in place for as long as the memo is used.
        if (memo != nullptr)
            *memo = {key, programs.pipelines, found};
    }
    const std::shared_ptr<MTLRenderPipelineState>& pipeline = *found;
    // Tested before an encoder is asked for, so a draw whose pipeline could not be built does not
    // begin a render pass.
    if (pipeline == nullptr)
        return draw;

    if (applyBuiltins)
        ApplyBuiltinMatrices();
    MTLRenderCommandEncoder* encoder = EnsureRenderEncoder();
    if (encoder == nullptr)
    {
        // Readers would take the buffers' old bytes as the draw's.
        LoseRandomWriteBuffers();
        return draw;
    }
    // Metal encoders start without a pipeline, so encoderPipeline has to be reset whenever a new
    // encoder begins; otherwise a matching address would skip a call the new encoder needs.
    if (pipeline.get() != state.encoderPipeline)
    {
        encoder->setRenderPipelineState(pipeline);
        state.encoderPipeline = pipeline.get();
    }
    // The state depends on the projection flip and on the target's depth and stencil as well as on
    // the two device states, so a change in any of these, or a new encoder, has to raise the flag
    // again. The reference value travels under the same flag.
    if (m_DepthStencilDirty)
    {
        m_DepthStencilDirty = false;
        const MetalDepthStencilKey depthKey =
            MakeDepthStencilKey(m_DepthState, m_StencilState, m_InvertProjectionMatrix, depthPresent, stencilPresent);
        const std::shared_ptr<MTLDepthStencilState>& depthStencil = GetDepthStencilState(state.depthStencilStates, *m_MetalDevice, depthKey);
        if (depthPresent)
            encoder->setDepthStencilState(depthStencil);
        encoder->setStencilReferenceValue(static_cast<uint32_t>(m_StencilRef));
    }
    // Without a raster state the flag stays raised, so the first draw that has one still applies
    // it.
    if (m_RasterState != nullptr && m_PipelineDirty)
    {
        m_PipelineDirty = false;
        const GfxRasterState& raster = m_RasterState->sourceState;
        // A forced mode other than -1 overrides the raster state. Values outside 0 to 2 are no
        // MTLCullMode and fall back to 0, which culls nothing.
        const int32_t cull = m_ForcedCullMode != -1 ? m_ForcedCullMode : raster.cullMode;
        encoder->setCullMode(static_cast<MTLCullMode>(cull >= 0 && cull <= 2 ? cull : 0));
        // Each of the three flags reverses the winding, so two of them cancel out: with the front
        // face flipped and the projection inverted but culling not inverted, the result is false
        // and front faces wind clockwise.
        const bool counterClockwise = (m_FrontFaceFlip != m_InvertProjectionMatrix) != m_InvertCulling;
        encoder->setFrontFacingWinding(counterClockwise ? MTLWindingCounterClockwise : MTLWindingClockwise);
        // Depth is stored reversed: biases push the other way.
        encoder->setDepthBias(-(m_GlobalDepthBias + static_cast<float>(raster.depthBias)),
                              -(raster.slopeScaledDepthBias + m_GlobalSlopeDepthBias), 0.0f);
        // The mode is set only where the device has it; elsewhere the raster state's depthClip has
        // no effect.
        if (GetGraphicsCaps().hasDepthClipMode)
            encoder->setDepthClipMode(raster.depthClip ? MTLDepthClipModeClip : MTLDepthClipModeClamp);
        encoder->setTriangleFillMode(m_FillMode == 1 ? MTLTriangleFillModeLines : MTLTriangleFillModeFill);
    }
    draw.ok = true;
    return draw;
}

// Fills the vertex stage's slots for streams the geometry lacks, and returns true when there were
// any. Tessellated draws return at once, before any slot of the vertex stage is touched.
bool GfxDeviceMetalBase::EnsureVertexStreams(const MetalPreparedDraw& draw, const MetalDrawGeometry& geometry)
{
    if (m_Draw->programs.tessellated)
        return false;
    return BindMissingStreams(kMetalStageVertex, draw.key.firstVertexBuffer, geometry);
}

// Binds one zero-filled buffer to the slot of each stream the program reads and the geometry does
// not supply. If streams 0, 1 and 3 are read and 0 and 1 have buffers, the mask goes from binary
// 1011 to 1000 and only slot firstSlot + 3 is filled. The result is false when nothing was missing
// or the default could not be made.
bool GfxDeviceMetalBase::BindMissingStreams(int32_t stage, uint32_t firstSlot, const MetalDrawGeometry& geometry)
{
    const VertexChannelsInfo* layout = geometry.layout;
    const MetalBoundPrograms& programs = m_Draw->programs;
    if (programs.vertex == nullptr)
        return false;
    // Streams go by their index in the layout: one read may lie past a gap.
    uint32_t missingStreams = 0;
    // Null-geometry draws have no layout to tell the streams. A program that still declares vertex
    // attributes is then taken to read stream 0 alone.
    if (layout != nullptr)
        missingStreams = StreamsRead(*programs.vertex, *layout);
    else if (programs.vertex->function != nullptr && !programs.vertex->function->vertexAttributes().empty())
        missingStreams = 1;
    // A stream supplied without a buffer is missing as well: its slot holds an earlier draw's.
    for (int32_t stream = 0; stream < std::min(geometry.streamCount, 32); ++stream)
        if (geometry.streams[stream].buffer != nullptr)
            missingStreams &= ~(1u << stream);
    if (missingStreams == 0)
        return false;

    MetalDrawState& state = *m_Draw;
    if (state.missingStreamBuffer == nullptr)
    {
        // A missing stream is read at its channel's offset: up to 255 bytes in, then
        // four 32-bit components.
        const uint8_t zeros[256 + 16] = {};
        // Made on first need and kept in the draw state for later draws. The furthest read, 16
        // bytes from offset 255, ends at 271, inside the 272 bytes.
        state.missingStreamBuffer = m_MetalDevice->newBufferWithBytes(zeros, sizeof(zeros), MTLResourceStorageModeShared);
        if (state.missingStreamBuffer == nullptr)
            return false;
        state.missingStreamBuffer->setLabel("MISSING STREAM");
    }
    // Each turn takes the lowest bit and then clears it: for binary 1010 the slots firstSlot + 1
    // and firstSlot + 3 are filled.
    MetalBindingState& bindings = m_Context.GetBindingState();
    // A stream slot past the last buffer slot has no binding to take the default.
    for (uint32_t streams = missingStreams; streams != 0; streams &= streams - 1)
        if (const int32_t slot = int32_t(firstSlot) + std::countr_zero(streams); slot < kMetalBufferSlotCount)
            bindings.SetBuffer(stage, slot, state.missingStreamBuffer, 0, false);
    return true;
}

// Binds the supplied streams to consecutive slots and folds the base vertex into their offsets, so
// the draw call itself needs no base: stride 20 with base 3 moves a stream by 60 bytes. A stream
// without a buffer leaves its slot untouched, for BindMissingStreams to fill if the program reads
// it.
void GfxDeviceMetalBase::BindStreamBuffers(int32_t stage, uint32_t firstSlot, const MetalDrawGeometry& geometry, int32_t baseVertex)
{
    MetalBindingState& bindings = m_Context.GetBindingState();
    // Streams past the last slot cannot be bound; the pipeline reads none of them.
    const int32_t slotsLeft = kMetalBufferSlotCount - std::min<int32_t>(int32_t(firstSlot), kMetalBufferSlotCount);
    for (int32_t stream = 0; stream < std::min(geometry.streamCount, slotsLeft); ++stream)
    {
        GfxBuffer* buffer = geometry.streams[stream].buffer;
        const MetalScratchBufferArea* area = CurrentBufferArea(buffer);
        if (area == nullptr)
            continue;
        const uint32_t stride = geometry.strides != nullptr ? geometry.strides[stream] : buffer->GetDesc().stride;
        // Streams read were checked to hold the base; one not read may not: it
        // stays at its own bytes rather than bound before or past them.
        const int64_t moved = int64_t(stride) * baseVertex;
        // The sign is tested before the cast, as a negative offset would turn into a huge unsigned
        // one.
        const bool inside = moved >= 0 && uint64_t(moved) < BufferBytes(*area, *buffer);
        bindings.SetBuffer(stage, int32_t(firstSlot) + stream, area->buffer, area->offset + (inside ? uint64_t(moved) : 0), false);
    }
}

// The order matters: supplied streams first, then defaults for those missing, then one flush that
// sends both to the encoder. Callers write the draw call info before this call, so that it is in
// place when the flush runs.
void GfxDeviceMetalBase::BindVertexStreams(const MetalPreparedDraw& draw, const MetalDrawGeometry& geometry, int32_t baseVertex)
{
    BindStreamBuffers(kMetalStageVertex, draw.key.firstVertexBuffer, geometry, baseVertex);
    EnsureVertexStreams(draw, geometry);
    m_Context.GetBindingState().FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);
}

// Applies the bound textures to the open encoder. The freshEncoder mark is cleared only after an
// encoder has received the bindings, so a call that finds none open leaves the mark for the next
// one.
void GfxDeviceMetalBase::FlushDrawBindings()
{
    MetalDrawState& state = *m_Draw;
    if (state.textures == nullptr)
        return;
    if (MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder())
    {
        state.textures->ApplyDrawBindings(*encoder, state.freshEncoder);
        state.freshEncoder = false;
    }
}

// Counts instances with the stereo multiplier included, but one call as one draw. Six vertices of
// a triangle list in 2 instances add 12 vertices and 4 primitives. Only the first range drawn adds
// a batch, so a batch of five ranges is five draw calls and one batch.
void GfxDeviceMetalBase::CountDraw(int32_t topology, uint32_t count, uint32_t instances, bool firstRange)
{
    GfxDrawStats& stats = m_Draw->stats;
    stats.drawCalls += 1;
    stats.primitives += uint64_t(instances) * GetPrimitiveCount(topology, count);
    stats.vertices += uint64_t(instances) * count;
    stats.batches += firstRange ? 1 : 0;
}

// A set instance multiplier stands for the one instanced stereo implies.
uint32_t GfxDeviceMetalBase::GetStereoInstanceFactor() const
{
    if (GetInstanceMultiplier() > 0)
        return uint32_t(GetInstanceMultiplier());
    // Mode 2, instanced stereo, draws one instance an eye. Side-by-side stereo keeps a factor of
    // 1, because GetEyePasses repeats the whole draw for it.
    return GetSinglePassStereo() == 2 ? 2 : 1;
}

// Side-by-side stereo draws each active eye in a pass of its own, starting
// with the current eye; indirect draws cannot multiply their instances, so
// instanced stereo draws them per eye too.
uint32_t GfxDeviceMetalBase::GetEyePasses(bool perEyeInInstancedStereo) const
{
    const int32_t mode = GetSinglePassStereo();
    // A result of 1 is one pass without a switch of eyes, which is also right when stereo is off.
    if (mode != 1 && !(mode == 2 && perEyeInInstancedStereo))
        return 1;
    // In the result bit 0 stands for the current eye and bit 1 for the other one, whichever slots
    // they are. With slot 1 current and an active mask of 1, only slot 0 is drawn: the result is
    // 2, and ForEachEyePass switches before its single pass.
    const uint32_t active = uint32_t(GetStereoActiveEye());
    const int32_t current = GetStereoSupport().GetCurrentStereoSlot() == 1 ? 1 : 0;
    return ((active >> current) & 1u) | (((active >> (1 - current)) & 1u) << 1);
}

// Runs encode once for each of the two low bits set: 3 encodes, switches and encodes again, 2
// switches first, and 0 draws nothing. The encode step has to bind everything itself, since it may
// run for either eye. Callers follow up with ApplyStereoDrawState, as the eye is not switched back
// here.
template <typename Encode>
void GfxDeviceMetalBase::ForEachEyePass(uint32_t passes, const Encode& encode)
{
    if ((passes & 1u) != 0)
        encode();
    if ((passes & 2u) == 0)
        return;
    // The other eye's viewport and scissor; the pass binds again for it.
    GetStereoSupport().SwitchStereoEye();
    encode();
}

// Draws the ranges on the encoder PrepareDraw set up, so draw.ok must have been true. A fault of
// the whole draw, such as missing storage, returns; a fault of one range skips that range and the
// others are still drawn.
void GfxDeviceMetalBase::DrawBuffersCommon(const MetalPreparedDraw& draw, GfxBuffer* indexBuffer, uint32_t indexSize,
                                           const MetalDrawGeometry& geometry, const DrawBuffersRange* ranges, int32_t rangeCount,
                                           uint32_t instanceMultiplier)
{
    // Without its storage an index buffer has no indices: the ranges are not a plain vertex list.
    if (indexBuffer != nullptr && CurrentBufferArea(indexBuffer) == nullptr)
    {
        LogFormat(kLogError, "DrawBuffers: index buffer %u has no storage; the draw is skipped\n", indexBuffer->GetBufferID());
        return;
    }
    // Any size but 4 is drawn as 16-bit indices: ranges are checked at what the GPU reads.
    if (indexBuffer != nullptr)
        indexSize = indexSize == 4 ? 4 : 2;
    const MetalPipelineProgram* vertex = m_Draw->programs.vertex;
    // Without a program or a layout no stream counts as read, and the mask of 0 leaves the stream
    // checks nothing to measure against.
    const uint32_t streamsRead = vertex != nullptr && geometry.layout != nullptr ? StreamsRead(*vertex, *geometry.layout) : 0;
    if (!ReadStreamsHaveStorage(geometry, streamsRead, "DrawBuffers"))
        return;
    // DrawTessellated takes over the whole batch, with the index size already settled at 2 or 4
    // and the streams known to have storage.
    if (draw.key.flags & metal::kPipeKeyTessellated)
    {
        DrawTessellated(draw, indexBuffer, indexSize, geometry, ranges, rangeCount, instanceMultiplier);
        return;
    }
    MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder();
    const MetalScratchBufferArea* indices = CurrentBufferArea(indexBuffer);
    // A batch counts once, at the first range drawn.
    bool firstDrawn = true;
    for (int32_t r = 0; r < rangeCount; ++r)
    {
        const DrawBuffersRange& range = ranges[r];
        uint32_t instances = 0;
        if (!MultipliedInstances("DrawBuffers", range.instanceCount, instanceMultiplier, instances))
            continue;
        // An indexed range is held to its index bytes and its base vertex; a plain one is held to
        // all its vertices, which are known without reading any indices.
        if (indices != nullptr ? !MeshIndexRangeFits(BufferBytes(*indices, *indexBuffer), indexSize, range, "DrawBuffers") ||
                                     !BaseVertexFits(geometry, streamsRead, range, "DrawBuffers")
                               : !VertexRangeFits(geometry, streamsRead, range, "DrawBuffers"))
            continue;
        // Instance ids start at 0 in these draws, so the program learns the base instance from
        // here. The count written is the range's own, before the stereo multiplier. It has to come
        // before BindVertexStreams, which flushes the buffer bindings.
        m_Context.GetBindingState().WriteDrawCallInfo(range.baseInstance, range.instanceCount);
        // A negative base would move the streams below their own bytes: without
        // indices it moves the start instead (the range was checked to start at 0 or later).
        const bool baseInStart = indices == nullptr && range.baseVertex < 0;
        BindVertexStreams(draw, geometry, baseInStart ? 0 : range.baseVertex);
        FlushDrawBindings();

        const MTLPrimitiveType type = GetMetalPrimitiveType(range.topology);
        if (indices != nullptr)
        {
            encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
                type, range.indexCount, IndexTypeOf(indexSize), indices->buffer, indices->offset + range.firstIndexByte, instances);
            CountDraw(range.topology, range.indexCount, instances, firstDrawn);
        }
        else
        {
            // With a first vertex of 100 and a base of -20 the streams stay at their beginning and
            // the draw starts at vertex 80. The 64-bit sum keeps the sign until VertexRangeFits
            // has made sure it is not negative.
            const uint32_t start = baseInStart ? uint32_t(int64_t(range.firstVertex) + range.baseVertex) : range.firstVertex;
            encoder->drawPrimitivesVertexStartVertexCountInstanceCount(type, start, range.vertexCount, instances);
            CountDraw(range.topology, range.vertexCount, instances, firstDrawn);
        }
        firstDrawn = false;
    }
}

// The pipeline is chosen once from the topology argument, while each range is drawn with its own
// topology, so the ranges must belong to the same topology class as the argument.
void GfxDeviceMetalBase::DrawGeometry(GfxBuffer* indexBuffer, int32_t topology, const MetalDrawGeometry& geometry,
                                      const DrawBuffersRange* ranges, int32_t rangeCount, uint32_t instanceMultiplier)
{
    if (geometry.layout == nullptr || rangeCount <= 0)
        return;
    const uint32_t indexSize = indexBuffer != nullptr ? indexBuffer->GetDesc().stride : 0;
    const MetalPreparedDraw draw = PrepareDraw(geometry, topology, true);
    if (draw.ok)
        DrawBuffersCommon(draw, indexBuffer, indexSize, geometry, ranges, rangeCount, instanceMultiplier);
}

// The result borrows: the declaration's channels and both arrays are kept by pointer and must
// outlive the draw. The declaration has to be a VertexDeclarationMetal. Null strides make the
// later steps use each buffer's own.
MetalDrawGeometry GeometryOf(const VertexDeclaration& declaration, const VertexStreamSource* streams, const uint32_t* strides,
                             int32_t streamCount)
{
    MetalDrawGeometry geometry;
    geometry.layout = &static_cast<const VertexDeclarationMetal&>(declaration).channels;
    geometry.layoutSerial = declaration.GetSerial();
    geometry.streams = streams;
    geometry.strides = strides;
    geometry.streamCount = streamCount;
    return geometry;
}

// Strides are checked once here, before the stereo support takes over, because DrawBuffersStereo
// builds its pipeline key from them without another check.
void GfxDeviceMetalBase::DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                     int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration)
{
    if (declaration == nullptr || !StridesFitPipelineKey(streams, strides, streamCount))
        return;
    // The stereo support issues the eye passes, each through DrawBuffersStereo.
    GetStereoSupport().DrawStereo({indexBuffer, topology, streams, strides, streamCount, ranges, rangeCount, declaration});
    ApplyStereoDrawState();
}

// Runs once for each pass the stereo support issues. A multiplier below 1 counts as 1, so it can
// neither drop the draw nor turn into a huge unsigned number.
void GfxDeviceMetalBase::DrawBuffersStereo(const StereoDrawArgs& draw, int32_t instanceMultiplier)
{
    if (draw.declaration == nullptr)
        return;
    DrawGeometry(draw.indexBuffer, draw.topology, GeometryOf(*draw.declaration, draw.streams, draw.strides, draw.streamCount), draw.ranges,
                 draw.rangeCount, uint32_t(std::max(instanceMultiplier, 1)));
}

// Unlike DrawBuffers this does not go through DrawStereo: DrawGeometryIndirect walks the eyes
// itself.
void GfxDeviceMetalBase::DrawBuffersIndirect(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams,
                                             const uint32_t* strides, int32_t streamCount, GfxBufferID argumentBuffer,
                                             uint32_t argumentOffset, VertexDeclaration* declaration)
{
    if (declaration != nullptr && StridesFitPipelineKey(streams, strides, streamCount))
        DrawGeometryIndirect(indexBuffer, topology, GeometryOf(*declaration, streams, strides, streamCount), argumentBuffer, argumentOffset);
}

// Encodes one draw whose counts lie in a buffer. With hasIndirectArguments the buffer goes
// straight to Metal; otherwise the CPU copies the words, checks them against the buffers and
// issues a direct draw. False means nothing was encoded. The caller binds streams and textures
// first, since the first way binds nothing here.
bool GfxDeviceMetalBase::EncodeIndirectDraw(const MetalPreparedDraw& draw, int32_t topology, GfxBuffer* indexBuffer,
                                            const MetalDrawGeometry& geometry, GfxBuffer* arguments, uint32_t offset)
{
    MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder();
    const MetalScratchBufferArea* area = CurrentBufferArea(arguments);
    if (encoder == nullptr || area == nullptr)
        return false;
    const MetalScratchBufferArea* indices = CurrentBufferArea(indexBuffer);
    // Indexed arguments are not plain ones: without indices there is nothing to draw.
    if (indexBuffer != nullptr && indices == nullptr)
    {
        LogFormat(kLogError, "DrawIndirect: index buffer %u has no storage; the draw is skipped\n", indexBuffer->GetBufferID());
        return false;
    }
    const MTLIndexType indexType = IndexTypeOf(indexBuffer != nullptr ? indexBuffer->GetDesc().stride : 2);
    const MTLPrimitiveType type = GetMetalPrimitiveType(topology);
    // The GPU reads the same words the CPU would: {count, instances, first, ...}, one more when indexed.
    const uint64_t wordsNeeded = indices != nullptr ? 5 : 4;
    // Metal reads the words at a multiple of 4 bytes only; the CPU read is held to the same.
    if (offset % 4 != 0)
    {
        LogFormat(kLogError, "DrawIndirect: the arguments at offset %u are not at a multiple of 4 bytes; the draw is skipped\n", offset);
        return false;
    }
    // Indexed arguments at offset 16 take 20 bytes and need a buffer of at least 36. The sum is
    // 64-bit, so an offset near the 32-bit limit cannot wrap and pass.
    if (uint64_t(offset) + wordsNeeded * 4 > BufferBytes(*area, *arguments))
    {
        LogFormat(kLogError, "DrawIndirect: the arguments at offset %u lie past the end of the buffer; the draw is skipped\n", offset);
        return false;
    }
    if (GetGraphicsCaps().hasIndirectArguments)
    {
        // The caller's offset counts from the buffer's own bytes, while Metal counts from the
        // start of the MTLBuffer, so the area's offset is added for both indices and arguments.
        if (indices != nullptr)
            encoder->drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
                type, indexType, indices->buffer, indices->offset, area->buffer.get(), area->offset + offset);
        else
            encoder->drawPrimitivesIndirectBufferIndirectBufferOffset(type, area->buffer.get(), area->offset + offset);
        return true;
    }
    // Without indirect arguments the CPU reads them, which GPU-only memory does not allow.
    const uint8_t* contents = area->Data();
    if (contents == nullptr)
    {
        LogFormat(kLogError, "DrawIndirect: the argument buffer is GPU-only and cannot be read; the draw is skipped\n");
        return false;
    }
    // Plain arguments are vertex count, instance count, first vertex and base instance. Indexed
    // ones are index count, instance count, first index, base vertex and base instance, so the
    // base instance moves from word 3 to word 4. A plain draw leaves word 4 unset, and it must not
    // be read.
    uint32_t words[5];
    std::memcpy(words, contents + offset, wordsNeeded * 4);
    // The counts are data: the GPU would read indices past the buffer for one outside it.
    const uint32_t indexSize = indexType == MTLIndexTypeUInt32 ? 4 : 2;
    // The words are unsigned and IndexRangeFits takes signed numbers: clamping checks 3000000000
    // as 2147483647 instead of letting the cast make it negative.
    if (indices != nullptr &&
        !IndexRangeFits(indexBuffer, indexSize, int32_t(std::min<uint32_t>(words[2], INT32_MAX)), int32_t(std::min<uint32_t>(words[0], INT32_MAX))))
    {
        LogFormat(kLogError, "DrawIndirect: %u indices lie outside the index buffer of %llu bytes from index %u; the draw is skipped\n", words[0],
                  static_cast<unsigned long long>(BufferBytes(*indices, *indexBuffer)), words[2]);
        return false;
    }
    // So are a mesh's vertices: the GPU would fetch them past its streams.
    // Indexed, word 2 is the first index and word 3 the base vertex the GPU moves the streams by.
    DrawBuffersRange vertices;
    vertices.firstVertex = indices != nullptr ? 0 : words[2];
    vertices.vertexCount = words[0];
    // The word is read as signed, so 0xFFFFFFFF is a base of -1 and not some four billion.
    vertices.baseVertex = indices != nullptr ? int32_t(words[3]) : 0;
    const MetalPipelineProgram* vertex = m_Draw->programs.vertex;
    const uint32_t streamsRead = vertex != nullptr && geometry.layout != nullptr ? StreamsRead(*vertex, *geometry.layout) : 0;
    if (indices != nullptr ? !BaseVertexFits(geometry, streamsRead, vertices, "DrawIndirect")
                           : !VertexRangeFits(geometry, streamsRead, vertices, "DrawIndirect"))
        return false;
    // The GPU would start the instance ids at the base instance; the direct draw
    // starts them at 0, so the program takes the base from the draw call info.
    m_Context.GetBindingState().WriteDrawCallInfo(words[indices != nullptr ? 4 : 3], words[1]);
    // The draw call info was written after the caller's BindVertexStreams had flushed, so the
    // bindings are flushed once more before the draw.
    m_Context.GetBindingState().FlushBufferBindings(false, kMetalStageVertex, kMetalStageFragment);
    if (indices != nullptr)
    {
        // The caller bound the streams at base 0, so they are bound again only for another base.
        // The base then sits in the stream offsets, and the draw call below takes none.
        if (vertices.baseVertex != 0)
            BindVertexStreams(draw, geometry, vertices.baseVertex);
        // Word 2 counts indices, not bytes: a first index of 30 with 16-bit indices adds 60 bytes
        // to the offset.
        encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
            type, words[0], indexType, indices->buffer, indices->offset + uint64_t(words[2]) * indexSize, words[1]);
    }
    else
        encoder->drawPrimitivesVertexStartVertexCountInstanceCount(type, words[2], words[0], words[1]);
    return true;
}

// Missing storage and failed argument writes are dealt with before PrepareDraw, so a draw refused
// for them starts no pass. After it, each eye binds its streams, then its textures, and then
// encodes.
void GfxDeviceMetalBase::DrawGeometryIndirect(GfxBuffer* indexBuffer, int32_t topology, const MetalDrawGeometry& geometry,
                                              GfxBufferID arguments, uint32_t offset)
{
    if (geometry.layout == nullptr)
        return;
    const MetalPipelineProgram* vertex = m_Draw->programs.vertex;
    if (!ReadStreamsHaveStorage(geometry, vertex != nullptr ? StreamsRead(*vertex, *geometry.layout) : 0, "DrawIndirect"))
        return;
    BufferMetal* argumentBuffer = FindIndirectArguments(arguments);
    if (argumentBuffer == nullptr)
        return;
    const MetalPreparedDraw draw = PrepareDraw(geometry, topology, true);
    if (!draw.ok)
        return;
    // When the GPU reads the arguments, instance ids already begin at the base instance, so the
    // program must find a base of 0 or it would count it twice. The CPU path overwrites these
    // zeros with the real words.
    m_Context.GetBindingState().WriteDrawCallInfo(0, 0);
    ForEachEyePass(GetEyePasses(true), [&] {
        BindVertexStreams(draw, geometry, 0);
        FlushDrawBindings();
        EncodeIndirectDraw(draw, topology, indexBuffer, geometry, argumentBuffer, offset);
    });
    // The eye passes may end on the other eye's viewport and scissor, so the device's stereo state
    // is applied again for the draws that follow.
    ApplyStereoDrawState();
}

// Draws without vertex streams, with an empty geometry standing in for them. A null indexBuffer
// selects a plain draw, which starts at vertex 0 and ignores firstIndex. Both refusals come before
// PrepareDraw, so they leave the current pass alone.
void GfxDeviceMetalBase::DrawNullGeometryCommon(int32_t topology, BufferMetal* indexBuffer, int32_t count, int32_t instanceCount,
                                                int32_t firstIndex)
{
    const uint32_t indexSize = indexBuffer == nullptr ? 0 : (indexBuffer->GetDesc().stride == 4 ? 4 : 2);
    if (indexBuffer != nullptr && !IndexRangeFits(indexBuffer, indexSize, firstIndex, count))
    {
        LogFormat(kLogError, "DrawIndexedNullGeometry: %d indices from index %d lie outside the index buffer; the draw is skipped\n", count,
                  firstIndex);
        return;
    }
    // Taken unsigned, a negative count would draw some four billion vertices.
    if (indexBuffer == nullptr && count < 0)
    {
        LogFormat(kLogError, "DrawNullGeometry: a vertex count of %d cannot be drawn; the draw is skipped\n", count);
        return;
    }
    const MetalPreparedDraw draw = PrepareDraw(MetalDrawGeometry(), topology, true);
    if (!draw.ok)
        return;
    if (draw.key.flags & metal::kPipeKeyTessellated)
    {
        // Tessellation works on ranges, so the arguments are packed into one. Its index position
        // is in bytes: a first index of 30 with 16-bit indices becomes 60. IndexRangeFits has
        // already ruled out a negative index or count.
        DrawBuffersRange range;
        range.topology = topology;
        range.instanceCount = uint32_t(std::max(instanceCount, 0));
        if (indexBuffer != nullptr)
        {
            range.indexCount = uint32_t(count);
            range.firstIndexByte = uint32_t(firstIndex) * indexSize;
        }
        else
            range.vertexCount = uint32_t(count);
        DrawTessellated(draw, indexBuffer, indexSize, MetalDrawGeometry(), &range, 1, GetStereoInstanceFactor());
        return;
    }
    uint32_t instances = 0;
    // A negative instance count is raised to 0, and MultipliedInstances takes 0 as one instance,
    // so the draw still happens once. In instanced stereo that one becomes two.
    if (!MultipliedInstances("DrawNullGeometry", static_cast<uint32_t>(std::max(instanceCount, 0)), GetStereoInstanceFactor(), instances))
        return;
    m_Context.GetBindingState().WriteDrawCallInfo(0, static_cast<uint32_t>(std::max(instanceCount, 0)));
    const MTLPrimitiveType type = GetMetalPrimitiveType(topology);
    // The false keeps instanced stereo to a single pass: its instances were multiplied above, and
    // a pass for each eye would draw them twice over.
    ForEachEyePass(GetEyePasses(false), [&] {
        BindVertexStreams(draw, MetalDrawGeometry(), 0);
        FlushDrawBindings();
        MTLRenderCommandEncoder* encoder = m_Context.GetRenderEncoder();
        if (const MetalScratchBufferArea* indices = CurrentBufferArea(indexBuffer))
        {
            encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
                type, static_cast<uint32_t>(count), IndexTypeOf(indexSize), indices->buffer,
                indices->offset + uint64_t(firstIndex) * indexSize, instances);
        }
        else
            encoder->drawPrimitivesVertexStartVertexCountInstanceCount(type, 0, static_cast<uint32_t>(count), instances);
    });
    ApplyStereoDrawState();
    CountDraw(topology, static_cast<uint32_t>(count), instances, true);
}

void GfxDeviceMetalBase::DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    DrawNullGeometryCommon(topology, nullptr, vertexCount, instanceCount, 0);
}

void GfxDeviceMetalBase::DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount,
                                                 int32_t firstIndex)
{
    // An id without a buffer must drop the draw here, because a null passed on would turn it into
    // a plain draw of indexCount vertices.
    if (BufferMetal* indices = FindDrawBuffer(indexBuffer))
        DrawNullGeometryCommon(topology, indices, indexCount, instanceCount, firstIndex);
}

void GfxDeviceMetalBase::DrawNullGeometryIndirect(int32_t topology, GfxBufferID arguments, uint32_t offset)
{
    // The null index buffer makes EncodeIndirectDraw read the four words of a plain draw instead
    // of the five of an indexed one.
    DrawIndexedNullGeometryIndirectCommon(topology, nullptr, arguments, offset);
}

void GfxDeviceMetalBase::DrawIndexedNullGeometryIndirect(int32_t topology, GfxBufferID indexBuffer, GfxBufferID arguments, uint32_t offset)
{
    // As in the direct draw, a missing index buffer ends it here; passed on as null, the indexed
    // words would be read as plain ones.
    if (BufferMetal* indices = FindDrawBuffer(indexBuffer))
        DrawIndexedNullGeometryIndirectCommon(topology, indices, arguments, offset);
}

// Serves both indirect null-geometry draws. The arguments are awaited before PrepareDraw, since
// the wait would end the pass PrepareDraw begins and leave the draw without its state.
void GfxDeviceMetalBase::DrawIndexedNullGeometryIndirectCommon(int32_t topology, BufferMetal* indexBuffer, GfxBufferID arguments,
                                                               uint32_t offset)
{
    BufferMetal* argumentBuffer = FindIndirectArguments(arguments);
    if (argumentBuffer == nullptr)
        return;
    const MetalPreparedDraw draw = PrepareDraw(MetalDrawGeometry(), topology, true);
    if (!draw.ok)
        return;
    m_Context.GetBindingState().WriteDrawCallInfo(0, 0);
    ForEachEyePass(GetEyePasses(false), [&] {
        BindVertexStreams(draw, MetalDrawGeometry(), 0);
        FlushDrawBindings();
        EncodeIndirectDraw(draw, topology, indexBuffer, MetalDrawGeometry(), argumentBuffer, offset);
    });
    ApplyStereoDrawState();
}
