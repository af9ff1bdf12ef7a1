#pragma once
// A batch of draws that share one submission: per-draw geometry, textures,
// draw ranges and constant data, walked command by command by the device.

#include <cstdint>

class GfxBuffer;
class VertexDeclaration;
struct DrawBuffersRange;
struct GfxTextureBinding;
struct VertexStreamSource;

enum DrawBuffersBatchCommandFlags : uint32_t
{
    // The command binds a buffer of its own as a constant buffer.
    kBatchCommandOwnBuffer = 1,
    // The command moves on to the batch's next geometry record.
    kBatchCommandNextGeometry = 2,
    kBatchCommandFrontFaceFlip = 4,
    // The command draws instances and binds their data (instanceData) as the batch's instancing buffer.
    kBatchCommandInstanceData = 8,
};

// A binding mask names stages by bit 24 + stage and holds, per stage, the
// constant-buffer bind index in bits 4 x stage to 4 x stage + 3.
inline bool BatchMaskHasStage(uint32_t mask, int32_t stage)
{
    return (mask >> (24 + stage)) & 1u;
}
inline int32_t BatchMaskBindIndex(uint32_t mask, int32_t stage)
{
    return static_cast<int32_t>((mask >> (4 * stage)) & 0xFu);
}

struct DrawBuffersBatchGeometry
{
    GfxBuffer* indexBuffer = nullptr;
    VertexDeclaration* declaration = nullptr;
    const VertexStreamSource* streams = nullptr;
    // Null: each buffer's own stride.
    const uint32_t* strides = nullptr;
    int32_t streamCount = 0;
};

struct DrawBuffersBatchCommand
{
    uint32_t flags = 0;
    // Fragment textures bound before the draw's state is prepared.
    int32_t textureCount = 0;
    // Draw ranges of this command, taken in order from the batch's list.
    int32_t rangeCount = 0;
    // With kBatchCommandOwnBuffer: the buffer, its bytes, where it binds,
    // and the vertex and further fragment textures that come with it.
    GfxBuffer* ownBuffer = nullptr;
    uint32_t ownBufferSize = 0;
    uint32_t ownBufferMask = 0;
    int32_t ownVertexTextureCount = 0;
    int32_t ownFragmentTextureCount = 0;
    // With kBatchCommandInstanceData: the per-instance bytes and their holder,
    // which the batch's releaseInstanceData hands back once the batch is drawn.
    const void* instanceData = nullptr;
    uint32_t instanceDataSize = 0;
    void* instanceDataOwner = nullptr;
};

struct DrawBuffersBatch
{
    int32_t drawCount = 0;
    // Allocated with MemLabelId::TempJobAlloc; the device frees it after the draws.
    DrawBuffersBatchCommand* commands = nullptr;
    const DrawBuffersRange* ranges = nullptr;
    const GfxTextureBinding* textures = nullptr;
    const DrawBuffersBatchGeometry* geometry = nullptr;
    // drawCount records of perDrawConstantSize bytes, packed.
    const uint8_t* perDrawConstants = nullptr;
    uint32_t perDrawConstantSize = 0;
    // Bytes past a draw's constants its programs may still read.
    uint32_t perDrawConstantExtraSize = 0;
    uint32_t perDrawConstantMask = 0;
    // Where instance data binds (the same packing as the other masks).
    uint32_t instanceDataMask = 0;
    void (*releaseInstanceData)(void* owner) = nullptr;
};

// What every device does once it has drawn a batch, or skips it: each
// command's instance data goes back to its holder, then the commands are freed.
void FinishDrawBuffersBatch(const DrawBuffersBatch& batch);
