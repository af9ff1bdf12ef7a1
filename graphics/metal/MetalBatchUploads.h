#pragma once
// The copies the jobs of one parallel batch make into private buffer storage.
// A job context commits nothing, and the frame context's upload encoder is
// the frame thread's: the batch's jobs share one blit encoder of their own,
// in turn, so that copies into one version run in the order they were
// encoded, and its command buffer commits before every other of the batch.
// Metal copies between buffers in whole 4-byte units; the bytes of a part
// unit go through a small one-byte-per-texel texture instead, so that the
// unit's other bytes keep whatever the copies before gave them.

#include <cstdint>
#include <memory>

#include "core/threads/Mutex.h"

class MTLBlitCommandEncoder;
class MTLBuffer;
class MTLCommandBuffer;
class MTLCommandQueue;
class MTLTexture;

class MetalBatchUploads
{
public:
    MetalBatchUploads();
    ~MetalBatchUploads();
    MetalBatchUploads(const MetalBatchUploads&) = delete;
    MetalBatchUploads& operator=(const MetalBatchUploads&) = delete;

    // Encodes one copy, making the command buffer from `queue` at the first;
    // false when there is no encoder to take it.
    bool Copy(MTLCommandQueue* queue, MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination, uint64_t destinationOffset,
              uint64_t size);
    // The command buffer copies go to; null before the first.
    std::shared_ptr<MTLCommandBuffer> GetCommandBuffer();
    // Once the jobs ended: ends the encoder and commits its command buffer.
    void Commit();

private:
    // Through the byte texture, made at the first part unit; false without it.
    bool CopyBytes(MTLBuffer* source, uint64_t sourceOffset, MTLBuffer* destination, uint64_t destinationOffset, uint64_t size);

    Mutex m_Lock;
    std::shared_ptr<MTLCommandBuffer> m_CommandBuffer;
    std::shared_ptr<MTLBlitCommandEncoder> m_Encoder;
    std::shared_ptr<MTLTexture> m_Bytes;
};
