// Batched draws on Metal: each draw's constants land in one shared scratch
// area and bind at a running offset, so the whole batch costs one allocation.

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalBatchConstants.h"
#include "graphics/metal/MetalBindingState.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalDrawCalls.h"

namespace
{
// Draws a list of commands in one call, in two steps. The batch's constants are first copied to
// scratch memory and the state shared by the draws is applied; then the commands run in order,
// each binding its textures and constants before it draws. Geometry, ranges and textures are read
// through cursors that move from command to command, so a command's data is found only by walking
// the ones before it. A command that cannot be drawn is dropped, and the batch goes on with the
// next.
constexpr int32_t kBatchConstantsPool = 2;
constexpr int32_t kBatchOwnBufferPool = 3;
constexpr int32_t kBatchInstanceDataPool = 4;

// Binds `area` at `offset` as a constant buffer to every stage `mask` names; true when any stage was.
bool BindToMaskedStages(MetalBindingState& bindings, uint32_t mask, int32_t pool, uint32_t size, const MetalScratchBufferArea& area,
                        uint32_t offset)
{
    // Stays false when the mask names neither stage, which lets the caller skip the commit.
    bool bound = false;
    for (int32_t stage = kMetalStageVertex; stage <= kMetalStageFragment; ++stage)
    {
        if (!BatchMaskHasStage(mask, stage))
            continue;
        bindings.BindExternalConstantBuffer(stage, BatchMaskBindIndex(mask, stage), pool, size, area, offset);
        bound = true;
    }
    return bound;
}
// Copies a command's instance data into scratch memory and binds it; false, logged, when there is no memory for it.
bool BindInstanceData(MetalBindingState& bindings, const DrawBuffersBatchCommand& command, uint32_t mask, bool& bound)
{
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    MetalScratchBufferArea area;
    if (memory == nullptr || memory->scratch.Allocate(command.instanceDataSize, &area, 64) == nullptr || area.Data() == nullptr)
    {
        LogFormat(kLogError, "DrawBuffersBatched: no memory for a draw's instance data; the draw is skipped\n");
        return false;
    }
    // The draw reads this scratch copy, not the command's own memory.
    std::memcpy(area.Data(), command.instanceData, command.instanceDataSize);
    bound = BindToMaskedStages(bindings, mask, kBatchInstanceDataPool, command.instanceDataSize, area, 0);
    return true;
}
}  // namespace

void GfxDeviceMetalBase::DrawBuffersBatched(const DrawBuffersBatch& batch)
{
    MetalScratchBufferArea constants;
    const bool hasConstants = batch.perDrawConstantSize > 0 && batch.perDrawConstants != nullptr && batch.drawCount > 0;
    // Distance between two draws' constants in scratch memory; in the source they are packed at
    // their plain size. With 48-byte constants and a slot of, say, 256 bytes, draw 2 is copied
    // from byte 96 to byte 512 and binds at 512.
    const uint32_t slot = BatchConstantSlotSize(batch.perDrawConstantSize);
    if (hasConstants)
    {
        MetalDeviceMemory* memory = GetMetalDeviceMemory();
        if (memory == nullptr ||
            !AllocateBatchConstantArea(memory->scratch, uint32_t(batch.drawCount), batch.perDrawConstantSize, batch.perDrawConstantExtraSize,
                                       constants) ||
            constants.Data() == nullptr)
        {
            LogFormat(kLogError, "DrawBuffersBatched: no memory for the per-draw constants; the batch is skipped\n");
            FinishDrawBuffersBatch(batch);
            return;
        }
        for (int32_t draw = 0; draw < batch.drawCount; ++draw)
            std::memcpy(constants.Data() + uint64_t(draw) * slot, batch.perDrawConstants + uint64_t(draw) * batch.perDrawConstantSize,
                        batch.perDrawConstantSize);
    }

    SetInvertProjectionMatrix(m_InvertProjectionMatrix);
    // Runs once for the batch: the draws share one world matrix, and what differs between them
    // comes from their own constants, buffers or instance data.
    ApplyBuiltinMatrices();

    const DrawBuffersBatchGeometry* geometry = nullptr;
    const DrawBuffersRange* ranges = batch.ranges;
    const GfxTextureBinding* textures = batch.textures;
    MetalBatchPipelineMemo pipelineMemo;
    for (int32_t index = 0; index < batch.drawCount && batch.commands != nullptr; ++index)
    {
        const DrawBuffersBatchCommand& command = batch.commands[index];
        // The first flagged command selects the first geometry and each later flag steps on by
        // one. With flags on commands 0 and 3, commands 0 to 2 share geometry 0 and command 3 uses
        // geometry 1. Commands ahead of the first flag have none and are dropped.
        if (command.flags & kBatchCommandNextGeometry)
            geometry = geometry == nullptr ? batch.geometry : geometry + 1;
        const bool flip = (command.flags & kBatchCommandFrontFaceFlip) != 0;
        // Set for the first command and then only on a change: flips of 0, 0, 1, 1, 0 make calls
        // at commands 0, 2 and 4.
        if (index == 0 || flip != ((batch.commands[index - 1].flags & kBatchCommandFrontFaceFlip) != 0))
            SetFrontFaceFlip(flip);
        DrawBatchCommand(command, geometry, ranges, textures, hasConstants ? &constants : nullptr, uint32_t(index) * slot, batch, pipelineMemo);
        // Moves on even when the draw was dropped, or the next command would draw this one's
        // ranges.
        ranges += command.rangeCount;
    }
    FinishDrawBuffersBatch(batch);
    ApplyStereoDrawState();
}

void GfxDeviceMetalBase::DrawBatchCommand(const DrawBuffersBatchCommand& command, const DrawBuffersBatchGeometry* geometry,
                                          const DrawBuffersRange* ranges, const GfxTextureBinding*& textures,
                                          const MetalScratchBufferArea* constants, uint32_t constantOffset, const DrawBuffersBatch& batch,
                                          MetalBatchPipelineMemo& memo)
{
    // The cursor is the caller's, taken by reference, and must pass all of this command's textures
    // before any return below. With a count of 2 and own counts of 1 and 3, entries 0 and 1 go to
    // the fragment stage, 2 to the vertex stage, 3 to 5 to the fragment stage, and the next
    // command starts at 6.
    if (command.textureCount != 0)
    {
        SetTextures(kMetalStageFragment, command.textureCount, textures);
        textures += command.textureCount;
    }
    const bool ownBuffer = (command.flags & kBatchCommandOwnBuffer) != 0;
    // Bound even when the draw is dropped: the next draws of its material carry
    // no textures of their own and would sample the previous material's.
    if (ownBuffer)
    {
        const int32_t counts[2] = {command.ownVertexTextureCount, command.ownFragmentTextureCount};
        for (int32_t i = 0; i < 2; ++i)
        {
            if (counts[i] == 0)
                continue;
            SetTextures(kMetalStageVertex + i, counts[i], textures);
            textures += counts[i];
        }
    }
    // Must come before the declaration is dereferenced and the first range's topology is read
    // below.
    if (geometry == nullptr || geometry->declaration == nullptr || command.rangeCount <= 0 ||
        !StridesFitPipelineKey(geometry->streams, geometry->strides, geometry->streamCount))
        return;
    const MetalDrawGeometry streams = GeometryOf(*geometry->declaration, geometry->streams, geometry->strides, geometry->streamCount);
    const MetalPreparedDraw draw = PrepareDraw(streams, ranges[0].topology, false, &memo);
    if (!draw.ok)
        return;

    MetalBindingState& bindings = m_Context.GetBindingState();
    bool bound = false;
    if (constants != nullptr)
        bound |= BindToMaskedStages(bindings, batch.perDrawConstantMask, kBatchConstantsPool, batch.perDrawConstantSize, *constants,
                                    constantOffset);
    if (ownBuffer)
    {
        // Looked up at each draw, so it is the version current now. Without a buffer or a version
        // nothing is bound here, but the draw still goes ahead.
        BufferMetal::Version* version = command.ownBuffer != nullptr ? static_cast<BufferMetal*>(command.ownBuffer)->GetCurrentVersion() : nullptr;
        if (version != nullptr)
            bound |= BindToMaskedStages(bindings, command.ownBufferMask, kBatchOwnBufferPool, command.ownBufferSize, version->storage, 0);
    }
    if ((command.flags & kBatchCommandInstanceData) && command.instanceData != nullptr && command.instanceDataSize != 0)
    {
        bool instancesBound = false;
        // Unlike a missing own buffer, a failed instance data copy drops the draw.
        if (!BindInstanceData(bindings, command, batch.instanceDataMask, instancesBound))
            return;
        bound |= instancesBound;
    }
    FlushDrawBindings();
    if (bound)
        bindings.CommitConstantBuffers();
    // The index buffer's stride is the index size, 2 for 16-bit indices; 0 goes with a draw that
    // has no index buffer.
    const uint32_t indexSize = geometry->indexBuffer != nullptr ? geometry->indexBuffer->GetDesc().stride : 0;
    DrawBuffersCommon(draw, geometry->indexBuffer, indexSize, streams, ranges, command.rangeCount, GetStereoInstanceFactor());
}
